// Undoing a confirmation made from a grid, by what the batch answer wrote: the case, the answer,
// the outcome, the toast that says it, and the stacks afterwards (the ids of each entry).
export const GRID_CONFIRMATION = { lrIds: ['A'], detectionIds: [7, 8], species: 'Vulpes vulpes' };

export const GRID_UNDO_CASES: [string, object, object, string, number[][], number[][]][] = [
  [
    'some boxes not saved: the written ones move to redo, the others stay to be tried alone',
    { ok: true, affected: [7], notSaved: [8] },
    { ok: true, key: 'grid.reopenNotSaved', count: 1, n: 1 },
    '1 reopened; 1 detection could not be saved and stays as it was. Try again.',
    [[8]],
    [[7]],
  ],
  ['no box saved: the whole entry stays', { ok: true, affected: [], notSaved: [7, 8] }, { ok: false, key: 'grid.undoFailed', count: 0 }, 'Could not undo; nothing was changed.', [[7, 8]], []],
  ['every box saved: the whole entry moves to redo', { ok: true, affected: [7, 8] }, { ok: true, key: 'grid.confirmUndone', count: 2 }, 'Confirmation of 2 detections undone', [], [[7, 8]]],
];

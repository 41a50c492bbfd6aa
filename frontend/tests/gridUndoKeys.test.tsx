import { QueryClientProvider } from '@tanstack/react-query';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useGridToast } from '../src/actions/gridToast';
import { PhotoGrid } from '../src/catalogue/PhotoGrid';
import { CollectionBrowser } from '../src/collection/CollectionBrowser';
import { useOperations } from '../src/data/operations';
import { gridHistory } from '../src/identify/history';
import { useGridUndoKeys } from '../src/identify/useGridUndoKeys';
import { defaultEntry } from '../src/nav/entry';
import { resetNavigationForTests, useNav } from '../src/nav/history';
import { menuUndoRedo } from '../src/shell/commands';
import { GRID_CONFIRMATION, GRID_UNDO_CASES } from './support/gridUndoCases';
import { mount, settle, stubApi } from './support/stubApi';

const press = (init: KeyboardEventInit, target: EventTarget = document.body) => {
  const ev = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(ev));
  return ev;
};
const toast = () => document.querySelector('.grid-toast')?.textContent ?? null;
const ROUTES = { 'GET /stacks': { enabled: false, stacks: [] } };
const browser = () => <CollectionBrowser collection={{ id: 'c1', name: 'Foxes' }} preloaded={[{ lrId: 'A', thumbVersion: 1, sci: 'Vulpes vulpes' }]} onClose={() => undefined} />;

/** A grid that records the requests it is asked to run; each runs until the test ends it. */
function probe() {
  const asked: boolean[] = [];
  const ends: (() => void)[] = [];
  const run = (redo: boolean) => {
    asked.push(redo);
    return new Promise<void>((r) => ends.push(r));
  };
  function Grid({ enabled = true, field = false }: { enabled?: boolean; field?: boolean }) {
    useGridUndoKeys(enabled, run);
    return field ? <input aria-label="name" /> : null;
  }
  return { asked, Grid, endAll: () => act(async () => ends.splice(0).forEach((r) => r())) };
}

beforeEach(() => {
  localStorage.clear();
  gridHistory.undo = [];
  gridHistory.redo = [];
  resetNavigationForTests();
  useGridToast.setState({ text: null });
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('grid undo keys', () => {
  it.each([
    ['Ctrl+Z', { key: 'z', ctrlKey: true }, false],
    ['Cmd+Z', { key: 'z', metaKey: true }, false],
    ['Ctrl+Shift+Z', { key: 'Z', ctrlKey: true, shiftKey: true }, true],
    ['Ctrl+Y', { key: 'y', ctrlKey: true }, true],
    ['the menu undo', null, false],
  ] as const)('%s in the collection browser plays the last grid entry under its operation and says so', async (_name, keys, redo) => {
    const api = stubApi({ ...ROUTES, 'POST /detections/batch-validate': { ok: true, affected: [7] } });
    const entry = { lrIds: ['A'], detectionIds: [7], species: 'Vulpes vulpes' };
    (redo ? gridHistory.redo : gridHistory.undo).push(entry);
    const labels: string[] = [];
    const stop = useOperations.subscribe((s) => s.stack.forEach((o) => labels.push(o.labelKey + ' ' + o.total)));
    const m = await mount(browser());
    if (keys) press(keys);
    else act(() => menuUndoRedo(false));
    await settle(() => toast() !== null, 'the toast');
    stop();
    expect(toast()).toBe(redo ? '1 detection confirmed again' : 'Confirmation of 1 detection undone');
    expect(api.posts('/detections/batch-validate').map((c) => c.body)).toEqual([
      redo ? { lr_ids: [], detection_ids: [7], species: 'Vulpes vulpes', state: 'validated' } : { lr_ids: [], detection_ids: [7], species: null, state: 'to_review' },
    ]);
    expect([gridHistory.undo.length, gridHistory.redo.length]).toEqual(redo ? [1, 0] : [0, 1]);
    expect(labels).toContain(redo ? 'identify.redoing 1' : 'identify.undoing 1');
    m.unmount();
  });

  it.each([
    ['undoes', { key: 'z', ctrlKey: true }, { ok: true }, 'B', 'Cover change undone', 'identify.undoing', [0, 1]],
    ['redoes', { key: 'y', ctrlKey: true }, { ok: true }, 'C', 'Cover change redone', 'identify.redoing', [1, 0]],
    ['keeps on its stack, when refused,', { key: 'z', ctrlKey: true }, { ok: false }, 'B', 'The burst could not be changed; try again', 'identify.undoing', [1, 0]],
  ] as const)('Ctrl+Z or Y in the catalogue grid %s a burst cover change', async (_name, keys, answer, cover, said, label, stacks) => {
    const api = stubApi({ 'GET /browse-shots': { shots: [], total: 0 }, ...ROUTES, 'POST /stacks/cover': answer });
    const op = { lrIds: [], detectionIds: [], species: null, stackOp: { op: 'cover', key: 'k', previous: 'B', next: 'C' } };
    (keys.key === 'y' ? gridHistory.redo : gridHistory.undo).push(op);
    const labels: string[] = [];
    const stop = useOperations.subscribe((s) => s.stack.forEach((o) => labels.push(o.labelKey)));
    const m = await mount(<PhotoGrid />);
    press(keys);
    await settle(() => toast() !== null, 'the toast');
    stop();
    expect([toast(), api.posts('/stacks/cover').map((c) => c.body), labels.includes(label)]).toEqual([said, [{ lr_id: cover }], true]);
    expect([gridHistory.undo.length, gridHistory.redo.length]).toEqual(stacks);
    m.unmount();
  });

  it.each(GRID_UNDO_CASES)('Ctrl+Z undoes a confirmation from a grid, %s', async (_case, answer, _outcome, said, undo, redo) => {
    stubApi({ ...ROUTES, 'POST /detections/batch-validate': answer });
    gridHistory.push(GRID_CONFIRMATION);
    const m = await mount(browser());
    press({ key: 'z', ctrlKey: true });
    await settle(() => toast() !== null, 'the toast');
    expect(toast()).toBe(said);
    expect(gridHistory.undo.map((e) => e.detectionIds)).toEqual(undo);
    expect(gridHistory.redo.map((e) => e.detectionIds)).toEqual(redo);
    m.unmount();
  });

  const DELETION = { lrIds: ['A'], detectionIds: [7], species: null, deleted: [{ lrId: 'A', bboxX: 0.1, state: 'to_review' }] };
  const REFUSED = { ok: false, error: 'database is locked' };
  it.each([
    ['an undo of a confirmation', { key: 'z', ctrlKey: true }, GRID_CONFIRMATION, 'POST /detections/batch-validate', 'Could not undo; nothing was changed.', [1, 0]],
    ['a redo of a confirmation', { key: 'y', ctrlKey: true }, GRID_CONFIRMATION, 'POST /detections/batch-validate', 'Could not redo; nothing was changed.', [0, 1]],
    ['an undo of a deletion', { key: 'z', ctrlKey: true }, DELETION, 'POST /detections/restore', 'Could not undo; nothing was changed.', [1, 0]],
    ['a redo of a deletion', { key: 'Z', ctrlKey: true, shiftKey: true }, DELETION, 'POST /detections/7/delete', 'Could not redo; nothing was changed.', [0, 1]],
  ] as const)('%s that fails says so and keeps the entry where it was', async (_case, keys, entry, route, said, stacks) => {
    const api = stubApi({ ...ROUTES, [route]: REFUSED });
    (keys.key === 'z' ? gridHistory.undo : gridHistory.redo).push(structuredClone(entry) as never);
    const m = await mount(browser());
    press(keys);
    await settle(() => toast() !== null, 'the toast');
    expect([toast(), api.posts(route.slice(5)).length]).toEqual([said, 1]);
    expect([gridHistory.undo.length, gridHistory.redo.length]).toEqual(stacks);
    m.unmount();
  });

  it('retries only the boxes a partly saved undo left as they were, on the next Ctrl+Z', async () => {
    const answers = [{ ok: true, affected: [7], notSaved: [8] }, { ok: true, affected: [8] }];
    const api = stubApi({ ...ROUTES, 'POST /detections/batch-validate': () => answers.shift() });
    gridHistory.push(GRID_CONFIRMATION);
    const m = await mount(browser());
    press({ key: 'z', ctrlKey: true });
    await settle(() => toast() !== null, 'the first toast');
    press({ key: 'z', ctrlKey: true });
    await settle(() => toast() === 'Confirmation of 1 detection undone', 'the second toast');
    expect(api.posts('/detections/batch-validate').map((c) => (c.body as { detection_ids: number[] }).detection_ids)).toEqual([[7, 8], [8]]);
    expect([gridHistory.undo, gridHistory.redo.map((e) => e.detectionIds)]).toEqual([[], [[7], [8]]]);
    m.unmount();
  });

  it('goes to the most recently mounted enabled grid, and to none while the workspace is open', async () => {
    const a = probe();
    const b = probe();
    const ma = await mount(<a.Grid />);
    const mb = await mount(<b.Grid />);
    press({ key: 'z', ctrlKey: true });
    await b.endAll();
    expect([a.asked, b.asked]).toEqual([[], [false]]);
    await act(async () => mb.root.render(<QueryClientProvider client={mb.client}><b.Grid enabled={false} /></QueryClientProvider>));
    press({ key: 'y', ctrlKey: true });
    await a.endAll();
    expect([a.asked, b.asked]).toEqual([[true], [false]]);
    useNav.setState({ keys: ['k'], entries: { k: { ...defaultEntry(), identify: true } }, index: 0 });
    const left = press({ key: 'z', ctrlKey: true });
    expect([a.asked, b.asked, left.defaultPrevented]).toEqual([[true], [false], false]);
    resetNavigationForTests();
    mb.unmount();
    press({ key: 'z', ctrlKey: true });
    await a.endAll();
    expect(a.asked).toEqual([true, false]);
    ma.unmount();
  });

  it('ignores a second request while one runs', async () => {
    const g = probe();
    const m = await mount(<g.Grid />);
    press({ key: 'z', ctrlKey: true });
    const second = press({ key: 'z', ctrlKey: true });
    expect([g.asked, second.defaultPrevented]).toEqual([[false], true]);
    await g.endAll();
    press({ key: 'y', ctrlKey: true });
    expect(g.asked).toEqual([false, true]);
    await g.endAll();
    m.unmount();
  });

  it('leaves the keys pressed in a text field to the field', async () => {
    const g = probe();
    const m = await mount(<g.Grid field />);
    const input = m.host.querySelector('input')!;
    input.focus();
    const ev = press({ key: 'z', ctrlKey: true }, input);
    expect([g.asked, ev.defaultPrevented]).toEqual([[], false]);
    m.unmount();
  });
});

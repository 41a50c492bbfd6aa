import { describe, expect, it } from 'vitest';
import { readPanels } from '../src/identify/layout';
import {
  byState,
  clickSelect,
  commitNew,
  decodeQueue,
  DEFAULT_QUEUE_FILTERS,
  EMPTY_PHOTO,
  filterQueue,
  firstDetectionIndex,
  gridGeometry,
  groupPhotos,
  newCountLabel,
  newPhotos,
  nextToReview,
  photoStatus,
  readSort,
  setConfidence,
  sortQueue,
  stateCounts,
  stepDetection,
  visibleRows,
  type DetectionRow,
  type QueuePhoto,
} from '../src/identify/queue';
import { QUEUE1 } from './support/queueFixture';
import { fillsTile } from '../src/identify/QueueGrid';

const det = (id: number, state: string, extra: Partial<DetectionRow> = {}): DetectionRow => ({ id, imageId: id, lrId: 'L' + id, state, candidates: [], ...extra });
const photo = (lrId: string, states: string[], extra: Partial<QueuePhoto> = {}): QueuePhoto => ({
  ...EMPTY_PHOTO,
  imageId: 0,
  lrId,
  detections: states.map((s, i) => det(i + 1, s, { candidates: [{ label: 'Pica pica', confidence: 0.5 }] })),
  ...extra,
});

describe('queue answer', () => {
  it('rebuilds the rows of the column form', () => {
    const rows = decodeQueue(QUEUE1);
    expect(rows.map((r) => [r.id, r.lrId, r.filename, r.capturedAt, r.rating])).toEqual([
      [1, 'A', 'A.NEF', '2024-05-01T10:00:00', 3],
      [2, 'A', 'A.NEF', '2024-05-01T10:00:00', 3],
      [3, 'fs:/p/B.jpg', 'B.jpg', null, null],
    ]);
    expect(rows[0].candidates).toEqual([{ label: 'Pica pica', commonName: 'Magpie', confidence: 0.91, taxonomy: { class: 'Aves', genus: 'Pica', species: 'pica' }, catalogId: 12 }]);
    expect(rows[1].candidates).toEqual([]);
    expect(rows[2].candidates[0].catalogId).toBeNull();
    expect(rows[0]).toMatchObject({ focusScore: null, focusLabel: null, iucnRarityScore: null, validatedSpecies: null, breed: null });
    expect(decodeQueue({ detections: [det(5, 'to_review')] }).map((r) => r.id)).toEqual([5]);
    const photos = groupPhotos(rows);
    expect(photos.map((p) => [p.lrId, p.detections.length, p.thumbVersion])).toEqual([
      ['A', 2, 3],
      ['fs:/p/B.jpg', 1, 1],
    ]);
  });

  it.each([
    [[], 'to_review'],
    [['rejected', 'rejected'], 'closed'],
    [['validated', 'rejected'], 'validated'],
    [['overridden', 'to_review'], 'to_review'],
    [['validated', 'other'], 'closed'],
  ])('photo status of %j is %s', (states, status) => {
    expect(photoStatus(photo('x', states))).toBe(status);
  });

  it('counts a photo as home does: a box with nothing to confirm yet does not hold back its confirmed box', () => {
    const confirmedAndBare = { ...photo('a', []), detections: [det(1, 'validated', { validatedSpecies: 'Pica pica' }), det(2, 'to_review')] };
    const bareOnly = { ...photo('b', []), detections: [det(3, 'to_review')] };
    const named = photo('c', ['validated', 'to_review']);
    expect([confirmedAndBare, bareOnly, named].map(photoStatus)).toEqual(['validated', 'to_review', 'to_review']);
    expect(stateCounts([confirmedAndBare, bareOnly, named])).toEqual({ all: 3, to_review: 2, validated: 1 });
  });

  it('counts an all-rejected photo in neither To Confirm nor Done', () => {
    const list = [photo('a', ['rejected']), photo('b', ['to_review']), photo('c', ['validated'])];
    expect(stateCounts(list)).toEqual({ all: 3, to_review: 1, validated: 1 });
    expect(byState(list, 'to_review').map((p) => p.lrId)).toEqual(['b']);
  });
  // Boxes the species model has not named yet: no candidate, no species, whatever state the
  // row carries until then.
  it.each([['to_review'], [''], [null]])('files a photo whose boxes all wait for the species model (state %j) under To Confirm', (state) => {
    const waiting = { ...photo('w', []), detections: [det(1, state as string), det(2, state as string)] };
    const list = [waiting, photo('named', ['to_review']), photo('done', ['validated']), { ...photo('mixed', []), detections: [det(3, 'validated', { validatedSpecies: 'Pica pica' }), det(4, state as string)] }];
    expect(photoStatus(waiting)).toBe('to_review');
    const counts = stateCounts(list);
    expect(counts).toEqual({ all: 4, to_review: 2, validated: 2 });
    expect([...byState(list, 'to_review'), ...byState(list, 'validated')].map((p) => p.lrId).sort()).toEqual(['done', 'mixed', 'named', 'w']);
  });
});

describe('queue filters and sort', () => {
  it('keeps the minimum confidence at or under the maximum', () => {
    const f = setConfidence({ ...DEFAULT_QUEUE_FILTERS, maxConf: 50 }, 'min', 60);
    expect([f.minConf, f.maxConf]).toEqual([50, 50]);
    expect(setConfidence({ ...DEFAULT_QUEUE_FILTERS, minConf: 40 }, 'max', 20).maxConf).toBe(40);
  });

  it('filters by text, dates and confidence', () => {
    const list = groupPhotos(decodeQueue(QUEUE1));
    const ids = (patch: object) => filterQueue(list, { ...DEFAULT_QUEUE_FILTERS, ...patch }).map((p) => p.lrId);
    expect(ids({ search: 'magp' })).toEqual(['A']);
    expect(ids({ search: 'p/b' })).toEqual(['fs:/p/B.jpg']);
    expect(ids({ search: 'beagle' })).toEqual(['fs:/p/B.jpg']);
    expect(ids({ search: 'domestic dog' })).toEqual(['fs:/p/B.jpg']);
    expect(ids({ taxon: 'mammalia' })).toEqual(['fs:/p/B.jpg']);
    expect(ids({ search: 'mammalia' })).toEqual([]);
    expect(ids({ dateFrom: '2024-01-01' })).toEqual(['A']);
    expect(ids({ minConf: 50 })).toEqual(['A']);
  });

  it.each(['asc', 'desc'] as const)('puts undated photos last sorting by date %s', (dir) => {
    const list = [photo('none', []), photo('old', [], { capturedAt: '2020-01-01T10:00:00' }), photo('new', [], { capturedAt: '2024-01-01 09:00:00' })];
    const order = sortQueue(list, { key: 'captureDate', dir }).map((p) => p.lrId);
    expect(order).toEqual(dir === 'asc' ? ['old', 'new', 'none'] : ['new', 'old', 'none']);
  });

  it('reads the stored sort and layout, falling back to defaults', () => {
    expect(readSort('{"key":"confidence","dir":"asc"}')).toEqual({ key: 'confidence', dir: 'asc' });
    expect(readSort('{"key":"size","dir":"asc"}')).toEqual({ key: 'captureDate', dir: 'desc' });
    expect(readSort('nonsense')).toEqual({ key: 'captureDate', dir: 'desc' });
    expect(readPanels('{"stripW":1000}').stripW).toBe(600);
    expect(readPanels('{"candW":10,"queue":"yes","mode":"explore"}')).toMatchObject({ candW: 200, queue: true, mode: 'explore' });
  });
});

describe('committed order', () => {
  it('appends new photos once, at the end', () => {
    const a = [photo('a', []), photo('b', [])];
    const first = commitNew(null, a);
    expect(first).toEqual(['a', 'b']);
    const later = [photo('c', []), ...a];
    expect(newPhotos(first, later).map((p) => p.lrId)).toEqual(['c']);
    expect(commitNew(first, later)).toEqual(['a', 'b', 'c']);
    expect(commitNew(['a', 'b', 'c'], later)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    [1, '1'],
    [99, '99'],
    [150, '99+'],
  ])('%i new photos read %s', (n, text) => {
    expect(newCountLabel(n)).toBe(text);
  });
});

describe('grid and walk', () => {
  it('lays out columns and draws four rows around the view', () => {
    expect(gridGeometry(220)).toEqual({ columns: 2, tile: 107, rowHeight: 107 * 0.75 + 6 });
    expect(gridGeometry(50).columns).toBe(1);
    expect(visibleRows(1000, 600, 100, 1000)).toEqual([6, 20]);
    expect(visibleRows(0, 600, 100, 3)).toEqual([0, 2]);
    expect([fillsTile(4000, 3000), fillsTile(1000, 1000), fillsTile(3000, 1000), fillsTile(1000, 2000)]).toEqual([true, true, false, false]);
  });

  it('selects ranges from the anchor, toggles when the anchor is not listed', () => {
    const list = ['a', 'b', 'c', 'd'];
    const range = clickSelect({ keys: new Set(['b']), anchor: 'b' }, 'd', list, true);
    expect([...range.keys]).toEqual(['b', 'c', 'd']);
    expect(range.anchor).toBe('b');
    const gone = clickSelect({ keys: new Set(['x']), anchor: 'x' }, 'c', list, true);
    expect([...gone.keys]).toEqual(['x', 'c']);
    expect(gone.anchor).toBe('c');
    expect([...clickSelect(gone, 'c', list, false).keys]).toEqual(['x']);
  });

  it('opens the next photo to review forward, then backward', () => {
    const list = [photo('a', ['to_review']), photo('b', ['validated']), photo('c', ['validated'])];
    expect(nextToReview(list, 'b')).toBe('a');
    expect(nextToReview([photo('a', ['validated']), photo('b', ['validated']), photo('c', ['to_review'])], 'a')).toBe('c');
    expect(nextToReview([photo('a', ['validated']), photo('b', ['validated'])], 'a')).toBe('b');
  });

  it('walks detections across photos and starts a photo on its first open detection', () => {
    const order = [
      { lrId: 'a', count: 2 },
      { lrId: 'b', count: 1 },
    ];
    expect(stepDetection(order, { lrId: 'a', index: 1 }, 1)).toEqual({ lrId: 'b', index: 0 });
    expect(stepDetection(order, { lrId: 'b', index: 0 }, 1)).toEqual({ lrId: 'b', index: 0 });
    const dets = [det(1, 'validated'), det(2, 'to_review'), det(3, 'to_review', { candidates: [{ label: 'x', confidence: 1 }] })];
    expect(firstDetectionIndex(dets)).toBe(2);
    expect(firstDetectionIndex(dets, new Set([3]))).toBe(0);
  });
});

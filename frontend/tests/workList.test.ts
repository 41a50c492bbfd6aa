import { describe, expect, it } from 'vitest';
import { History } from '../src/identify/history';
import { bandOf, bestPerPhoto, hardRange, readyRange, tabCounts } from '../src/worklist/bands';
import { bulkItems, recordRun, runBulk, undoRedoEntry, WORK_HISTORY_LIMIT, type BulkItem, type WorkEntry } from '../src/worklist/bulk';
import { threatCards, threatCode, summaryQuery } from '../src/worklist/threat';
import { decodeWorkList, type WorkDetection } from '../src/worklist/triage';

// Two photos, three detections: ids 7, 9, 12 (delta-coded 7, 2, 3), photos 0, 0, 1.
const TRIAGE = {
  format: 'triage1',
  vals: ['bird', 'to_review', 'FR', 'Camargue', 'red', 'Main', 'beagle', 'sharp', 'sub/dir'],
  nums: [3, 400, 0.9],
  names: ['Grey heron', 'Aves', 'Ardeidae', 'Ardea', 'cinerea', 'Odd label'],
  images: {
    lrId: ['A1', 'fs:B2'],
    filename: ['A1.NEF', 'B2.jpg'],
    country: [2, null],
    location: [3, null],
    thumbVersion: [0, 0],
    focalLength: [1, null],
    catalog: [5, 5],
    sessionId: [null, 4],
    lens: [null, null],
    cameraModel: [null, null],
    capturedDay: ['2024-05-01', null],
    rating: { k: [1], v: [4] },
    colorLabel: { k: [0], v: [4] },
    relDir: { k: [1], v: [8] },
  },
  dets: {
    id: [7, 2, 3],
    img: [0, 0, 1],
    cands: [0, 1, null],
    animalClass: [0, 0, 0],
    state: [1, 1, 1],
    topConf: [0.91, 0.4, null],
    focusX: [500, 1000, 0],
    focusY: [250, 0, 0],
    iucnRarityScore: [2, null, null],
    validatedSpecies: { k: [2], v: ['Ardea alba'] },
    breed: { k: [1], v: [6] },
    focusLabelAdvanced: { k: [0], v: [7] },
  },
  species: [
    [0, 0, 1, 2, 3, 4],
    [1, 0, 1, 2, 3, 4],
    [7, null, null, null, null, null],
  ],
  candLists: [[0, 2], [1]],
};

describe('work-list answer', () => {
  it('rebuilds the compact form: deltas, sparse columns, tables and label codes', () => {
    const rows = decodeWorkList(TRIAGE);
    expect(rows.map((r) => [r.id, r.lrId])).toEqual([
      [7, 'A1'],
      [9, 'A1'],
      [12, 'fs:B2'],
    ]);
    const [a, b, c] = rows;
    expect(a.candidates.map((x) => [x.label, x.confidence])).toEqual([
      ['Ardea cinerea (Grey heron)', 0.91],
      ['Odd label', 0],
    ]);
    expect(a.candidates[0].taxonomy).toEqual({ class: 'Aves', family: 'Ardeidae', genus: 'Ardea', species: 'cinerea' });
    expect(b.candidates[0].label).toBe('Ardea cinerea');
    expect([a.focusX, a.focusY, b.focusX]).toEqual([0.5, 0.25, 1]);
    expect([a.country, a.location, a.colorLabel, a.rating, a.focalLength, a.iucnRarityScore, a.focusLabelAdvanced]).toEqual(['FR', 'Camargue', 'red', null, 400, 0.9, 'sharp']);
    expect([b.breed, c.rating, c.relDir, c.sessionId, c.validatedSpecies, c.candidates]).toEqual(['beagle', 4, 'sub/dir', 4, 'Ardea alba', []]);
  });

  it('reads plain rows with the box centre as focus point, clamped', () => {
    const [r] = decodeWorkList({ detections: [{ id: 1, lrId: 'X', state: 'to_review', bboxX: 0.8, bboxY: 0.1, bboxW: 0.6, bboxH: 0.2, candidates: [{ label: 'L', confidence: 0.5 }, { label: 'M', confidence: 0.3 }] }] });
    expect([r.focusX, r.focusY]).toEqual([1, 0.2]);
    expect(r.candidates.map((c) => c.confidence)).toEqual([0.5, 0]);
    expect(decodeWorkList(null)).toEqual([]);
  });
});

const det = (id: number, lrId: string, conf: number, label = 'Ardea cinerea'): WorkDetection =>
  ({ ...decodeWorkList({ detections: [{ id, lrId, state: 'to_review', candidates: [{ label, confidence: conf }] }] })[0] });

describe('bands', () => {
  it.each([
    [90, 'ready'],
    [10, 'hard'],
    [50, 'closer'],
    [89, 'closer'],
    [11, 'closer'],
  ])('%i %% with h 90 / l 10 is %s', (c, band) => expect(bandOf(c, 90, 10)).toBe(band));

  it('counts each photo by its best detection, all under "to confirm"', () => {
    const best = bestPerPhoto([det(1, 'P', 0.1), det(2, 'P', 0.9), det(3, 'Q', 0.5), det(4, 'R', 0.1)]);
    expect(best.map((d) => d.id)).toEqual([2, 3, 4]);
    expect(tabCounts(best, 90, 10)).toEqual({ pending: 3, ready: 1, closer: 1, hard: 1 });
  });

  it('keeps the sliders clear of the other threshold', () => {
    expect(readyRange(40).min).toBe(50);
    expect(readyRange(60).min).toBe(65);
    expect(hardRange(60).max).toBe(55);
    expect(hardRange(90).max).toBe(60);
  });
});

describe('bulk runs', () => {
  const band = { tab: 'ready' as const, high: 90, low: 10 };

  it('confirms every band detection of a photo, but a change of species only the card', () => {
    const all = [det(1, 'P', 0.95), det(2, 'P', 0.92, 'Ardea alba'), det(3, 'P', 0.3), det(4, 'Q', 0.99)];
    const cards = bestPerPhoto(all);
    expect(bulkItems(cards, all, { kind: 'confirm' }, band, new Set()).map((i) => [i.id, i.species])).toEqual([
      [1, 'Ardea cinerea'],
      [2, 'Ardea alba'],
      [4, 'Ardea cinerea'],
    ]);
    expect(bulkItems(cards, all, { kind: 'species', species: 'Egretta garzetta' }, band, new Set()).map((i) => i.id)).toEqual([1, 4]);
    expect(bulkItems(cards, all, { kind: 'confirm' }, band, new Set([4])).map((i) => i.id)).toEqual([1, 2]);
  });

  it('drops detections without a species from a confirmation', () => {
    const all = [det(1, 'P', 0.95, '')];
    expect(bulkItems(all, all, { kind: 'confirm' }, band, new Set())).toEqual([]);
  });

  it('stopping a run of 500 after 120 keeps 120 saved and undoable as one step', async () => {
    const items: BulkItem[] = Array.from({ length: 500 }, (_, i) => ({ id: i, lrId: 'p' + i, species: 'S' }));
    const sent: number[] = [];
    let stop = false;
    const done = await runBulk(items, 'validated', async (it) => (sent.push(it.id), sent.length === 120 && (stop = true), true), { stopped: () => stop, progress: () => undefined });
    expect(done).toHaveLength(120);
    expect(sent).toHaveLength(120);
    const history = new History<WorkEntry>(WORK_HISTORY_LIMIT);
    recordRun(history, done, 'validated');
    const reopened: [number, string | null, string][] = [];
    const r = await undoRedoEntry(history, false, async (it, state) => (reopened.push([it.id, it.species, state]), true));
    expect(r?.done).toHaveLength(120);
    expect(reopened[0]).toEqual([0, null, 'to_review']);
    expect(history.redo).toHaveLength(1);
  });

  it('a failed request leaves its detection undone and the run goes on; a failed undo stays to retry', async () => {
    const items: BulkItem[] = [1, 2, 3].map((id) => ({ id, lrId: 'p' + id, species: 'S' }));
    const done = await runBulk(items, 'rejected', async (it) => it.id !== 2, { stopped: () => false, progress: () => undefined });
    expect(done.map((d) => d.id)).toEqual([1, 3]);
    const history = new History<WorkEntry>(WORK_HISTORY_LIMIT);
    recordRun(history, done, 'rejected');
    await undoRedoEntry(history, false, async (it) => it.id === 1);
    expect(history.undo.map((e) => e.items.map((i) => i.id))).toEqual([[3]]);
    expect(history.redo.map((e) => e.items.map((i) => i.id))).toEqual([[1]]);
    const redone: (string | null)[] = [];
    await undoRedoEntry(history, true, async (it, state) => (redone.push(it.species, state), true));
    expect(redone).toEqual([null, 'rejected']);
  });
});

describe('threat levels', () => {
  it.each([
    [0.9, 'CR'],
    [0.85, 'CR'],
    [0.7, 'EN'],
    [0.45, 'VU'],
    [0.3, 'NT'],
    [0.05, 'LC'],
    [0.01, null],
    [null, null],
  ])('score %s is %s', (s, code) => expect(threatCode(s)).toBe(code));

  it('shows no cards when CR, EN and VU have no species; empty levels otherwise stay drawn', () => {
    expect(threatCards([{ code: 'CR', species: 0, photos: 0 }, { code: 'EN', species: 0, photos: 0 }, { code: 'VU', species: 0, photos: 0 }])).toEqual([]);
    expect(threatCards([{ code: 'EN', species: 2, photos: 5 }]).map((c) => [c.code, c.species])).toEqual([
      ['CR', 0],
      ['EN', 2],
      ['VU', 0],
    ]);
  });

  it('asks the summary without iucn parameters and with the grouping', () => {
    const q = new URLSearchParams(summaryQuery('catalog=Main&iucn=CR&iucn_min=0.4', '{"g":1}'));
    expect([...q.keys()]).toEqual(['catalog', 'groups']);
  });
});

describe('work-list search', () => {
  it.each([
    ['heron', true],
    ['odd lab', true],
    ['b2.jpg', true],
    ['B2', true],
    ['beagle', true],
    ['magpie', false],
  ])('"%s" finds the photo: %s', async (q, found) => {
    const { matchesSearch } = await import('../src/worklist/filtering');
    const rows = decodeWorkList(TRIAGE);
    expect(rows.some((d) => matchesSearch(d, q))).toBe(found);
  });
});

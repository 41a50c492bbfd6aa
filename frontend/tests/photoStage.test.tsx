import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActivity } from '../src/data/activity';
import { workspaceHistory } from '../src/identify/history';
import { IdentifyWorkspace } from '../src/identify/IdentifyWorkspace';
import type { DetectionRow } from '../src/identify/queue';
import { resetWorkspaceForTests, useWorkspace } from '../src/identify/workspaceStore';
import { clipBox, dragBox, drawnBox, indexAfterDelete, movedBox, tileFraming, visibleAtThreshold, type Box, type Handle } from '../src/identify/stage/boxes';
import { HiresScheduler, type HiresDeps, type HiresPhoto } from '../src/identify/stage/hires';
import { reclassifyTrigger } from '../src/identify/stage/reclassify';
import { eyeMarks, focusBadgeKey } from '../src/identify/stage/PhotoStage';
import { paletteDelay, paletteOrder } from '../src/identify/stage/SelectionPalette';
import { setPanels } from '../src/identify/layout';
import { defaultEntry } from '../src/nav/entry';
import { mount, settle, stubApi } from './support/stubApi';
import { detectionsRoute, QUEUE1 } from './support/queueFixture';
import { act } from 'react';
import { resetNamesForTests } from '../src/names/nameLanguages';

const box: Box = { x: 0.2, y: 0.2, w: 0.3, h: 0.3 };
const row = (over: Partial<DetectionRow>): DetectionRow => ({ id: 1, imageId: 1, lrId: 'A', state: 'to_review', candidates: [], ...over });

describe('box gestures', () => {
  it('drops a drag of 0.001 of the width and keeps a real one', () => {
    expect(movedBox(box, dragBox(box, 'move', 0.001, 0))).toBe(false);
    expect(movedBox(box, dragBox(box, 'move', 0.01, 0))).toBe(true);
  });

  it.each<[Handle, number, number, Box]>([
    ['w', 0.5, 0, { x: 0.5, y: 0.2, w: 0.2, h: 0.3 }], // west past east flips
    ['w', 0.3, 0, { x: 0.5, y: 0.2, w: 0.01, h: 0.3 }], // exactly onto the east edge: never narrower than 0.01
    ['se', 0.9, 0.9, { x: 0.2, y: 0.2, w: 0.8, h: 0.8 }], // clamped to the photo
    ['move', -0.5, 0.9, { x: 0, y: 0.7, w: 0.3, h: 0.3 }], // a move stays inside
    ['n', 0, -0.1, { x: 0.2, y: 0.1, w: 0.3, h: 0.4 }],
  ])('handle %s by (%f, %f)', (h, dx, dy, want) => {
    const got = dragBox(box, h, dx, dy);
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(got[k]).toBeCloseTo(want[k], 6);
  });

  it('creates nothing from a 6 × 40 px rectangle and clamps a bigger one to the image', () => {
    const fitted = { w: 600, h: 400 };
    expect(drawnBox({ x: 10, y: 10 }, { x: 16, y: 50 }, fitted)).toBeNull();
    expect(drawnBox({ x: 500, y: 300 }, { x: 700, y: 500 }, fitted)).toEqual({ x: 500 / 600, y: 0.75, w: 100 / 600, h: 0.25 });
  });

  it.each([
    [2, 3, 1], // the last of three: the second becomes current
    [0, 1, 0], // the only one
    [0, 3, 0],
  ])('deleting index %i of %i leaves index %i', (i, n, want) => expect(indexAfterDelete(i, n)).toBe(want));

  it('clips boxes and leaves out the ones not drawn', () => {
    expect(clipBox({ x: -0.1, y: 0.9, w: 0.3, h: 0.3 })).toEqual({ x: 0, y: 0.9, w: expect.closeTo(0.2, 6), h: expect.closeTo(0.1, 6) });
    expect(clipBox({ x: 0.999, y: 0, w: 0.5, h: 0.5 })).toBeNull();
    expect(clipBox({ x: NaN, y: 0, w: 0.5, h: 0.5 })).toBeNull();
    expect(clipBox(box, true)).toBeNull();
  });

  it('hides a low box to review at threshold 60 but keeps a confirmed one', () => {
    const dets = [row({ id: 1, rtdetrConfidence: 0.55 }), row({ id: 2, state: 'validated', rtdetrConfidence: 0.2 }), row({ id: 3, rtdetrConfidence: 0.7 })];
    expect(visibleAtThreshold(dets, 60).map((d) => d.id)).toEqual([2, 3]);
  });

  it('frames a tile on the union of its boxes', () => {
    expect(tileFraming([{ x: 0.4, y: 0.4, w: 0.1, h: 0.2 }])).toEqual({ '--bbz': '2.400', '--bbz-o': '45.0% 50.0%' });
    expect(tileFraming([{ x: 0, y: 0, w: 0.9, h: 0.9 }])).toEqual({});
  });
});

describe('reclassify after a lowered threshold', () => {
  afterEach(() => vi.useRealTimers());
  it('asks once, 500 ms after the threshold settles, for a box without candidates', () => {
    vi.useFakeTimers();
    const send = vi.fn();
    const trigger = reclassifyTrigger(send);
    const dets = [row({ rtdetrConfidence: 0.65 }), row({ id: 2, manual: true, rtdetrConfidence: 0.9 })];
    trigger.update('A', dets, 60);
    vi.advanceTimersByTime(499);
    expect(send).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(send.mock.calls).toEqual([['A', 0.6]]);
    trigger.update('A', dets, 60);
    vi.advanceTimersByTime(1000);
    expect(send).toHaveBeenCalledTimes(1);
    trigger.update('A', [row({ rtdetrConfidence: 0.65, candidates: [{ label: 'Pica pica', confidence: 0.9 }] })], 40);
    vi.advanceTimersByTime(1000);
    expect(send).toHaveBeenCalledTimes(1);
  });
});

describe('high-resolution preparation', () => {
  function bed(connected = true) {
    let now = 0;
    const pending: { lrId: string; resolve: (a: { ok?: boolean; lowRes?: boolean } | null) => void }[] = [];
    const plugin: string[] = [];
    const wakes: number[] = [];
    let changes = 0;
    const deps: HiresDeps = {
      now: () => now,
      post: (lrId) => new Promise((resolve) => pending.push({ lrId, resolve })),
      requestFromPlugin: (lrId) => plugin.push(lrId),
      lightroomConnected: () => connected,
      wake: (ms) => wakes.push(ms),
      changed: () => changes++,
    };
    return { s: new HiresScheduler(deps), pending, plugin, wakes, changes: () => changes, advance: (ms: number) => (now += ms) };
  }
  const photos: HiresPhoto[] = ['A', 'B', 'C', 'D'].map((lrId) => ({ lrId, displayVersion: 0, lightroom: true }));
  // One macrotask turn: answered requests and the renders they start run.
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('asks only the open photo while a batch runs', () => {
    const b = bed();
    b.s.tick(photos, 'A', true);
    expect(b.pending.map((p) => p.lrId)).toEqual(['A']);
  });

  it('keeps one request in flight while the open photo waits, two once it is asked', async () => {
    const b = bed();
    b.s.tick(photos, 'B', false);
    expect(b.pending.map((p) => p.lrId)).toEqual(['B']);
    b.pending[0].resolve({ ok: true, lowRes: false });
    await flush();
    b.s.tick(photos.slice(0, 1).concat(photos.slice(2)), 'B', false);
    expect(b.pending.map((p) => p.lrId)).toEqual(['B', 'A', 'C']);
  });

  it('asks the plug-in after a low-resolution answer and gives up after four tries', async () => {
    const b = bed();
    for (let i = 0; i < 4; i++) {
      b.s.tick([photos[0]], 'A', false);
      b.pending[i].resolve({ ok: true, lowRes: true });
      await flush();
      b.advance(20_000);
    }
    expect(b.plugin).toEqual(['A', 'A', 'A', 'A']);
    expect(b.s.givenUp('A')).toBe(true);
    b.s.tick([photos[0]], 'A', false);
    expect(b.pending).toHaveLength(4);
  });

  const folder: HiresPhoto = { lrId: 'fp:a', displayVersion: 0, lightroom: false };

  it('wakes itself for the next try of an original that cannot be read', async () => {
    const b = bed(false);
    b.s.tick([folder], 'fp:a', false);
    b.pending[0].resolve({ ok: false });
    await flush();
    b.s.tick([folder], 'fp:a', false);
    expect(b.wakes.at(-1)).toBe(20_050);
  });

  it.each([
    ['four answers that it cannot be read', 4, 0],
    ['one request that never ends', 1, 90_000],
  ])('redraws once it gives a photo up after %s', async (_what, tries, wait) => {
    const b = bed(false);
    for (let i = 0; i < tries; i++) {
      if (i) b.advance(20_000);
      b.s.tick([folder], 'fp:a', false);
      if (tries > 1) b.pending[i].resolve({ ok: false });
      await flush();
    }
    b.advance(wait);
    const before = b.changes();
    b.s.tick([folder], 'fp:a', false);
    expect(b.s.waiting([folder])).toBe(0);
    expect(b.changes()).toBe(before + 1);
    expect(b.pending).toHaveLength(tries);
  });

  it('a full rendering answered leaves the count at once, though the list still holds version 0', async () => {
    const b = bed();
    b.s.tick(photos.slice(0, 2), 'A', false);
    expect(b.s.waiting(photos.slice(0, 2))).toBe(2);
    b.pending[0].resolve({ ok: true, lowRes: false });
    await flush();
    expect(b.s.waiting(photos.slice(0, 2))).toBe(1);
    b.s.tick(photos.slice(0, 2), 'A', false);
    expect(b.pending.map((p) => p.lrId)).toEqual(['A', 'B']);
  });

  it('a photo without answers leaves the count at its 90 s deadline, and the count is redrawn then', async () => {
    const b = bed();
    b.s.tick([photos[0]], 'A', false);
    expect(b.wakes).toEqual([]);
    b.pending[0].resolve(null);
    await flush();
    b.s.tick([photos[0]], 'A', false);
    // The next try is due first; the deadline follows it.
    expect(b.wakes.at(-1)).toBe(20_050);
    b.advance(20_000);
    b.s.tick([photos[0]], 'A', false);
    expect(b.pending).toHaveLength(2);
    expect(b.s.waiting([photos[0]])).toBe(1);
    const before = b.changes();
    b.advance(70_050);
    b.s.tick([photos[0]], 'A', false);
    expect(b.s.waiting([photos[0]])).toBe(0);
    expect(b.changes()).toBe(before + 1);
    b.s.tick([photos[0]], 'A', false);
    expect(b.changes()).toBe(before + 1);
  });

  it('does not ask the plug-in for a folder photo or without Lightroom', async () => {
    const b = bed(false);
    b.s.tick([photos[0]], 'A', false);
    b.pending[0].resolve(null);
    await flush();
    expect(b.plugin).toEqual([]);
  });
});

describe('stage in the workspace', () => {
  const entry = { ...defaultEntry(), identify: true };
  beforeEach(() => {
    resetWorkspaceForTests();
    workspaceHistory.undo = [];
    workspaceHistory.redo = [];
    useActivity.setState({ processing: null });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
  });

  it('deletes the current detection with Delete and brings it back with Ctrl+Z', async () => {
    const api = stubApi({
      'GET /detections': detectionsRoute(() => QUEUE1),
      'GET /settings': {},
      'POST /detections/1/delete': { ok: true },
      'POST /detections/restore': { ok: true, id: 77 },
    });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => useWorkspace.getState().current === 'A', 'open');
    await settle(() => !!m.host.querySelector('.stage-wrap[data-detection="1"]'), 'stage');
    const press = (k: string, mods: KeyboardEventInit = {}) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...mods })));
    press('Delete');
    await settle(() => api.posts('/detections/1/delete').length === 1, 'delete sent');
    expect(workspaceHistory.undo.at(-1)?.kind).toBe('delete');
    press('z', { ctrlKey: true });
    await settle(() => api.posts('/detections/restore').length === 1, 'restore sent');
    expect(api.posts('/detections/restore')[0].body).toMatchObject({ lr_id: 'A' });
    expect(m.host.querySelector('img[src^="http"]')).toBeNull();
    m.unmount();
  });

  it('names a box confirmed by hand by the common name it asks for itself', async () => {
    resetNamesForTests();
    // The second box of photo A named by hand with a scientific name only.
    const queue = { ...QUEUE1, dets: { ...QUEUE1.dets, validatedSpecies: [null, 'Parus major', null] } };
    const api = stubApi({
      'GET /detections': detectionsRoute(() => queue),
      'GET /settings': {},
      'GET /thumbnail/A': new Response(new Blob(['x'])),
      'POST /taxonomy/common-names': { names: { 'Parus major': 'Great Tit' } },
    });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => !!m.host.querySelector('img.stage-image'), 'image');
    act(() => void m.host.querySelector('img.stage-image')!.dispatchEvent(new Event('load')));
    const label = () => m.host.querySelector('.det-box[data-detection="2"] .det-select')?.textContent ?? '';
    const shown = await settle(() => label().includes('Great Tit'), 'the common name on the box, not ' + JSON.stringify(label()))
      .then(label)
      .finally(() => m.unmount());
    expect(shown).toBe('✓ Great Tit');
    expect(api.posts('/taxonomy/common-names').some((c) => (c.body as { names: string[] }).names.includes('Parus major'))).toBe(true);
  });

  it('undoes a breed change back to the model’s breed and redoes it', async () => {
    const api = stubApi({ 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {}, 'POST /detections/1/breed': { ok: true } });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => useWorkspace.getState().current === 'A', 'open');
    workspaceHistory.push({ kind: 'breed', detectionId: 1, lrId: 'A', prev: { breed: 'boxer', manual: false }, next: 'beagle' });
    const press = (k: string, mods: KeyboardEventInit = {}) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...mods })));
    press('z', { ctrlKey: true });
    await settle(() => api.posts('/detections/1/breed').length === 1, 'undo sent');
    press('z', { ctrlKey: true, shiftKey: true });
    await settle(() => api.posts('/detections/1/breed').length === 2, 'redo sent');
    expect(api.posts('/detections/1/breed').map((c) => c.body)).toEqual([{ breed: null }, { breed: 'beagle' }]);
    m.unmount();
  });
});

describe('header undo and redo', () => {
  const entry = { ...defaultEntry(), identify: true };
  beforeEach(() => {
    resetWorkspaceForTests();
    workspaceHistory.undo = [];
    workspaceHistory.redo = [];
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
  });

  it('undoes a deletion from the header button, then offers its redo', async () => {
    const api = stubApi({ 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {}, 'POST /detections/1/delete': { ok: true }, 'POST /detections/restore': { ok: true, id: 78 } });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => !!m.host.querySelector('.stage-wrap[data-detection="1"]'), 'stage');
    expect(m.button('Undo').disabled).toBe(true);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true })));
    await settle(() => api.posts('/detections/1/delete').length === 1 && !m.button('Undo').disabled, 'deleted');
    await m.click(m.button('Undo'));
    await settle(() => api.posts('/detections/restore').length === 1 && !m.button('Redo').disabled, 'restored');
    m.unmount();
  });
});

describe('stage layers and palette', () => {
  it('marks eyes above 0.4, the first one as best once it reaches the threshold used', () => {
    const dets = [
      row({ id: 1, eyeInfo: { thresholdUsed: 0.6, eyes: [{ x: 0.2, y: 0.3, confidence: 0.7 }, { x: 0.25, y: 0.3, confidence: 0.45 }, { x: 0.3, y: 0.3, confidence: 0.4 }] } }),
      row({ id: 2, eyeInfo: { thresholdUsed: 0.8, eyes: [{ x: 0.6, y: 0.6, confidence: 0.7 }] } }),
      row({ id: 3, eyeInfo: null }),
    ];
    expect(eyeMarks(dets).map((m) => [m.x, m.best])).toEqual([
      [0.2, true],
      [0.25, false],
      [0.6, false],
    ]);
  });

  it.each([
    ['sharp', 'explorer.focus.sharp'],
    ['blurry', 'explorer.focus.blurry'],
    ['odd', null],
    [null, null],
  ])('sharpness label %s gives badge %s', (label, key) => expect(focusBadgeKey(row({ focusLabelAdvanced: label }))).toBe(key));

  it('puts the open photo first and lets the tiles enter one after another', () => {
    expect(paletteOrder(new Set(['C', 'A', 'B']), ['A', 'B', 'C', 'D'], 'B')).toEqual(['B', 'A', 'C']);
    expect(paletteOrder(new Set(['X', 'A']), ['A'], null)).toEqual(['A', 'X']);
    expect(paletteDelay(2, 3)).toBe(90);
    expect(paletteDelay(10, 101)).toBeCloseTo(42, 6);
    expect(paletteDelay(0, 1)).toBe(0);
  });
});

describe('stage extras in the workspace', () => {
  const entry = { ...defaultEntry(), identify: true };
  beforeEach(() => {
    resetWorkspaceForTests();
    setPanels({ mode: 'identify', info: false });
    useActivity.setState({ processing: null });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
  });
  const routes = (extra = {}) => ({ 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {}, 'POST /thumbnail/A/local-hires': () => new Promise(() => undefined), ...extra });

  it('tells in the queue how many photos still wait for their rendering', async () => {
    stubApi(routes());
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => useWorkspace.getState().current === 'A', 'open');
    await settle(() => m.text().includes('Preparing high resolution for 1 photo'), 'notice');
    m.unmount();
  });

  it('opens the stage menu on a right click and switches to exploration from it', async () => {
    stubApi(routes({ 'GET /browse-shots': { shots: [{ lrId: 'A', cameraModel: 'Z 9', lens: '600mm', focalLength: 600 }] } }));
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => !!m.host.querySelector('.photo-stage'), 'stage');
    act(() => void m.host.querySelector('.photo-stage')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 50, clientY: 60 })));
    const items = [...m.host.querySelectorAll('.stage-menu [role=menuitem]')].map((b) => b.textContent);
    expect(items).toEqual(['Switch to exploration', 'Show in Lightroom', 'Show in file manager']);
    await m.click(m.button('Switch to exploration'));
    expect(m.host.querySelector('.stage-menu')).toBeNull();
    await settle(() => m.text().includes('600.0 mm'), 'explore summary');
    expect(m.host.querySelector('.detection-bar')).toBeNull();
    m.unmount();
  });

  it('shows the selection palette and confirms the selection with the species picked by key', async () => {
    const api = stubApi(routes({ 'POST /detections/batch-validate': { ok: true, affected: [1, 3], validated: 2 } }));
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => useWorkspace.getState().current === 'A', 'open');
    act(() => useWorkspace.setState({ selection: { keys: new Set(['A', 'fs:/p/B.jpg']), anchor: 'A' } }));
    await settle(() => m.text().includes('2 photos selected'), 'palette');
    expect(m.host.querySelectorAll('.palette-tile')).toHaveLength(2);
    expect(m.host.querySelector('.photo-stage')).toBeNull();
    // Key 2 picks the second pooled candidate, which the footer then confirms for both photos.
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: '2', bubbles: true })));
    await settle(() => m.host.querySelector('.candidates-panel')?.getAttribute('data-chosen') === 'Canis lupus', 'second pick');
    await m.click(m.host.querySelector('.candidates-footer .primary'));
    await settle(() => api.posts('/detections/batch-validate').length === 1, 'batch');
    expect(api.posts('/detections/batch-validate')[0].body).toMatchObject({ lr_ids: ['A', 'fs:/p/B.jpg'], species: 'Canis lupus', top_candidate: false, state: 'validated' });
    expect(workspaceHistory.undo.at(-1)).toMatchObject({ kind: 'batch', species: 'Canis lupus', detectionIds: [1, 3] });
    m.unmount();
  });
});

describe('panning with Space', () => {
  const entry = { ...defaultEntry(), identify: true };
  beforeEach(() => {
    resetWorkspaceForTests();
    setPanels({ mode: 'identify', info: false, zones: true });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
  });

  it('pans from a press on a box while Space is held, and not once it is released', async () => {
    stubApi({ 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {}, 'POST /thumbnail/A/local-hires': () => new Promise(() => undefined), 'GET /thumbnail/A': new Response(new Blob(['x'])) });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => !!m.host.querySelector('img.stage-image'), 'image');
    act(() => void m.host.querySelector('img.stage-image')!.dispatchEvent(new Event('load')));
    await settle(() => !!m.host.querySelector('.det-select'), 'boxes');
    await m.click(m.button('Zoom in'));
    await settle(() => m.host.querySelector('.photo-stage')?.getAttribute('data-zoom') === '1.40', 'zoomed');
    const frame = () => (m.host.querySelector('.stage-image-frame') as HTMLElement).style.transform;
    const before = frame();
    const stage = m.host.querySelector('.photo-stage')!;
    const pointer = (el: Element, type: string, x: number) => act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: 100 })));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: ' ' })));
    pointer(m.host.querySelector('.det-select')!, 'pointerdown', 100);
    pointer(stage, 'pointermove', 60);
    pointer(stage, 'pointerup', 60);
    const panned = frame();
    expect(panned).not.toBe(before);
    act(() => void window.dispatchEvent(new KeyboardEvent('keyup', { key: ' ' })));
    pointer(m.host.querySelector('.det-select')!, 'pointerdown', 100);
    pointer(stage, 'pointermove', 20);
    expect(frame()).toBe(panned);
    m.unmount();
  });
});

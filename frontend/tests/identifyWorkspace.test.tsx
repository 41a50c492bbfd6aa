import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActivity } from '../src/data/activity';
import { gridHistory, History, workspaceHistory, type GridEntry } from '../src/identify/history';
import { IdentifyWorkspace } from '../src/identify/IdentifyWorkspace';
import { gridUndoRedo, resultRule, runBatch } from '../src/identify/confirm';
import { decodeQueue } from '../src/identify/queue';
import { resetWorkspaceForTests, useWorkspace } from '../src/identify/workspaceStore';
import { useWorkspaceToast } from '../src/identify/toast';
import { useOperations } from '../src/data/operations';
import { defaultEntry } from '../src/nav/entry';
import { takeSettingsSectionRequest } from '../src/data/settings';
import { registerContextSet } from '../src/nav/contextSets';
import { mount, settle, stubApi, testClient, type Call, type Mounted } from './support/stubApi';
import { detectionsRoute, QUEUE1 } from './support/queueFixture';
import { GRID_CONFIRMATION, GRID_UNDO_CASES } from './support/gridUndoCases';

const entry = { ...defaultEntry(), identify: true };

function queueWith(extra?: { lrId: string; id: number }) {
  if (!extra) return QUEUE1;
  const q = structuredClone(QUEUE1) as typeof QUEUE1;
  for (const [k, col] of Object.entries(q.images)) (col as unknown[]).push(k === 'lrId' ? extra.lrId : k === 'imageId' ? 99 : (col as unknown[])[0]);
  for (const [k, col] of Object.entries(q.dets)) (col as unknown[]).push(k === 'id' ? extra.id : k === 'img' ? 2 : k === 'state' ? 'to_review' : (col as unknown[])[0]);
  return q;
}

const key = (k: string, mods: KeyboardEventInit = {}) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...mods })));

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

describe('the file line of a confirmation', () => {
  // A failed case must not leave its workspace running into the next one.
  let shown: Mounted | null = null;
  afterEach(() => {
    shown?.unmount();
    shown = null;
    useWorkspaceToast.setState({ toast: null });
  });
  it.each([
    ['written to the sidecar', { target: 'sidecar', status: 'written' }, 'XMP sidecar updated', 'check'],
    ['sent to Lightroom', { target: 'lightroom', status: 'sent' }, 'Lightroom updated', 'check'],
    ['pending for Lightroom', { target: 'lightroom', status: 'pending' }, 'Lightroom update pending — catalog not open', 'clock'],
    ['failed on the image', { target: 'image', status: 'failed' }, 'Image file not written', 'clock'],
    ['waiting on consent', { target: 'image', status: 'consent' }, 'Allow writing into image files in Settings to update this photo', 'clock'],
    ['not written', { target: 'none', status: 'none' }, null, null],
  ])('%s: the toast draws its line with its icon', async (_, fileSync, line, icon) => {
    const api = stubApi({ 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {}, 'POST /detections/1/validate': { ok: true, validatedTaxonomy: '{"class":"Aves"}', fileSync } });
    const m = (shown = await mount(<IdentifyWorkspace entry={entry} />));
    await settle(() => useWorkspace.getState().current === 'A', 'first photo open');
    key('Enter');
    await settle(() => api.posts('/detections/1/validate').length === 1 && !!m.host.querySelector('.workspace-toast'), 'confirmed');
    const toast = m.host.querySelector('.workspace-toast')!;
    expect(toast.querySelector('.toast-line')?.textContent ?? null).toBe(line);
    const icons = [...toast.querySelectorAll('svg.icon')].map((i) => [...i.classList].find((c) => c.startsWith('icon-')));
    expect(icons).toEqual(icon ? ['icon-' + icon] : []);
  });
});

describe('identification workspace', () => {
  it('opens the first photo to review, confirms with Enter, moves on, and Ctrl+Z reopens', async () => {
    const api = stubApi({ 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {}, 'POST /detections/1/validate': { ok: true, validatedTaxonomy: '{"class":"Aves"}' } });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => useWorkspace.getState().current === 'A', 'first photo open');
    expect(api.calls[0].path).toBe('/detections?fields=queue&compact=1&identified=1');
    expect(m.host.querySelector('[data-state-card=to_review] b')?.textContent).toBe('2');
    await settle(() => !!m.host.querySelector('img.queue-thumb') || m.host.querySelectorAll('.queue-tile').length === 2, 'tiles');
    expect(m.host.querySelector('img[src^="http"]')).toBeNull();
    key('Enter');
    await settle(() => api.posts('/detections/1/validate').length === 1 && m.text().includes('Confirmed as'), 'confirmed');
    expect(api.posts('/detections/1/validate')[0].body).toEqual({ species: 'Pica pica', state: 'validated' });
    await settle(() => useWorkspace.getState().current === 'fs:/p/B.jpg', 'next photo');
    key('z', { ctrlKey: true });
    await settle(() => api.posts('/detections/1/validate').length === 2, 'undo sent');
    expect(api.posts('/detections/1/validate')[1].body).toEqual({ species: null, state: 'to_review' });
    await settle(() => useWorkspace.getState().current === 'A', 'back on the photo');
    m.unmount();
  });

  it('folds a burst of the queue into one tile, opens its drawer on the current photo, and undoes a pull-out', async () => {
    const stacks = { enabled: true, stacks: [{ key: 's1', members: ['A', 'fs:/p/B.jpg'], cover: 'A', timesMs: [0, 400], timesSubsec: [true, true], spanMs: 400 }] };
    let excluded = false;
    const api = stubApi({
      'GET /detections': detectionsRoute(() => QUEUE1),
      'GET /settings': {},
      'GET /stacks': () => (excluded ? { enabled: true, stacks: [] } : stacks),
      'POST /stacks/exclude': (c: Call) => ((excluded = (c.body as { excluded: boolean }).excluded), { ok: true }),
    });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => m.host.querySelectorAll('.queue-tile').length === 1 && !!m.host.querySelector('.burst-drawer'), 'folded queue and drawer');
    expect(m.host.querySelector('.queue-tile .burst-badge')?.textContent).toBe('2');
    await m.click(m.host.querySelector('.burst-frame[data-lr-id="fs:/p/B.jpg"] .pull-out'));
    await settle(() => m.host.querySelectorAll('.queue-tile').length === 2 && !m.host.querySelector('.burst-drawer'), 'burst dissolved');
    key('z', { ctrlKey: true });
    await settle(() => api.posts('/stacks/exclude').length === 2 && m.host.querySelectorAll('.queue-tile').length === 1, 'undo sent, burst back');
    expect(api.posts('/stacks/exclude').map((c) => c.body)).toEqual([
      { lr_ids: ['fs:/p/B.jpg'], excluded: true },
      { lr_ids: ['fs:/p/B.jpg'], excluded: false },
    ]);
    m.unmount();
  });

  it('keeps a burst change the back end refused on the undo stack and says so', async () => {
    const api = stubApi({ 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {}, 'POST /stacks/cover': { ok: false, error: 'not_found' } });
    workspaceHistory.push({ kind: 'stack', op: { op: 'cover', key: 's1', previous: 'A', next: 'fs:/p/B.jpg' } });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => useWorkspace.getState().current === 'A', 'open');
    key('z', { ctrlKey: true });
    await settle(() => m.text().includes('The burst could not be changed; try again'), 'failure shown');
    expect([api.posts('/stacks/cover').map((c) => c.body), workspaceHistory.undo.length, workspaceHistory.redo.length]).toEqual([[{ lr_id: 'A' }], 1, 0]);
    m.unmount();
  });

  it('puts both caches back and says so when a confirmation fails', async () => {
    stubApi({ 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {}, 'POST /detections/1/validate': new Response('{"error":"db"}', { status: 500 }) });
    const client = testClient();
    const m = await mount(<IdentifyWorkspace entry={entry} />, client);
    await settle(() => useWorkspace.getState().current === 'A', 'open');
    await settle(() => !!client.getQueryData(['image-dets', 'A', false]), 'per-photo rows');
    key('Enter');
    await settle(() => m.text().includes('Could not change the species'), 'failure shown');
    for (const q of client.getQueryCache().findAll({ predicate: (q) => ['detections-all', 'image-dets'].includes(q.queryKey[0] as string) && !!q.state.data })) {
      const row = (q.state.data as { detections: { id: number; state: string; validatedSpecies: unknown }[] }).detections.find((d) => d.id === 1)!;
      expect([row.state, row.validatedSpecies]).toEqual(['to_review', null]);
    }
    expect(workspaceHistory.undo).toHaveLength(0);
    m.unmount();
  });

  it('holds a new photo behind the refresh badge while processing runs, then appends it', async () => {
    let answer: unknown = QUEUE1;
    stubApi({ 'GET /detections': detectionsRoute(() => answer), 'GET /settings': {} });
    const client = testClient();
    const m = await mount(<IdentifyWorkspace entry={entry} />, client);
    await settle(() => (useWorkspace.getState().committed ?? []).length === 2, 'committed');
    act(() => useActivity.setState({ processing: { active: true } }));
    answer = queueWith({ lrId: 'NEW', id: 50 });
    await act(async () => client.invalidateQueries({ queryKey: ['detections-all'] }));
    await settle(() => m.host.querySelector('.refresh .badge')?.textContent === '1', 'badge');
    expect(useWorkspace.getState().committed).toEqual(['A', 'fs:/p/B.jpg']);
    act(() => useActivity.setState({ processing: { active: false } }));
    await settle(() => (useWorkspace.getState().committed ?? []).length === 3, 'appended');
    expect(useWorkspace.getState().committed).toEqual(['A', 'fs:/p/B.jpg', 'NEW']);
    m.unmount();
  });

  it('filters by a species found through the taxonomy search, and reads the health answer', async () => {
    const api = stubApi({
      'GET /detections': detectionsRoute(() => QUEUE1),
      'GET /settings': {},
      'GET /health': { bioclipReady: true },
      'GET /taxonomy/search': { taxa: [{ id: 7, rank: 'species', name: 'Pica pica', common: 'Eurasian Magpie' }] },
    });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => m.host.querySelectorAll('.queue-tile').length === 2, 'tiles');
    expect(api.calls.some((c) => c.path === '/health')).toBe(true);
    await m.click(m.button('Filters'));
    const field = m.host.querySelector('.taxon-search input') as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, 'pica');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settle(() => m.text().includes('Eurasian Magpie · Pica pica'), 'species found');
    expect(api.calls.find((c) => c.path.startsWith('/taxonomy/search'))?.path).toBe('/taxonomy/search?q=pica&limit=8&rank=species');
    await m.click(m.button('Eurasian Magpie · Pica pica'));
    expect(useWorkspace.getState().filters.taxon).toBe('Pica pica');
    m.unmount();
  });

  it('puts a location set from the stage on the workspace history: Ctrl+Z restores, Ctrl+Y writes again', async () => {
    const api = stubApi({
      'GET /detections': detectionsRoute(() => QUEUE1),
      'GET /settings': {},
      'GET /geo/countries': { countries: [{ code: 'ES', name: 'Spain' }] },
      'GET /geo/outlines': { features: [] },
      'GET /images/A/location': { ok: true, location: { country: 'France', countryCode: 'FR' } },
      'POST /images/location': (c: Call) => ({ ok: true, previous: ((c.body as { lrIds?: string[] }).lrIds ?? ['A']).map((lrId) => ({ lrId, country: 'France', countryCode: 'FR' })) }),
    });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => !!m.host.querySelector('.stage-header button.place'), 'stage place');
    await m.click(m.host.querySelector('.stage-header button.place'));
    await settle(() => m.text().includes('Spain'), 'picker');
    await m.click(m.button('Spain'));
    await m.click(m.button('Place 1 photo at Spain'));
    await settle(() => !m.host.querySelector('.location-picker'), 'picker closed');
    key('z', { ctrlKey: true });
    await settle(() => api.posts('/images/location').length === 2, 'undo sent');
    expect(api.posts('/images/location')[1].body).toEqual({ restores: [{ lrId: 'A', country: 'France', countryCode: 'FR' }] });
    key('y', { ctrlKey: true });
    await settle(() => api.posts('/images/location').length === 3, 'redo sent');
    expect(api.posts('/images/location')[2].body).toEqual({ lrIds: ['A'], body: { country_code: 'ES' } });
    m.unmount();
  });

  it('Shift-click with a filtered-out anchor toggles only the clicked photo', async () => {
    stubApi({ 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {} });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => m.host.querySelectorAll('.queue-tile').length === 2, 'tiles');
    act(() => useWorkspace.setState({ selection: { keys: new Set(['GONE']), anchor: 'GONE' } }));
    const tile = m.host.querySelector('[data-lr-id="fs:/p/B.jpg"]') as HTMLElement;
    act(() => void tile.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true })));
    expect([...useWorkspace.getState().selection.keys]).toEqual(['GONE', 'fs:/p/B.jpg']);
    m.unmount();
  });
});

describe('multi-selection', () => {
  it('the bottom bar confirms the selection under the side panel\'s rule: no candidate, nothing offered', async () => {
    const bare = structuredClone(QUEUE1) as typeof QUEUE1;
    bare.dets.top = [null, null, null];
    bare.dets.topConf = [null, null, null];
    const api = stubApi({ 'GET /detections': detectionsRoute(() => bare), 'GET /settings': {} });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => m.host.querySelectorAll('.queue-tile').length > 0, 'tiles');
    act(() => useWorkspace.setState({ selection: { keys: new Set(['A', 'fs:/p/B.jpg']), anchor: 'A' } }));
    await settle(() => !!m.host.querySelector('.selection-bar'), 'the selection bar');
    const bar = m.host.querySelector('.selection-bar .primary') as HTMLButtonElement;
    expect(bar.textContent).toBe('Confirm the 2 selected');
    expect(bar.disabled).toBe(true);
    expect(bar.title).toBe('Nothing to confirm in this selection.');
    await m.click(bar);
    expect(api.posts('/detections/batch-validate')).toEqual([]);
    m.unmount();
  });
});

describe('scoped workspace', () => {
  it('scopes the queue to a context set, asks for the photos it lacks and selects them', async () => {
    const ctx = registerContextSet({ label: 'identify.lrSelection', lrIds: ['fs:/p/B.jpg', 'EMPTY', 'A'] });
    const api = stubApi({
      'GET /detections': detectionsRoute(() => QUEUE1),
      'GET /settings': {},
      'POST /images/no-detections': { images: [{ imageId: 77, lrId: 'EMPTY', thumbVersion: 1 }] },
    });
    const m = await mount(<IdentifyWorkspace entry={{ ...entry, ctx, ctxSelect: true }} />);
    await settle(() => m.host.querySelectorAll('.queue-tile').length === 3, 'three scoped tiles');
    expect(api.posts('/images/no-detections')[0].body).toEqual({ ids: ['EMPTY'] });
    expect([...m.host.querySelectorAll('.queue-tile')].map((t) => t.getAttribute('data-lr-id'))).toEqual(['A', 'fs:/p/B.jpg', 'EMPTY']);
    expect([...useWorkspace.getState().selection.keys]).toEqual(['fs:/p/B.jpg', 'EMPTY', 'A']);
    expect(useWorkspace.getState().current).toBe('fs:/p/B.jpg');
    m.unmount();
  });
});

describe('the workspace before a box', () => {
  const emptyPhoto = (lrId: string, imageId: number) => ({ imageId, lrId, thumbVersion: 1, location: 'Arles', country: 'France', countryCode: 'FR', capturedAt: '2024-05-14T09:30:00' });

  it('shows the place and date of a photo without boxes, and no "No detections yet." beside its photos', async () => {
    const ctx = registerContextSet({ label: 'identify.lrSelection', lrIds: ['E1', 'E2'] });
    stubApi({
      'GET /detections': detectionsRoute(() => ({ detections: [] })),
      'GET /settings': {},
      'POST /images/no-detections': { images: [emptyPhoto('E1', 71), emptyPhoto('E2', 72)] },
    });
    const m = await mount(<IdentifyWorkspace entry={{ ...entry, ctx }} />);
    await settle(() => m.host.querySelectorAll('.queue-tile').length === 2 && useWorkspace.getState().current === 'E1', 'two photos, the first open');
    await settle(() => m.host.querySelector('.stage-header .place')?.textContent?.trim() === 'Arles', 'the place in the header');
    expect(m.text()).toContain('May 14, 2024');
    expect(m.text()).not.toContain('Add a location');
    expect(m.text()).not.toContain('Add capture date');
    expect(m.text()).not.toContain('No detections yet.');
    m.unmount();
  });

  it('still says "No detections yet." when nothing at all is listed', async () => {
    stubApi({ 'GET /detections': detectionsRoute(() => ({ detections: [] })), 'GET /settings': {} });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => m.text().includes('No detections yet.'), 'empty text');
    m.unmount();
  });

  const FOLDER = { name: 'Garden', kind: 'folder' };
  const LIGHTROOM = { name: 'Main' };
  const NO_DETECTOR = { ready: false, service: 'none', resources: [{ id: 'detector-onnx', present: false }] };
  const DETECTOR = { ready: false, service: 'none', resources: [{ id: 'detector-onnx', present: true }, { id: 'index', present: false }] };
  it.each([
    ['a folder, the detector installed', 'Read the folders and find the animals in every photo.', FOLDER, DETECTOR],
    ['Lightroom, the detector installed', 'Analyze photos in Lightroom.', LIGHTROOM, DETECTOR],
    ['a folder, no detector', 'Photos are analyzed once the AI models are installed.', FOLDER, NO_DETECTOR],
    ['Lightroom, no detector', 'Photos are analyzed once the AI models are installed.', LIGHTROOM, NO_DETECTOR],
  ])('the empty queue with %s says "%s"', async (_, hint, source, status) => {
    stubApi({ 'GET /detections': detectionsRoute(() => ({ detections: [] })), 'GET /settings': {}, 'GET /catalogs': { catalogs: [source] }, 'GET /models/status': status });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => m.text().includes(hint), hint);
    const noDetector = status === NO_DETECTOR;
    expect(m.text().includes('find the animals in every photo') || m.text().includes('Analyze photos in Lightroom.')).toBe(!noDetector);
    if (noDetector) {
      await m.click(m.button('How to install the models'));
      expect(takeSettingsSectionRequest()).toBe('tree');
    }
    m.unmount();
  });

  it('the empty queue says that found boxes wait for the species model, not that there are none', async () => {
    useActivity.setState({ bioclipPending: 3 });
    stubApi({ 'GET /detections': detectionsRoute(() => ({ detections: [] })), 'GET /settings': {}, 'GET /catalogs': { catalogs: [FOLDER] }, 'GET /models/status': DETECTOR });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => m.text().includes('3 photos wait for the species model'), 'the waiting photos');
    expect(m.text()).not.toContain('No detections yet.');
    expect(m.text()).not.toContain('find the animals in every photo');
    await m.click(m.button('How to install the models'));
    expect(takeSettingsSectionRequest()).toBe('tree');
    useActivity.setState({ bioclipPending: 0 });
    m.unmount();
  });

  it('Ctrl+Z after deleting a photo\'s last box shows the box restored on that photo', async () => {
    const rows = decodeQueue(QUEUE1);
    let answer: unknown = QUEUE1;
    const api = stubApi({
      'GET /detections': detectionsRoute(() => answer),
      'GET /settings': {},
      'POST /detections/3/delete': () => ((answer = { detections: rows.filter((r) => r.lrId !== 'fs:/p/B.jpg') }), { ok: true }),
      'POST /detections/restore': () => ((answer = { detections: rows.map((r) => (r.id === 3 ? { ...r, id: 30 } : r)) }), { ok: true, id: 30 }),
    });
    const m = await mount(<IdentifyWorkspace entry={entry} />);
    await settle(() => useWorkspace.getState().current === 'A', 'first photo open');
    act(() => useWorkspace.setState({ current: 'fs:/p/B.jpg', detIndex: 0 }));
    await settle(() => m.host.querySelector('.stage-wrap')?.getAttribute('data-detection') === '3', 'its only box current');
    key('Delete');
    await settle(() => api.posts('/detections/3/delete').length === 1 && useWorkspace.getState().current === 'A', 'deleted, the queue moved on');
    key('z', { ctrlKey: true });
    await settle(() => m.host.querySelector('.stage-wrap')?.getAttribute('data-detection') === '30', 'the restored box on screen');
    expect(m.host.querySelector('.stage-wrap')?.getAttribute('data-current')).toBe('fs:/p/B.jpg');
    expect(api.posts('/detections/restore')[0].body).toMatchObject({ lr_id: 'fs:/p/B.jpg' });
    m.unmount();
  });
});

describe('batch confirmations', () => {
  it.each([
    [19, false],
    [20, true],
  ])('%i items run under the progress operation: %s', async (n, big) => {
    let seen: unknown = null;
    let release: (v: unknown) => void = () => undefined;
    const api = stubApi({
      'GET /validate-progress': { active: true, done: 5, total: 20 },
      'POST /detections/batch-validate': () => new Promise((r) => (release = r)),
    });
    const run = runBatch({ lr_ids: Array.from({ length: n }, (_, i) => 'p' + i), top_candidate: true, state: 'validated' }, n);
    await vi.waitFor(() => expect(api.posts('/detections/batch-validate')).toHaveLength(1));
    if (big) await vi.waitFor(() => expect(useOperations.getState().stack[0]).toMatchObject({ labelKey: 'grid.confirming', done: 5, total: 20 }));
    seen = useOperations.getState().stack.length;
    release({ ok: true, affected: [1], validated: 1 });
    await run;
    expect(seen).toBe(big ? 1 : 0);
    expect(api.calls.some((c) => c.path === '/validate-progress')).toBe(big);
    expect(useOperations.getState().stack).toHaveLength(0);
  });

  it.each([
    [{ ok: true, validated: 0, skippedAmbiguous: 0 }, 'Fox', 'grid.confirmNothing', true, false],
    [{ ok: true, validated: 0, skippedAmbiguous: 3 }, 'Fox', 'grid.confirmAmbiguous', true, false],
    [{ ok: true, validated: 2, skippedAmbiguous: 1 }, 'Fox', 'grid.confirmedAmbiguous', true, true],
    [{ ok: true, validated: 2, untouched: 1 }, 'Fox', 'grid.confirmedPartial', true, true],
    [{ ok: true, validated: 1, affected: [1], notSaved: [2, 3] }, 'Fox', 'grid.confirmNotSaved', true, false],
    [{ ok: true, validated: 1, affected: [1], notSaved: [2] }, null, 'grid.confirmNotSaved', true, false],
    [{ ok: true, validated: 2, keywordsHeld: 1 }, null, 'grid.confirmedKeywordsHeld', true, true],
    [{ ok: true, validated: 2 }, 'Fox', 'grid.confirmedAs', false, true],
    [{ ok: true, affected: [1, 2, 3] }, null, 'identify.batchValidated', false, true],
  ])('%o with %s → %s', (answer, species, k, ack, clear) => {
    expect(resultRule(answer, species)).toMatchObject({ key: k, acknowledge: ack, clearSelection: clear });
  });
});

describe('histories', () => {
  it('drop the oldest entry past 100 in the workspace and 50 in the grids', () => {
    const ws = new History<number>(100);
    for (let i = 1; i <= 101; i++) ws.push(i);
    expect([ws.undo.length, ws.undo[0]]).toEqual([100, 2]);
    const grid = new History<GridEntry>(50, gridHistory['keep' as never]);
    for (let i = 1; i <= 51; i++) grid.push({ lrIds: [], detectionIds: [i], species: null });
    grid.push({ lrIds: [], detectionIds: [], species: null });
    expect([grid.undo.length, grid.undo[0].detectionIds[0]]).toEqual([50, 2]);
  });

  it.each(GRID_UNDO_CASES)('undoes a confirmation from a grid, %s', async (_case, answer, outcome, _toast, undo, redo) => {
    const api = stubApi({ 'POST /detections/batch-validate': answer });
    const h = new History<GridEntry>(50);
    h.push(GRID_CONFIRMATION);
    expect(await gridUndoRedo(testClient(), h, false)).toEqual(outcome);
    expect(h.undo.map((e) => e.detectionIds)).toEqual(undo);
    expect(h.redo.map((e) => e.detectionIds)).toEqual(redo);
    expect(api.posts('/detections/batch-validate')[0].body).toMatchObject({ detection_ids: [7, 8], state: 'to_review' });
  });

  it('retries only the boxes a grid undo left as they were', async () => {
    const api = stubApi({ 'POST /detections/batch-validate': { ok: true, affected: [7], notSaved: [8] } });
    const h = new History<GridEntry>(50);
    h.push({ lrIds: ['A'], detectionIds: [7, 8], species: 'Vulpes vulpes' });
    await gridUndoRedo(testClient(), h, false);
    await gridUndoRedo(testClient(), h, false);
    expect(api.posts('/detections/batch-validate').map((p) => (p.body as { detection_ids: number[] }).detection_ids)).toEqual([[7, 8], [8]]);
  });

  it('keeps a deletion on the undo stack when its restore fails', async () => {
    const api = stubApi({ 'POST /detections/restore': new Response('{"ok":false}', { status: 500 }) });
    const h = new History<GridEntry>(50);
    h.push({ lrIds: ['A'], detectionIds: [7], species: null, deleted: [{ lrId: 'A', bboxX: 0.1, state: 'to_review' }] });
    const result = await gridUndoRedo(testClient(), h, false);
    expect(result).toMatchObject({ ok: false });
    expect(h.undo).toHaveLength(1);
    expect(h.redo).toHaveLength(0);
    expect(api.posts('/detections/restore')[0].body).toMatchObject({ lr_id: 'A', bbox_x: 0.1, state: 'to_review' });
  });
});

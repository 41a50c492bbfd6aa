import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CollectionBrowser } from '../src/collection/CollectionBrowser';
import { ambiguityChoices, removeUnconfirmed } from '../src/collection/setActions';
import { clampZoom, sortShots, undatedNote, type Shot } from '../src/collection/shots';
import { History, type GridEntry } from '../src/identify/history';
import { mount, settle, stubApi, testClient } from './support/stubApi';

const shots = (n: number, dated = true): Shot[] =>
  Array.from({ length: n }, (_, i) => ({ lrId: 'p' + String(i).padStart(5, '0'), thumbVersion: 1, sci: 'Vulpes vulpes', species: 'Red fox', capturedAt: dated ? '2024-01-01T00:00:00' : null }));

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe('browser rules', () => {
  it.each([
    ['2.5', 2],
    ['0.63', 0.65],
    ['0.1', 0.6],
    ['1.27', 1.25],
    ['junk', 1],
    [null, 1],
  ])('zoom %s reads %s', (stored, zoom) => {
    expect(clampZoom(stored)).toBe(zoom);
  });

  it('notes a date sort with nothing to sort, or the undated photos that come last', () => {
    expect(undatedNote(shots(3, false), 'date_desc')).toEqual({ key: 'collection.browse.sortNoDates', count: 3 });
    expect(undatedNote([...shots(2), ...shots(1, false)], 'date_asc')).toEqual({ key: 'collection.browse.sortUndatedLast', count: 1 });
    expect(undatedNote(shots(3, false), 'rating')).toBeNull();
  });

  it.each([
    ['best', ['b', 'a', 'c']],
    ['conf_desc', ['a', 'c', 'b']],
    ['focal', ['c', 'b', 'a']],
    ['place', ['a', 'c', 'b']],
  ] as const)('sorts by %s', (sort, order) => {
    const list: Shot[] = [
      { lrId: 'a', rating: 3, confirmed: true, focalLength: 400, location: 'Arles' },
      { lrId: 'b', rating: 5, conf: null, lens: '100-400 mm', location: null, country: 'Spain' },
      { lrId: 'c', rating: 3, edited: false, conf: 0.4, lens: '24-70 mm', location: 'Bilbao' },
    ];
    expect(sortShots(list, sort).map((s) => s.lrId)).toEqual(order);
  });

  it('offers "only this animal" and every box, counted at least two, after an ambiguous confirmation', () => {
    expect(ambiguityChoices(2, 17)).toEqual([{ kind: 'only', detectionId: 17 }, { kind: 'all', count: 2 }]);
    expect(ambiguityChoices(1, null)).toEqual([{ kind: 'all', count: 2 }]);
  });

  it('removes only the unconfirmed boxes and keeps them for undo', async () => {
    const api = stubApi({
      'GET /detections': { detections: [{ id: 1, state: 'to_review', bboxX: 0.1 }, { id: 2, state: 'validated' }] },
      'POST /detections/1/delete': { ok: true },
    });
    const history = new History<GridEntry>(10, (e) => e.detectionIds.length > 0);
    const out = await removeUnconfirmed(testClient(), history, ['x']);
    expect(out).toEqual({ removed: 1, failed: false });
    expect(api.posts('/detections/').map((c) => c.path)).toEqual(['/detections/1/delete']);
    expect(history.undo[0]).toMatchObject({ detectionIds: [1], deleted: [{ lrId: 'x', state: 'to_review', bboxX: 0.1 }] });
  });
});

describe('collection browser', () => {
  it('shows the first 300 photos of a large browse, then all 1,600', async () => {
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const api = stubApi({
      'GET /browse-shots?kingdom=1&limit=300&stats=0': { shots: shots(300) },
      'GET /browse-shots?kingdom=1': () => gate.then(() => ({ shots: shots(1600), total: 1600 })),
      'GET /stacks': { enabled: false, stacks: [] },
    });
    const m = await mount(<CollectionBrowser collection={{ id: 'all', name: 'Everything', photos: 1600 }} address="/browse-shots?kingdom=1" onClose={() => undefined} />);
    const photos = () => m.host.querySelector('.cat-stats dd')?.textContent;
    await settle(() => photos() === '300', 'first page');
    release();
    await settle(() => photos() === '1,600', 'full list');
    expect(api.calls.map((c) => c.path).filter((p) => p.startsWith('/browse-shots'))).toEqual(['/browse-shots?kingdom=1&limit=300&stats=0', '/browse-shots?kingdom=1']);
    m.unmount();
  });

  it('says there is nothing to sort when no photo is dated', async () => {
    stubApi({ 'GET /collection/c1/shots': { shots: shots(3, false) }, 'GET /stacks': { enabled: false, stacks: [] } });
    const m = await mount(<CollectionBrowser collection={{ id: 'c1', name: 'Foxes' }} onClose={() => undefined} />);
    await settle(() => m.text().includes('No capture dates: nothing to sort'), 'undated note');
    m.unmount();
  });
});

describe('viewer confirmation', () => {
  it.each([
    [{ key: 'grid.confirmAmbiguous', values: { count: 1 } }, { kind: 'ambiguous' }],
    [{ key: 'grid.confirmedAmbiguous', values: { count: 1, skipped: 2 } }, { kind: 'left', count: 2 }],
    [{ key: 'grid.confirmedPartial', values: { count: 3, n: 1 } }, { kind: 'left', count: 3 }],
    [{ key: 'grid.confirmedAs', values: { count: 1 } }, { kind: 'plain' }],
  ])('%o is followed by %o', async (outcome, next) => {
    const { viewerFollowUp } = await import('../src/collection/setActions');
    expect(viewerFollowUp(outcome)).toEqual(next);
  });

  it('"Confirm" on a photo with two animals offers only this animal or both', async () => {
    const { NoticeProvider } = await import('../src/app/NoticeProvider');
    const shot: Shot = { lrId: 'P1', thumbVersion: 1, displayVersion: 3, detectionId: 5, candidates: [{ label: 'Vulpes vulpes', confidence: 0.8 }], sci: 'Vulpes vulpes', species: 'Red fox' };
    const api = stubApi({
      'GET /stacks': { enabled: false, stacks: [] },
      'POST /detections/batch-validate': { ok: true, validated: 0, skippedAmbiguous: 1, affected: [] },
      'GET /detections': { detections: [{ id: 5, state: 'to_review' }, { id: 6, state: 'to_review' }] },
      'GET /browse-shots': { shots: [shot] },
    });
    const m = await mount(
      <NoticeProvider>
        <CollectionBrowser collection={{ id: 'c1', name: 'Foxes' }} preloaded={[shot]} viewerAt="P1" onClose={() => undefined} />
      </NoticeProvider>,
    );
    await settle(() => !!m.host.querySelector('.viewer'), 'viewer');
    await m.click(m.button('Confirm'));
    await settle(() => m.text().includes('Only this animal'), 'the choice');
    expect(m.text()).toContain('All 2 animals as');
    expect(api.posts('/detections/batch-validate')[0].body).toMatchObject({ lr_ids: ['P1'], species: 'Vulpes vulpes', state: 'validated' });
    m.unmount();
  });
});

describe('photo sets of other screens', () => {
  it('open in the collection browser while its host is mounted, their ids sent by POST', async () => {
    const { CollectionBrowserHost } = await import('../src/collection/BrowserHost');
    const { openPhotoSet } = await import('../src/app/photoSets');
    const api = stubApi({ 'POST /browse-shots': { shots: shots(2) } });
    const m = await mount(<CollectionBrowserHost />);
    expect(await openPhotoSet({ id: 'species:Vulpes vulpes', title: 'Red fox', ids: ['p00000', 'p00001'], species: 'Vulpes vulpes' })).toBe(true);
    await settle(() => api.posts('/browse-shots').length === 1, 'shots asked');
    expect(api.posts('/browse-shots')[0].body).toMatchObject({ ids: 'p00000,p00001', animals: 'all', limit: '2', species: 'Vulpes vulpes' });
    m.unmount();
  });
});

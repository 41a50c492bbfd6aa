import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { indexOf, foldList, type Burst } from '../src/bursts/stacks';
import { CatalogueScreen } from '../src/catalogue/CatalogueScreen';
import { PhotoGrid } from '../src/catalogue/PhotoGrid';
import { firstPagePath, fullListPath, sortGrid, tileCount, wantsFullList } from '../src/catalogue/photoGrid';
import { clickTile, EMPTY_SELECTION } from '../src/collection/selection';
import type { Shot } from '../src/collection/shots';
import { DEFAULT_FILTERS } from '../src/explorer/filters';
import { useExplorer } from '../src/explorer/store';
import { resetNamesForTests } from '../src/names/nameLanguages';
import { mount, settle, stubApi } from './support/stubApi';

const shot = (lrId: string, fields: Partial<Shot> = {}): Shot => ({ lrId, thumbVersion: 1, ...fields });

beforeEach(() => {
  useExplorer.setState({ query: '', species: [], animals: 'with', filters: DEFAULT_FILTERS });
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('photo grid requests', () => {
  it.each([
    ['rating', 55_000, '/browse-shots?lean=1&limit=40000&order=rating'],
    ['date_asc', 55_000, '/browse-shots?lean=1&limit=40000&order=oldest'],
    ['species', 55_000, '/browse-shots?lean=1&limit=40000'],
    ['rating', 39_000, '/browse-shots?lean=1'],
  ] as const)('%s over %i photos asks %s', (sort, total, path) => {
    expect(fullListPath('with', null, total, sort)).toBe(path);
  });

  it('adds the animals filter and the scope to both requests', () => {
    expect(firstPagePath('without', 'rating=%3E%3D%3A3')).toBe('/browse-shots?lean=1&limit=300&stats=0&animals=without&rating=%3E%3D%3A3');
    expect(fullListPath('without', null, 10, 'date_desc')).toBe('/browse-shots?lean=1&animals=without');
  });

  it('asks the full list for a narrowing, another sort, a scroll, the wait or a cached list', () => {
    const none = { narrowed: false, sort: 'date_desc' as const, scrolledBeyond: false, waitedLongEnough: false, cached: false };
    expect(wantsFullList(none)).toBe(false);
    for (const change of [{ narrowed: true }, { sort: 'rating' as const }, { scrolledBeyond: true }, { waitedLongEnough: true }, { cached: true }])
      expect(wantsFullList({ ...none, ...change })).toBe(true);
  });

  it('counts tiles for the whole library until the list is narrowed', () => {
    expect(tileCount(1000, 300, 280, false)).toBe(980);
    expect(tileCount(1000, 300, 280, true)).toBe(280);
  });
});

describe('photo grid order and selection', () => {
  it('puts undated photos last in both date sorts and locked photos after the rest', () => {
    const list = [shot('u'), shot('old', { capturedAt: '2020-01-01T10:00:00' }), shot('new', { capturedAt: '2024-01-01T10:00:00' }), shot('lk', { capturedAt: '2025-01-01T10:00:00', locked: true })];
    const none = indexOf(undefined);
    expect(sortGrid(list, 'date_desc', none).map((s) => s.lrId)).toEqual(['new', 'old', 'u', 'lk']);
    expect(sortGrid(list, 'date_asc', none).map((s) => s.lrId)).toEqual(['old', 'new', 'u', 'lk']);
  });

  it('Ctrl-click toggles every frame of a burst together; a plain click selects them all', () => {
    const b: Burst = { key: 'k', members: ['a', 'b', 'c'], cover: 'a', timesMs: [null, null, null], timesSubsec: [false, false, false], spanMs: null, native: false };
    const items = foldList(['p', 'a', 'b', 'c'], (s: string) => s, indexOf({ enabled: true, stacks: [b], failed: null }));
    const keyOf = (s: string) => s;
    const on = clickTile({ keys: new Set(['p']), anchor: 'p' }, items, 1, keyOf, { toggle: true });
    expect([...on.keys].sort()).toEqual(['a', 'b', 'c', 'p']);
    expect([...clickTile(on, items, 1, keyOf, { toggle: true }).keys]).toEqual(['p']);
    expect([...clickTile(EMPTY_SELECTION, items, 1, keyOf).keys]).toEqual(['a', 'b', 'c']);
    expect([...clickTile({ keys: new Set(['p']), anchor: 'p' }, items, 1, keyOf, { shift: true }).keys].sort()).toEqual(['a', 'b', 'c', 'p']);
  });
});

describe('photo grid screen', () => {
  it('asks the full list 4 s after the first page, not before', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const api = stubApi({ 'GET /browse-shots': { shots: [shot('a', { capturedAt: '2024-01-01T00:00:00' })], total: 1 }, 'GET /stacks': { enabled: false, stacks: [] } });
    const m = await mount(<PhotoGrid />);
    await settle(() => api.calls.some((c) => c.path.startsWith('/browse-shots?lean=1&limit=300')), 'first page');
    const full = () => api.calls.filter((c) => c.path === '/browse-shots?lean=1').length;
    await act(async () => vi.advanceTimersByTimeAsync(3900));
    expect(full()).toBe(0);
    await act(async () => vi.advanceTimersByTimeAsync(200));
    await settle(() => full() === 1, 'full list');
    m.unmount();
  });

  it.each([
    ['every photo', 1, null],
    ['part of the library', 500, 'idle'],
  ])('with a first page holding %s says whether other photos are still to load', async (_what, total, loading) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const api = stubApi({ 'GET /browse-shots': { shots: [shot('a', { capturedAt: '2024-01-01T00:00:00' })], total }, 'GET /stacks': { enabled: false, stacks: [] } });
    const stats: { loading: unknown }[] = [];
    const m = await mount(<PhotoGrid onStats={(s) => void stats.push(s)} />);
    await settle(() => api.calls.some((c) => c.path.startsWith('/browse-shots?lean=1&limit=300')) && stats.length > 0 && stats[stats.length - 1].loading !== 'loading', 'first page');
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(stats[stats.length - 1].loading).toBe(loading);
    m.unmount();
  });

  it('notes the cap of a large library in the page number format and is not refreshed on focus', async () => {
    localStorage.setItem('wrenlo-cat-photo-sort', 'rating');
    const api = stubApi({ 'GET /browse-shots': { shots: [shot('a')], total: 55_000 }, 'GET /stacks': { enabled: false, stacks: [] } });
    const m = await mount(<PhotoGrid />);
    await settle(() => api.calls.some((c) => c.path === '/browse-shots?lean=1&limit=40000&order=rating'), 'capped list');
    await settle(() => m.text().includes('Only the first 40,000 of 55,000 photos'), 'cap note');
    const q = m.client.getQueryCache().findAll({ queryKey: ['browse-shots-all'] })[0];
    expect((q.options as { refetchOnWindowFocus?: unknown }).refetchOnWindowFocus).toBe(false);
    m.unmount();
  });

  it('keeps placeholder tiles after a failed first page and draws none for an empty library', async () => {
    stubApi({ 'GET /browse-shots': new Response('{}', { status: 500 }), 'GET /stacks': { enabled: false, stacks: [] } });
    const failed = await mount(<PhotoGrid />);
    await settle(() => failed.host.querySelectorAll('.photo-tile.placeholder').length > 0, 'placeholders');
    failed.unmount();
    stubApi({ 'GET /browse-shots': { shots: [], total: 0 }, 'GET /stacks': { enabled: false, stacks: [] } });
    const empty = await mount(<PhotoGrid />);
    await settle(() => empty.text().includes('No photos here'), 'empty state');
    expect(empty.host.querySelectorAll('.photo-tile').length).toBe(0);
    empty.unmount();
  });

  it('captions a tile by the common name it asks for, and names a burst tile with its visible count', async () => {
    resetNamesForTests();
    const shots = [
      shot('A', { species: 'Parus major', sci: 'Parus major', capturedAt: '2023-11-03T08:00:00' }),
      shot('B', { species: 'Parus major', sci: 'Parus major', capturedAt: '2023-11-03T08:00:01' }),
      shot('C', { capturedAt: '2023-11-04T09:00:00' }),
    ];
    const stacks = { enabled: true, stacks: [{ key: 's1', members: ['A', 'B'], cover: 'A', timesMs: [0, 400], timesSubsec: [true, true], spanMs: 400 }] };
    stubApi({ 'GET /browse-shots': { shots, total: 3 }, 'GET /stacks': stacks, 'POST /taxonomy/common-names': { names: { 'Parus major': 'Great Tit' } } });
    const m = await mount(<PhotoGrid />);
    const tiles = () => [...m.host.querySelectorAll('.photo-tile:not(.placeholder)')].map((el) => [el.querySelector('.tile-caption')?.textContent, el.textContent, el.getAttribute('aria-label')]);
    await settle(() => tiles().some((t) => t[0] === 'Great Tit'), 'the common name on the burst tile: ' + JSON.stringify(tiles()));
    expect(tiles()).toEqual([
      ['Unidentified', 'Unidentified ', 'Unidentified · 2023-11-04'],
      ['Great Tit', 'Great Tit 2', 'Great Tit · 2 frames · 2023-11-03'],
    ]);
    m.unmount();
  });

  it('zooms its tiles with Ctrl + wheel instead of the page', async () => {
    stubApi({ 'GET /browse-shots': { shots: [shot('a')], total: 1 }, 'GET /stacks': { enabled: false, stacks: [] } });
    const m = await mount(<PhotoGrid />);
    const grid = m.host.querySelector('.photo-grid')!;
    const wheel = new WheelEvent('wheel', { deltaY: -40, ctrlKey: true, bubbles: true, cancelable: true });
    Object.defineProperty(wheel, 'ctrlKey', { value: true }); // the test DOM's wheel event has no modifier keys
    act(() => void grid.dispatchEvent(wheel));
    expect(wheel.defaultPrevented).toBe(true);
    expect(localStorage.getItem('wrenlo-grid-zoom-photos')).toBe('1.5');
    const plain = new WheelEvent('wheel', { deltaY: 40, bubbles: true, cancelable: true });
    act(() => void grid.dispatchEvent(plain));
    expect(plain.defaultPrevented).toBe(false);
    m.unmount();
  });

  it('shows "not in this build" while the photo list answers 501', async () => {
    stubApi({ 'GET /stacks': { enabled: false, stacks: [] } });
    const m = await mount(<PhotoGrid />);
    await settle(() => m.text().includes('Not available in this build yet'), 'not in build');
    m.unmount();
  });

  it.each([
    [2, '2 photos are waiting for analysis', true],
    [0, 'No photos here', false],
  ] as const)('an empty "without animals" list with %i photos no detector has seen says "%s"', async (waiting, text, offersAll) => {
    useExplorer.setState({ animals: 'without' });
    stubApi({
      'GET /browse-shots': (c: { path: string }) => (c.path.includes('animals=all') ? { shots: [shot('u1')], total: 1 } : { shots: [], total: 0 }),
      'GET /stats': { analyzed: 3, waiting, waitingSpecies: 0, withoutAnimals: 0, images: 1 },
      'GET /stacks': { enabled: false, stacks: [] },
    });
    const m = await mount(<PhotoGrid />);
    await settle(() => m.text().includes(text), 'the empty text');
    expect([...m.host.querySelectorAll('button')].some((b) => b.textContent === 'Show all photos')).toBe(offersAll);
    if (offersAll) {
      await m.click(m.button('Show all photos'));
      expect(useExplorer.getState().animals).toBe('all');
      await settle(() => !!m.host.querySelector('.photo-tile[data-lr-id="u1"]'), 'the photo listed under all');
    }
    m.unmount();
  });

  it('drops the header figures for photos without animals and asks no species cards', async () => {
    const api = stubApi({
      'GET /browse-shots': { shots: [shot('a')], total: 1 },
      'GET /stacks': { enabled: false, stacks: [] },
      'GET /species-cards': { photosDistinct: 7, count: 3, familiesDistinct: 2, placesDistinct: 1 },
      'GET /trips': { trips: [] },
    });
    const m = await mount(<CatalogueScreen mode="photos" />);
    await settle(() => m.text().includes('Species') && m.host.querySelector('.cat-stats dd')?.textContent === '7', 'card figures');
    act(() => useExplorer.setState({ animals: 'without' }));
    await settle(() => api.calls.some((c) => c.path.includes('animals=without')), 'without request');
    expect(m.host.querySelector('.cat-stats')).toBeNull();
    expect(api.calls.filter((c) => c.path.startsWith('/browse-shots')).at(-1)?.path).toBe('/browse-shots?lean=1&limit=300&stats=0&animals=without');
    m.unmount();
  });
});

describe('catalogue frame', () => {
  it('reads the filter options and turns an address class filter into the families', async () => {
    const { optionSource, familiesOfClasses } = await import('../src/catalogue/CatalogueScreen');
    expect(optionSource({ countries: ['France', ''], lenses: ['RF 100-500'], focals: ['400 mm', '23.5 mm'], catalogs: ['Main', 'Old'] })).toEqual({
      speciesCountries: ['France'],
      places: [],
      lenses: ['RF 100-500'],
      cameras: [],
      formats: [],
      focals: [400, 23.5],
      catalogs: 2,
    });
    expect(familiesOfClasses(['birds', 'reptiles', 'amphibian', 'unknown'])).toEqual(['bird', 'reptile']);
  });

  it('asks the filter options only while the filter panel is open', async () => {
    const api = stubApi({ 'GET /browse-shots': { shots: [], total: 0 }, 'GET /stacks': { enabled: false, stacks: [] }, 'GET /filter/options': { lenses: ['RF 100-500'] }, 'GET /trips': { trips: [] } });
    const m = await mount(<CatalogueScreen mode="photos" />);
    await settle(() => api.calls.some((c) => c.path.startsWith('/browse-shots')), 'grid request');
    expect(api.calls.some((c) => c.path.startsWith('/filter/options'))).toBe(false);
    await m.click(m.host.querySelector('input[type=search]'));
    await settle(() => api.calls.some((c) => c.path.startsWith('/filter/options')), 'options asked');
    m.unmount();
  });
});

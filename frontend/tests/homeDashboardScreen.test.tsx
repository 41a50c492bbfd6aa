import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { idleActivity, useActivity } from '../src/data/activity';
import { DEFAULT_FILTERS } from '../src/explorer/filters';
import { setFilters, useExplorer } from '../src/explorer/store';
import { showHomeCatalogue, useShellState } from '../src/app/shellState';
import { Dashboard } from '../src/home/Dashboard';
import { installEscapeKey } from '../src/nav/escape';
import { mount, settle, stubApi, type Call } from './support/stubApi';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
  useActivity.setState({ ...idleActivity });
  useExplorer.setState({ query: '', species: [], filters: DEFAULT_FILTERS });
  document.body.innerHTML = '';
});

const PLACES = { places: [{ place: 'Camargue', country: 'France', cc: 'FR', lat: 43.5, lon: 4.5, photos: 2, byGroup: { bird: 2 } }] };
// Real time on purpose: the screen's drag and answer stubs pace themselves on the real clock
// (its requests are plain promises that fake timers would not order).
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('home dashboard', () => {
  it('while the families summary is in flight the scoped period holds: a 1 s drag with 400 ms answers never has two in flight', async () => {
    let inFlight = 0;
    let most = 0;
    const scoped: string[] = [];
    const families = async (call: Call) => {
      if (!call.path.includes('from=')) return { photos: {}, species: {}, detections: {} };
      scoped.push(call.path);
      inFlight++;
      most = Math.max(most, inFlight);
      await wait(400);
      inFlight--;
      return { photos: { bird: 2 }, species: { bird: 1 }, detections: { bird: 2 }, totalPhotos: 2, totalSpecies: 1 };
    };
    stubApi({ 'GET /stats': { images: 2, analyzed: 2 }, 'GET /places': PLACES, 'GET /species-cards': { cards: [] }, 'GET /families/summary': families, 'GET /geo/land': { type: 'FeatureCollection', features: [] } });
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    const m = await mount(<Dashboard />);
    try {
      // The drag lasts a second and at least until one answer came back (a loaded machine may
      // take longer), then one more step moves the period on; no period is asked twice.
      const start = Date.now();
      let n = 0;
      const step = async () => {
        n++;
        const d = new Date(Date.UTC(2024, 3, 1 + n)).toISOString().slice(0, 10);
        await act(async () => {
          setFilters({ dateFrom: '2024-04-01', dateTo: d });
          await wait(16);
        });
      };
      while (Date.now() - start < 1000 || scoped.length - inFlight < 1) await step();
      await step();
      const dragged = Date.now() - start;
      const last = useExplorer.getState().filters.dateTo;
      await settle(() => inFlight === 0 && scoped.some((p) => p.includes('to=' + last)), 'the last period asked');
      expect(most).toBe(1);
      expect(scoped.length).toBeGreaterThan(1);
      // One request in flight at a time: at most one per answer time of the drag, and the last.
      expect(scoped.length).toBeLessThanOrEqual(Math.ceil(dragged / 400) + 1);
    } finally {
      m.unmount();
    }
  });

  it('tells the shell whether its catalogue is open and lets the shell open and close it', async () => {
    stubApi({ 'GET /stats': { images: 2, analyzed: 2 }, 'GET /places': PLACES, 'GET /species-cards': { cards: [] }, 'GET /geo/land': { type: 'FeatureCollection', features: [] } });
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    expect(showHomeCatalogue(true)).toBe(false);
    const m = await mount(<Dashboard />);
    expect(useShellState.getState().homeCatalogueOpen).toBe(false);
    await act(async () => void showHomeCatalogue(true));
    await settle(() => useShellState.getState().homeCatalogueOpen, 'the catalogue open', 2000);
    expect(m.host.querySelector('.home-dashboard')!.hasAttribute('data-catalogue-open')).toBe(true);
    await act(async () => void showHomeCatalogue(false));
    await settle(() => !useShellState.getState().homeCatalogueOpen, 'the catalogue closed', 2000);
    m.unmount();
    expect(showHomeCatalogue(true)).toBe(false);
  });

  it('shows the Catalogue pill on the globe only, not over the grid view', async () => {
    stubApi({ 'GET /stats': { images: 2, analyzed: 2 }, 'GET /places': PLACES, 'GET /species-cards': { cards: [] }, 'GET /geo/land': { type: 'FeatureCollection', features: [] } });
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    const m = await mount(<Dashboard />);
    const views = m.host.querySelectorAll('.home-view-switch button');
    await m.click(views[0]!);
    await settle(() => m.host.querySelector('.home-catalogue-btn') !== null, 'the pill on the globe', 2000);
    await m.click(views[1]!);
    await settle(() => m.host.querySelector('.home-dashboard.is-grid') !== null, 'the grid view', 2000);
    expect(m.host.querySelector('.home-catalogue-btn')).toBeNull();
    m.unmount();
  });

  it('opens the filter popover over "/filter/options" of the selection scope; a rating set there joins every scoped request', async () => {
    const api = stubApi({
      'GET /stats': { images: 2, analyzed: 2 },
      'GET /places': PLACES,
      'GET /species-cards': { cards: [] },
      'GET /geo/land': { type: 'FeatureCollection', features: [] },
      'GET /filter/options': { countries: ['France'], places: ['Camargue'], lenses: ['RF 100-500mm'], cameras: [], formats: ['CR3'], focals: [], catalogs: [] },
    });
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    const m = await mount(<Dashboard />);
    expect(api.calls.some((c) => c.path.startsWith('/filter/options'))).toBe(false);
    await m.click(m.host.querySelector('.home-filter > button'));
    await settle(() => m.host.querySelector('.home-filter-popover [aria-label="Rating"]') !== null, 'the filter segments');
    expect(api.calls.some((c) => c.path.startsWith('/filter/options'))).toBe(true);
    await m.click(m.button('★★★'));
    expect(useExplorer.getState().filters.ratingVal).toBe(3);
    await settle(() => api.calls.some((c) => c.path.startsWith('/families/summary?') && c.path.includes('rating=%3E%3D%3A3')), 'the rated scope');
    const off = installEscapeKey();
    await act(async () => void document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    off();
    expect(m.host.querySelector('.home-filter-popover')).toBeNull();
    m.unmount();
  });
});

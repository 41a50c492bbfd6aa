// Every reader of the species model's state, in each state "/health" and "/models/status" can
// report: files absent, there but failed to load, waiting for the species list, loaded. Only a
// loaded (or loading) model holds unnamed boxes back or keeps the first run open.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NoticesColumn } from '../src/app/Notices';
import { addModelError, useShellState } from '../src/app/shellState';
import { TitleBar } from '../src/app/TitleBar';
import { idleActivity, useActivity } from '../src/data/activity';
import { RecentSightings } from '../src/home/blocks/RecentSightings';
import { useImageDetections } from '../src/identify/useQueueData';
import { ModelsBlock } from '../src/models/ModelsBlock';
import { SetupScreen } from '../src/models/SetupScreen';
import { speciesModelState } from '../src/models/speciesState';
import { makeEntry } from '../src/nav/entry';
import { useNav } from '../src/nav/history';
import { LiveView } from '../src/onboarding/LiveView';
import { useOnboarding } from '../src/onboarding/OnboardingSheet';
import { WorkList } from '../src/worklist/WorkList';
import { modelsStatus } from './support/modelsStatus';
import { mount, settle, stubApi, type Routes } from './support/stubApi';

type State = 'absent' | 'failed' | 'needsList' | 'loaded';

const HEALTH: Record<State, object> = {
  absent: { modelReady: true, bioclipReady: false, taxonomyReady: true, speciesLoadError: { kind: 'notFound', message: 'no species encoder and index in the model folders' } },
  failed: { modelReady: true, bioclipReady: false, taxonomyReady: true, speciesLoadError: { kind: 'failed', message: 'Load model failed: protobuf parsing failed' } },
  needsList: { modelReady: true, bioclipReady: false, taxonomyReady: false, speciesLoadError: { kind: 'noSpeciesList', message: 'no taxonomy.duckdb' } },
  loaded: { modelReady: true, bioclipReady: true, taxonomyReady: true, speciesLoadError: null },
};

const routes = (state: State, more: Routes = {}): Routes => ({
  'GET /health': HEALTH[state],
  'GET /models/status': modelsStatus(state !== 'absent'),
  ...more,
});

/** The state reads answered, and the renders after them done. */
async function stateKnown(api: ReturnType<typeof stubApi>) {
  await settle(() => api.calls.some((c) => c.path === '/models/status'), 'the state reads');
  for (let i = 0; i < 5; i++) await act(async () => new Promise((r) => setTimeout(r, 5)));
}

const lastPath = (api: ReturnType<typeof stubApi>, prefix: string) => api.calls.filter((c) => c.path.startsWith(prefix)).at(-1)?.path;

afterEach(() => {
  vi.unstubAllGlobals();
  useActivity.setState(idleActivity);
  useNav.setState({ keys: [], entries: {}, index: -1, layerClosing: null });
  localStorage.clear();
  document.body.innerHTML = '';
});

describe('the species model state from the model status and health', () => {
  it.each([
    ['absent', 'absent'],
    ['failed', 'failed'],
    ['needsList', 'needsList'],
    ['loaded', 'loaded'],
  ] as const)('%s → %s', (state, expected) => {
    expect(speciesModelState(modelsStatus(state !== 'absent'), HEALTH[state])).toBe(expected);
  });

  it('is loading while files are there and nothing failed, and absent from health alone', () => {
    expect(speciesModelState(modelsStatus(true), { modelReady: true, bioclipReady: false })).toBe('loading');
    expect(speciesModelState(undefined, undefined)).toBe('loading');
    expect(speciesModelState(undefined, HEALTH.absent)).toBe('absent');
  });

  it("does not wait for the insects' index, an optional module of its own", () => {
    const status = { ready: true, resources: [...modelsStatus(true).resources, { id: 'index-insect', present: false }] };
    expect(speciesModelState(status, HEALTH.failed)).toBe('failed');
  });
});

describe('readers of the species model state, while 4 photos wait for a name', () => {
  // state, title bar, the open photo's read, the work list's read, home's read, the first run's line
  const table: [State, string, boolean, string][] = [
    ['absent', 'Wrenlo', false, '4 photos wait for the species model'],
    ['failed', 'WrenloSpecies model could not be loaded', false, '4 photos wait for the species model, which could not be loaded'],
    ['needsList', 'WrenloSpecies model waits for the species list', false, '4 photos wait for the species model, which needs the species list (taxonomy.duckdb)'],
    ['loaded', 'WrenloIdentifying species…4', true, 'Identifying species… 4 photos left'],
  ];
  const waiting = () => useActivity.setState({ bioclipEnabled: true, bioclipPending: 4 });

  it.each(table)('%s: the title bar away from home reads "%s"', async (state, text) => {
    const api = stubApi(routes(state));
    useNav.setState({ keys: ['a'], entries: { a: makeEntry({ screen: 'catalogue' }) }, index: 0 });
    waiting();
    const m = await mount(<TitleBar sourceName={null} hasLrCatalog={false} />);
    await stateKnown(api);
    await settle(() => m.host.querySelector('.tb-centre')!.textContent === text, 'the title bar: ' + text).catch(() => undefined);
    expect(m.host.querySelector('.tb-centre')!.textContent).toBe(text);
    m.unmount();
  });

  it.each(table)('%s: the open photo holds unnamed boxes back: %#', async (state, _title, held) => {
    const api = stubApi(routes(state, { 'GET /detections': { detections: [] } }));
    waiting();
    function Probe() {
      useImageDetections('P1');
      return null;
    }
    const m = await mount(<Probe />);
    await stateKnown(api);
    const path = held ? '/detections?min_conf=0&identified=1&lr_id=P1' : '/detections?min_conf=0&lr_id=P1';
    await vi.waitFor(() => expect(lastPath(api, '/detections')).toBe(path));
    m.unmount();
  });

  it.each(table)('%s: the work list holds unnamed boxes back: %#', async (state, _title, held) => {
    const api = stubApi(routes(state, { 'GET /detections': { detections: [] } }));
    waiting();
    const m = await mount(<WorkList searchBar={false} />);
    await stateKnown(api);
    const path = '/detections?state=to_review&fields=triage' + (held ? '&identified=1' : '');
    await vi.waitFor(() => expect(lastPath(api, '/detections')).toBe(path));
    m.unmount();
  });

  it.each(table)("%s: home's recent sightings hold unnamed boxes back: %#", async (state, _title, held) => {
    const api = stubApi(routes(state, { 'GET /detections': [] }));
    waiting();
    const m = await mount(<RecentSightings catalog={null} ops={{ openPhotos: () => undefined }} />);
    await stateKnown(api);
    await vi.waitFor(() => expect(lastPath(api, '/detections')?.includes('identified=1')).toBe(held));
    m.unmount();
  });

  it.each(table)("%s: the first run's live view: %#", async (state, _title, _held, line) => {
    const api = stubApi(routes(state));
    waiting();
    const m = await mount(<LiveView speciesFound={0} photosWithAnimals={0} />);
    await stateKnown(api);
    await vi.waitFor(() => expect(m.host.querySelector('.onb-progress-line')?.textContent).toBe(line));
    m.unmount();
  });

  it.each(table)('%s: the first run ends with the batch unless names are coming: %#', async (state, _title, held) => {
    let analysed = 0;
    const api = stubApi(routes(state, { 'GET /stats': () => ({ sessions: analysed, analyzed: analysed, images: analysed, speciesFound: 0 }) }));
    useActivity.setState({ bioclipEnabled: true, batch: { status: 'running', kind: 'folder', name: 'Trip', total: 4, done: 0 } as never });
    let phase = '';
    function Probe() {
      phase = useOnboarding().phase.kind;
      return null;
    }
    const m = await mount(<Probe />);
    await stateKnown(api);
    await settle(() => phase === 'analyzing', 'the first run');
    analysed = 4;
    await act(async () => useActivity.setState({ bioclipPending: 4, batch: { status: 'done', kind: 'folder', name: 'Trip', total: 4, done: 4 } as never }));
    if (held) {
      expect(phase).toBe('analyzing');
      await act(async () => useActivity.setState({ bioclipPending: 0 }));
    }
    await settle(() => phase === 'revealing', 'the reveal');
    m.unmount();
  });
});

describe('"Check again" while the species model waits for the species list', () => {
  it.each([
    ['the models card', () => <ModelsBlock />, '[data-block=models]'],
    ['the setup screen', () => <SetupScreen status={{ ...modelsStatus(true), ready: false, service: 'none' }} />, '.setup-screen'],
  ])('%s opens a species list placed since', async (_what, node, box) => {
    const api = stubApi(routes('needsList', { 'POST /taxonomy/reopen': { outcome: 'opened', taxonomyReady: true }, 'GET /models/insect-index': { present: true }, 'GET /models/breed': { loaded: true } }));
    const m = await mount(node());
    await settle(() => m.text().includes('taxonomy.duckdb'), 'the species list named');
    expect(m.host.querySelector(box)).not.toBeNull();
    await m.click(m.button('Check again'));
    await settle(() => api.posts('/taxonomy/reopen').length === 1, 'the species list reopened');
    m.unmount();
  });
});

describe("the species model's load error banner", () => {
  it.each([
    ['absent', true],
    ['failed', false],
    ['needsList', false],
  ] as const)('%s: "not found" shown %s', async (state, shown) => {
    const api = stubApi(routes(state));
    const m = await mount(<NoticesColumn pluginBanner={null} />);
    await act(async () => addModelError({ model: 'Species identification', paths: ['~/Pictures/Wrenlo/models'] }));
    await stateKnown(api);
    await settle(() => api.calls.some((c) => c.path === '/health'), 'the health read');
    await settle(() => m.text().includes('Model Species identification not found.') === shown, 'the banner').catch(() => undefined);
    expect(m.text().includes('Model Species identification not found.')).toBe(shown);
    act(() => useShellState.setState({ modelErrors: [] }));
    m.unmount();
  });
});

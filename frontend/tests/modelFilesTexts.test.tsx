// What the first screens say of the models and the species list: the missing files by name and
// where they come from, a file that would not open, a species model never "loading" for ever,
// naming by hand without the species list, and photos that wait for the species model.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PhotoGrid } from '../src/catalogue/PhotoGrid';
import { DEFAULT_FILTERS } from '../src/explorer/filters';
import { useExplorer } from '../src/explorer/store';
import { CandidatesPanel } from '../src/identify/candidates/CandidatesPanel';
import { Gates } from '../src/identify/candidates/Gates';
import type { DetectionRow } from '../src/identify/queue';
import type { ModelStatus } from '../src/models/format';
import { ModelsBlock } from '../src/models/ModelsBlock';
import { SetupScreen } from '../src/models/SetupScreen';
import { mount, settle, stubApi } from './support/stubApi';

// The files as GET "/models/status" lists them: installed, absent, or placed by hand (there, but
// "outdated": no installed version recorded).
type Kept = boolean | 'byHand';
const resources = (present: Record<string, Kept>) =>
  [
    ['index-rest', 'f30b72.usearch'],
    ['detector-onnx', '01ef96.pak'],
    ['encoder-onnx', 'BioCLIP2ImageEncoder_fp16.onnx'],
  ].map(([id, installAs]) => {
    const kept = present[installAs] ?? false;
    return { id, installAs, present: kept === true, need: kept === true ? null : kept === 'byHand' ? ('outdated' as const) : ('absent' as const) };
  });
const noService = (present: Record<string, Kept> = {}): ModelStatus => ({ ready: false, service: 'none', modelFolders: ['~/.local/share/io.vuda.Wrenlo/models'], resources: resources(present) });
const PACK_ERROR = { kind: 'failed', message: 'no model key for model pack /home/u/.local/share/io.vuda.Wrenlo/models/01ef96.pak', at: 5 };

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
  localStorage.clear();
});

describe('setup screen without a download address', () => {
  it('names every missing file by model, where they come from, and after "Check again" those still missing', async () => {
    const api = stubApi({ 'GET /models/status': noService(), 'GET /health': { modelReady: false, bioclipReady: false } });
    const m = await mount(<SetupScreen status={noService()} />);
    const text = m.text();
    // This build has no resource service: the screen does not send the user to one.
    expect(text).toContain('Missing now:');
    expect(text).not.toContain('resource service');
    expect(text).toContain('Animal detection: 01ef96.pak');
    expect(text).toContain('Species identification: f30b72.usearch, BioCLIP2ImageEncoder_fp16.onnx');
    expect(text).toContain('~/.local/share/io.vuda.Wrenlo/models');
    await m.click(m.button('Check again'));
    await settle(() => m.text().includes('Still missing:'), 'the line after the check');
    expect(m.text()).toContain('Still missing: 01ef96.pak, f30b72.usearch, BioCLIP2ImageEncoder_fp16.onnx.');
    expect(api.calls.filter((c) => c.path === '/models/status').length).toBeGreaterThan(0);
    m.unmount();
  });

  it('lists the insect index and the gates as optional, apart from the files identification cannot run without', async () => {
    const optional = [
      { id: 'index-insect', installAs: 'c1d9a4.usearch', present: false, need: 'absent' as const, optional: true },
      { id: 'gate-insect', installAs: 'd4a1f8.onnx', present: false, need: 'absent' as const, optional: true },
      { id: 'gate-fp', installAs: '9c4e27.onnx', present: false, need: 'absent' as const, optional: true },
    ];
    const status = { ...noService({ '01ef96.pak': true }), resources: [...optional, ...resources({ '01ef96.pak': true })] };
    stubApi({ 'GET /models/status': status, 'GET /health': { modelReady: true, bioclipReady: false } });
    const m = await mount(<SetupScreen status={status} />);
    const missing = m.host.querySelector('[data-notice=missing-files]')!;
    expect([...missing.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Species identification: f30b72.usearch, BioCLIP2ImageEncoder_fp16.onnx']);
    expect(m.host.querySelector('[data-notice=optional-files]')?.textContent).toBe('Optional, species identification runs without them: c1d9a4.usearch, d4a1f8.onnx, 9c4e27.onnx');
    await m.click(m.button('Check again'));
    await settle(() => m.text().includes('Still missing:'), 'the line after the check');
    expect(m.text()).toContain('Still missing: f30b72.usearch, BioCLIP2ImageEncoder_fp16.onnx.');
    m.unmount();
  });

  it.each([
    ['none', false],
    ['configured', true],
  ] as const)('with service %s names the resource service as the files\' origin: %s', async (service, named) => {
    stubApi({});
    const { MissingFiles } = await import('../src/models/ModelFiles');
    const m = await mount(<MissingFiles status={{ ...noService(), service }} />);
    expect(m.text().includes('Wrenlo’s resource service')).toBe(named);
    expect(m.text()).toContain('Missing now:');
    m.unmount();
  });

  it('says in a sentence that a file placed by hand could not be opened, its reason behind Details', async () => {
    const status = noService({ '01ef96.pak': 'byHand' });
    stubApi({ 'GET /health': { modelReady: false, bioclipReady: false, detectorLoadError: PACK_ERROR } });
    const m = await mount(<SetupScreen status={status} />);
    // No resource service in this build: no copy from it to put in place.
    const sentence = '01ef96.pak is in the models folder but could not be opened. It may be cut short or damaged: put a whole copy of it in its place, then choose “Check again”.';
    await settle(() => m.text().includes(sentence), 'the sentence');
    expect(m.text()).not.toContain('Animal detection: 01ef96.pak');
    expect(m.text()).not.toContain('no model key');
    await m.click(m.host.querySelector('[data-notice=unopenable] .failure-toggle'));
    expect(m.host.querySelector('[data-notice=unopenable] .failure-details')?.textContent).toBe(PACK_ERROR.message);
    m.unmount();
  });
});

describe('what the setup screen says waits, by the models missing', () => {
  const species = { 'f30b72.usearch': true, 'BioCLIP2ImageEncoder_fp16.onnx': true } as const;
  it.each([
    [
      'the detector missing',
      { ...species },
      { modelReady: false, bioclipReady: true },
      'Without animal detection you can still browse and catalogue your photos; detection, and the identification that follows it, wait until the detection files are installed.',
    ],
    [
      'the detector placed but not opening',
      { ...species, '01ef96.pak': 'byHand' as const },
      { modelReady: false, bioclipReady: true, detectorLoadError: PACK_ERROR },
      'Without animal detection you can still browse and catalogue your photos; detection, and the identification that follows it, wait until the detection files are installed.',
    ],
    [
      'only the species files missing',
      { '01ef96.pak': true as const },
      { modelReady: true, bioclipReady: false, speciesLoadError: { kind: 'notFound' } },
      'Animal detection is installed, so the animals in your photos are found; identifying their species waits until the species identification files are installed.',
    ],
    [
      'both missing',
      {},
      { modelReady: false, bioclipReady: false },
      'Without models you can still browse and catalogue your photos; detection and identification wait until the models are installed.',
    ],
  ])('with %s', async (_case, present, health, footer) => {
    const status = noService(present);
    stubApi({ 'GET /models/status': status, 'GET /health': health });
    const m = await mount(<SetupScreen status={status} />);
    const said = () => m.host.querySelector('.setup-footer')?.textContent;
    await settle(() => said() === footer, 'the footer').catch(() => undefined);
    expect(said()).toBe(footer);
    m.unmount();
  });
});

describe('readiness of the analysis', () => {
  it.each([
    [{ modelReady: true, bioclipReady: true }, 'ready'],
    [{ modelReady: true, bioclipReady: false }, 'loading'],
    [{ modelReady: true, bioclipReady: false, speciesLoadError: { kind: 'notFound' } }, 'ready'],
    [{ modelReady: false, bioclipReady: false, detectorLoadError: { kind: 'failed' } }, 'failed'],
  ])('%o is %s: a species model that will not load never keeps it loading', async (health, readiness) => {
    const { aiReadiness } = await import('../src/data/health');
    expect(aiReadiness(health)).toBe(readiness);
  });
});

describe('models block: a model that is not loaded says why', () => {
  const allPresent = noService({ 'f30b72.usearch': true, '01ef96.pak': true, 'BioCLIP2ImageEncoder_fp16.onnx': true });
  it.each([
    ['species files missing', noService({ '01ef96.pak': true }), null, 'Its files are not installed.'],
    ['no species list', allPresent, { kind: 'noSpeciesList', message: 'no taxonomy.duckdb' }, 'It needs the species list (taxonomy.duckdb), which is not installed.'],
    ['an encoder that would not open', allPresent, { kind: 'failed', message: 'Load model failed' }, 'BioCLIP2ImageEncoder_fp16.onnx is in the models folder but could not be opened.'],
    ['files placed by hand, no species list', noService({ 'f30b72.usearch': 'byHand', '01ef96.pak': true, 'BioCLIP2ImageEncoder_fp16.onnx': 'byHand' }), { kind: 'noSpeciesList', message: 'no taxonomy.duckdb' }, 'It needs the species list (taxonomy.duckdb), which is not installed.'],
  ])('%s: "Not loaded", %s', async (_, status, speciesLoadError, reason) => {
    stubApi({
      'GET /health': { modelReady: true, bioclipReady: false, speciesLoadError },
      'GET /models/status': status,
      'GET /models/insect-index': { present: true },
      'GET /models/breed': { loaded: true },
    });
    const m = await mount(<ModelsBlock />);
    const card = () => m.host.querySelectorAll('.models-card')[1]?.textContent ?? '';
    await settle(() => card().includes('Not loaded'), 'the species card');
    expect(card()).toContain(reason);
    expect(card()).not.toContain('Loading…');
    m.unmount();
  });

  it.each([
    ['placed by hand and failed', { modelReady: false, detectorLoadError: PACK_ERROR }, noService({ '01ef96.pak': 'byHand' }), 'Not loaded 01ef96.pak is in the models folder but could not be opened.'],
    ['removed after it failed', { modelReady: false, detectorLoadError: PACK_ERROR }, noService(), 'Not loaded Its files are not installed.'],
    ['loaded once replaced', { modelReady: true, detector: { name: 'RT-DETR', version: '3' } }, noService({ '01ef96.pak': 'byHand' }), 'RT-DETR 3'],
  ])('the detection card, a file %s', async (_, health, status, said) => {
    stubApi({ 'GET /health': { bioclipReady: false, ...health }, 'GET /models/status': status, 'GET /models/insect-index': { present: true }, 'GET /models/breed': { loaded: true } });
    const m = await mount(<ModelsBlock />);
    const card = () => m.host.querySelectorAll('.models-card')[0]?.textContent ?? '';
    await settle(() => card().includes(said) && m.text().includes('Missing now:'), 'the detection card: ' + card());
    expect(card().includes('could not be opened')).toBe(said.includes('could not be opened'));
    m.unmount();
  });

  it('the setup screen lists a file removed after it failed as missing, not as one that would not open', async () => {
    const encoderError = { kind: 'failed', message: 'Load model failed', at: 6 };
    stubApi({ 'GET /health': { modelReady: false, bioclipReady: false, detectorLoadError: PACK_ERROR, speciesLoadError: encoderError } });
    const m = await mount(<SetupScreen status={noService({ 'BioCLIP2ImageEncoder_fp16.onnx': 'byHand' })} />);
    await settle(() => m.host.querySelector('[data-notice=unopenable]') !== null, 'the health read');
    expect([...m.host.querySelectorAll('[data-notice=unopenable]')].map((n) => n.textContent!.split(' is in')[0])).toEqual(['BioCLIP2ImageEncoder_fp16.onnx']);
    expect(m.text()).toContain('Animal detection: 01ef96.pak');
    m.unmount();
  });

  it('lists the missing files beside the folders', async () => {
    stubApi({ 'GET /health': { modelReady: false, bioclipReady: false }, 'GET /models/status': noService({ '01ef96.pak': true }), 'GET /models/insect-index': { present: true }, 'GET /models/breed': { loaded: true } });
    const m = await mount(<ModelsBlock />);
    await settle(() => m.text().includes('Missing now:'), 'the missing files');
    expect(m.text()).toContain('Species identification: f30b72.usearch, BioCLIP2ImageEncoder_fp16.onnx');
    expect(m.text()).not.toContain('Animal detection: 01ef96.pak');
    m.unmount();
  });
});

// Species identification runs without the insect index and the gates: their absence alone never
// holds the page at the setup screen, and the models block names them as optional.
describe('optional files alone missing', () => {
  const gates = [
    { id: 'gate-insect', installAs: 'd4a1f8.onnx', present: false, need: 'absent' as const, optional: true },
    { id: 'gate-fp', installAs: '9c4e27.onnx', present: false, need: 'absent' as const, optional: true },
  ];
  const withGatesMissing = (present: Record<string, Kept>, over: Partial<ModelStatus> = {}): ModelStatus => ({
    ...noService(present),
    service: 'configured',
    resources: [...gates, ...resources(present)],
    ...over,
  });
  const allThere = { 'f30b72.usearch': true, '01ef96.pak': true, 'BioCLIP2ImageEncoder_fp16.onnx': true } as const;

  it.each([
    ['only the gates missing, read as not ready', false, false, withGatesMissing(allThere)],
    ['only the gates missing, ready', false, false, withGatesMissing(allThere, { ready: true })],
    ['the encoder missing too', false, true, withGatesMissing({ 'f30b72.usearch': true, '01ef96.pak': true })],
    ['a status that lists no files', false, true, { ready: false, service: 'configured' } as ModelStatus],
    ['the encoder missing, no service', true, false, withGatesMissing({ '01ef96.pak': true }, { service: 'none' })],
  ])('%s, going on without models %s: setup screen shown %s', async (_, chosen, shown, status) => {
    const { setupScreenShown } = await import('../src/models/status');
    expect(setupScreenShown(status, chosen)).toBe(shown);
  });

  it('the models block names the missing gates as optional and nothing as missing', async () => {
    stubApi({
      'GET /health': { modelReady: true, bioclipReady: true, detector: { name: 'RT-DETR', version: '3' }, speciesId: { name: 'BioCLIP', version: '2' } },
      'GET /models/status': withGatesMissing(allThere, { ready: true }),
      'GET /models/insect-index': { present: true },
      'GET /models/breed': { loaded: true },
    });
    const m = await mount(<ModelsBlock />);
    await settle(() => m.host.querySelector('[data-notice=optional-files]') !== null, 'the optional files');
    expect(m.host.querySelector('[data-notice=optional-files]')?.textContent).toBe('Optional, species identification runs without them: d4a1f8.onnx, 9c4e27.onnx');
    expect(m.text()).not.toContain('Missing now:');
    m.unmount();
  });
});

const box = (over: Partial<DetectionRow> = {}): DetectionRow => ({ id: 7, imageId: 1, lrId: 'A', state: 'to_review', candidates: [], ...over });

describe('a box waiting for a name', () => {
  it.each([
    ['species files missing', noService({ '01ef96.pak': true }), { bioclipReady: false }, 'It waits for the species model, which is not installed.'],
    ['no species list', noService({ 'f30b72.usearch': true, '01ef96.pak': true, 'BioCLIP2ImageEncoder_fp16.onnx': true }), { bioclipReady: false, speciesLoadError: { kind: 'noSpeciesList' } }, 'It waits for the species model, which needs the species list to start.'],
    ['a failed load', noService({ 'f30b72.usearch': true, '01ef96.pak': true, 'BioCLIP2ImageEncoder_fp16.onnx': true }), { bioclipReady: false, speciesLoadError: { kind: 'failed', message: 'x' } }, 'It waits for the species model, which could not be loaded: Settings ▸ Tree of Life ▸ Models says why.'],
  ])('%s: "%s", never "loading"', async (_, status, health, line) => {
    stubApi({ 'GET /models/status': status, 'GET /health': health });
    const m = await mount(<Gates lrId="A" det={box()} />);
    await settle(() => m.text().includes(line), 'the line');
    expect(m.text()).not.toContain('loading');
    m.unmount();
  });

  it('without the species list, says only what is true and finds a list placed after the start', async () => {
    let reopened = 0;
    const api = stubApi({
      'GET /health': () => ({ modelReady: true, bioclipReady: false, taxonomyReady: reopened > 1, taxonomyFolder: '~/.local/share/io.vuda.Wrenlo' }),
      'GET /models/status': noService({ '01ef96.pak': true }),
      'POST /taxonomy/resolve-candidates': { candidates: [] },
      'GET /species-lists': { lists: [], activeId: null },
      'GET /images/A/file-sync': { target: 'sidecar', available: true, pending: false, consent: false },
      'POST /taxonomy/reopen': () => (++reopened === 1 ? { ok: true, taxonomyReady: false, outcome: 'absent', folder: '~/.local/share/io.vuda.Wrenlo', reason: null } : { ok: true, taxonomyReady: true, outcome: 'opened', folder: '~/.local/share/io.vuda.Wrenlo', reason: null }),
    });
    const drawn = box({ manual: true });
    const m = await mount(<CandidatesPanel lrId="A" det={drawn} photoDets={[drawn]} pick={null} onPick={vi.fn()} onConfirm={vi.fn()} autoWrite={false} onNotice={vi.fn()} />);
    await settle(() => m.text().includes('The species list is not installed'), 'the notice');
    const text = m.text();
    expect(text).toContain('Automatic identification needs the AI models, which are not installed.');
    expect(text).not.toContain('You can still name an animal by hand');
    expect(text).toContain('Naming an animal by hand needs the species list.');
    expect(text).toContain('Wrenlo reads it from the file taxonomy.duckdb in ~/.local/share/io.vuda.Wrenlo. Put the file there, then choose “Check again”.');
    expect(m.button('Select a species').disabled).toBe(true);
    await m.click(m.button('Check again'));
    await settle(() => m.text().includes('There is no taxonomy.duckdb in ~/.local/share/io.vuda.Wrenlo yet.'), 'the first look');
    await m.click(m.button('Check again'));
    await settle(() => !m.text().includes('The species list is not installed'), 'the list found');
    expect(api.posts('/taxonomy/reopen').length).toBe(2);
    m.unmount();
  });
});

describe('photos waiting for the species model in the catalogue', () => {
  beforeEach(() => useExplorer.setState({ query: '', species: [], animals: 'with', filters: DEFAULT_FILTERS }));

  it('are counted in the empty "with animals" view, and "Show them" lists them through animals=waiting, each saying it waits', async () => {
    const api = stubApi({
      'GET /browse-shots': (c: { path: string }) => (c.path.includes('animals=waiting') ? { shots: [{ lrId: 'w1', thumbVersion: 1 }], total: 1 } : { shots: [], total: 0 }),
      'GET /stats': { analyzed: 2, waiting: 0, waitingSpecies: 2, withoutAnimals: 0, images: 0 },
      'GET /stacks': { enabled: false, stacks: [] },
    });
    const m = await mount(<PhotoGrid />);
    await settle(() => m.text().includes('2 photos wait for the species model'), 'the empty text');
    await m.click(m.button('Show them'));
    expect(useExplorer.getState().animals).toBe('waiting');
    await settle(() => api.calls.some((c) => c.path.startsWith('/browse-shots?lean=1&limit=300&stats=0&animals=waiting')), 'the waiting photos asked');
    await settle(() => m.host.querySelector('.photo-tile[data-lr-id="w1"] .tile-caption')?.textContent === 'Waits for the species model', 'the tile says it waits');
    await act(async () => undefined);
    m.unmount();
  });

  it('read the same under "All photos", beside one unidentified and one named', async () => {
    useExplorer.setState({ animals: 'all' });
    stubApi({
      'GET /browse-shots': { shots: [{ lrId: 'w1', thumbVersion: 1, waitsSpecies: true }, { lrId: 'u2', thumbVersion: 1, waitsSpecies: false }, { lrId: 'n3', thumbVersion: 1, species: 'Red Fox', waitsSpecies: false }], total: 3 },
      'GET /stats': { analyzed: 3, waiting: 0, waitingSpecies: 1, withoutAnimals: 0, images: 3 },
      'GET /stacks': { enabled: false, stacks: [] },
    });
    const m = await mount(<PhotoGrid />);
    const caption = (id: string) => m.host.querySelector(`.photo-tile[data-lr-id="${id}"] .tile-caption`)?.textContent;
    await settle(() => caption('n3') === 'Red Fox', 'the tiles');
    expect([caption('w1'), caption('u2')]).toEqual(['Waits for the species model', 'Unidentified']);
    await act(async () => undefined);
    m.unmount();
  });
});

// Failures as a person reads them: banners, the setup screen, the models block and the toasts show
// a sentence, and the technical text only behind "Details"; a repeated failure keeps one banner.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { downloadFailure } from '../src/app/Failure';
import { DataDiskBanner, NoticesColumn } from '../src/app/Notices';
import { addModelError, useShellState } from '../src/app/shellState';
import { DetectorFailureBanner } from '../src/models/DetectorFailureBanner';
import { ModelsBlock } from '../src/models/ModelsBlock';
import { SetupScreen } from '../src/models/SetupScreen';
import { reviewWithoutModels, setupScreenShown, useWithoutModels, WITHOUT_MODELS_KEY } from '../src/models/status';
import { PanelToast, showPanelToast } from '../src/sources/toast';
import { GlobeBlock } from '../src/settings/GlobeBlock';
import { ReadFailure } from '../src/app/ReadFailure';
import { acceleratorText } from '../src/models/accelerator';
import { t } from '../src/i18n';
import { mount, settle, stubApi, type Mounted } from './support/stubApi';

const PATH = '/home/ana/Pictures/Wrenlo/models/01ef96.pak';
const RAW = 'accelerated: no model key for model pack ' + PATH + ' | resource service not configured (WRENLO_RESOURCE_SERVICE)';

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
  localStorage.clear();
  useShellState.setState({ modelErrors: [] });
  useWithoutModels.setState({ chosen: false });
});

/** The page's text with every opened "Details" left out. */
const outsideDetails = (m: Mounted) => {
  const copy = m.host.cloneNode(true) as HTMLElement;
  copy.querySelectorAll('.failure-details').forEach((d) => d.remove());
  return copy.textContent ?? '';
};

const health = (kind: string) => ({ modelReady: false, bioclipReady: false, detectorLoadError: { kind, message: RAW, at: 1 } });

describe('a failure text holding a path and a variable name', () => {
  it.each([
    {
      where: 'the setup screen',
      routes: { 'GET /settings': { interest_families: [] }, 'POST /models/download': { ok: true }, 'GET /models/progress': { active: false, done: false, error: RAW, files: [] } },
      node: <SetupScreen status={{ ready: false, service: 'configured', resources: [{ present: false }] }} />,
      start: 'Download models',
      sentence: 'This installation has no address to download the models from.',
    },
    { where: 'the detector banner (not found)', routes: { 'GET /health': health('notFound') }, node: <DetectorFailureBanner />, sentence: 'Model Animal detection not found.' },
    { where: 'the detector banner (other)', routes: { 'GET /health': health('loadFailed') }, node: <DetectorFailureBanner />, sentence: 'The animal detector could not be loaded.' },
    {
      where: 'the models block',
      routes: { 'GET /health': health('loadFailed'), 'GET /models/insect-index': { present: false, sizeBytes: 1048576, error: RAW }, 'GET /models/breed': { loaded: false } },
      node: <ModelsBlock />,
      sentence: 'Not loaded',
    },
    { where: 'the data disk banner', routes: {}, node: <DataDiskBanner heartbeat={{ dataDisk: { low: true, freeBytes: 5e7, path: PATH + ' (WRENLO_RESOURCE_SERVICE)' } } as never} />, sentence: 'The data disk is almost full.' },
    { where: 'the sources toast', routes: {}, node: <PanelToast />, toast: true, sentence: 'That did not work.' },
    { where: 'a screen that could not read its data', routes: {}, node: <ReadFailure error={new Error(RAW)} />, sentence: 'Could not load this.' },
    {
      where: 'the world relief row',
      routes: { 'GET /geo/relief/status': { ready: false, active: false, download: { state: 'error', part: 'base', error: RAW }, parts: [{ name: 'base', installed: false, bytes: 0 }] }, 'GET /geo/relief/prefs': {} },
      node: <GlobeBlock />,
      sentence: 'This installation has no address to download the relief from.',
    },
  ])('$where shows "$sentence" and keeps the text behind Details', async ({ routes, node, start, toast, sentence }) => {
    stubApi(routes);
    const m = await mount(node);
    if (toast) await act(async () => showPanelToast('That did not work.', RAW));
    if (start) {
      await settle(() => !m.button(start).disabled, 'the start button');
      await m.click(m.button(start));
    }
    await settle(() => m.text().includes(sentence), sentence);
    await settle(() => m.host.querySelectorAll('.failure-toggle').length > 0, 'a Details toggle');
    for (const toggle of m.host.querySelectorAll('.failure-toggle')) await m.click(toggle);
    const outside = outsideDetails(m);
    expect(outside).not.toContain('01ef96.pak');
    expect(outside).not.toContain('WRENLO_RESOURCE_SERVICE');
    expect([...m.host.querySelectorAll('.failure-details')].map((d) => d.textContent).join(' ')).toContain(PATH);
    m.unmount();
  });

  it('shows a model error banner once however often the failure repeats, its folders behind Details', async () => {
    stubApi({ 'GET /models/status': { ready: false, service: 'none' } });
    const m = await mount(<NoticesColumn pluginBanner={null} />);
    const paths = [PATH.replace('/01ef96.pak', ''), '~/.local/share/wrenlo/models'];
    await act(async () => {
      addModelError({ model: 'Species identification', paths });
      addModelError({ model: 'Species identification', paths });
    });
    await settle(() => m.text().includes('Model Species identification not found.'), 'the banner');
    expect(m.host.querySelectorAll('[data-banner="model"]')).toHaveLength(1);
    expect(m.text()).not.toContain('/home/ana');
    // No address to download from: no button that can only fail.
    await settle(() => !m.text().includes('Re-download'), 'the download button gone');
    await m.click(m.button('Details'));
    expect(m.host.querySelector('.failure-details')?.textContent).toBe('Looked in: ' + paths.join(', '));
    m.unmount();
  });

  it.each([
    ['http client: dns error for example.org', 'network'],
    [PATH + ': no sha256 for c1d9a4 refusing an unverified download', 'unverified'],
    ['sha256 mismatch for c1d9a4: expected a, got b', 'checksum'],
    ['resource service not configured (WRENLO_RESOURCE_SERVICE)', 'noService'],
    ['Permission DENIED', 'permission'],
    ['os error 50) odd', 'other'],
    // The add-on routes' own sentences.
    ['The resource service could not be reached or did not send the model. Check the internet connection, then try again.', 'network'],
    ['The download timed out. Check the internet connection, then try again.', 'timeout'],
    ['The model could not be checked against its checksum or unpacked, so it was not installed. Try again later.', 'checksum'],
    ['This installation cannot download models: resource service not configured.', 'noService'],
    ['The disk is full: no space is left for the model. Free some space, then try again.', 'disk_full'],
    ["The model could not be saved in the models folder. Check the folder's permissions and the free space, then try again.", 'permission'],
    ['Another model download is running. Try again once it is over.', 'other'],
  ])('%s reads as the %s sentence', (text, kind) => {
    expect(downloadFailure(text)).toBe(kind);
  });
});

describe('the accelerator a model runs on', () => {
  it.each([
    ['CPU (DirectML indisponible)', false, 'en', 'CPU'],
    ['CPU (DirectML indisponible)', true, 'en', 'CPU (DirectML unavailable)'],
    ['CPU (DirectML indisponible)', true, 'fr', 'CPU (DirectML indisponible)'],
    ['CPU', true, 'en', 'CPU'],
    ['DirectML · Radeon 780M', true, 'en', 'DirectML · Radeon 780M'],
  ])('%s on Windows %s reads in %s as "%s"', (raw, windows, lang, shown) => {
    const tr = (key: string) => t(key, { lng: lang });
    expect(acceleratorText(raw, tr, windows)).toBe(shown);
  });
});

describe('no download address', () => {
  const none = { ready: false, service: 'none' as const, resources: [{ id: 'detector-onnx', present: false }], modelFolders: ['~/Pictures/Wrenlo/models', '~/.local/share/wrenlo/models'] };

  it('says what the models are for, where files are looked for, and lets the user go on', async () => {
    let status = none;
    const api = stubApi({ 'GET /models/status': () => status });
    const m = await mount(<SetupScreen status={none} />);
    expect(m.text()).toContain('Wrenlo’s AI models find the animals in your photos and name their species.');
    expect(m.text()).toContain('This installation has no address to download them from.');
    expect([...m.host.querySelectorAll('.setup-folders li')].map((li) => li.textContent)).toEqual(none.modelFolders);
    expect(m.text()).not.toContain('Download models');
    await m.click(m.button('Check again'));
    await settle(() => m.text().includes('Some model files are still missing.'), 'the check');
    expect(api.calls.filter((c) => c.path === '/models/status')).toHaveLength(1);
    await m.click(m.button('Continue without models'));
    expect(useWithoutModels.getState().chosen).toBe(true);
    expect(localStorage.getItem(WITHOUT_MODELS_KEY)).toBe('1');
    status = { ...none, ready: true } as typeof none;
    m.unmount();
  });

  it.each([
    [{ ready: false, service: 'none' }, false, true],
    [{ ready: false, service: 'none' }, true, false],
    [{ ready: false, service: 'configured' }, true, true],
    [{ ready: true, service: 'none' }, false, false],
    [undefined, false, false],
  ] as const)('status %o with the choice %s shows the setup screen: %s', (status, chosen, shown) => {
    expect(setupScreenShown(status, chosen)).toBe(shown);
  });

  // Ready with an optional file still absent: the files went in by hand, one at a time; the
  // choice holds until every file is there, so taking one out again does not stop the page.
  const optionalAbsent = [{ id: 'gate-insect', installAs: 'd4a1f8.onnx', present: false, need: 'absent' as const, optional: true }];
  it.each([
    [{ ready: true, service: 'none' }, false],
    [{ ready: true, service: 'none', resources: optionalAbsent }, true],
    [{ ready: false, service: 'configured' }, false],
    [{ ready: false, service: 'none' }, true],
  ] as const)('the choice survives the status %o: %s', (status, kept) => {
    localStorage.setItem(WITHOUT_MODELS_KEY, '1');
    useWithoutModels.setState({ chosen: true });
    reviewWithoutModels(status);
    expect(useWithoutModels.getState().chosen).toBe(kept);
    expect(localStorage.getItem(WITHOUT_MODELS_KEY)).toBe(kept ? '1' : null);
  });
});

describe('no taxonomy installed', () => {
  const NOT_LOADED = { error: 'taxonomy not loaded', taxa: [] };
  const typeInto = (el: HTMLInputElement, v: string) =>
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, v);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });

  it.each([
    ['the species picker, told by the search answer', { 'GET /health': { taxonomyReady: true }, 'GET /taxonomy/search': NOT_LOADED }, 'picker'],
    ['the species picker, told by health', { 'GET /health': { taxonomyReady: false }, 'GET /taxonomy/search': NOT_LOADED }, 'picker'],
    ['a species list’s “Add a species…”', { 'GET /health': { taxonomyReady: true }, 'GET /taxonomy/search': NOT_LOADED, 'GET /species-lists': { lists: [], activeId: null } }, 'list'],
    ['the taxonomy explorer', { 'GET /health': { taxonomyReady: false } }, 'explorer'],
  ] as const)('%s says the species list is not installed, never "No results"', async (_, routes, where) => {
    const api = stubApi(routes);
    const { SpeciesPicker } = await import('../src/identify/candidates/SpeciesPicker');
    const { ListManager } = await import('../src/lists/ListManager');
    const { TaxonomyExplorerHost, openTaxonomyExplorer } = await import('../src/taxonomy/TaxonomyExplorer');
    const node =
      where === 'picker' ? <SpeciesPicker title="Identify manually" onPick={() => undefined} onClose={() => undefined} /> : where === 'list' ? <ListManager onClose={() => undefined} /> : <TaxonomyExplorerHost />;
    const m = await mount(node);
    if (where === 'explorer') await act(async () => openTaxonomyExplorer());
    if (where === 'list') {
      await settle(() => m.text().includes('New list'), 'the manager');
      await m.click(m.button('New list'));
    }
    const search = where === 'explorer' ? null : ([...m.host.querySelectorAll('input[type=search]')] as HTMLInputElement[])[0];
    if (search) typeInto(search, 'Vulpes');
    await settle(() => m.text().includes('The species list is not installed'), 'the notice');
    expect(m.text()).not.toMatch(/No results|No species matches/);
    const before = api.calls.length;
    await m.click(m.button('Check again'));
    await settle(() => api.calls.length > before, 'a fresh read');
    m.unmount();
  });
});

describe('actions that need the models', () => {
  it.each([
    ['missing', 'Analysis needs the AI models, which are not installed.'],
    ['failed', 'AI models failed to load'],
  ] as const)('an analysis while the models are %s says "%s"', async (readiness, text) => {
    const { notReadyText } = await import('../src/data/health');
    const { i18n } = await import('../src/i18n');
    expect(i18n.t(notReadyText(readiness))).toBe(text);
  });

  it('the onboarding’s analyse step says the models are not installed instead of loading', async () => {
    stubApi({});
    const { LightroomSteps } = await import('../src/onboarding/LightroomSteps');
    const m = await mount(
      <LightroomSteps step="analyze" catalog={null} aiReady={false} modelsMissing detectorError={null} scopeLoading={false} onPluginChanged={() => undefined} onAddCatalog={() => undefined} onAnalyze={() => undefined} />,
    );
    const button = m.button('Models not installed');
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('Analysis needs the AI models, which are not installed.');
    m.unmount();
  });
});

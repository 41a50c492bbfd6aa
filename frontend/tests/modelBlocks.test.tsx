import { afterEach, describe, expect, it, vi } from 'vitest';
import { FocusAdvancedBlock, focusMode } from '../src/models/FocusAdvancedBlock';
import { ModelsBlock } from '../src/models/ModelsBlock';
import { mount, settle, stubApi } from './support/stubApi';

// A build with an address to download from.
const CONFIGURED = { 'GET /models/status': { ready: true, service: 'configured' } };

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('advanced focus scoring', () => {
  it.each([
    [{}, 'none'],
    [{ focus_advanced_enabled: true }, 'eye'],
    [{ focus_advanced_enabled: true, focus_advanced_eye_enabled: false }, 'mask'],
    [{ focus_advanced_enabled: false, focus_advanced_eye_enabled: true }, 'none'],
  ])('%o is mode %s', (settings, mode) => {
    expect(focusMode(settings)).toBe(mode);
  });

  it('downloads the module first and applies the remembered choice once it is loaded', async () => {
    let loaded = false;
    let started = false;
    const api = stubApi({
      ...CONFIGURED,
      'GET /settings': { focus_advanced_enabled: false },
      'POST /settings': { ok: true },
      'GET /models/focus-advanced': () => ({ loaded, installing: started && !loaded, received: 5, total: 10, sizeBytes: 50 * 1048576 }),
      'POST /models/focus-advanced': () => ((started = true), { ok: true }),
    });
    const m = await mount(<FocusAdvancedBlock />);
    await settle(() => m.text().includes('50 MB'), 'the module size');
    await m.click(m.button('Animal maskSharpness across the subject'));
    await settle(() => api.posts('/models/focus-advanced').length === 1, 'the module start');
    expect(api.posts('/settings')).toEqual([]);
    await settle(() => m.text().includes('Downloading… 50%'), 'the download');
    loaded = true;
    await settle(() => api.posts('/settings').length === 1, 'the choice applied', 600);
    expect(api.posts('/settings')[0].body).toEqual({ focus_advanced_enabled: true, focus_advanced_eye_enabled: false });
    m.unmount();
  });

  it('forgets the choice when the module cannot start', async () => {
    const api = stubApi({
      ...CONFIGURED,
      'GET /settings': {},
      'GET /models/focus-advanced': { loaded: false, sizeBytes: 1048576 },
      'POST /models/focus-advanced': new Response('{"ok":false,"error":"disk full"}', { status: 507 }),
    });
    const m = await mount(<FocusAdvancedBlock />);
    await settle(() => m.text().includes('1 MB'), 'the status');
    await m.click(m.button('Eye detectionSharpness at the eye'));
    await settle(() => m.text().includes(' · disk full'), 'the error');
    expect(m.text()).toContain('Advanced focus scoring off');
    expect(api.posts('/settings')).toEqual([]);
    m.unmount();
  });

  it('says why the module could not be downloaded in the page’s words', async () => {
    stubApi({
      ...CONFIGURED,
      'GET /settings': {},
      'GET /models/focus-advanced': { loaded: false, sizeBytes: 1048576 },
      'POST /models/focus-advanced': new Response(
        '{"error":"The resource service could not be reached or did not send the model. Check the internet connection, then try again."}',
        { status: 502 },
      ),
    });
    const m = await mount(<FocusAdvancedBlock />);
    await settle(() => m.text().includes('1 MB'), 'the status');
    await m.click(m.button('Eye detectionSharpness at the eye'));
    await settle(() => m.text().includes(' · The download server could not be reached. Check your internet connection, then try again.'), 'the error');
    expect(m.text()).not.toContain('resource service');
    m.unmount();
  });
});

describe('models block', () => {
  it('shows the cards, the module sizes and installs a module', async () => {
    const api = stubApi({
      ...CONFIGURED,
      'GET /health': { modelReady: true, bioclipReady: false, detector: { name: 'Finder', version: '3', engine: 'onnx', accelerator: 'CUDA', encrypted: true }, speciesId: { name: 'Namer' } },
      'GET /models/insect-index': { present: false, sizeBytes: 2048 * 1048576 },
      'GET /models/breed': { loaded: true, sizeBytes: 90 * 1048576 },
      'POST /models/insect-index': { ok: true },
    });
    const m = await mount(<ModelsBlock />);
    await settle(() => m.text().includes('2.0 GB'), 'the module statuses');
    expect(m.text()).toContain('Finder 3 · ONNX Runtime · CUDA · Protected');
    expect(m.text()).toContain('Namer No version · ONNX Runtime');
    expect(m.text()).toContain('Installed');
    expect(m.text()).not.toContain('90 MB');
    await m.click(m.button('Install'));
    await settle(() => api.posts('/models/insect-index').length === 1, 'the install request');
    m.unmount();
  });

  it('says why the insect index could not be downloaded in the page’s words', async () => {
    stubApi({
      ...CONFIGURED,
      'GET /health': { modelReady: true, bioclipReady: true },
      'GET /models/insect-index': { present: false, sizeBytes: 2048 * 1048576 },
      'GET /models/breed': { loaded: true, sizeBytes: 90 * 1048576 },
      'POST /models/insect-index': new Response(
        '{"error":"The model could not be checked against its checksum or unpacked, so it was not installed. Try again later."}',
        { status: 502 },
      ),
    });
    const m = await mount(<ModelsBlock />);
    await settle(() => m.text().includes('2.0 GB'), 'the module statuses');
    await m.click(m.button('Install'));
    await settle(() => m.text().includes(' · A downloaded file could not be verified, so it was not installed. Try again later.'), 'the error');
    m.unmount();
  });
});

describe('a module this installation has no address to download from', () => {
  const routes = {
    'GET /health': { modelReady: true, bioclipReady: true },
    'GET /models/insect-index': { present: false, sizeBytes: 2048 * 1048576 },
    'GET /models/breed': { loaded: true, sizeBytes: 90 * 1048576 },
    'GET /models/focus-advanced': { loaded: false, sizeBytes: 50 * 1048576 },
    'GET /settings': {},
  };
  const installControls = (host: HTMLElement, block: string) =>
    block === 'models'
      ? [...host.querySelectorAll<HTMLButtonElement>('[data-module="insect"] button')].filter((b) => b.textContent === 'Install')
      : [...host.querySelectorAll<HTMLButtonElement>('.focus-tiles button')].slice(1); // the eye and mask tiles, after "none"
  it.each([
    ['models', 'none', true],
    ['models', 'configured', false],
    ['focus', 'none', true],
    ['focus', 'configured', false],
  ])('the %s block with the service %s refuses to offer a download: %s', async (block, service, refused) => {
    stubApi({ ...routes, 'GET /models/status': { ready: true, service } });
    const m = await mount(block === 'models' ? <ModelsBlock /> : <FocusAdvancedBlock />);
    await settle(() => m.text().includes(block === 'models' ? '2.0 GB' : '50 MB'), 'the module status');
    await settle(() => m.text().includes('This installation has no address to download it from.') === refused, 'the sentence');
    const controls = installControls(m.host, block);
    if (block === 'models') expect(controls.length > 0).toBe(!refused);
    else expect(controls.map((b) => b.disabled)).toEqual([refused, refused]);
    m.unmount();
  });
});

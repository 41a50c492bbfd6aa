import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { installEscapeKey } from '../src/nav/escape';
import { OnboardingSetup } from '../src/onboarding/OnboardingSetup';
import type { LightroomStepsProps } from '../src/onboarding/LightroomSteps';
import * as shellWindow from '../src/shell/window';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
  document.body.innerHTML = '';
});

const props: LightroomStepsProps = {
  step: 'plugin',
  catalog: null,
  aiReady: true,
  detectorError: null,
  scopeLoading: false,
  onPluginChanged: () => undefined,
  onAddCatalog: () => undefined,
  onAnalyze: () => undefined,
};

describe('onboarding setup', () => {
  it('offers the folder only once the settings allow it, and "Change source" returns to the choice', async () => {
    stubApi({ 'GET /settings': { folder_import_enabled: true, apple_import_enabled: false } });
    vi.spyOn(shellWindow, 'invoke').mockResolvedValue(false);
    const m = await mount(<OnboardingSetup {...props} />);
    await settle(() => m.text().includes('A folder on my disk'), 'folder choice');
    expect(m.text()).not.toContain('Apple Photos');
    await m.click(m.host.querySelector('.onb-choices button'));
    expect(m.text()).toContain('Connect Lightroom Classic');
    await m.click(m.button('Change source'));
    expect(m.text()).toContain('Choose your first source of images');
  });

  it('a chosen source\'s steps sit on the Escape stack: Escape goes back to the choice', async () => {
    stubApi({ 'GET /settings': {} });
    vi.spyOn(shellWindow, 'invoke').mockResolvedValue(false);
    const stop = installEscapeKey();
    const m = await mount(<OnboardingSetup {...props} />);
    await m.click(m.host.querySelector('.onb-choices button'));
    expect(m.text()).toContain('Connect Lightroom Classic');
    const esc = () => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    esc();
    expect(m.text()).not.toContain('Connect Lightroom Classic');
    expect(m.text()).toContain('Choose your first source of images');
    esc(); // nothing left to go back from: the setup stays
    expect(m.text()).toContain('Get started with Wrenlo');
    stop();
    m.unmount();
  });

  it('without the folder flag (or before the settings answer) only Lightroom is offered', async () => {
    stubApi({ 'GET /settings': { folder_import_enabled: false } });
    const m = await mount(<OnboardingSetup {...props} />);
    await settle(() => m.text().includes('A Lightroom Classic catalogue'), 'choices');
    expect(m.host.querySelectorAll('.onb-choices button')).toHaveLength(1);
  });

  it.each([
    [{ ok: false, error: 'overlapping_source', conflict: 'Pond' }, 'That folder overlaps a source you already track (Pond).'],
    [{ ok: false, error: 'not a directory' }, 'That folder couldn’t be added.'],
    [{ ok: false, error: 'program_folder', folder: '/media/Drive', folderKind: 'backup' }, "That folder belongs to Wrenlo's backup folder, /media/Drive. The backup folder is set in Settings ▸ Storage: choose another backup folder there, and this folder can be added."],
  ])('a refused folder says why: %o', async (answer, text) => {
    const api = stubApi({ 'GET /settings': { folder_import_enabled: true }, 'POST /source/add': answer });
    vi.spyOn(shellWindow, 'invoke').mockResolvedValue('/photos/Pond/2024');
    const m = await mount(<OnboardingSetup {...props} />);
    await settle(() => m.text().includes('A folder on my disk'), 'folder choice');
    await m.click([...m.host.querySelectorAll('.onb-choices button')][1]);
    await m.click(m.button('Choose a folder…'));
    await settle(() => m.text().includes(text), 'refusal text');
    expect(api.posts('/source/add').map((c) => c.body)).toEqual([{ path: '/photos/Pond/2024' }]);
  });

  const failed = { modelReady: false, detectorLoadError: { kind: 'failed', message: 'Load model failed' } };
  it.each([
    ['missing', false, {}, 'Add your photos now: their analysis starts once the AI models are installed.', 'One step, and the analysis starts.'],
    ['present', true, { modelReady: true }, 'One step, and the analysis starts.', 'once the AI models are installed'],
    ['present but failed to load', true, failed, 'their analysis starts once the animal detector loads. It could not be loaded', 'One step, and the analysis starts.'],
  ])('with the detector %s the folder step says only what is true', async (_what, present, health, shown, absent) => {
    stubApi({ 'GET /settings': { folder_import_enabled: true }, 'GET /health': health, 'GET /models/status': { ready: present, service: 'none', resources: [{ id: 'detector', present }] } });
    const m = await mount(<OnboardingSetup {...props} />);
    await settle(() => m.text().includes('A folder on my disk'), 'folder choice');
    await m.click([...m.host.querySelectorAll('.onb-choices button')][1]);
    await settle(() => m.text().includes(shown), shown);
    expect(m.text()).not.toContain(absent);
  });

  it('"Skip" marks the onboarding skipped and drops the forced mark', async () => {
    stubApi({});
    localStorage.setItem('wrenlo-onboarding-forced', '1');
    const m = await mount(<OnboardingSetup {...props} />);
    await m.click(m.button('Skip'));
    expect(localStorage.getItem('wrenlo-onboarding-skipped')).toBe('1');
    expect(localStorage.getItem('wrenlo-onboarding-forced')).toBeNull();
  });
});

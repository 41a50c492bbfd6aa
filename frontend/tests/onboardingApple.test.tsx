import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppleStep } from '../src/onboarding/AppleStep';
import { OnboardingSetup } from '../src/onboarding/OnboardingSetup';
import * as shellWindow from '../src/shell/window';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

async function connect() {
  const access = vi.spyOn(shellWindow, 'invoke').mockRejectedValue(new Error('no such command'));
  const m = await mount(<AppleStep />);
  await m.click(m.button('Connect Apple Photos'));
  await m.click(m.button('This Mac’s Photos library'));
  return { m, access };
}

describe('Apple Photos onboarding step', () => {
  it('is offered only when the settings say Apple import is on', async () => {
    stubApi({ 'GET /settings': { folder_import_enabled: false, apple_import_enabled: true } });
    const m = await mount(<OnboardingSetup step="plugin" catalog={null} aiReady detectorError={null} scopeLoading={false} onPluginChanged={() => undefined} onAddCatalog={() => undefined} onAnalyze={() => undefined} />);
    await settle(() => m.text().includes('Apple Photos'), 'apple choice');
  });

  it.each([
    ['an unauthorised app', new Response('{"ok":false,"error":"apple_not_authorized"}', { status: 403 }), 'Wrenlo is not allowed to read your photos.'],
    ['a platform without Apple Photos', new Response('{"ok":false,"error":"apple_photos_unavailable"}', { status: 501 }), 'Connecting to Apple Photos failed.'],
  ])('%s ends in the failure line, with no picker', async (_name, answer, text) => {
    stubApi({ 'GET /source/apple/albums': () => answer });
    const { m, access } = await connect();
    await settle(() => m.text().includes(text), 'failure text');
    expect(access.mock.calls[0][0]).toBe('apple_photo_access');
    expect(m.host.querySelector('[role=dialog]')).toBeNull();
  });

  it('reads the albums, and the chosen albums become the new source', async () => {
    const api = stubApi({
      'GET /source/apple/albums': { ok: true, albums: [{ id: 'x', title: 'Garden', count: 12 }], libraryTotal: 300, libraryToDownload: 0 },
      'POST /source/add': { ok: false, error: 'apple_photos_unavailable' },
    });
    const { m } = await connect();
    await settle(() => m.text().includes('Import from Apple Photos'), 'album picker');
    await m.click(m.host.querySelector('[role=dialog] input[type=checkbox]'));
    await m.click(m.button('Analyse selected (12)'));
    await settle(() => m.text().includes('Connecting to Apple Photos failed.'), 'refused add');
    expect(api.posts('/source/add').map((c) => c.body)).toEqual([{ kind: 'apple', albums: ['x'] }]);
  });
});

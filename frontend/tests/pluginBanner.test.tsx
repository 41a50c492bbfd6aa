// The Lightroom plug-in banner reads GET "/stats" as the server answers it: "analyzed" counts
// every photo read, and "not installed" is due once one was.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PluginBanner } from '../src/app/PluginBanner';
import { useActivity, idleActivity } from '../src/data/activity';
import { mount, settle, stubApi, type Call } from './support/stubApi';

/** The shell: no plug-in installed, none outdated, the bundled one's version. */
const SHELL: Record<string, unknown> = { installed_plugin_outdated: false, lr_plugin_installed: false, bundled_plugin_version_cmd: '3.1.0' };

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
  document.body.innerHTML = '';
});

describe('plug-in banner', () => {
  it('says the plug-in is not installed once a photo was analyzed', async () => {
    useActivity.setState({ ...idleActivity, connected: false });
    // The keys the server answers, "images" being the photos with animals.
    const api = stubApi({
      'GET /stats': { analyzed: 12, images: 0, imagesToReview: 0, detections: 0, validated: 0, speciesFound: 0, sessions: 1, modelReady: true },
      'POST /shell/invoke': (c: Call) => ({ ok: true, value: SHELL[(c.body as { cmd: string }).cmd] ?? null }),
    });
    const m = await mount(<PluginBanner lrSource />);
    await settle(() => api.calls.some((c) => c.path === '/stats') && api.posts('/shell/invoke').length === 3, 'stats and the shell asked');
    await settle(() => !!m.host.querySelector('.banner'), 'the banner');
    expect(m.host.querySelector('.banner strong')?.textContent).toBe('The Lightroom plug-in is not installed.');
    expect(m.host.querySelector('.banner button')?.textContent).toBe('Install the plug-in');
    m.unmount();
  });
});

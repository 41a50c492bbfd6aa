import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { requestSettingsSection } from '../src/data/settings';
import { SettingsScreen } from '../src/settings/SettingsScreen';
import { writeSummary } from '../src/settings/writeSummary';
import { addable, choiceOf, codesOf, moved } from '../src/settings/nameOrder';
import { currentTheme, setTheme } from '../src/theme/theme';
import { mount, settle, stubApi, type Call, type Routes } from './support/stubApi';

const mounted: { unmount: () => void }[] = [];
beforeEach(() => localStorage.clear());
afterEach(() => {
  mounted.splice(0).forEach((m) => {
    try {
      m.unmount();
    } catch {
      // already unmounted by the test
    }
  });
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const READY = { modelReady: true, bioclipReady: true, platform: 'linux' };

async function openAt(section: string, routes: Routes) {
  const api = stubApi({ 'GET /health': READY, ...routes });
  requestSettingsSection(section);
  const m = await mount(<SettingsScreen />);
  mounted.push(m);
  const switchOf = (label: string) => {
    const found = m.host.querySelector(`[role="switch"][aria-label="${label}"]`);
    if (!found) throw new Error('no switch ' + label);
    return found as HTMLButtonElement;
  };
  const chosen = (group: string) => m.host.querySelector(`[role="group"][aria-label="${group}"] button.on`)?.textContent;
  return { ...m, api, switchOf, chosen, checked: (label: string) => switchOf(label).getAttribute('aria-checked') };
}

describe('settings defaults', () => {
  it.each<[string, string, string]>([
    ['general', 'Skip small images', 'true'],
    ['general', 'Skip low-quality animals', 'false'],
    ['general', 'Analyse RAW+JPEG pairs once', 'true'],
    ['general', 'Keep analyzing while the computer sleeps', 'false'],
    ['lightroom', 'Auto-analyze new imports', 'true'],
    ['lightroom', 'Skip rejected images', 'true'],
    ['lightroom', 'Also write a .xmp file next to Lightroom photos', 'false'],
    ['syncgen', 'Write hierarchical keywords', 'true'],
    ['syncgen', 'Auto-write GPS when setting a location', 'false'],
    ['syncgen', 'Write into JPEG files', 'false'],
    ['syncgen', 'Write into Photoshop documents', 'false'],
    ['tree', 'Hardware acceleration', 'true'],
  ])('with no stored settings %s ▸ "%s" is %s', async (section, label, on) => {
    const m = await openAt(section, { 'GET /settings': {} });
    await settle(() => !!m.host.querySelector('[role="switch"]:not([disabled])'), 'the loaded switches');
    expect(m.checked(label)).toBe(on);
    m.unmount();
  });

  it('with no stored settings: Write File Metadata is Manual, thresholds 55 % and 5 %, thumbnails 1600', async () => {
    const m = await openAt('syncgen', { 'GET /settings': {} });
    await settle(() => m.chosen('Write File Metadata') === 'Manual', 'Manual once the answer omits the key');
    m.unmount();
    const c = await openAt('confidence', { 'GET /settings': {} });
    await settle(() => c.text().includes('55%') && c.text().includes('5%'), 'the two thresholds');
    c.unmount();
    const e = await openAt('export', { 'GET /settings': {} });
    expect(e.chosen('Thumbnail size')).toBe('1600');
    e.unmount();
  });

  it('with "/settings" not in this build: back-end rows disabled at their defaults under one line; the theme still changes', async () => {
    setTheme('dark');
    const m = await openAt('general', {});
    await settle(() => m.text().includes('cannot be read or saved in this build'), 'the not-in-build line');
    expect(m.switchOf('Skip small images').disabled).toBe(true);
    expect(m.checked('Skip small images')).toBe('true');
    expect(m.switchOf('Names in my languages only').disabled).toBe(false);
    await m.click(m.button('Appearance'));
    await m.click(m.button('Light'));
    expect(currentTheme()).toBe('light');
    expect(m.chosen('Theme')).toBe('Light');
    expect(m.host.querySelectorAll('.settings-not-in-build')).toHaveLength(1);
    m.unmount();
  });
});

describe('settings ▸ general texts', () => {
  it('names the keyword-language row where it lives, and gives a name count only when there are names', async () => {
    const { useNames } = await import('../src/names/nameLanguages');
    const m = await openAt('general', { 'GET /settings': {} });
    act(() =>
      useNames.setState({
        languages: [
          { code: 'en', name: 'English', fallback: null, count: 0, core: true },
          { code: 'fr', name: 'Français', fallback: null, count: 12345, core: true },
        ],
      }),
    );
    await settle(() => m.text().includes('For written keywords'), 'the strict-names row');
    expect(m.text()).toContain('see « Keyword language » (Sync ▸ Hierarchical Keywords).');
    const options = [...m.host.querySelectorAll('.settings-name-langs option')].map((o) => o.textContent);
    expect(options).toEqual(['Add a language…', 'English', 'Français (12,345)']);
    m.unmount();
  });
});

describe('settings changes', () => {
  it('a change the back-end refuses goes back and says so', async () => {
    const m = await openAt('general', { 'GET /settings': { skip_small_images: true }, 'POST /settings': new Response('{"error":"db"}', { status: 500 }) });
    await settle(() => !m.switchOf('Skip small images').disabled, 'loaded');
    await m.click(m.switchOf('Skip small images'));
    await settle(() => m.text().includes('Could not save this setting.'), 'the toast');
    expect(m.checked('Skip small images')).toBe('true');
    expect(m.api.posts('/settings').map((c) => c.body)).toContainEqual({ skip_small_images: false });
    m.unmount();
  });

  it('detection threshold 0 reads "Off" and the slider stands at its right end', async () => {
    const m = await openAt('confidence', { 'GET /settings': { rtdetr_min_confidence: 0 } });
    const slider = () => m.host.querySelector('input[aria-label="Animal detection threshold"]') as HTMLInputElement;
    await settle(() => slider().getAttribute('aria-valuetext') === 'Off', 'Off');
    expect(slider().value).toBe('95');
    m.unmount();
  });

  it('the re-analyse banner follows the species threshold and "Re-analyze" reruns the unvalidated photos', async () => {
    const m = await openAt('confidence', { 'GET /settings': { bioclip_min_confidence: 0.07 }, 'POST /settings': { ok: true }, 'GET /batch': { active: false }, 'POST /rerun': { ok: true } });
    const slider = () => m.host.querySelector('input[aria-label="Species match threshold"]') as HTMLInputElement;
    const move = async (v: number) =>
      act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        setter.call(slider(), String(v));
        slider().dispatchEvent(new Event('input', { bubbles: true }));
      });
    await settle(() => slider().value === '7', 'the loaded threshold');
    await move(20);
    await settle(() => m.text().includes('Re-analyze unvalidated photos'), 'the banner');
    await move(7);
    await settle(() => !m.text().includes('Re-analyze unvalidated photos'), 'the banner hidden again');
    await move(12);
    await settle(() => m.text().includes('Re-analyze unvalidated photos') && !!m.host.querySelector('.settings-rerun button:not([disabled])'), 'the banner with models ready');
    await m.click(m.button('Re-analyze'));
    await settle(() => m.api.posts('/rerun').length === 1, 'the rerun');
    expect(m.api.posts('/rerun')[0].body).toEqual({ scope: 'unvalidated' });
    expect(m.text()).not.toContain('Re-analyze unvalidated photos');
    m.unmount();
  });

  it('the default worker count carries the star and another count is still chosen', async () => {
    const m = await openAt('tree', { 'GET /settings': { scan_workers: 4, scan_workers_default: 4 }, 'POST /settings': { ok: true, restart_required: true } });
    await settle(() => m.chosen('Analysis workers') === '4 ★', 'the starred default');
    await m.click(m.button('3'));
    await settle(() => m.chosen('Analysis workers') === '3', 'three chosen');
    expect(m.api.posts('/settings').map((c) => c.body)).toEqual([{ scan_workers: 3 }]);
    await settle(() => m.text().includes('Restart Wrenlo to apply hardware acceleration changes.'), 'the restart banner');
    m.unmount();
  });

  it('a section id no item has is titled "Settings"; "globe" opens Appearance', async () => {
    const m = await openAt('nowhere', { 'GET /settings': {} });
    expect(m.host.querySelector('.settings-header h2')?.textContent).toBe('Settings');
    await act(async () => requestSettingsSection('globe'));
    expect(m.host.querySelector('.settings-header h2')?.textContent).toBe('Appearance');
    m.unmount();
  });

  it('five clicks on the About version list the Development section under "Developer"', async () => {
    const { reloadDevModeForTests } = await import('../src/developer/devMode');
    reloadDevModeForTests();
    const m = await openAt('about', { 'GET /settings': {}, 'GET /stats': { version: '3.1.0' } });
    const nav = () => m.host.querySelector('.settings-nav')!.textContent!;
    expect(nav()).not.toContain('Development');
    await settle(() => !!m.host.querySelector('.dev-version-btn'), 'the version');
    for (let i = 0; i < 5; i++) act(() => (m.host.querySelector('.dev-version-btn') as HTMLButtonElement).click());
    await settle(() => nav().includes('Developer') && nav().includes('Development'), 'the developer group');
    localStorage.clear();
    reloadDevModeForTests();
    await settle(() => !nav().includes('Development'), 'gone with developer mode');
    m.unmount();
  });

  it('sections this build lacks say so instead of drawing controls', async () => {
    const m = await openAt('apple', { 'GET /settings': {} });
    expect(m.text()).toContain('Not available in this build yet');
    m.unmount();
  });

  it.each([
    ['linux', false],
    ['macos', true],
  ])('on %s the Apple Photos section is listed: %s', async (platform, listed) => {
    const m = await openAt('general', { 'GET /health': { ...READY, platform }, 'GET /settings': {} });
    await settle(() => m.api.calls.some((c) => c.path === '/health'), 'the health read');
    await settle(() => m.host.querySelector('.settings-nav')!.textContent!.includes('Apple Photos') === listed, 'the navigation');
  });

  it('usage statistics: the consent is posted with the interface language and read again', async () => {
    let enabled = false;
    const m = await openAt('general', {
      'GET /settings': {},
      'GET /usage-stats': () => ({ enabled }),
      'POST /usage-stats': (c: Call) => ((enabled = (c.body as { enabled: boolean }).enabled), { ok: true }),
    });
    await settle(() => !m.switchOf('Share anonymous usage statistics').disabled, 'the consent known');
    await m.click(m.switchOf('Share anonymous usage statistics'));
    await settle(() => m.checked('Share anonymous usage statistics') === 'true', 'the consent read again');
    expect(m.api.posts('/usage-stats')[0].body).toEqual({ enabled: true, lang: 'en' });
    m.unmount();
  });
});

describe('what Wrenlo writes', () => {
  const all = { autoWrite: true, hierarchical: true, location: true, jpeg: false, psd: true };
  it.each([
    ['auto, JPEG off', all, { iptc: { lightroom: 'auto', xmp: 'auto', jpeg: 'none', psd: 'auto' }, hierarchical: { lightroom: 'auto', xmp: 'auto', jpeg: 'none', psd: 'auto' }, gps: { lightroom: 'place', xmp: 'place', jpeg: 'none', psd: 'place' } }],
    ['manual, no hierarchy, no GPS', { ...all, autoWrite: false, hierarchical: false, location: false }, { iptc: { lightroom: 'auto', xmp: 'manual', jpeg: 'none', psd: 'manual' }, hierarchical: { lightroom: 'none', xmp: 'none', jpeg: 'none', psd: 'none' }, gps: { lightroom: 'none', xmp: 'none', jpeg: 'none', psd: 'none' } }],
  ])('%s', (_, choices, table) => {
    expect(writeSummary(choices)).toEqual(table);
  });
});

describe('species name languages', () => {
  it('edits the ordered list; an empty list follows the interface again', () => {
    expect(codesOf('auto')).toEqual([]);
    expect(codesOf('fr, de')).toEqual(['fr', 'de']);
    expect(moved(['fr', 'de', 'en'], 2, 1)).toEqual(['fr', 'de', 'en']);
    expect(moved(['fr', 'de', 'en'], 1, -1)).toEqual(['de', 'fr', 'en']);
    expect(choiceOf([])).toBe('auto');
    expect(addable([{ code: 'FR' }, { code: 'pt-BR' }], ['fr']).map((l) => l.code)).toEqual(['pt-BR']);
  });
});

describe('globe block', () => {
  const PREFS = { engine: 'relief', lut: 'relief', depth: 1, shadows: true, detail: 'full' };
  it('before the world relief is installed only "Standard" is offered and the detail pack cannot be installed', async () => {
    const m = await openAt('appearance', {
      'GET /settings': {},
      'GET /geo/relief/status': { ready: false, active: false, parts: [{ name: 'base', installed: false, bytes: 300 * 1048576 }, { name: 'detail', installed: false, bytes: 2 * 1073741824 }] },
      'GET /geo/relief/prefs': PREFS,
    });
    await settle(() => m.text().includes('Globe style'), 'the globe block');
    expect([...m.host.querySelectorAll('[aria-label="Globe style"] button')].map((b) => b.textContent)).toEqual(['Standard']);
    expect(m.chosen('Globe style')).toBe('Standard');
    expect(m.text()).toContain('Required for the relief globe · 300 MB');
    expect(m.text()).toContain('More detail when zoomed in (optional) · 2.0 GB');
    const installs = [...m.host.querySelectorAll('button')].filter((b) => b.textContent === 'Install');
    expect(installs.map((b) => b.disabled)).toEqual([false, true]);
  });

  it('a running pack download shows its percentage; a ready relief shows the chosen style', async () => {
    const m = await openAt('globe', {
      'GET /settings': {},
      'GET /geo/relief/status': { ready: true, active: true, download: { state: 'running', part: 'detail', done: 1, total: 3 }, parts: [{ name: 'base', installed: true }, { name: 'detail', installed: false, bytes: 1 }] },
      'GET /geo/relief/prefs': PREFS,
    });
    await settle(() => m.text().includes('Downloading… 33%'), 'the download');
    expect(m.chosen('Globe style')).toBe('Ochre');
    expect(m.text()).toContain('Installed');
    expect(m.host.querySelector('.settings-header h2')?.textContent).toBe('Appearance');
  });
});

describe('actions of the settings screen', () => {
  it.each([
    ['a JSON refusal', new Response('{"ok":false,"error":"x"}', { status: 500 }), true],
    ['a body that is not JSON', new Response('oops', { status: 502 }), false],
  ])('the GPU reset answered with %s: done and restart banner %s', async (_, answer, done) => {
    const m = await openAt('tree', { 'GET /health': { ...READY, gpuAccelDegraded: true }, 'GET /settings': {}, 'POST /admin/reset-gpu-accel': answer });
    await settle(() => m.text().includes('GPU acceleration reduced'), 'the degraded row');
    expect(m.text()).not.toContain('Run species identification on the CPU');
    await m.click(m.button('Reset GPU acceleration'));
    await settle(() => m.api.posts('/admin/reset-gpu-accel').length === 1, 'the reset');
    if (done) await settle(() => m.button('Reset — restart Wrenlo to apply').disabled, 'the done label');
    else await settle(() => !m.button('Reset GPU acceleration').disabled, 'the button enabled again');
    expect(m.text().includes('Restart Wrenlo to apply hardware acceleration changes.')).toBe(done);
  });

  it('a failed plug-in installation shows its error as given, and "Retry" goes back', async () => {
    const m = await openAt('lightroom', {
      'GET /settings': {},
      'POST /shell/invoke': (c: Call) => {
        const cmd = (c.body as { cmd: string }).cmd;
        return cmd === 'install_lr_plugin' ? { ok: false, error: 'Modules folder is read-only' } : { ok: true, value: cmd === 'lr_plugin_path' ? '' : false };
      },
    });
    await m.click(m.button('Install plugin in Lightroom'));
    await settle(() => m.text().includes('Modules folder is read-only'), 'the error');
    await m.click(m.button('Retry'));
    expect(m.button('Install plugin in Lightroom')).toBeTruthy();
  });

  it('"Clear all detection data" empties the analysis tables on the second click and says what went', async () => {
    const m = await openAt('about', { 'GET /settings': {}, 'GET /stats': { version: '1.4.2' }, 'POST /admin/reset': { ok: true, message: 'Database cleared' } });
    await settle(() => m.text().includes('1.4.2'), 'the version');
    await m.click(m.button('Clear all detection data'));
    expect(m.api.posts('/admin/reset')).toEqual([]);
    await m.click(m.button('Click again to confirm'));
    await settle(() => m.text().includes('Cleared: every photo, detection and identification'), 'the outcome');
    expect(m.api.posts('/admin/reset')).toHaveLength(1);
  });

  it('a finished thumbnail recalculation lists its non-zero counts', async () => {
    const m = await openAt('export', { 'GET /settings': {}, 'GET /thumbnails/recalculate': { active: false, recalculated: 12, total: 3, completed: 3, needsLightroom: 0 } });
    await settle(() => m.text().includes('12 re-encoded · 3 fetched from Lightroom'), 'the summary');
    expect(m.text()).not.toContain('need Lightroom open');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEV_MODE_KEY, devModeOn, reloadDevModeForTests, unlockClick } from '../src/developer/devMode';
import { DevelopmentSection } from '../src/developer/DevelopmentSection';
import { ONBOARDING_FORCED_KEY, ONBOARDING_SKIPPED_KEY } from '../src/developer/onboarding';
import { formatDuration, orderRows, percentile, recordTiming, type ClientTimings } from '../src/developer/timings';
import { VersionTaps } from '../src/developer/VersionTaps';
import { i18n } from '../src/i18n';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
  reloadDevModeForTests();
  document.body.innerHTML = '';
});

describe('developer mode unlock', () => {
  it('five clicks on the version turn it on, with the remaining count at 3 and 4', async () => {
    const m = await mount(<VersionTaps version="1.4.0" />);
    const seen: string[] = [];
    for (let i = 0; i < 6; i++) {
      await m.click(m.button('1.4.0'));
      seen.push(m.host.querySelector('.dev-version-msg')?.textContent ?? '');
    }
    expect(seen).toEqual(['', '', '2 more taps…', '1 more tap…', '✓ Developer mode unlocked', 'Developer mode is on.']);
    expect(localStorage.getItem(DEV_MODE_KEY)).toBe('1');
    m.unmount();
  });

  it('clicks count nothing in the store edition; the stored flag is read at start', async () => {
    const m = await mount(<VersionTaps version="1.4.0" storeEdition />);
    for (let i = 0; i < 5; i++) await m.click(m.button('1.4.0'));
    expect(devModeOn()).toBe(false);
    m.unmount();
    localStorage.setItem(DEV_MODE_KEY, '1');
    reloadDevModeForTests();
    expect(unlockClick(0).step.kind).toBe('already');
  });
});

describe('client timings', () => {
  it('percentiles use the last 256 samples while count, sum and max cover all of them', () => {
    const timings: ClientTimings = new Map();
    // Recorded 300 down to 1: the window keeps 256..1, so the maximum (300) is outside it.
    for (let i = 300; i >= 1; i--) recordTiming(timings, 'webview_fetch', i);
    const t = timings.get('webview_fetch')!;
    expect(t.count).toBe(300);
    expect(t.max).toBe(300);
    expect(t.sum).toBe((300 * 301) / 2);
    expect(t.samples).toHaveLength(256);
    expect(percentile(t.samples, 0.5)).toBe(129);
    expect(percentile(t.samples, 0.95)).toBe(243);
  });

  it('one sample is its own p50 and p95; no samples read 0', () => {
    expect([percentile([42], 0.5), percentile([42], 0.95), percentile([], 0.5)]).toEqual([42, 42, 0]);
  });

  it.each([
    [999.96, '1000.0 ms'],
    [1000, '1.00 s'],
    [12.34, '12.3 ms'],
    [2345, '2.35 s'],
  ])('%f ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it('rows follow the task families; an orphan child comes after the parentless rows at depth 0', () => {
    const rows = ['focus_eye_detection', 'persist', 'bioclip_encode', 'bioclip_classify', 'acquire_rendered', 'apple_icloud_fetch', 'apple_render', 'bioclip_preprocess'].map((task) => ({ task }));
    expect(orderRows(rows).map((r) => r.depth + ':' + r.row.task)).toEqual([
      '0:acquire_rendered',
      '1:apple_render',
      '2:apple_icloud_fetch',
      '0:bioclip_classify',
      '1:bioclip_preprocess',
      '1:bioclip_encode',
      '0:persist',
      '0:focus_eye_detection',
    ]);
  });
});

describe('development section', () => {
  const routes = (reset: unknown) => ({
    'GET /settings': { bioclip_enabled: true, diag_dump: false },
    'POST /settings': { ok: true },
    'GET /health': { ok: true },
    'POST /shell/invoke': { ok: true, value: false },
    'GET /dev/metrics': {
      aggregate: [{ bucket: 'wrenlo', task: 'rtdetr_infer', count: 3, mean: 40, p50: 39, p95: 52, max: 52, total: 120 }],
      speed: { imagesPerSec: 1.234 },
      skips: { total: 2, counts: [{ reason: 'read_error', count: 2 }], recent: [] },
    },
    'POST /debug/perf-snapshot': new Response('{"error":"nope"}', { status: 500 }),
    'POST /debug/factory-reset': reset,
  });

  it('the species switch shows the opposite of bioclip_enabled; the timing table and skips show the metrics', async () => {
    const api = stubApi(routes({ ok: true }));
    const m = await mount(<DevelopmentSection />);
    await settle(() => m.text().includes('rtdetr_infer'), 'metrics');
    const species = m.host.querySelector<HTMLInputElement>('input[aria-label="Disable species identification"]')!;
    expect(species.checked).toBe(false);
    await m.click(species);
    await settle(() => api.posts('/settings').length === 1, 'settings post');
    expect(api.posts('/settings').map((c) => c.body)).toEqual([{ bioclip_enabled: false }]);
    expect(m.text()).toContain('1.23');
    expect(m.text()).toContain('Skipped images · 2');
    expect(m.text()).toContain('read_error · 2');
    // A snapshot the back-end refused never reads "Written".
    await m.click(m.button('Write to log'));
    await settle(() => api.posts('/debug/perf-snapshot').length === 1, 'snapshot');
    expect(m.text()).not.toContain('Written');
    m.unmount();
  });

  it('a switch the back-end refused goes back and says so', async () => {
    stubApi({ ...routes({ ok: true }), 'POST /settings': new Response('{"error":"boom"}', { status: 500 }) });
    const m = await mount(<DevelopmentSection />);
    const dump = () => m.host.querySelector<HTMLInputElement>('input[aria-label="Diagnostic image dump"]')!;
    await settle(() => !dump().disabled, 'settings read');
    await m.click(dump());
    await settle(() => m.text().includes(i18n.t('dev.saveFailed')), 'toast');
    expect(dump().checked).toBe(false);
    m.unmount();
  });

  it('re-arming the onboarding clears its skipped mark and sets the forced one', async () => {
    stubApi(routes({ ok: true }));
    localStorage.setItem(ONBOARDING_SKIPPED_KEY, '1');
    const m = await mount(<DevelopmentSection />);
    await m.click(m.button(i18n.t('dev.onboardingButton')));
    expect(localStorage.getItem(ONBOARDING_SKIPPED_KEY)).toBeNull();
    expect(localStorage.getItem(ONBOARDING_FORCED_KEY)).toBe('1');
    expect(m.text()).toContain(i18n.t('dev.onboardingDone'));
    m.unmount();
  });

  it('the reset asks twice, sends the confirmation word, keepModels and the bearer header, then clears the storage', async () => {
    const api = stubApi(routes({ ok: true }));
    localStorage.setItem('wrenlo-theme', 'dark');
    const m = await mount(<DevelopmentSection />);
    await m.click(m.host.querySelector('input[aria-label="Keep the downloaded models"]'));
    await m.click(m.button('Reset Wrenlo'));
    expect(api.posts('/debug/factory-reset')).toHaveLength(0);
    await m.click(m.button('Click again to confirm'));
    await settle(() => m.text().includes(i18n.t('dev.reset.stopped')), 'stopped');
    expect(api.posts('/debug/factory-reset')[0].body).toEqual({ confirm: 'RESET', keepModels: true });
    const sent = vi.mocked(fetch).mock.calls.find(([url]) => String(url).endsWith('/debug/factory-reset'))!;
    expect((sent[1]!.headers as Record<string, string>).Authorization).toBe('Bearer T');
    expect(localStorage.getItem('wrenlo-theme')).toBeNull();
    m.unmount();
  });

  it('a refused reset names what failed and offers the button again', async () => {
    stubApi(routes(new Response('{"ok":false,"failed":["thumbnails","models"]}', { status: 500 })));
    const m = await mount(<DevelopmentSection />);
    await m.click(m.button('Reset Wrenlo'));
    await m.click(m.button('Click again to confirm'));
    await settle(() => m.text().includes('thumbnails · models'), 'failure');
    expect(m.button('Reset Wrenlo').disabled).toBe(false);
    m.unmount();
  });
});

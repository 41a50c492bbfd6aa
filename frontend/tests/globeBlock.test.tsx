// Settings ▸ Appearance ▸ Globe: what the relief rows offer with and without a download address.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GlobeBlock } from '../src/settings/GlobeBlock';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const parts = [
  { name: 'base', installed: false, bytes: 314572800 },
  { name: 'detail', installed: false, bytes: 2147483648 },
];

describe('the relief rows', () => {
  it.each([
    ['with an address offer Install with the sizes', 'configured', ['World relief', 'Required for the relief globe · 300 MB', 'Detailed relief', 'More detail when zoomed in (optional) · 2.0 GB'], 2],
    [
      'without one say so once and offer no Install',
      'none',
      ['World relief', 'Required for the relief globe · This installation has no address to download the relief from.', 'Detailed relief', 'More detail when zoomed in (optional)'],
      0,
    ],
  ])('%s', async (_, service, rows, installs) => {
    stubApi({ 'GET /geo/relief/status': { ready: false, active: false, parts, service }, 'GET /geo/relief/prefs': { engine: 'standard' } });
    const m = await mount(<GlobeBlock />);
    await settle(() => m.text().includes('World relief'), 'relief rows');
    const texts = [...m.host.querySelectorAll('.settings-row')].slice(1, 3).flatMap((r) => [r.querySelector('.settings-row-title')!.textContent, r.querySelector('.settings-row-sub')!.textContent]);
    expect(texts).toEqual(rows);
    expect([...m.host.querySelectorAll('button')].filter((b) => b.textContent === 'Install')).toHaveLength(installs);
    m.unmount();
  });
});

describe('the globe style row', () => {
  const installed = parts.map((p) => ({ ...p, installed: true }));
  it.each([
    ['with an address and no relief invites the download', 'configured', false, parts, 'Download the world relief to turn on the relief globe.'],
    ['without an address and no relief says it cannot be downloaded here', 'none', false, parts, 'The relief globe needs the world relief, which this installation cannot download.'],
    ['without an address but the relief in place offers the styles', 'none', true, installed, 'Standard, or in relief with mountains and ocean floors.'],
  ])('%s', async (_, service, ready, listed, sub) => {
    stubApi({ 'GET /geo/relief/status': { ready, active: false, parts: listed, service }, 'GET /geo/relief/prefs': { engine: 'standard' } });
    const m = await mount(<GlobeBlock />);
    await settle(() => m.text().includes('World relief'), 'relief rows');
    expect(m.host.querySelector('.settings-row .settings-row-sub')!.textContent).toBe(sub);
    const text = m.text();
    if (service === 'none') expect(text).not.toContain('Download');
    expect(text.split('This installation has no address to download the relief from.').length - 1).toBe(service === 'none' && !ready ? 1 : 0);
    m.unmount();
  });
});

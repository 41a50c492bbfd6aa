import { act, type ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setActivity } from '../src/data/activity';
import { MobileSection } from '../src/settings/MobileSection';
import { StorageSection } from '../src/settings/StorageSection';
import { decimalSize, refusalText } from '../src/settings/storageModel';
import { mount, settle, stubApi, type Call, type Routes } from './support/stubApi';

const mounted: { unmount: () => void }[] = [];
beforeEach(() => setActivity({ batch: null, processing: null }));
afterEach(() => {
  mounted.splice(0).forEach((m) => {
    try {
      m.unmount();
    } catch {
      // already unmounted
    }
  });
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

/** The desktop commands answer from a table. */
const shell = (answers: Record<string, unknown>) => (c: Call) => ({ ok: true, value: answers[(c.body as { cmd: string }).cmd] ?? null });

/** The Authorization header each request to `path` went out with. */
function bearerOf(path: string): (string | undefined)[] {
  const fetchMock = vi.mocked(fetch);
  return fetchMock.mock.calls
    .filter(([url, init]) => new URL(String(url)).pathname === path && (init?.method ?? 'GET') !== 'OPTIONS')
    .map(([, init]) => (init?.headers as Record<string, string> | undefined)?.Authorization);
}

async function show(node: ReactElement, routes: Routes) {
  const api = stubApi(routes);
  const m = await mount(node);
  mounted.push(m);
  return { ...m, api };
}

const STORAGE = { dataDir: '/d', resourcesDir: '/r', defaultResourcesDir: '/r', resourcesBytes: 1_234_000_000, backupDir: '/b', pendingResourcesMoveTo: null, resourcesMoveError: null };

describe('sizes and refusals', () => {
  it.each([
    [1_234_000_000, '1.2 GB'],
    [999_999_999, '1,000 MB'],
    [400_000, '1 MB'],
    [0, '1 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(decimalSize(bytes, 'en')).toBe(text);
  });

  it.each([
    ['no_space: short', { needed: 1_200_000_000, free: 500_000_000 }, 'Not enough free space: 1.2 GB needed, 500 MB available.'],
    ['nested', {}, 'Choose a folder outside the current one.'],
    ['disk_gone: /x', {}, 'Wrenlo could not prepare the move (disk_gone: /x).'],
    ['', {}, 'Wrenlo could not prepare the move (?).'],
  ])('%s → %s', (error, reply, text) => {
    expect(refusalText(error, reply, 'en')).toBe(text);
  });
});

describe('storage section', () => {
  it('a refused models move shows its text; folder requests carry the bearer header', async () => {
    const m = await show(<StorageSection />, {
      'GET /storage': STORAGE,
      'GET /backup': { backups: [] },
      'POST /shell/invoke': shell({ pick_directory: '/big' }),
      'POST /storage/resources-dir': new Response('{"ok":false,"error":"no_space","needed":1200000000,"free":500000000}', { status: 409 }),
    });
    await settle(() => m.text().includes('(1.2 GB)'), 'the models size');
    await m.click(m.host.querySelectorAll('button')[1]);
    await settle(() => m.text().includes('Not enough free space: 1.2 GB needed, 500 MB available.'), 'the refusal');
    expect(m.api.posts('/storage/resources-dir')[0].body).toEqual({ path: '/big' });
    expect(bearerOf('/storage/resources-dir')).toEqual(['Bearer T']);
  });

  it.each([
    // the folder button, the route's refusal → the sentence shown (the route's words behind Details)
    [0, '/storage/data-dir', 'the folder holds files of its own: choose a new or empty folder', 'This folder already holds files. Choose a new or empty folder.'],
    [0, '/storage/data-dir', 'the path lies on a system file system (/proc, /sys, /dev)', 'This folder is in a system area of the computer. Choose one of your own folders.'],
    [2, '/storage/backup-dir', 'the path is not a folder', 'This is not a folder. Choose a folder.'],
    [2, '/storage/backup-dir', 'disk full', 'Wrenlo cannot use this folder.'],
  ])('a refused folder (button %i, %s: %s) says why', async (button, route, error, sentence) => {
    const m = await show(<StorageSection />, {
      'GET /storage': STORAGE,
      'GET /backup': { backups: [] },
      'POST /shell/invoke': shell({ pick_directory: '/home/u/Photos' }),
      ['POST ' + route]: new Response(JSON.stringify({ ok: false, error }), { status: 400 }),
    });
    await settle(() => m.text().includes('/b'), 'the storage');
    await m.click(m.host.querySelectorAll('button')[button]);
    await settle(() => !!m.host.querySelector('[role=alert]'), 'the refusal');
    const alert = m.host.querySelector('[role=alert]')!;
    expect(alert.querySelector('.failure-sentence')?.textContent).toBe(sentence);
    expect(alert.textContent).not.toContain(error);
    await m.click(alert.querySelector('.failure-toggle'));
    expect(alert.textContent).toContain(error);
    expect(m.text()).not.toContain('Move staged');
  });

  it.each([
    ['on the default', {}, null],
    ['off the default', { resourcesDir: '/disk/Wrenlo Resources' }, '/disk/Wrenlo Resources'],
  ])('a move staged by mistake is taken back from the page (%s)', async (_, extra, path) => {
    let staged: string | null = '/new/Wrenlo Resources';
    const m = await show(<StorageSection />, {
      'GET /storage': () => ({ ...STORAGE, ...extra, pendingResourcesMoveTo: staged }),
      'GET /backup': { backups: [] },
      'POST /storage/resources-dir': () => ((staged = null), { ok: true, needsRestart: false }),
    });
    await settle(() => m.text().includes('Move staged'), 'the staged move');
    await m.click(m.button('Cancel the move'));
    await settle(() => !m.text().includes('Move staged'), 'the move taken back');
    expect(m.api.posts('/storage/resources-dir').map((c) => c.body)).toEqual([{ path }]);
    expect(m.text()).not.toContain('Cancel the move');
  });

  it.each([
    ['off the default, nothing staged', { resourcesDir: '/elsewhere' }, true],
    ['off the default with a staged move', { resourcesDir: '/elsewhere', pendingResourcesMoveTo: '/r' }, false],
    ['on the default', {}, false],
  ])('"Back to default" %s: shown %s', async (_, extra, shown) => {
    const m = await show(<StorageSection />, { 'GET /storage': { ...STORAGE, ...extra }, 'GET /backup': { backups: [] } });
    await settle(() => m.text().includes('/b'), 'the storage');
    expect(m.text().includes('Back to default')).toBe(shown);
  });

  it('backing up is closed during an analysis, and the back-end refusal says the same', async () => {
    const m = await show(<StorageSection />, { 'GET /storage': STORAGE, 'GET /backup': { backups: [] }, 'POST /backup': new Response('{"ok":false,"error":"busy_analyzing"}', { status: 409 }) });
    const busy = 'You can’t back up while an analysis is running — wait until it finishes.';
    await act(async () => setActivity({ batch: { status: 'paused' } }));
    expect(m.button('Backup now').disabled).toBe(true);
    expect(m.text()).toContain(busy);
    await act(async () => setActivity({ batch: null }));
    expect(m.text()).not.toContain(busy);
    await m.click(m.button('Backup now'));
    await settle(() => m.text().includes(busy), 'the refusal sentence');
  });

  it('a restore needs a second click and goes with the bearer header', async () => {
    const m = await show(<StorageSection />, {
      'GET /storage': STORAGE,
      'GET /backup': { backups: [{ file: 'a.duckdb', createdAt: 1_700_000_000, size: 2_500_000 }] },
      'POST /backup/restore': { ok: true },
    });
    await settle(() => m.text().includes('3 MB'), 'the list');
    await m.click(m.button('Restore'));
    expect(m.api.posts('/backup/restore')).toEqual([]);
    await m.click(m.button('Click again to confirm'));
    await settle(() => m.text().includes('Backup staged — restart Wrenlo to finish restoring.'), 'the staged note');
    expect(m.api.posts('/backup/restore')[0].body).toEqual({ file: 'a.duckdb' });
    expect(bearerOf('/backup/restore')).toEqual(['Bearer T']);
    expect(bearerOf('/storage')).toEqual(['Bearer T']);
  });
});

describe('mobile pairing', () => {
  const STATUS = {
    available: true,
    enabled: true,
    running: true,
    addresses: ['192.168.1.5'],
    port: 8443,
    error: '',
    devices: [
      { id: 'p/1', name: 'Pixel', revokedAt: 1_700_000_000, lastSeenAt: 1_700_000_000 },
      { id: 'i2', name: 'iPad', revokedAt: null, lastSeenAt: null },
    ],
  };

  it('an offer already past its expiry shows the expired text at once', async () => {
    const m = await show(<MobileSection />, { 'GET /mobile/status': STATUS, 'POST /mobile/pairing': { qrSvg: '<svg/>', code: 'AB12', expiresAt: Date.now() / 1000 - 5, payload: 'x', ttlSecs: 300 } });
    await settle(() => m.text().includes('Reachable at 192.168.1.5, port 8443'), 'the status');
    await m.click(m.button('Pair a device'));
    await settle(() => m.text().includes('This code has expired.'), 'expired');
    expect(m.host.querySelector('img')).toBeNull();
  });

  it('a valid offer shows the QR code as a data address and the code', async () => {
    const m = await show(<MobileSection />, { 'GET /mobile/status': STATUS, 'POST /mobile/pairing': { qrSvg: '<svg>q</svg>', code: 'AB12', expiresAt: Date.now() / 1000 + 300 } });
    await settle(() => m.text().includes('Pair a device'), 'the row');
    await m.click(m.button('Pair a device'));
    await settle(() => m.text().includes('Code: AB12'), 'the code');
    expect(m.host.querySelector('img')?.getAttribute('src')).toBe('data:image/svg+xml;charset=utf-8,' + encodeURIComponent('<svg>q</svg>'));
  });

  it('without a listening server: no pairing row, the devices listed, a revoked one without its button', async () => {
    const m = await show(<MobileSection />, {
      'GET /mobile/status': { ...STATUS, running: false },
      'POST /mobile/devices/i2/revoke': { ok: true },
      'POST /mobile/settings': { ...STATUS, enabled: false, running: false },
    });
    await settle(() => m.text().includes('Pixel'), 'the devices');
    expect(m.text()).not.toContain('Scan this code');
    expect(m.host.querySelector('[data-device="p/1"]')?.textContent).toContain('Revoked');
    expect(m.host.querySelector('[data-device="p/1"] button')).toBeNull();
    expect(m.host.querySelector('[data-device="i2"]')?.textContent).toContain('Not connected yet');
    await m.click(m.button('Revoke'));
    await settle(() => m.api.posts('/mobile/devices/i2/revoke').length === 1, 'the revocation');
    await m.click(m.host.querySelector('[role="switch"]'));
    await settle(() => m.api.posts('/mobile/settings').length === 1, 'the switch');
    expect(m.api.posts('/mobile/settings')[0].body).toEqual({ enabled: false });
    for (const path of ['/mobile/status', '/mobile/devices/i2/revoke', '/mobile/settings']) expect(bearerOf(path).every((h) => h === 'Bearer T'), path).toBe(true);
  });

  it('the pairing request carries the bearer header; an unreadable status hides the panel', async () => {
    const m = await show(<MobileSection />, { 'GET /mobile/status': STATUS, 'POST /mobile/pairing': { qrSvg: '<svg/>', code: 'C', expiresAt: Date.now() / 1000 + 60 } });
    await settle(() => m.text().includes('Pair a device'), 'the row');
    await m.click(m.button('Pair a device'));
    await settle(() => m.text().includes('Code: C'), 'the code');
    expect(bearerOf('/mobile/pairing')).toEqual(['Bearer T']);
    const hidden = await show(<MobileSection />, { 'GET /mobile/status': new Response('nope', { status: 500 }) });
    await settle(() => hidden.api.calls.length > 0, 'the read');
    expect(hidden.text()).toBe('');
  });
});

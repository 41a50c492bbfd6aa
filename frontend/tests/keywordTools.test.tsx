import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { requestSettingsSection } from '../src/data/settings';
import { createDelivery, flushResult, type DeliveryIo, type DeliveryState } from '../src/keywords/delivery';
import { KeywordCheckDialog } from '../src/keywords/KeywordCheckDialog';
import { waitForCatalog, type LrIo } from '../src/lr/openInLr';
import { useNames } from '../src/names/nameLanguages';
import { SettingsScreen } from '../src/settings/SettingsScreen';
import { mount, settle, stubApi, type Routes } from './support/stubApi';

const mounted: { unmount: () => void }[] = [];
beforeEach(() => localStorage.clear());
afterEach(() => {
  mounted.splice(0).forEach((m) => {
    try {
      m.unmount();
    } catch {
      // already gone
    }
  });
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

async function openKeywords(routes: Routes) {
  const api = stubApi({ 'GET /health': { modelReady: true, platform: 'linux' }, 'GET /keywords/rewrite/status': { running: false }, ...routes });
  requestSettingsSection('keywords');
  const m = await mount(<SettingsScreen />);
  mounted.push(m);
  await settle(() => m.host.querySelector('.settings-screen')?.getAttribute('data-settings') === 'loaded', 'the settings');
  return { ...m, api };
}

describe('Hierarchical Keywords', () => {
  it('a root node with bars and a trailing blank is stored and sent with spaces, trimmed; the sample is read again', async () => {
    let samples = 0;
    const m = await openKeywords({
      'GET /settings': { auto_write_hierarchical: true, keyword_root_default: 'Wrenlo Tree Of Life' },
      'POST /settings': { ok: true },
      'GET /keywords/sample': () => (samples++, { simple: ['Root', 'Piapiac'], extended: ['Root', 'Aves', 'Piapiac'] }),
    });
    const input = () => m.host.querySelector('input[aria-label="Root node"]') as HTMLInputElement;
    expect(input().placeholder).toBe('Wrenlo Tree Of Life');
    await settle(() => samples === 1 && m.text().includes('Preview on a sample'), 'the sample');
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setter.call(input(), 'a|b ');
      input().dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => void input().dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    await settle(() => m.api.posts('/settings').length === 1 && samples === 2, 'stored, then the sample');
    expect(m.api.posts('/settings')[0].body).toEqual({ keyword_root_node: 'a b' });
    expect(input().value).toBe('a b');
  });

  it('a keyword language the locale list does not know stays choosable, between the locales and Latin', async () => {
    useNames.setState({ languages: [{ code: 'en', name: 'English', fallback: null, count: 1, core: true }, { code: 'fr', name: 'Français', fallback: null, count: 1, core: true }] });
    const m = await openKeywords({ 'GET /settings': { auto_write_hierarchical: true, keyword_language: 'tlh' } });
    const select = m.host.querySelector('select[aria-label="Keyword language"]') as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(['', 'en', 'fr', 'tlh', 'latin']);
    expect(select.value).toBe('tlh');
  });

  it('with hierarchical keywords off only the pointer to Sync ▸ General and the language row remain', async () => {
    const m = await openKeywords({ 'GET /settings': { auto_write_hierarchical: false } });
    expect(m.text()).toContain('Hierarchical keywords are not configured for writing.');
    expect(m.host.querySelector('select[aria-label="Keyword language"]')).not.toBeNull();
    expect(m.host.querySelector('input[aria-label="Root node"]')).toBeNull();
    await m.click(m.button('Open Sync ▸ General'));
    await settle(() => m.host.querySelector('.settings-screen')?.getAttribute('data-section') === 'syncgen', 'Sync ▸ General');
  });

  it('the rewrite confirmation counts the chosen scope and sends only what was chosen', async () => {
    const m = await openKeywords({
      'GET /settings': { auto_write_hierarchical: true },
      'GET /keywords/rewrite/preview': {
        total: 12,
        totalUnsent: 3,
        catalogs: [
          { name: 'Birds', delivery: 'lightroom_closed', photos: 10, unsent: 2 },
          { name: 'Old', delivery: 'none', photos: 5, unsent: 0 },
        ],
      },
      'POST /keywords/rewrite/start': { ok: true },
    });
    await m.click(m.button('Rewrite…'));
    await settle(() => m.text().includes('Rewrite the keywords'), 'the confirmation');
    expect(m.text()).not.toContain('Old');
    const radio = [...m.host.querySelectorAll('input[type="radio"]')] as HTMLInputElement[];
    await m.click(radio[1]);
    await m.click(m.host.querySelector('.kw-rewrite-unsent input')!);
    await m.click(m.button('Rewrite 12 photos'));
    await settle(() => m.api.posts('/keywords/rewrite/start').length === 1, 'the start');
    expect(m.api.posts('/keywords/rewrite/start')[0].body).toEqual({ catalog: 'Birds', include_unsent: true });
  });
});

// --- keyword check ----------------------------------------------------------------------------

const ROW = {
  lrId: 'L1',
  keyword: 'Greater Flamingo',
  keywordLabel: 'Phoenicopterus roseus (Greater Flamingo)',
  wrenloLabel: 'Ardea alba (Great Egret)',
  confirmed: false,
  confidence: 0.999,
  keywordSpecies: 'Phoenicopterus roseus (Greater Flamingo)',
  keywordPaths: ['Birds|Greater Flamingo'],
  detectionId: 7,
};

async function openCheck(routes: Routes) {
  const api = stubApi(routes);
  const m = await mount(<KeywordCheckDialog catalog="Main" onClose={() => undefined} />);
  mounted.push(m);
  return { ...m, api };
}

describe('keyword check', () => {
  it.each([
    [0, 'No photo has a species keyword: there is nothing to check.'],
    [1, 'No disagreement: the 1 photo keyworded with a species agrees with Wrenlo'],
    [12, 'No disagreement: the 12 photos keyworded with a species agree with Wrenlo'],
  ])('no rows with %i photos checked reads "%s"', async (checked, want) => {
    const m = await openCheck({ 'POST /keyword-check': { ok: true, checked, total: 0, rows: [] } });
    await settle(() => m.text().includes(want), 'the text');
    expect(m.text()).not.toContain('the 0 photos');
  });

  it.each([
    [{ jpeg_off: 6 }, 6, '0 photos rewritten · 6 JPEGs skipped: “Write into JPEG files” is off'],
    [{ jpeg_off: 1, no_file: 2 }, 3, '0 photos rewritten · 1 JPEG skipped: “Write into JPEG files” is off · 2 skipped: no file to write into'],
    [{}, 2, '0 photos rewritten · 2 skipped'],
  ])('a finished rewrite says why it skipped %o', async (because, skipped, line) => {
    const m = await openKeywords({ 'GET /keywords/rewrite/status': { running: false, finished: true, total: skipped, done: skipped, written: 0, skipped, skippedBecause: because } });
    await settle(() => m.text().includes('0 photos rewritten'), 'the status line');
    expect(m.text()).toContain(line);
  });

  it('a confidence of 0.999 reads 99 %; "Wrenlo is right" validates, removes the keyword paths and drops the row', async () => {
    const m = await openCheck({
      'POST /keyword-check': { ok: true, checked: 40, total: 3, rows: [ROW] },
      'POST /detections/7/validate': { ok: true },
      'POST /keyword-check/resolve': { ok: true },
    });
    await settle(() => m.text().includes('Great Egret (99 %)'), 'the row');
    expect(m.text()).toContain('3 photos out of 40 have a keyword Wrenlo disagrees with.');
    expect(m.text()).toContain('Greater Flamingo is not among Wrenlo’s candidates');
    expect(m.text()).toContain('…and 2 more photos');
    expect(m.api.posts('/keyword-check')[0].body).toEqual({ catalog: 'Main' });
    await m.click(m.button('Wrenlo is right'));
    await settle(() => !m.text().includes('Your keyword:'), 'the row answered');
    expect(m.api.posts('/detections/7/validate')[0].body).toEqual({ species: ROW.wrenloLabel, state: 'validated' });
    expect(m.api.posts('/keyword-check/resolve')[0].body).toEqual({ lrId: 'L1', keywordSpecies: ROW.keywordSpecies, removePaths: ROW.keywordPaths });
  });

  it('"Open in Identify" closes the dialog and opens the layer on the listed photos as one set over every catalog', async () => {
    const { installKeywordServices } = await import('../src/keywords/checkOpener');
    const { currentEntry, resetNavigationForTests } = await import('../src/nav/history');
    const { lookupContextSet } = await import('../src/nav/contextSets');
    resetNavigationForTests();
    const api = stubApi({ 'POST /keyword-check': { ok: true, checked: 2, total: 2, rows: [ROW, { ...ROW, lrId: 'L2', detectionId: 8 }] }, 'POST /settings': { ok: true } });
    const stop = installKeywordServices();
    let closed = false;
    const m = await mount(<KeywordCheckDialog catalog={null} onClose={() => (closed = true)} />);
    mounted.push(m);
    await settle(() => m.host.querySelectorAll('.kwcheck-thumb').length === 2, 'the rows');
    await m.click(m.host.querySelectorAll('.kwcheck-thumb')[1]);
    const entry = currentEntry();
    expect(closed).toBe(true);
    expect(lookupContextSet(entry.ctx!)).toMatchObject({ label: 'kwCheck.title', lrIds: ['L1', 'L2'] });
    expect(entry.ctxFocusLrId).toBe('L2');
    expect(entry.identifyCatalog).toEqual({ name: null });
    expect(api.posts('/keyword-check')[0].body).toEqual({});
    expect(api.posts('/settings')[0].body).toEqual({ keyword_detail: 'extended' });
    stop();
  });

  it('a refused validation keeps the row, records nothing and says the answer was not saved', async () => {
    const m = await openCheck({
      'POST /keyword-check': { ok: true, checked: 1, total: 1, rows: [{ ...ROW, keywordRank: 2 }] },
      'POST /detections/7/validate': new Response('{"error":"gone"}', { status: 404 }),
    });
    await settle(() => m.text().includes('is only candidate no. 2'), 'the row');
    await m.click(m.button('My keyword is right'));
    await settle(() => m.text().includes('Your answer could not be saved. Try again.'), 'the failure');
    expect(m.text()).not.toContain('The check failed');
    expect(m.text()).toContain('Your keyword:');
    expect(m.api.posts('/keyword-check/resolve')).toEqual([]);
  });
});

// --- failures answered as a sentence --------------------------------------------------------------

const CATALOG_NOT_READ = 'The Lightroom catalog could not be read. Check that its file is still where the catalog settings say and that it can be read, then try again.';
const LIBRARY_FAILED = "Wrenlo's library could not be read or written. Try again, and restart Wrenlo if it keeps failing.";
// The back end's sentences and codes, and what the screens say for each.
const FAILURES: [string, string, string, string][] = [
  ['the catalog not read', CATALOG_NOT_READ, 'The Lightroom catalog could not be read. Check that its file is still where', 'The Lightroom catalog could not be read. Check that its file is still where'],
  ['the library failed', LIBRARY_FAILED, 'Wrenlo’s library could not be read or written. Try again', 'Wrenlo’s library could not be read or written. Try again'],
  ['the taxonomy still loading', 'taxonomy_not_ready', 'The taxonomy is still loading. Try again in a moment.', 'The taxonomy is still loading. Try again in a moment.'],
  ['a code of its own', 'unknown_catalog', 'The check failed: the catalog’s keywords could not be read.', 'The catalog’s keywords could not be read.'],
];

describe('keyword tools that fail', () => {
  it.each(FAILURES)('the check answered with %s says it in the page’s words', async (_, error, said) => {
    const m = await openCheck({ 'POST /keyword-check': { ok: false, error } });
    await settle(() => !!m.host.querySelector('[role="alert"]'), 'the failure');
    expect(m.host.querySelector('[role="alert"]')?.textContent).toContain(said);
  });

  it.each(FAILURES)('the import answered with %s says it in the page’s words', async (_, error, __, said) => {
    const { useActivity } = await import('../src/data/activity');
    useActivity.setState({ catalog: 'Main' });
    stubApi({ 'GET /health': { modelReady: true, platform: 'linux' }, 'GET /settings': {}, 'POST /lr-keywords/import': { ok: false, error } });
    requestSettingsSection('lightroom');
    const m = await mount(<SettingsScreen />);
    mounted.push(m);
    await m.click(m.button('Look for them'));
    await settle(() => m.text().includes(said), 'the failure');
    act(() => useActivity.setState({ catalog: null }));
  });
});

// --- delivery ------------------------------------------------------------------------------------

/** A clock that moves only when someone waits. */
function fakeIo(answers: { flush?: Record<string, unknown>; status?: unknown[]; lrCatalog?: string | null }) {
  let now = 0;
  const log: string[] = [];
  const statuses = [...(answers.status ?? [])];
  const sleep = async (ms: number) => void (now += ms);
  const lr: LrIo = {
    heartbeat: async () => (log.push('heartbeat'), { lr_connected: answers.lrCatalog != null, catalog: answers.lrCatalog ?? null }),
    command: (async () => ({ ok: true, status: 200 })) as never,
    sleep,
    now: () => now,
  };
  const io: DeliveryIo = {
    command: (async (path: string, body: unknown) => {
      log.push('POST ' + path + ' ' + JSON.stringify(body));
      if (path === '/pending-keywords/flush') return { ok: true, status: 200, photos: 1, ops: 0, ...answers.flush };
      return { ok: true, status: 200 };
    }) as never,
    read: (async (path: string) => (log.push('GET ' + path), statuses.shift() ?? {})) as never,
    waitForCatalog: (name, limit, cancelled) => waitForCatalog(name, limit, cancelled, lr),
    sleep,
    refresh: () => log.push('refresh'),
  };
  return { io, log, elapsed: () => now };
}

function runToEnd(catalogs: { name: string; reachable?: boolean; photos?: number; ops?: number }[], io: DeliveryIo) {
  return new Promise<DeliveryState>((resolve) => {
    const run = createDelivery(catalogs, io, (s) => {
      if (s.finished || (!s.running && s.rows.some((r) => r.state === 'paused'))) resolve(s);
    });
    run.start();
  });
}

describe('keyword delivery', () => {
  it('a catalog Lightroom never reports open within 45 s fails and the next one starts', async () => {
    const { io, log, elapsed } = fakeIo({ lrCatalog: 'Other' });
    const end = await runToEnd([{ name: 'A', reachable: true }, { name: 'B', reachable: true }], io);
    expect(end.rows.map((r) => r.state)).toEqual(['failed', 'failed']);
    expect(elapsed()).toBeGreaterThanOrEqual(90_000);
    expect(log.filter((l) => l.startsWith('POST /catalog/open'))).toEqual(['POST /catalog/open {"name":"A"}', 'POST /catalog/open {"name":"B"}']);
    expect(log.some((l) => l.startsWith('POST /pending-keywords/flush'))).toBe(false);
  });

  it('a flush that reports 0 edits is not polled', async () => {
    const { io, log } = fakeIo({ lrCatalog: 'A', flush: { ops: 0 } });
    const end = await runToEnd([{ name: 'A', reachable: true }], io);
    expect(log.filter((l) => l.includes('flush-status'))).toEqual([]);
    expect(end.rows[0]).toMatchObject({ state: 'done', result: { written: 0, missing: 0, left: 0 } });
  });

  it('a flush is followed until Lightroom settles it; an unreachable catalog pauses the run', async () => {
    const { io, log } = fakeIo({
      lrCatalog: 'A',
      flush: { ops: 5 },
      status: [{ catalog: 'other', settled: true }, { catalog: 'A', settled: false }, { catalog: 'A', settled: true, confirmed: 3, missing: 1, parked: 0, replayed: 5 }],
    });
    const end = await runToEnd([{ name: 'A', reachable: true }, { name: 'B', reachable: false }], io);
    expect(log.filter((l) => l.includes('flush-status'))).toHaveLength(3);
    expect(end.rows[0].result).toEqual({ written: 3, missing: 1, left: 1 });
    expect(end.rows[1].state).toBe('paused');
    expect(log).toContain('refresh');
  });

  it.each([
    [4, null, { written: 4, missing: 0, left: 0 }],
    [4, { confirmed: 2, missing: 0, parked: 1, replayed: 4 }, { written: 2, missing: 0, left: 2 }],
    [4, { confirmed: 4, missing: 0, parked: 0, replayed: 2 }, { written: 4, missing: 0, left: 0 }],
  ])('a flush of %i edits with status %o counts %o', (ops, status, result) => {
    expect(flushResult(ops, status)).toEqual(result);
  });
});

describe('Lightroom keyword tools and the delivery banner', () => {
  it('"Look for them" counts, "Confirm them" applies and lets go of the held count', async () => {
    const { useActivity } = await import('../src/data/activity');
    useActivity.setState({ catalog: 'Main' });
    const api = stubApi({
      'GET /health': { modelReady: true, platform: 'linux' },
      'GET /settings': {},
      'POST /lr-keywords/import': (c: { body: unknown }) =>
        (c.body as { apply: boolean }).apply ? { ok: true, applied: 4, disagreements: 1 } : { ok: true, matched: 4, ambiguous: 2, disagreements: 1 },
    });
    requestSettingsSection('lightroom');
    const m = await mount(<SettingsScreen />);
    mounted.push(m);
    await m.click(m.button('Look for them'));
    await settle(() => m.text().includes('4 photos can be confirmed from their keywords (2 with several species left aside). 1 keyword contradicted'), 'the count');
    await m.click(m.button('Confirm them'));
    await settle(() => m.text().includes('4 photos confirmed from their keywords. 1 keyword contradicted'), 'applied');
    expect(api.posts('/lr-keywords/import').map((c) => c.body)).toEqual([
      { catalog: 'Main', apply: false },
      { catalog: 'Main', apply: true },
    ]);
    expect(m.button('Look for them')).toBeTruthy();
    useActivity.setState({ catalog: null });
  });

  it('the banner shows queued keywords; "Ignore" clears the queue and the banner goes', async () => {
    const { KeywordDeliveryBanner } = await import('../src/keywords/KeywordDelivery');
    let queued = true;
    const api = stubApi({
      'GET /pending-keywords': () => (queued ? { totalPhotos: 12, catalogs: [{ name: 'A', reachable: true, photos: 12, ops: 20 }] } : { totalPhotos: 0, catalogs: [] }),
      'POST /pending-keywords/clear': () => ((queued = false), { ok: true }),
    });
    const m = await mount(<KeywordDeliveryBanner />);
    mounted.push(m);
    await settle(() => m.text().includes('12 photos across 1 catalog have keywords to write to Lightroom.'), 'the banner');
    await m.click(m.button('Ignore'));
    await settle(() => !m.text().includes('Keywords to sync'), 'the banner gone');
    expect(api.posts('/pending-keywords/clear')[0].body).toEqual({});
  });
});

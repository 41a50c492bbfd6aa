import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseSse, dispatchForTests, listen, REFERENCE_TAB, resetReferenceTabForTests } from '../src/shell/window';
import { resetSessionForTests, SESSION_TOKEN_KEY, sessionToken, startSession, takeLaunchCode, needsRelaunch } from '../src/shell/session';
import { claimAtMount, claimForEvent, createMenuLanguageSender } from '../src/shell/commands';
import { currentEntry, resetNavigationForTests, startNavigation, stopNavigation } from '../src/nav/history';
import { lookupContextSet, resetContextSetsForTests } from '../src/nav/contextSets';

describe('event stream records', () => {
  it('splits complete records and keeps the rest', () => {
    const { records, rest } = parseSse(': keep-alive\n\nid: 7\nevent: wrenlo://data-changed\ndata: {"lrId":null}\n\nid: 8\nevent: x\ndata: {"a"');
    expect(records).toEqual([{ id: '7', event: 'wrenlo://data-changed', data: '{"lrId":null}' }]);
    expect(rest).toBe('id: 8\nevent: x\ndata: {"a"');
  });

  it('joins data lines and accepts CRLF', () => {
    expect(parseSse('event: e\r\ndata: a\r\ndata: b\r\n\r\n').records).toEqual([{ id: undefined, event: 'e', data: 'a\nb' }]);
  });

  it('delivers payloads to listeners and focuses the window on request', async () => {
    vi.stubGlobal('fetch', vi.fn(() => new Promise(() => undefined)));
    const got: unknown[] = [];
    const release = await listen('wrenlo://files-written', (e) => got.push(e.payload));
    const focus = vi.spyOn(window, 'focus').mockImplementation(() => undefined);
    dispatchForTests({ id: '1', event: 'wrenlo://files-written', data: '{"lrId":"A"}' });
    dispatchForTests({ id: '2', event: 'shell://focus', data: '' });
    release();
    dispatchForTests({ id: '3', event: 'wrenlo://files-written', data: '{"lrId":"B"}' });
    expect(got).toEqual([{ lrId: 'A' }]);
    expect(focus).toHaveBeenCalledTimes(1);
    vi.unstubAllGlobals();
  });
});

describe('reference tab', () => {
  it('opens the named tab, retargets it while open and honours onlyIfOpen', () => {
    resetReferenceTabForTests();
    const tab = { closed: false, opener: {} as unknown, location: { href: '' } };
    const open = vi.spyOn(window, 'open').mockImplementation(() => tab as unknown as Window);
    const send = (url: string, onlyIfOpen: boolean) =>
      dispatchForTests({ id: undefined, event: 'shell://open-tab', data: JSON.stringify({ label: 'reference', url, onlyIfOpen }) });
    send('https://a.org/', true);
    expect(open).not.toHaveBeenCalled();
    send('https://b.org/', false);
    expect(open).toHaveBeenCalledWith('https://b.org/', REFERENCE_TAB);
    expect(tab.opener).toBeNull();
    send('https://c.org/', true);
    expect(tab.location.href).toBe('https://c.org/');
    expect(open).toHaveBeenCalledTimes(1);
    tab.closed = true;
    send('https://d.org/', true);
    expect(open).toHaveBeenCalledTimes(1);
    open.mockRestore();
  });
});

describe('session', () => {
  beforeEach(() => {
    sessionStorage.clear();
    resetSessionForTests();
  });
  afterEach(() => vi.unstubAllGlobals());

  it('takes the launch code out of the address and keeps the rest', () => {
    window.history.replaceState(null, '', '/app/?x=1#launch=abc%2Fd');
    expect(takeLaunchCode()).toBe('abc/d');
    expect(window.location.pathname + window.location.search + window.location.hash).toBe('/app/?x=1');
    window.history.replaceState(null, '', '/app/#/home');
    expect(takeLaunchCode()).toBeNull();
  });

  it('exchanges the code and keeps the token for a reload', async () => {
    const fetchMock = vi.fn().mockResolvedValue(new Response('{"token":"T1"}', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    window.history.replaceState(null, '', '/app/#launch=C1');
    startSession();
    expect(await sessionToken()).toBe('T1');
    expect(sessionStorage.getItem(SESSION_TOKEN_KEY)).toBe('T1');
    expect(JSON.parse(fetchMock.mock.calls[0][1].body)).toEqual({ code: 'C1' });
    expect(needsRelaunch()).toBe(false);
  });

  it('asks to open Wrenlo again without code or token', () => {
    window.history.replaceState(null, '', '/app/');
    startSession();
    expect(needsRelaunch()).toBe(true);
  });
});

describe('open-in-app claim', () => {
  beforeEach(() => {
    sessionStorage.clear();
    resetContextSetsForTests();
    resetNavigationForTests();
    window.history.replaceState(null, '', '/app/#/home');
    startNavigation();
  });
  afterEach(() => stopNavigation());

  it('opens the layer on the claimed photos with the Havrel label', async () => {
    await claimAtMount(async () => ({ lrIds: ['a', 'b'], focus: null, origin: 'havrel' }));
    const e = currentEntry();
    expect(e).toMatchObject({ identify: true, ctx: 'c1', ctxFocusLrId: 'a' });
    expect(lookupContextSet('c1')).toMatchObject({ label: 'identify.havrelSelection', lrIds: ['a', 'b'], icon: 'havrel' });
  });

  it.each([[null], [{ lrIds: [] }]])('changes nothing for %o', async (pending) => {
    await claimAtMount(async () => pending as never);
    expect(currentEntry().identify).toBe(false);
  });

  it('uses the event payload when the claim fails, and ignores a failure at mount', async () => {
    await claimAtMount(async () => Promise.reject(new Error('claim: HTTP 501')));
    expect(currentEntry().identify).toBe(false);
    await claimForEvent({ lrIds: ['A', 'B'], focus: 'B', origin: null }, () => Promise.reject(new Error('claim: HTTP 501')));
    expect(currentEntry()).toMatchObject({ identify: true, ctxFocusLrId: 'B' });
    expect(lookupContextSet(currentEntry().ctx!)?.label).toBe('identify.lrSelection');
  });
});

describe('menu language', () => {
  it('is sent at start and only when the two-letter code changes', () => {
    const sent: string[] = [];
    const send = createMenuLanguageSender((l) => sent.push(l));
    send('fr-CA', 'fr-CA');
    send('fr', 'fr');
    send('de', 'de');
    send(undefined, undefined);
    expect(sent).toEqual(['fr', 'de', 'en']);
  });
});

describe('menu undo', () => {
  it('ignores the echo of a real Ctrl+Z and otherwise sends a synthetic press', async () => {
    vi.useFakeTimers();
    const { installUndoKeyWatch, menuUndoRedo } = await import('../src/shell/commands');
    const stop = installUndoKeyWatch();
    const seen: KeyboardEvent[] = [];
    const onKey = (e: KeyboardEvent) => seen.push(e);
    document.body.addEventListener('keydown', onKey);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true }));
    menuUndoRedo(false);
    expect(seen).toHaveLength(0);
    vi.advanceTimersByTime(200);
    menuUndoRedo(true);
    expect(seen.map((e) => [e.key, e.shiftKey, e.code])).toEqual([['Z', true, 'KeyZ']]);
    menuUndoRedo(false); // our own press did not count as a real one
    expect(seen).toHaveLength(2);
    document.body.removeEventListener('keydown', onKey);
    stop();
    vi.useRealTimers();
  });
});

describe('reference window', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('opens the link of the chosen source for the species last looked at', async () => {
    const { openReferenceWindow, rememberReferenceSpecies, chooseReferenceSource } = await import('../src/shell/reference');
    const calls: [string, unknown][] = [];
    vi.stubGlobal('fetch', vi.fn(async (url: string, init?: RequestInit) => {
      if (url.endsWith('/shell/invoke')) {
        const body = JSON.parse(String(init!.body));
        calls.push([body.cmd, body.args]);
        return new Response('{"ok":true,"value":null}', { status: 200 });
      }
      calls.push([url.replace(/^http:\/\/127\.0\.0\.1:\d+/, ''), null]);
      return new Response('{"inat":"https://example.org/taxa/1"}', { status: 200 });
    }));
    sessionStorage.setItem('wrenlo-shell-token', 'T');
    rememberReferenceSpecies('Red fox (Vulpes vulpes)');
    chooseReferenceSource('inaturalist');
    await openReferenceWindow();
    expect(calls).toContainEqual(['/taxonomy/links?name=Red%20fox', null]);
    expect(calls).toContainEqual(['open_ref_window', { url: 'https://example.org/taxa/1', title: 'Red fox', onlyIfOpen: false, hideOnDeactivate: true }]);
  });
});

describe('share anchor', () => {
  it('is the last pressed button for 120 seconds', async () => {
    const { installShareAnchor, shareAnchor } = await import('../src/shell/shareAnchor');
    let now = 1000;
    const stop = installShareAnchor(() => now);
    const button = document.createElement('button');
    const inner = document.createElement('span');
    button.appendChild(inner);
    document.body.appendChild(button);
    inner.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(shareAnchor(now + 120_000)).not.toBeNull();
    expect(shareAnchor(now + 120_001)).toBeNull();
    stop();
  });
});

import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../src/i18n';
import type { Release } from '../src/whatsNew/releases';
import { SESSION_TOKEN_KEY } from '../src/shell/session';
import { initialOpen, SEEN_KEY, useWhatsNew } from '../src/whatsNew/store';
import { WhatsNewDialog } from '../src/whatsNew/WhatsNewDialog';
import { gotIt, WhatsNewWindow } from '../src/whatsNew/WhatsNewWindow';
import { mount, stubApi } from './support/stubApi';

const TWO: Release[] = [
  { version: '1.1.0', date: '2026-11-25', summary: 'whatsnew.v110.summary', changes: [{ kind: 'feature', text: 'whatsnew.v110.c1' }] },
  { version: '1.0.0', date: '2026-10-01', changes: [{ kind: 'perf', text: 'Thumbnails appear sooner.' }] },
];

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
  sessionStorage.clear();
  document.body.innerHTML = '';
});

describe("What's New at page load", () => {
  it.each([
    ['a first start stores the version and opens nothing', null, false, '1.1.0'],
    ['the same version opens nothing', '1.1.0', false, '1.1.0'],
    ['an older version opens the notes', '1.0.0', true, '1.0.0'],
  ])('%s', (_name, stored, open, after) => {
    if (stored !== null) localStorage.setItem(SEEN_KEY, stored);
    expect(initialOpen()).toBe(open);
    expect(localStorage.getItem(SEEN_KEY)).toBe(after);
  });

  it('unreadable storage counts as a first start', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(initialOpen()).toBe(false);
  });
});

describe("What's New dialog and tab", () => {
  it('"Got it" stores the newest version and hides the dialog; one release shows no version line', async () => {
    localStorage.setItem(SEEN_KEY, '1.0.0');
    useWhatsNew.setState({ open: true });
    const m = await mount(<WhatsNewDialog />);
    expect(m.host.querySelector('.wn-version')!.textContent).toBe('Wrenlo 1.1.0');
    expect(m.host.querySelectorAll('.wn-release-ver')).toHaveLength(0);
    await m.click(m.button('Got it'));
    expect(localStorage.getItem(SEEN_KEY)).toBe('1.1.0');
    expect(useWhatsNew.getState().open).toBe(false);
    m.unmount();
  });

  it('keys show their translation, a plain sentence stays English in Japanese', async () => {
    await act(async () => void (await i18n.changeLanguage('ja')));
    const m = await mount(<WhatsNewWindow releases={TWO} close={() => undefined} />);
    const versions = [...m.host.querySelectorAll('.wnw-release-ver')].map((e) => e.textContent);
    expect(versions).toEqual(['v1.1.0 · 2026-11-25', 'v1.0.0 · 2026-10-01']);
    const texts = [...m.host.querySelectorAll('.wn-text')].map((e) => e.textContent);
    expect(texts).toEqual([i18n.t('whatsnew.v110.c1'), 'Thumbnails appear sooner.']);
    expect(texts[0]).not.toBe('whatsnew.v110.c1');
    expect(m.host.querySelector('.wn-tag--perf')!.textContent).toBe('高速化');
    m.unmount();
    await act(async () => void (await i18n.changeLanguage('en')));
  });

  it.each([
    ['with the session the main window handed it, asks the shell to close it', 'token-1', [{ cmd: 'plugin:window|close', args: {}, window: 'main' }]],
    ['opened by hand, without a session, makes no call the shell would refuse', null, []],
  ])('"Got it" in the tab, %s, then closes the tab', async (_name, token, calls) => {
    if (token) sessionStorage.setItem(SESSION_TOKEN_KEY, token);
    const api = stubApi({ 'POST /shell/invoke': { ok: true, value: null } });
    const close = vi.fn();
    await gotIt('1.1.0', close);
    expect(localStorage.getItem(SEEN_KEY)).toBe('1.1.0');
    expect(api.posts('/shell/invoke').map((c) => c.body)).toEqual(calls);
    expect(close).toHaveBeenCalledTimes(1);
  });
});

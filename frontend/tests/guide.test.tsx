import { act } from 'react';
import { Window } from 'happy-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../src/i18n';
import { GuidePanel } from '../src/guide/GuidePanel';
import { HelpButton } from '../src/guide/HelpButton';
import { closeGuide, guideAddress, helpHref, installHelpLinks, openGuide, useGuide } from '../src/guide/guide';
import { installEscapeKey } from '../src/nav/escape';
import { setTheme, type ThemeChoice } from '../src/theme/theme';
import { buildGuide } from '../vite/guides';
import { mount } from './support/stubApi';

afterEach(async () => {
  act(() => closeGuide());
  useGuide.setState({ counter: 0 });
  await act(async () => void (await i18n.changeLanguage('en')));
  document.body.innerHTML = '';
});

const frameSrc = () => document.querySelector('iframe.help-frame')?.getAttribute('src');

describe('guide address', () => {
  it.each([
    ['ja', 'guide/ja.html?v=3#s9-4'],
    ['de-AT', 'guide/de.html?v=3#s9-4'],
    ['pt-BR', 'guide/en.html?v=3#s9-4'],
    [undefined, 'guide/en.html?v=3#s9-4'],
  ])('interface %s opens %s', (lang, address) => {
    expect(guideAddress(lang, 3, 's9-4')).toBe(address);
  });
});

describe('help button and guide panel', () => {
  it('opens the guide of the interface language at the anchor; a second click reloads the frame at v+1', async () => {
    await act(async () => void (await i18n.changeLanguage('ja')));
    const m = await mount(
      <>
        <HelpButton anchor="s7-3" />
        <GuidePanel />
      </>,
    );
    const help = m.host.querySelector('button.help-btn')!;
    expect(help.getAttribute('data-help-section')).toBe('s7-3');
    expect(help.getAttribute('aria-label')).toBe(i18n.t('app.userGuideFor'));
    await m.click(help);
    expect(frameSrc()).toBe('guide/ja.html?v=1#s7-3');
    const first = document.querySelector('iframe.help-frame');
    await m.click(help);
    expect(frameSrc()).toBe('guide/ja.html?v=2#s7-3');
    expect(document.querySelector('iframe.help-frame')).not.toBe(first);
    m.unmount();
  });

  it('a help button inside a clickable row opens the guide without triggering the row', async () => {
    let rowClicks = 0;
    const m = await mount(
      <div role="button" onClick={() => rowClicks++}>
        row <HelpButton anchor="s4-9" topic />
      </div>,
    );
    await m.click(m.host.querySelector('.help-btn'));
    expect(rowClicks).toBe(0);
    expect(useGuide.getState().anchor).toBe('s4-9');
    expect(m.host.querySelector('.help-btn')!.getAttribute('title')).toBe(i18n.t('app.helpTopic'));
    m.unmount();
  });

  it('a help link is the guide page\'s address, not an anchor of this page', () => {
    expect(helpHref('s4-5')).toBe('guide/en.html#s4-5');
  });

  it.each([['#s4-5'], ['guide/en.html#s4-5']])('plain help links (%s) of other screens open the panel; Escape, the close button and the backdrop close it', async (href) => {
    const stopLinks = installHelpLinks();
    const stopEscape = installEscapeKey();
    const m = await mount(
      <>
        <a className="help-link" href={href}>
          ?
        </a>
        <GuidePanel />
      </>,
    );
    await m.click(m.host.querySelector('a.help-link'));
    expect(frameSrc()).toBe('guide/en.html?v=1#s4-5');
    expect(window.location.hash).not.toBe('#s4-5');
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(document.querySelector('.help-overlay')).toBeNull();
    await m.click(m.host.querySelector('a.help-link'));
    await m.click(m.button(i18n.t('app.close')));
    expect(document.querySelector('.help-overlay')).toBeNull();
    await m.click(m.host.querySelector('a.help-link'));
    await m.click(document.querySelector('.help-box'));
    expect(document.querySelector('.help-overlay')).not.toBeNull();
    await m.click(document.querySelector('.help-overlay'));
    expect(document.querySelector('.help-overlay')).toBeNull();
    stopLinks();
    stopEscape();
    m.unmount();
  });
});

describe('the guide in the page theme', () => {
  const DARK = '#16181a';
  const LIGHT = '#fff';
  // The frame's document as the server answers it (a window of its own, as the browser gives the
  // frame), then the frame's load.
  const guides: Window[] = [];
  afterEach(async () => {
    vi.restoreAllMocks();
    await Promise.all(guides.splice(0).map((w) => w.happyDOM.close()));
  });
  const loadGuide = async () => {
    const guide = new Window({ url: 'http://localhost:3000/app/guide/en.html' });
    guides.push(guide);
    guide.document.write(buildGuide('en').html);
    vi.spyOn(HTMLIFrameElement.prototype, 'contentDocument', 'get').mockReturnValue(guide.document as unknown as Document);
    const frame = document.querySelector('iframe.help-frame')!;
    await act(async () => void frame.dispatchEvent(new Event('load')));
    return guide;
  };
  const background = (guide: Window) => guide.getComputedStyle(guide.document.body).backgroundColor;

  it('the guide alone, outside the page, is light and has no script', async () => {
    const guide = new Window();
    guides.push(guide);
    guide.document.write(buildGuide('fr').html);
    expect(guide.document.querySelector('script')).toBeNull();
    expect(background(guide)).toBe(LIGHT);
  });

  it.each<[ThemeChoice, string, ThemeChoice, string]>([
    ['dark', DARK, 'light', LIGHT],
    ['light', LIGHT, 'dark', DARK],
  ])('opened in the %s theme its background is %s, and after a change to %s it is %s', async (first, before, next, after) => {
    act(() => setTheme(first));
    const m = await mount(<GuidePanel />);
    act(() => openGuide('s9-10'));
    const guide = await loadGuide();
    expect(guide.document.documentElement.getAttribute('data-theme')).toBe(first);
    expect(background(guide)).toBe(before);
    await act(async () => setTheme(next));
    expect(background(guide)).toBe(after);
    // A second opening is a new frame, marked as it loads.
    act(() => openGuide('s9-1'));
    expect(background(await loadGuide())).toBe(after);
    act(() => setTheme('dark'));
    m.unmount();
  });
});

// The guide panel's state and the address of the guide it shows.
import { create } from 'zustand';
import { currentLanguage } from '../i18n';

export const GUIDE_LANGUAGES = ['en', 'fr', 'de', 'es', 'it', 'ja'] as const;

interface GuideState {
  anchor: string | null;
  /** Grows at every opening, so each opening is a new frame address and reloads at the anchor. */
  counter: number;
}
export const useGuide = create<GuideState>(() => ({ anchor: null, counter: 0 }));

export function openGuide(anchor: string): void {
  useGuide.setState((s) => ({ anchor, counter: s.counter + 1 }));
}
export function closeGuide(): void {
  useGuide.setState({ anchor: null });
}

/** The guide of the interface language ("de-AT" reads "de"), English for any other language. */
export function guideLanguage(uiLanguage: string | undefined): string {
  const lang = (uiLanguage ?? '').toLowerCase().split(/[-_]/)[0];
  return (GUIDE_LANGUAGES as readonly string[]).includes(lang) ? lang : 'en';
}

/** Relative to the page, so it resolves under whatever prefix serves it ("/app/"). */
export function guideAddress(uiLanguage: string | undefined, counter: number, anchor: string): string {
  return 'guide/' + guideLanguage(uiLanguage) + '.html?v=' + counter + '#' + anchor;
}

/**
 * A help link's address: the guide's own page at the section, not an anchor of this page (which
 * would read as a link to a place of the page that is not there).
 */
export function helpHref(section: string): string {
  return 'guide/' + guideLanguage(currentLanguage()) + '.html#' + section;
}

/**
 * Older help links are plain anchors (`<a class="help-link" href="guide/en.html#s4-5">`, or
 * `href="#s4-5"`): one listener on the document sends them to the panel instead.
 */
export function installHelpLinks(): () => void {
  const onClick = (ev: MouseEvent) => {
    const link = (ev.target as Element | null)?.closest?.('a.help-link');
    const section = /^(?:guide\/[a-z]{2}\.html)?#(s\d+(?:-\d+)?)$/.exec(link?.getAttribute('href') ?? '')?.[1];
    if (!section) return;
    ev.preventDefault();
    ev.stopPropagation();
    openGuide(section);
  };
  document.addEventListener('click', onClick, true);
  return () => document.removeEventListener('click', onClick, true);
}

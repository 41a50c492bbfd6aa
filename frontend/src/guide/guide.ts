// The guide panel's state and the address of the guide it shows.
import { create } from 'zustand';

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
 * Older help links are plain anchors (`<a class="help-link" href="#s4-5">`): one listener on the
 * document sends them to the panel instead of the page's own address.
 */
export function installHelpLinks(): () => void {
  const onClick = (ev: MouseEvent) => {
    const link = (ev.target as Element | null)?.closest?.('a.help-link');
    const href = link?.getAttribute('href') ?? '';
    if (!/^#s\d+(-\d+)?$/.test(href)) return;
    ev.preventDefault();
    ev.stopPropagation();
    openGuide(href.slice(1));
  };
  document.addEventListener('click', onClick, true);
  return () => document.removeEventListener('click', onClick, true);
}

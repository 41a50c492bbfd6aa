// The page's texts: six flat dictionaries (dots are part of the key), plural forms "_one" and
// "_other", "{{name}}" placeholders inserted without escaping (React renders text).
import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { readLocal, writeLocal } from '../lib/storage';
import en from './locales/en.json';
import fr from './locales/fr.json';
import de from './locales/de.json';
import es from './locales/es.json';
import it from './locales/it.json';
import ja from './locales/ja.json';

export const LANGUAGES = [
  { code: 'en', short: 'EN', name: 'English' },
  { code: 'fr', short: 'FR', name: 'Français' },
  { code: 'de', short: 'DE', name: 'Deutsch' },
  { code: 'es', short: 'ES', name: 'Español' },
  { code: 'it', short: 'IT', name: 'Italiano' },
  { code: 'ja', short: 'JA', name: '日本語' },
] as const;
export type Lang = (typeof LANGUAGES)[number]['code'];
export const LANG_KEY = 'wrenlo-lang';
export const DICTIONARIES: Record<Lang, Record<string, string>> = { en, fr, de, es, it, ja };

const CODES = LANGUAGES.map((l) => l.code) as readonly string[];

function reduce(code: string | null | undefined): string {
  return (code ?? '').split(/[-_]/)[0].toLowerCase();
}

export interface LanguageSources {
  stored: string | null;
  preferred: readonly string[];
  single: string | null;
  rootLang: string | null;
}

/** The first candidate (stored choice, browser list, browser language, root element) we have. */
export function chooseLanguage(src: LanguageSources): Lang {
  const candidates = [src.stored, ...src.preferred, src.single, src.rootLang];
  for (const c of candidates) {
    const code = reduce(c);
    if (CODES.includes(code)) return code as Lang;
  }
  return 'en';
}

// The language the page's own markup states, read before the page names its chosen one there.
const markupLang = typeof document === 'undefined' ? null : document.documentElement.lang || null;

function browserSources(): LanguageSources {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  return {
    stored: readLocal(LANG_KEY),
    preferred: nav?.languages ?? [],
    single: nav?.language ?? null,
    rootLang: markupLang,
  };
}

export function createI18n(lang: Lang): I18n {
  const instance = i18next.createInstance();
  void instance.use(initReactI18next).init({
    lng: lang,
    fallbackLng: 'en',
    supportedLngs: [...CODES],
    resources: Object.fromEntries(Object.entries(DICTIONARIES).map(([k, v]) => [k, { translation: v }])),
    keySeparator: false,
    nsSeparator: false,
    interpolation: { escapeValue: false },
    initAsync: false,
    returnNull: false,
  });
  return instance;
}

export const i18n: I18n = createI18n(chooseLanguage(browserSources()));

// The root element names the language the page is written in, for screen readers and hyphenation.
function nameRootLanguage(code: string): void {
  if (typeof document !== 'undefined') document.documentElement.lang = reduce(code) || 'en';
}
nameRootLanguage(i18n.language);
i18n.on('languageChanged', nameRootLanguage);

/** Stores an explicit choice and switches; with nothing, forgets it and follows the browser. */
export function setLanguage(code: Lang | null): void {
  writeLocal(LANG_KEY, code);
  void i18n.changeLanguage(code ?? chooseLanguage({ ...browserSources(), stored: null }));
}

export function currentLanguage(): Lang {
  const code = reduce(i18n.resolvedLanguage ?? i18n.language);
  return (CODES.includes(code) ? code : 'en') as Lang;
}

export const t = (key: string, values?: Record<string, unknown>): string => String(i18n.t(key, values as never));

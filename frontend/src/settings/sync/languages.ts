// Languages as the sync settings show them: a flag for the country of a code, and its name from
// the list of name languages.
import type { NameLanguage } from '../../names/nameLanguages';

const FLAG_COUNTRY: Record<string, string> = { en: 'gb', ja: 'jp', de: 'de', es: 'es', fr: 'fr', it: 'it', fi: 'fi', pt: 'pt', no: 'no', da: 'dk', sv: 'se', mi: 'nz', rar: 'ck' };

/** The country whose flag stands for a language, or null (the code is shown instead). */
export const flagCountry = (code: string): string | null => FLAG_COUNTRY[code.toLowerCase()] ?? null;

export function languageName(code: string, languages: NameLanguage[]): string {
  const c = code.toLowerCase();
  return languages.find((l) => l.code.toLowerCase() === c)?.name ?? code;
}

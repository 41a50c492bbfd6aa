// Numbers and byte units in the page's language: the digits through Intl.NumberFormat, the unit
// names from the dictionaries ("1.8 GB" in English, "1,8 Go" in French).
import { useTranslation } from 'react-i18next';

export interface Units {
  lang: string;
  kb: string;
  mb: string;
  gb: string;
}

export const ENGLISH_UNITS: Units = { lang: 'en', kb: 'KB', mb: 'MB', gb: 'GB' };

export function unitsOf(t: (key: string) => string, lang: string): Units {
  return { lang, kb: t('app.kilobytes'), mb: t('app.megabytes'), gb: t('app.gigabytes') };
}

/** The units of the current language, following language changes. */
export function useUnits(): Units {
  const { t, i18n } = useTranslation();
  return unitsOf((k) => t(k), i18n.language);
}

/** A number with exactly `decimals` decimals in the language's conventions. */
export function formatNumber(value: number, lang: string, decimals = 0): string {
  try {
    return new Intl.NumberFormat(lang, { minimumFractionDigits: decimals, maximumFractionDigits: decimals }).format(value);
  } catch {
    return value.toFixed(decimals);
  }
}

/** A number and its unit, separated by a blank. */
export function withUnit(value: number, unit: string, lang: string, decimals = 0): string {
  return formatNumber(value, lang, decimals) + ' ' + unit;
}

/** A whole percentage in the language's conventions ("42%", "42 %"). */
export function formatPercent(pct: number, lang: string): string {
  try {
    return new Intl.NumberFormat(lang, { style: 'percent', maximumFractionDigits: 0 }).format(pct / 100);
  } catch {
    return pct + '%';
  }
}

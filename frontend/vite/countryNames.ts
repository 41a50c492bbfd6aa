// Builds the page's normalised country-name table at build time from the packaged region names
// (English, French, German, Spanish and Italian), so the page carries one small map instead of
// the whole package.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Plugin } from 'vite';
import { normaliseCountryName } from '../src/tables/normalise.ts';

const MODULE_ID = 'virtual:country-names';
const RESOLVED = '\0' + MODULE_ID;
const LANGS = ['en', 'fr', 'de', 'es', 'it'];

export function buildCountryNames(): Record<string, string> {
  const require = createRequire(import.meta.url);
  const out: Record<string, string> = {};
  for (const lang of LANGS) {
    const file = require.resolve('i18n-iso-countries/langs/' + lang + '.json');
    const { countries } = JSON.parse(readFileSync(file, 'utf8')) as { countries: Record<string, string | string[]> };
    for (const [code, names] of Object.entries(countries))
      for (const name of Array.isArray(names) ? names : [names]) {
        // "Côte d'Ivoire" is also typed without its apostrophe.
        const key = normaliseCountryName(name);
        for (const form of new Set([key, key.replace(/['’]/g, ' ').replace(/\s+/g, ' ').trim()]))
          if (form && !(form in out)) out[form] = code.toUpperCase();
      }
  }
  return out;
}

export function countryNamesPlugin(): Plugin {
  return {
    name: 'wrenlo-country-names',
    resolveId: (id) => (id === MODULE_ID ? RESOLVED : undefined),
    load: (id) => (id === RESOLVED ? 'export default ' + JSON.stringify(buildCountryNames()) + ';' : undefined),
  };
}

import { describe, expect, it } from 'vitest';
import { chooseLanguage, createI18n, DICTIONARIES, LANGUAGES } from '../src/i18n';

const none = { stored: null, preferred: [] as string[], single: null, rootLang: 'en' };

describe('language choice', () => {
  it.each([
    [{ preferred: ['de-AT'] }, 'de'],
    [{ preferred: ['pt-PT'] }, 'en'],
    [{ preferred: ['pt-PT', 'fr-FR'] }, 'fr'],
    [{ stored: 'ja', preferred: ['fr-FR'] }, 'ja'],
    [{ preferred: [], single: 'it_IT' }, 'it'],
  ])('%o gives %s', (sources, lang) => {
    expect(chooseLanguage({ ...none, ...sources })).toBe(lang);
  });
});

describe('dictionaries', () => {
  it('counts in English and French', () => {
    const en = createI18n('en');
    expect(en.t('home.catalog.images', { count: 1 })).toBe('1 photo');
    expect(en.t('home.catalog.images', { count: 1500 })).toBe('1,500 photos');
    const fr = createI18n('fr');
    expect(fr.t('home.catalog.images', { count: 0 })).toBe(DICTIONARIES.fr['home.catalog.images_one'].replace('{{count, number}}', '0'));
  });

  it.each([
    ['en', 'trips.photosCount', 1, '1 photo'],
    ['en', 'trips.stageNoAnimal', 1, '1 photo, no animal detected'],
    ['en', 'trips.days', 1, '1 day'],
    ['en', 'trips.days', 4, '4 days'],
    ['en', 'home.timeline.photos', 1, '1 photo'],
    ['en', 'tree.openPhotosInLr', 1, '1 photo of Great Tit in Lightroom'],
    ['en', 'trips.suggestedCount', 1, '1 suggested trip'],
    ['fr', 'idnwork.statConfirmed', 1, '1 confirmée'],
    ['fr', 'tree.nSpeciesInside', 1, '1 espèce dedans'],
    ['fr', 'tree.nSpeciesInside', 3, '3 espèces dedans'],
    ['fr', 'trips.photosCount', 0, '0 photo'],
    ['de', 'home.timeline.undated', 1, '1 Foto ohne Datum'],
  ] as const)('%s %s with %i reads "%s"', (lang, key, count, want) => {
    expect(createI18n(lang).t(key, { count, n: count, name: 'Great Tit' })).toBe(want);
  });

  it('falls back to English, then to the key; inserts values without escaping', () => {
    const ja = createI18n('ja');
    expect(ja.t('trips.error.some_code')).toBe('trips.error.some_code');
    const en = createI18n('en');
    expect(en.t('source.drop.reason.overlapping', { conflict: '<b>&' })).toBe('it overlaps <b>&');
  });

  it('share keys, plural pairs and placeholders across the six languages', () => {
    const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)/g)].map((m) => m[1]).sort();
    const english = DICTIONARIES.en;
    const keys = Object.keys(english).sort();
    for (const { code } of LANGUAGES) {
      const dict = DICTIONARIES[code];
      expect(Object.keys(dict).sort(), code).toEqual(keys);
      for (const key of keys) {
        if (key.endsWith('_one')) expect(dict[key.slice(0, -4) + '_other'], key).toBeDefined();
        if (key.endsWith('_other')) expect(dict[key.slice(0, -6) + '_one'], key).toBeDefined();
        expect(placeholders(dict[key]), code + ' ' + key).toEqual(placeholders(english[key]));
      }
    }
  });
});

describe('keys used by the page', () => {
  it('are all in the English dictionary', async () => {
    const { readdirSync, readFileSync, statSync } = await import('node:fs');
    const { join } = await import('node:path');
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const p = join(dir, name);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.tsx?$/.test(name)) files.push(p);
      }
    };
    walk(join(import.meta.dirname, '..', 'src'));
    const english = DICTIONARIES.en;
    const missing: string[] = [];
    for (const file of files) {
      for (const m of readFileSync(file, 'utf8').matchAll(/\btr?\('([A-Za-z0-9_]+\.[A-Za-z0-9_.]+)'/g)) {
        if (!(m[1] in english) && !(m[1] + '_one' in english)) missing.push(m[1]);
      }
    }
    expect(missing).toEqual([]);
  });
});

// Checks over the six dictionaries themselves: every count has its plural forms, and no German,
// Spanish, Italian or Japanese text is left in English.
import { describe, expect, it } from 'vitest';
import { createI18n, DICTIONARIES } from '../src/i18n';

const english = DICTIONARIES.en;
const french = DICTIONARIES.fr;
const isPluralKey = (key: string) => /_(zero|one|two|few|many|other)$/.test(key);

// Texts that are rightly the same in English and in every other language: product and brand
// names, file formats, units, sizes and language names.
const SAME_EVERYWHERE = new Set([
  'CPU', 'GB', 'KB', 'MB', 'km', 'ISO', 'XMP', 'JPEG', 'PNG', 'PSD', 'RAW', 'TIFF, PNG', 'GPS', 'OK', 'Lr', 'A4', 'A5',
  'Lightroom Classic', 'Lightroom Cloud', 'Lightroom cloud', 'Wrenlo {{version}}', 'Version {{version}}',
  '10 × 15 cm', '13 × 18 cm', '20 × 30 cm', '± {{km}} km', '+{{size}}',
  'Anton', 'Caveat', 'Montserrat', 'Playfair', 'Piapiac', 'Deutsch', 'English', 'Español', 'Français', 'Italiano', '日本語',
  'you@example.com', 'AI', 'No.', 'Logo',
]);

// Words spelt as in English in one language.
const SAME_IN: Record<string, readonly string[]> = {
  de: [
    'Details', 'Name', 'Format', 'Export', 'Status', 'Text', 'Design', 'Banner', 'Story', 'Story 9:16', 'Story 1080 × 1920',
    'Banner 1200 × 628', 'Poster', 'Ring', 'Pause', 'Intro', 'Normal', 'Offline', 'Standard', 'Relief', 'Version', 'System',
    'Apps', 'Auto', 'Orange', 'West', 'Fossil', 'Smart', 'Info', 'Community', 'Website', '(optional)', 'Code: {{code}}',
    'Block {{id}}', 'in {{regions}}', '{{total}} in Lightroom', 'Illustration: Wrenlo', 'Wow!', '{{period}}', 'Detail', '← Designs', 'Radius (km)',
  ],
  es: ['General', 'Manual', 'manual', 'Simple', 'Reptiles', 'Vulnerable', 'vulnerable', 'Animal', 'Panel', 'Base', 'Normal', 'Apps', 'Banner', 'Info', 'probable', 'PTS', 'det.', 'Auto', 'Tokens', '{{period}}', 'Banner 1200 × 628'],
  it: ['File', 'Home', 'Dashboard', 'Menu', 'Phylum', 'Badge', 'Preset', 'E-mail', 'video', 'Base', 'Offline', 'Standard', 'Smart', 'Info', 'Poster', 'Community', 'Banner', 'Wow!', 'Auto', 'Logo', 'in {{regions}}', '{{total}} in Lightroom', 'Banner 1200 × 628', 'Area {{lat}}, {{lon}}'],
  ja: [],
};

/** Only placeholders, figures and punctuation ("{{model}}:", "{{name}} ({{count}})"): nothing to translate. */
const hasWords = (text: string) => /\p{L}/u.test(text.replace(/\{\{[^}]*\}\}/g, ''));

// A count text is one whose wording depends on a number, so it needs a form per plural category:
//  - it uses {{count}}, the value i18next chooses the form from;
//  - or, in English or French, a placeholder is followed right away by a word in the plural: an
//    English word ending in "s" ("{{n}} photos", and "species"), a French word ending in "s" or
//    "x", after "non" too (French marks the plural on adjectives: « {{n}} rejetées »).
// Placeholders that carry their own unit ("{{size}}", "{{free}}": "3 GB") count nothing, and the
// words below after a placeholder are verbs, prepositions or parentheses rather than counted nouns.
const UNIT_PLACEHOLDERS = new Set(['size', 'free', 'needed', 'mb', 'km', 'px', 'pct', 'share', 'limit']);
const NOT_COUNTED = new Set(['has', 'names', 'is', 'dans', 'aux', 'des', 'plus', 'sur', 'de', 'd’aperçus', 's', 'ms', 'px']);
const COUNTED_AFTER = {
  en: /\{\{\s*(\w+)(?:\s*,\s*number)?\s*\}\}\s+([\p{L}’]+)/gu,
  fr: /\{\{\s*(\w+)(?:\s*,\s*number)?\s*\}\}\s+(?:non\s+)?([\p{L}’]+)/gu,
};
const pluralWord = { en: (w: string) => w === 'species' || /s$/.test(w), fr: (w: string) => /[sx]$/.test(w) };

// French takes the "_one" form for 0 as for 1: a French "_one" text that spells the number
// (« une observation ») says one where there are none, so it writes {{count}}.
const SPELT_ONE = /(^|[\s’'])(un|une)\s/i;

export function countTextsWithoutPluralForms(dicts: { en: Record<string, string>; fr: Record<string, string> }): string[] {
  const faults: string[] = [];
  for (const key of Object.keys(dicts.en)) {
    if (isPluralKey(key)) {
      const base = key.replace(/_[a-z]+$/, '');
      if (!(base + '_one' in dicts.en) || !(base + '_other' in dicts.en)) faults.push(key + ': lacks its other plural form');
      const fr = dicts.fr[key] ?? '';
      if (key.endsWith('_one') && !/\{\{\s*count\b/.test(fr) && SPELT_ONE.test(fr)) faults.push(key + ': spells the number in French, read for 0 too');
      continue;
    }
    const texts = { en: dicts.en[key], fr: dicts.fr[key] ?? '' };
    if (/\{\{\s*count\b/.test(texts.en)) {
      faults.push(key + ': uses {{count}} without _one/_other');
      continue;
    }
    for (const lang of ['en', 'fr'] as const) {
      for (const m of texts[lang].matchAll(COUNTED_AFTER[lang])) {
        const [, name, word] = m;
        if (!UNIT_PLACEHOLDERS.has(name) && !NOT_COUNTED.has(word.toLowerCase()) && pluralWord[lang](word)) faults.push(`${key}: “${m[0]}” (${lang})`);
      }
    }
  }
  return [...new Set(faults)];
}

export function textsLeftInEnglish(lang: 'de' | 'es' | 'it' | 'ja'): string[] {
  const dict = DICTIONARIES[lang];
  const same = new Set([...SAME_EVERYWHERE, ...SAME_IN[lang]]);
  return Object.keys(english).filter((key) => dict[key] === english[key] && hasWords(english[key]) && !same.has(english[key]));
}

describe('locale files', () => {
  it('give every count text its plural forms', () => {
    expect(countTextsWithoutPluralForms({ en: english, fr: french })).toEqual([]);
  });

  it('tell a count text by its {{count}} or by the counted word after a number', () => {
    const found = countTextsWithoutPluralForms({
      en: { a: '{{count}} photos', b: '{{n}} bursts', c: '{{n}} rejected', d: 'About {{size}} to download', e: '{{name}} has no photos', f_one: '{{count}} photo', f_other: '{{count}} photos', g_one: 'one record', g_other: '{{count}} records' },
      fr: { a: '{{count}} photos', b: '{{n}} rafales', c: '{{n}} rejetées', d: 'Environ {{size}} à télécharger', e: '{{name}} n’a pas de photo', f_one: '{{count}} photo', f_other: '{{count}} photos', g_one: 'une observation', g_other: '{{count}} observations' },
    });
    expect(found).toEqual(['a: uses {{count}} without _one/_other', 'b: “{{n}} bursts” (en)', 'b: “{{n}} rafales” (fr)', 'c: “{{n}} rejetées” (fr)', 'g_one: spells the number in French, read for 0 too']);
  });

  it.each(['de', 'es', 'it', 'ja'] as const)('leave no %s text in English', (lang) => {
    expect(textsLeftInEnglish(lang)).toEqual([]);
  });

  it('read French counts in the singular for 0 and 1', () => {
    expect(new Intl.PluralRules('fr').select(0)).toBe('one');
    expect(new Intl.PluralRules('en').select(0)).toBe('other');
  });

  it.each([
    ['fr', 'home.fam.species', { count: 1 }, 'espèce'],
    ['de', 'home.fam.species', { count: 1 }, 'Art'],
    ['es', 'home.fam.species', { count: 1 }, 'especie'],
    ['fr', 'tree.confirmedCount', { count: 0 }, '0 confirmée'],
    ['fr', 'forms.records', { count: 0 }, '0 observation'],
    ['fr', 'report.extraRejected', { count: 1 }, '1 rejetée dans Lightroom'],
    ['fr', 'report.extraParseFailed', { count: 1 }, '1 illisible dans le catalogue'],
    ['fr', 'report.extraNotReached', { count: 1 }, '1 non atteinte (analyse interrompue)'],
    ['fr', 'report.syncMoved', { count: 1 }, '1 déplacée'],
    ['fr', 'settings.expStackBursts', { count: 1 }, '1 rafale'],
    ['en', 'settings.expStackBursts', { count: 1 }, '1 burst'],
    ['fr', 'lrScope.coverage', { done: 1, count: 5 }, 'Photos analysées : 1 sur 5'],
    ['en', 'lrScope.coverage', { done: 1, count: 1 }, '1 of 1 photo analysed'],
    ['en', 'kwCheck.noneKeyworded', {}, 'No photo has a species keyword: there is nothing to check.'],
  ] as const)('%s %s with %o reads "%s"', (lang, key, values, want) => {
    expect(createI18n(lang).t(key, values)).toBe(want);
  });
});

// Dog-breed names by classifier label, and how the dog species is named after its breed.
import { BREED_LABELS } from './breedLabels';

export const BREED_LANGS = ['en', 'fr', 'de', 'es', 'it', 'ja'] as const;
export type BreedLang = (typeof BREED_LANGS)[number];
type Names = Partial<Record<BreedLang, string[]>>;

/** Every word that starts with a lower-case letter capitalised (words split at blanks and "-"). */
export function capitaliseWords(label: string): string {
  return label.replace(/(^|[\s-])(\p{Ll})/gu, (_m, sep: string, c: string) => sep + c.toUpperCase());
}

// Names in the other languages are still to come; until then the English name stands for all.
const FULL: Record<string, Names> = {
  'labrador retriever': { en: ['Labrador Retriever', 'Lab'], fr: ['retriever du Labrador', 'labrador retriever'] },
  wolf: { en: ['Wolf'], fr: ['Loup'], de: ['Wolf'], es: ['Lobo'], it: ['Lupo'], ja: ['オオカミ'] },
};

const TABLE = new Map<string, Names>(BREED_LABELS.map((label) => [label, FULL[label] ?? { en: [capitaliseWords(label)] }]));

const SMALL_WORDS = new Set(['of', 'and', 'the', 'de', 'del', 'des', 'du', 'la', 'le', 'di', 'da', 'do']);

function capitalise(text: string): string {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}

function titleCase(text: string): string {
  return text
    .split(' ')
    .map((w, i) => (i > 0 && SMALL_WORDS.has(w.toLowerCase()) ? w.toLowerCase() : capitalise(w)))
    .join(' ');
}

function reduceLang(lang: string | null | undefined): BreedLang {
  const code = (lang ?? '').slice(0, 2).toLowerCase();
  return (BREED_LANGS as readonly string[]).includes(code) ? (code as BreedLang) : 'en';
}

export function hasBreed(label: string): boolean {
  return TABLE.has(label.toLowerCase());
}

/** The breed's name in the language (English title case), else its English name, else the label capitalised. */
export function breedDisplayName(label: string, lang?: string | null): string {
  const entry = TABLE.get(label.toLowerCase());
  if (!entry) return capitaliseWords(label);
  const code = reduceLang(lang);
  const own = entry[code]?.[0];
  if (own) return code === 'en' ? titleCase(own) : capitalise(own);
  return titleCase(entry.en?.[0] ?? capitaliseWords(label));
}

/** Every language's names of a breed, capitalised. */
export function breedNamesAllLanguages(label: string): { lang: BreedLang; names: string[] }[] {
  const entry = TABLE.get(label.toLowerCase());
  if (!entry) return [];
  return BREED_LANGS.flatMap((lang) => (entry[lang]?.length ? [{ lang, names: entry[lang]!.map(capitalise) }] : []));
}

/** The texts a search may use to find a breed, lower case and without duplicates. */
export function breedSearchAliases(label: string, lang?: string | null): string[] {
  const entry = TABLE.get(label.toLowerCase());
  const code = reduceLang(lang);
  const all = [label, capitaliseWords(label)];
  if (entry) {
    all.push(...(entry[code] ?? []), ...(entry.en ?? []));
    for (const other of BREED_LANGS) if (other !== code && other !== 'en' && entry[other]?.[0]) all.push(entry[other]![0]);
  }
  return [...new Set(all.map((n) => n.trim().toLowerCase()).filter(Boolean))];
}

// --- the dog species ------------------------------------------------------------------------

/** A chosen breed other than the wolf and the "no breed" value. */
export function isRealBreed(breed: string | null | undefined): boolean {
  const b = (breed ?? '').trim().toLowerCase();
  return b !== '' && b !== 'wolf' && b !== 'none';
}

export function isCanisLupus(sci: string | null | undefined): boolean {
  const s = sci ?? '';
  return s === 'Canis lupus' || s.startsWith('Canis lupus ') || s.startsWith('Canis lupus(');
}

/** The name a Canis lupus detection shows; null when it keeps the species' own name. */
export function dogName(breed: string | null | undefined, domesticDog: string, lang?: string | null): string | null {
  if ((breed ?? '').trim().toLowerCase() === 'wolf') return null;
  return isRealBreed(breed) ? breedDisplayName(breed!.trim(), lang) : domesticDog;
}

/** The name of the Canis lupus entry of a group of detections; null when it keeps its own. */
export function dogGroupName(breeds: (string | null | undefined)[], domesticDog: string, lang?: string | null): string | null {
  const anyWolf = breeds.some((b) => (b ?? '').trim().toLowerCase() === 'wolf');
  const real = [...new Set(breeds.filter(isRealBreed).map((b) => b!.trim().toLowerCase()))];
  if (anyWolf && real.length === 0) return null;
  return real.length === 1 ? breedDisplayName(real[0], lang) : domesticDog;
}

// Search text against photos and species, the "also known as" chips and the species suggestions.
import { useQuery } from '@tanstack/react-query';
import { apiQuery, queryString } from '../api/http';
import { useSettled } from '../lib/useSettled';
import { countryCode } from '../tables/countries';
import { containsMatch, wordMatch } from '../tables/normalise';

export { containsMatch, normaliseSearch, wordMatch } from '../tables/normalise';

export interface SearchPhoto {
  names: string[];
  filename?: string | null;
  folder?: string | null;
  place?: string | null;
  country?: string | null;
}

/** A photo matches by a species name at a word start, its file name, or its folder, place or country at a word start. */
export function photoMatchesSearch(p: SearchPhoto, query: string): boolean {
  if (!query.trim()) return true;
  return (
    p.names.some((n) => wordMatch(n, query)) ||
    containsMatch(p.filename, query) ||
    [p.folder, p.place, p.country].some((v) => !!v && wordMatch(v, query))
  );
}

export interface SearchSpecies {
  displayName: string;
  sci: string;
  breedNames?: string[];
  otherNames?: string[];
  indexName?: string | null;
  photos?: { filename?: string | null; place?: string | null; country?: string | null }[];
}

function byName(s: SearchSpecies, query: string): boolean {
  return [s.displayName, s.sci, ...(s.breedNames ?? []), ...(s.otherNames ?? []), s.indexName].some((n) => !!n && containsMatch(n, query));
}

function byPlace(s: SearchSpecies, query: string): boolean {
  return (s.photos ?? []).some((p) => [p.place, p.country].some((v) => !!v && wordMatch(v, query)));
}

/** The species a search keeps: by name; when none matches by name, by their photos' file names; and by place. */
export function searchSpecies<T extends SearchSpecies>(list: T[], query: string): T[] {
  if (!query.trim()) return list;
  const named = list.filter((s) => byName(s, query));
  const byFile = named.length ? [] : list.filter((s) => (s.photos ?? []).some((p) => containsMatch(p.filename, query)));
  const kept = new Set<T>([...named, ...byFile, ...list.filter((s) => byPlace(s, query))]);
  return list.filter((s) => kept.has(s));
}

export interface AliasChip {
  sci: string;
  current: string;
  alias: string;
}

interface AliasAnswer {
  matches?: { sci: string; matched: string }[];
}

/** "Also known as" chips for species shown in the mode whose alias matched the text (at most five). */
export function aliasChips(answer: AliasAnswer | undefined, shown: Map<string, string>, query: string): AliasChip[] {
  const out: AliasChip[] = [];
  for (const m of answer?.matches ?? []) {
    const current = shown.get(m.sci);
    if (current === undefined) continue;
    if (containsMatch(current, query) || containsMatch(m.sci, query)) continue;
    if (m.matched.trim().toLowerCase() === current.trim().toLowerCase()) continue;
    if (out.some((c) => c.sci === m.sci)) continue;
    out.push({ sci: m.sci, current, alias: m.matched });
    if (out.length === 5) break;
  }
  return out;
}

/** The alias search from three characters on; a failed search shows no chips. */
export function useAliasChips(query: string, shown: Map<string, string>): AliasChip[] {
  const text = useSettled(query, 250).trim();
  const enabled = text.length >= 3;
  const answer = useQuery({
    queryKey: ['alias-search', text.toLowerCase()],
    queryFn: ({ signal }) => apiQuery<AliasAnswer>('alias search', '/taxonomy/alias-search' + queryString({ q: text, limit: 50 }), signal),
    enabled,
    staleTime: 5 * 60_000,
    retry: false,
  });
  return enabled && answer.isSuccess ? aliasChips(answer.data, shown, text) : [];
}

/** Up to twelve species of the mode whose names contain the text. */
export function speciesSuggestions<T extends SearchSpecies>(list: T[], query: string): T[] {
  if (!query.trim()) return [];
  return list.filter((s) => [s.displayName, s.sci, ...(s.breedNames ?? [])].some((n) => containsMatch(n, query))).slice(0, 12);
}

export interface OptionSource {
  speciesCountries: string[];
  places: string[];
  lenses: string[];
  cameras: string[];
  formats: string[];
  focals: number[];
  catalogs: number;
}

/** The option lists of the filter panel. */
export function filterOptions(o: OptionSource) {
  const sorted = (v: string[]) => [...new Set(v.filter(Boolean))].sort((a, b) => a.localeCompare(b));
  const countries = sorted([...o.speciesCountries, ...o.places.filter((p) => countryCode(p) !== null)]);
  const countrySet = new Set(countries);
  return {
    countries,
    places: sorted(o.places.filter((p) => !countrySet.has(p))),
    lenses: sorted(o.lenses),
    cameras: sorted(o.cameras),
    formats: sorted(o.formats),
    hasFocal: o.focals.length > 0,
    catalogs: o.catalogs,
  };
}

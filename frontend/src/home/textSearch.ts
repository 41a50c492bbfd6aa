// What the search text stands for on the dashboard: the species, breeds and places whose names
// match it, and the suggestions under the field.
import { containsMatch, wordMatch } from '../tables/normalise';
import { NO_TEXT, type TextScope } from './scope';

import type { HomeSpeciesCard, PlaceRow as BlockPlaceRow } from './blocks/types';

export type SpeciesCard = Pick<HomeSpeciesCard, 'sci' | 'name' | 'photos' | 'breeds'>;

/** A row of "/places" with its position. */
export type PlaceRow = BlockPlaceRow & { lat: number; lon: number };

type Breed = string | { key?: string; name?: string; label?: string };
const breedsOf = (c: SpeciesCard): Breed[] => (Array.isArray(c.breeds) ? c.breeds.filter((b): b is Breed => typeof b === 'string' || (!!b && typeof b === 'object')) : []);
const breedName = (b: Breed) => (typeof b === 'string' ? b : b.name ?? b.label ?? b.key ?? '');
const breedKey = (b: Breed) => (typeof b === 'string' ? b : b.key ?? b.name ?? '');

/** Explicit species chips win; else the species, breeds and places the text matches. */
export function textScope(query: string, chips: string[], cards: SpeciesCard[], places: PlaceRow[]): TextScope {
  if (chips.length) {
    return { species: chips.filter((c) => !c.includes('#')), breeds: chips.flatMap((c) => (c.includes('#') ? [c.slice(c.indexOf('#') + 1)] : [])), places: [], nothing: false };
  }
  const text = query.trim();
  if (!text) return NO_TEXT;
  const species = cards.filter((c) => containsMatch(c.name ?? '', text) || containsMatch(c.sci, text)).map((c) => c.sci);
  const breeds = cards.flatMap((c) => breedsOf(c).filter((b) => containsMatch(breedName(b), text)).map(breedKey)).filter(Boolean);
  const names = new Set<string>();
  for (const p of places) {
    if (wordMatch(p.place, text)) names.add(p.place);
    if (p.country && wordMatch(p.country, text)) names.add(p.country);
  }
  const matched = { species, breeds, places: [...names] };
  return { ...matched, nothing: !species.length && !breeds.length && !names.size };
}

export type Suggestion =
  | { kind: 'place'; name: string; photos: number }
  | { kind: 'country'; name: string; photos: number; places: string[] }
  | { kind: 'species'; key: string; label: string; photos: number };

/** Up to three places and countries by photos, then species and breeds filling the list to eight. */
export function suggestions(query: string, cards: SpeciesCard[], places: PlaceRow[]): Suggestion[] {
  const text = query.trim();
  if (!text) return [];
  const countries = new Map<string, { photos: number; places: string[] }>();
  for (const p of places) {
    if (!p.country) continue;
    const c = countries.get(p.country) ?? { photos: 0, places: [] };
    c.photos += p.photos;
    if (p.place !== p.country) c.places.push(p.place);
    countries.set(p.country, c);
  }
  const where: Suggestion[] = [
    ...places.filter((p) => p.place !== p.country && containsMatch(p.place, text)).map((p) => ({ kind: 'place' as const, name: p.place, photos: p.photos })),
    ...[...countries].filter(([name]) => containsMatch(name, text)).map(([name, c]) => ({ kind: 'country' as const, name, photos: c.photos, places: c.places })),
  ]
    .sort((a, b) => b.photos - a.photos)
    .slice(0, 3);
  const species: Suggestion[] = [];
  for (const c of cards) {
    if (containsMatch(c.name ?? '', text) || containsMatch(c.sci, text)) species.push({ kind: 'species', key: c.sci, label: c.name || c.sci, photos: c.photos ?? 0 });
  }
  for (const c of cards) {
    for (const b of breedsOf(c)) {
      if (containsMatch(breedName(b), text)) species.push({ kind: 'species', key: c.sci + '#' + breedKey(b), label: breedName(b), photos: c.photos ?? 0 });
    }
  }
  return [...species.slice(0, Math.max(0, 8 - where.length)), ...where].slice(0, 8);
}

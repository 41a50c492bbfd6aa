// "Where you've been": the travel answer of the source, or the dashboard's scope places grouped
// per country.
import { localisedCountryName, localisedPlace } from '../../tables/countries';
import type { PlaceRow } from './types';

export interface TravelPlace {
  name: string;
  country: string;
  cc: string | null;
  lat: number | null;
  lon: number | null;
  species: number;
  photos: number;
  cr: number;
  en: number;
  vu: number;
}

export interface TravelAnswer {
  countries?: number;
  hotspots?: number;
  places?: Partial<TravelPlace>[];
  furthest?: { km?: number; place?: string } | null;
}

export interface TravelView {
  countries: number;
  hotspots: number;
  places: TravelPlace[];
  /** Rows are countries of the scope (photos shown) rather than the source's places (species shown). */
  scoped: boolean;
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const coord = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function travelFromAnswer(a: TravelAnswer | null | undefined): TravelView {
  const places = (a?.places ?? []).map((p) => ({
    name: p.name ?? '', country: p.country ?? '', cc: p.cc ?? null, lat: coord(p.lat), lon: coord(p.lon),
    species: num(p.species), photos: num(p.photos), cr: num(p.cr), en: num(p.en), vu: num(p.vu),
  }));
  return { countries: num(a?.countries), hotspots: num(a?.hotspots), places, scoped: false };
}

/**
 * One row per country: the whole-country row's photos when there is one, else the sum; its point
 * that of the whole-country row or of the place with most photos; hotspots = places, at least
 * one per country; most photos first, then by name.
 */
export function travelFromScope(rows: readonly PlaceRow[]): TravelView {
  const groups = new Map<string, PlaceRow[]>();
  for (const r of rows) {
    const c = r.country || r.place;
    groups.set(c, [...(groups.get(c) ?? []), r]);
  }
  let hotspots = 0;
  const places: TravelPlace[] = [];
  for (const [country, list] of groups) {
    const whole = list.find((r) => r.place === r.country) ?? null;
    const parts = list.filter((r) => r !== whole);
    hotspots += Math.max(1, parts.length);
    const photos = whole ? whole.photos : parts.reduce((s, r) => s + r.photos, 0);
    const at = whole ?? [...parts].sort((a, b) => b.photos - a.photos)[0];
    places.push({ name: country, country, cc: at?.cc ?? null, lat: coord(at?.lat), lon: coord(at?.lon), species: 0, photos, cr: 0, en: 0, vu: 0 });
  }
  places.sort((a, b) => b.photos - a.photos || a.name.localeCompare(b.name));
  return { countries: places.length, hotspots, places, scoped: true };
}

/** A row's name in the page's language: a country row (every scope row, a place that is its
 *  country) reads the country as the globe names it; a place keeps its own name. */
export function travelPlaceName(p: Pick<TravelPlace, 'name' | 'country'>, scoped: boolean, lang: string): string {
  return scoped || (p.country && p.name === p.country) ? localisedCountryName(p.name, lang) : localisedPlace(p.name, lang);
}

// The countries of the band's places: photos per country, whole or in part, with the places of
// the country that is unfolded.
import type { PlaceRow } from './types';

export interface CountryPlace {
  name: string;
  /** The name without its trailing ", " and country name. */
  label: string;
  photos: number;
  /** It is the selected place. */
  on: boolean;
}

export interface CountryEntry {
  country: string;
  cc: string | null;
  photos: number;
  /** Every place of it in the unscoped list is in the band list. */
  whole: boolean;
  places: CountryPlace[];
}

export const countryOfRow = (r: PlaceRow): string => r.country || r.place;

export function placeLabel(name: string, country: string): string {
  const tail = ', ' + country;
  return name.endsWith(tail) && name.length > tail.length ? name.slice(0, -tail.length) : name;
}

/**
 * Photos per country (a whole-country row gives them, else the sum of its places), most first;
 * `chosen`, when set, keeps only the rows it names (by place or country).
 */
export function countryEntries(band: readonly PlaceRow[], all: readonly PlaceRow[], selectedPlace: string | null, chosen?: readonly string[] | null): CountryEntry[] {
  const rows = chosen && chosen.length > 0 ? band.filter((r) => chosen.includes(r.place) || chosen.includes(countryOfRow(r))) : band;
  const byCountry = new Map<string, { rows: PlaceRow[]; wholeRow: PlaceRow | null }>();
  for (const r of rows) {
    const c = countryOfRow(r);
    const e = byCountry.get(c) ?? { rows: [], wholeRow: null };
    if (r.place === r.country) e.wholeRow = r;
    else e.rows.push(r);
    byCountry.set(c, e);
  }
  const bandNames = new Set(rows.map((r) => r.place));
  const out: CountryEntry[] = [];
  for (const [country, e] of byCountry) {
    const photos = e.wholeRow ? e.wholeRow.photos : e.rows.reduce((s, r) => s + r.photos, 0);
    const whole = all.filter((r) => countryOfRow(r) === country).every((r) => bandNames.has(r.place));
    const places = [...e.rows]
      .sort((a, b) => b.photos - a.photos || a.place.localeCompare(b.place))
      .map((r) => ({ name: r.place, label: placeLabel(r.place, country), photos: r.photos, on: r.place === selectedPlace }));
    const cc = (e.wholeRow ?? e.rows[0])?.cc ?? null;
    out.push({ country, cc, photos, whole, places });
  }
  return out.sort((a, b) => b.photos - a.photos || a.country.localeCompare(b.country));
}

/**
 * The country unfolded by itself: that of a single selected country, of the selected place, or
 * of a single framed country; none otherwise.
 */
export function autoUnfolded(entries: readonly CountryEntry[], ctrys: readonly string[], place: string | null, framed?: readonly string[] | null): string | null {
  const find = (name: string) => entries.find((e) => e.country === name || e.places.some((p) => p.name === name))?.country ?? null;
  if (ctrys.length === 1) return find(ctrys[0]);
  if (place) return find(place);
  if (framed && framed.length > 0) {
    const countries = new Set(framed.map(find).filter((c): c is string => c !== null));
    if (countries.size === 1) return [...countries][0];
  }
  return null;
}

/**
 * The card's tab: it moves to trips by itself when the places hold one country, and back to
 * countries (only when it moved by itself) once they hold more.
 */
export function nextTab(
  state: { tab: 'countries' | 'trips'; auto: boolean },
  countryCount: number,
): { tab: 'countries' | 'trips'; auto: boolean } {
  if (countryCount === 1 && state.tab === 'countries') return { tab: 'trips', auto: true };
  if (countryCount > 1 && state.tab === 'trips' && state.auto) return { tab: 'countries', auto: false };
  return state;
}

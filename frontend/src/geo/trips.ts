// The page's trips client: the store of top-level trips, changes, place resolving, CSV import,
// tracks and suggestions.
import { create } from 'zustand';
import { apiJson } from '../api/http';
import { localisedCountryName } from '../tables/countries';

export interface Trip {
  id: number;
  start: string;
  end: string;
  name: string;
  place: string;
  lat: number | null;
  lon: number | null;
  parentId: number | null;
}
/** A trip's body: the list's fields, its radius in km (the list gives it as `accuracyM`). */
export type TripFields = Partial<Omit<Trip, 'id'>> & { radiusKm?: number | null };

/** A trips request: a failure raises the answer's `error`, else the HTTP status. */
export const tripRequest = <T,>(path: string, method: 'GET' | 'POST' | 'PUT' | 'DELETE' = 'GET', body?: unknown): Promise<T> =>
  apiJson<T>(path, method, body, String);

export const useTrips = create<{ trips: Trip[]; loaded: boolean }>(() => ({ trips: [], loaded: false }));
let refreshing: Promise<void> | null = null;

/** Reads the trips again; a refresh while one runs joins it, a failure keeps the store. */
export function refreshTrips(): Promise<void> {
  if (refreshing) return refreshing;
  refreshing = (async () => {
    try {
      const a = await tripRequest<{ trips?: Trip[] }>('/trips');
      useTrips.setState({ trips: (a.trips ?? []).filter((t) => t.parentId === null || t.parentId === undefined), loaded: true });
    } finally {
      refreshing = null;
    }
  })();
  return refreshing;
}

export function tripBody(f: TripFields) {
  const num = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  return {
    start: f.start ?? '',
    end: f.end ?? '',
    name: f.name ?? '',
    place: f.place ?? '',
    lat: num(f.lat),
    lon: num(f.lon),
    radiusKm: num(f.radiusKm),
    parentId: num(f.parentId),
  };
}

async function thenRefresh<T>(p: Promise<T>): Promise<T> {
  const out = await p;
  await refreshTrips().catch(() => undefined);
  return out;
}

export const createTrip = (f: TripFields) => thenRefresh(tripRequest<{ id: number }>('/trips', 'POST', tripBody(f)));
export const changeTrip = (id: number, f: TripFields) => thenRefresh(tripRequest('/trips/' + id, 'PUT', tripBody(f)));
export const deleteTrip = (id: number) => thenRefresh(tripRequest('/trips/' + id, 'DELETE'));
export const resolveTripPlace = async (f: TripFields) => (await tripRequest<{ place?: unknown }>('/trips/resolve', 'POST', tripBody(f))).place;

/** A CSV file's text: UTF-8 when it is valid, else Windows-1252. */
export function decodeCsv(bytes: ArrayBuffer | Uint8Array): string {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(data);
  } catch {
    return new TextDecoder('windows-1252').decode(data);
  }
}

export const previewImport = (csv: string) => tripRequest<{ rows?: unknown[]; dateOrder?: 'monthFirst' | 'dayFirst' }>('/trips/import/preview', 'POST', { csv });
export const importTrips = (csv: string) => thenRefresh(tripRequest('/trips/import', 'POST', { csv }));
export const tripTrack = (id: number, catalog?: string) => tripRequest('/trips/' + id + '/track' + (catalog ? '?catalog=' + encodeURIComponent(catalog) : ''));
export const tripSuggestions = async (flights = false) => (await tripRequest<{ suggestions?: unknown[] }>('/trips/suggest' + (flights ? '?flights=1' : ''))).suggestions ?? [];
export const dismissSuggestion = (start: string, end: string) => tripRequest('/trips/suggest/dismiss', 'POST', { start, end });

/** A suggestion's name from its countries: "A", "A & B", or "A, B +n". */
export function suggestionName(countries: string[], lang: string): string {
  const names = countries.map((c) => localisedCountryName(c, lang));
  if (names.length <= 1) return names[0] ?? '';
  if (names.length === 2) return names[0] + ' & ' + names[1];
  return names[0] + ', ' + names[1] + ' +' + (names.length - 2);
}

export interface Suggestion {
  start: string;
  end: string;
  countries: string[];
  place?: string | null;
  lat?: number | null;
  lon?: number | null;
  radiusKm?: number | null;
  stops?: { start?: string; end?: string; place?: string | null; lat?: number | null; lon?: number | null }[];
}

/** Accepting a suggestion: the trip, then one stop per suggested stop inside it. */
export async function acceptSuggestion(s: Suggestion, lang: string): Promise<number> {
  const first = s.countries[0];
  const firstName = first ? localisedCountryName(first, lang) : '';
  const { id } = await tripRequest<{ id: number }>('/trips', 'POST', tripBody({ start: s.start, end: s.end, name: suggestionName(s.countries, lang), place: firstName || first || s.place || '', lat: s.lat, lon: s.lon, radiusKm: s.radiusKm }));
  for (const stop of s.stops ?? [])
    await tripRequest('/trips', 'POST', tripBody({ start: stop.start || s.start, end: stop.end || s.end, parentId: id, place: stop.place || firstName, lat: stop.lat, lon: stop.lon, radiusKm: 30 }));
  await refreshTrips().catch(() => undefined);
  return id;
}

/** The name a trip is shown by: its name, else its place in the interface language. */
export function tripDisplayName(t: Pick<Trip, 'name' | 'place'>, lang: string): string {
  const name = (t.name ?? '').trim();
  return name || localisedCountryName((t.place ?? '').trim(), lang);
}

/** The trip's dates in the locale: one day, or a range. */
export function tripDateRange(t: Pick<Trip, 'start' | 'end'>, lang: string): string {
  const day = (s: string) => new Date(s.slice(0, 10) + 'T12:00:00');
  const fmt = new Intl.DateTimeFormat(lang, { day: 'numeric', month: 'short', year: 'numeric' });
  if (!t.end || t.end === t.start) return fmt.format(day(t.start));
  try {
    return fmt.formatRange(day(t.start), day(t.end));
  } catch {
    return fmt.format(day(t.start)) + ' – ' + fmt.format(day(t.end));
  }
}

export const tripWithDates = (trips: Trip[], start: string, end: string) => trips.find((t) => t.start === start && t.end === end) ?? null;

// What the trips screen shows of a trip: its length, countries, species and place in the sort.
import { localisedCountryName } from '../tables/countries';
import { tripDisplayName, type Trip } from '../geo/trips';

export interface TrackSpecies {
  sci: string;
  common?: string | null;
  photos: number;
  cover?: string | null;
  lrIds?: string[];
  fam?: string | null;
}
export interface TrackStop {
  /** Stop dates; answers without them show no dates. */
  start?: string | null;
  end?: string | null;
  flight?: boolean;
  lat: number;
  lon: number;
  place?: string | null;
  countryCode?: string | null;
  photos: number;
  cover?: string | null;
  lrIds?: string[];
  species?: TrackSpecies[];
}
export interface Track {
  id: number;
  stops: TrackStop[];
  photos: number;
  km: number;
  /** The photos the trip placed that no stop holds, and their species: the trip counts them too. */
  placed?: { lrIds?: string[]; species?: TrackSpecies[] } | null;
}

export type ListedTrip = Trip & { country?: string | null; countryCode?: string | null; accuracyM?: number | null; overlaps?: number[] };

const DAY_MS = 86_400_000;
const utcDay = (iso: string) => Date.UTC(+iso.slice(0, 4), +iso.slice(5, 7) - 1, +iso.slice(8, 10));

/** Days a trip covers, both ends counted, at least one. */
export function tripDays(start: string, end: string | null | undefined): number {
  if (!end) return 1;
  return Math.max(1, Math.round((utcDay(end) - utcDay(start)) / DAY_MS) + 1);
}

/**
 * Species over all stops and the placed photos no stop holds: photos summed, ids merged, cover
 * from where it was most seen.
 */
export function tripSpecies(track: Track | null | undefined): TrackSpecies[] {
  const out = new Map<string, TrackSpecies & { best: number }>();
  for (const stop of [...(track?.stops ?? []), ...(track?.placed ? [track.placed] : [])])
    for (const s of stop.species ?? []) {
      const had = out.get(s.sci);
      if (!had) {
        out.set(s.sci, { ...s, lrIds: [...new Set(s.lrIds ?? [])], best: s.photos });
        continue;
      }
      had.photos += s.photos;
      had.lrIds = [...new Set([...(had.lrIds ?? []), ...(s.lrIds ?? [])])];
      had.common ||= s.common;
      had.fam ||= s.fam;
      if (s.photos > had.best) {
        had.best = s.photos;
        had.cover = s.cover;
      }
    }
  return [...out.values()]
    .map(({ best: _best, ...s }) => s)
    .sort((a, b) => b.photos - a.photos || (a.common || a.sci).localeCompare(b.common || b.sci));
}

/** The trip's own country, then each stop country holding at least a tenth of the photos. */
/**
 * The main stops of a track: those of its main country, which is the trip's own country when a
 * stop lies in it, else the country with most photos; all stops when no stop has a country.
 */
export function mainStops(stops: TrackStop[], tripCountry: string | null | undefined): TrackStop[] {
  const codes = new Map<string, number>();
  for (const s of stops) if (s.countryCode) codes.set(s.countryCode, (codes.get(s.countryCode) ?? 0) + s.photos);
  if (!codes.size) return stops;
  let main = tripCountry && codes.has(tripCountry) ? tripCountry : null;
  if (!main) for (const [code, photos] of codes) if (main === null || photos > codes.get(main)!) main = code;
  return stops.filter((s) => s.countryCode === main);
}

export function tripCountries(trip: Pick<ListedTrip, 'countryCode'>, track: Track | null | undefined): string[] {
  const out: string[] = trip.countryCode ? [trip.countryCode] : [];
  const per = new Map<string, number>();
  let total = 0;
  for (const s of track?.stops ?? []) {
    total += s.photos;
    if (s.countryCode) per.set(s.countryCode, (per.get(s.countryCode) ?? 0) + s.photos);
  }
  for (const [code, n] of per) if (!out.includes(code) && total > 0 && n >= total * 0.1) out.push(code);
  return out;
}

/** Up to three country names joined by " · ", then " +n". */
export function countriesLine(codes: string[], lang: string): string {
  const names = codes.map((c) => localisedCountryName(c, lang));
  return names.slice(0, 3).join(' · ') + (names.length > 3 ? ' +' + (names.length - 3) : '');
}

/** The text key of a trips request's error code. */
const KNOWN = new Set(['too_few_columns', 'bad_start', 'bad_end', 'end_before_start', 'missing_place', 'bad_coordinates', 'bad_radius', 'unknown_place', 'unknown_trip', 'stage_outside_trip']);
export const tripErrorKey = (err: unknown): string => {
  const code = err instanceof Error ? err.message : String(err ?? '');
  return 'trips.error.' + (KNOWN.has(code) ? code : 'generic');
};

export const SORTS = ['dateDesc', 'dateAsc', 'country', 'photos', 'species', 'name'] as const;
export type TripSort = (typeof SORTS)[number];

/** One row of the list, a saved trip or a suggestion, with what the sort reads. */
export interface SortRow {
  start: string;
  name: string;
  country: string;
  photos: number | null;
  species: number | null;
}

const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
export const containsFolded = (text: string | null | undefined, query: string) => fold(text ?? '').includes(fold(query.trim()));

/** Orders rows by a key: texts by locale without case or accents and empty last, numbers most first (unknown last); ties newest first. */
export function sortRows<T extends SortRow>(rows: T[], sort: TripSort, lang: string): T[] {
  const collator = new Intl.Collator(lang, { sensitivity: 'base', numeric: true });
  const newest = (a: T, b: T) => b.start.localeCompare(a.start);
  const text = (a: string, b: string) => (!a ? (!b ? 0 : 1) : !b ? -1 : collator.compare(a, b));
  const most = (a: number | null, b: number | null) => (a === null ? (b === null ? 0 : 1) : b === null ? -1 : b - a);
  const cmp: Record<TripSort, (a: T, b: T) => number> = {
    dateDesc: newest,
    dateAsc: (a, b) => a.start.localeCompare(b.start),
    country: (a, b) => text(a.country, b.country),
    photos: (a, b) => most(a.photos, b.photos),
    species: (a, b) => most(a.species, b.species),
    name: (a, b) => text(a.name, b.name),
  };
  return [...rows].sort((a, b) => cmp[sort](a, b) || newest(a, b));
}

export const tripName = (t: ListedTrip, lang: string, dates: string) => tripDisplayName(t, lang) || dates;

/** Where a new stage starts: the day after the last stage when that is inside the trip, else its end, else the trip's start. */
export function nextStageStart(trip: { start: string; end: string }, stages: { end: string }[]): string {
  const last = stages[stages.length - 1]?.end;
  if (!last) return trip.start;
  const next = new Date(utcDay(last) + DAY_MS).toISOString().slice(0, 10);
  return next < (trip.end || trip.start) ? next : last;
}

/** Photos heading the trip form: covers of the most photographed species, then the stops' covers; none below three. */
export function tripCovers(track: Track | null | undefined, most = 5): string[] {
  const out: string[] = [];
  const add = (id: string | null | undefined) => id && !out.includes(id) && out.length < most && out.push(id);
  for (const s of tripSpecies(track)) add(s.cover);
  for (const stop of track?.stops ?? []) add(stop.cover);
  return out.length >= 3 ? out : [];
}

/** The place of a stage without its last comma-separated part (the country). */
export const stagePlace = (place: string | null | undefined) => (place ?? '').split(',').slice(0, -1).join(',').trim() || (place ?? '');

/** The sample of the import's "File format" help. */
export const CSV_SAMPLE = [
  'name,start,end,place,lat,lon,radius_km',
  'Iceland,2024-06-01,2024-06-14,Iceland,,,',
  'Camargue,12/04/2025,19/04/2025,"Arles, France",43.677,4.630,25',
  ',2023-09-02,2023-09-05,,,,',
  'Spring in Andalusia,3 May 2022,,Spain,,,',
].join('\n');

/** The stage whose tile starts first in the visible part of the strip; the last when scrolled past all. */
export function stageAtScroll(lefts: number[], scrollLeft: number): number {
  const i = lefts.findIndex((left) => left >= scrollLeft - 1);
  return i < 0 ? Math.max(0, lefts.length - 1) : i;
}

/** How far one arrow press scrolls the strip: the whole tiles that fit in its width, at least one. */
export function stagePage(width: number, pitch: number): number {
  if (pitch <= 0) return width;
  return Math.max(1, Math.floor(width / pitch)) * pitch;
}

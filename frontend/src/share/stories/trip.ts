// The trip story: its stages, the photos chosen for them, the trip's figures and its slides with
// their base durations.
import { perSpecies, type Shot } from '../../collection/shots';
import { conservationLevel } from '../../explorer/filters';
import type { Track } from '../../trips/tripFacts';
import { SPEED_FACTORS, type Speed } from './formats';
import { nameOf, RARE_SCORE, sciOf } from './recap';

export const MAX_STAGES = 10;

export interface TripInput {
  name?: string | null;
  place?: string | null;
  start?: string | null;
  end?: string | null;
  country?: string | null;
  /** The track's length in kilometres, when known. */
  km?: number | null;
  /** Where the trip's place is, when it was found. */
  lat?: number | null;
  lon?: number | null;
}

export interface Stage {
  number: number;
  /** Where the stop is, when the trip's track says. */
  at: { lat: number; lon: number } | null;
  place: string;
  flag: string | null;
  first: string;
  last: string;
  photos: number;
  species: number;
  hero: Shot | null;
  gallery: Shot[];
  speciesNames: string[];
  /** The stage's photos in date order. */
  shots: Shot[];
}

export interface TripFacts {
  title: string;
  /** The trip's first and last days (its photos' first day when it has no dates), which `days` counts. */
  start: string;
  end: string;
  days: number;
  km: number | null;
  photos: number;
  species: number;
  flags: string[];
  mosaic: Shot[];
  tally: { sci: string; name: string; photos: number; pic: Shot }[];
  rarest: { sci: string; name: string; code: string; pic: Shot } | null;
  firsts: { sci: string; name: string; pic: Shot }[];
}

/** How good a photo is for the story. */
export function photoQuality(s: Shot): number {
  const focus = (s.focusLabel ?? '').toLowerCase();
  return (s.aesthetics ?? 0) + 0.04 * (s.rating ?? 0) + (focus === 'sharp' ? 0.05 : focus === 'blurry' ? -0.1 : 0) + (s.edited ? 0.03 : 0);
}

/** Best first, one photo per species before any second photo of a species. */
export function choosePictures(shots: Shot[], n: number): Shot[] {
  const sorted = [...shots].sort((a, b) => photoQuality(b) - photoQuality(a));
  const seen = new Set<string>();
  const first: Shot[] = [];
  const second: Shot[] = [];
  for (const s of sorted) {
    const sci = sciOf(s) ?? s.lrId;
    if (seen.has(sci)) second.push(s);
    else {
      seen.add(sci);
      first.push(s);
    }
  }
  return [...first, ...second].slice(0, n);
}

const dateOf = (s: Shot) => s.capturedAt?.slice(0, 10) ?? '';
const placeOf = (s: Shot) => s.location?.trim() || s.country?.trim() || '';

interface Stop {
  place: string;
  flag: string | null;
  at: Stage['at'];
  shots: Shot[];
}

/** Stops from the photos alone: capture order, a new stop whenever the place changes. */
function stopsOfPhotos(shots: Shot[]): Stop[] {
  const ordered = [...shots].filter((s) => s.capturedAt).sort((a, b) => (a.capturedAt! < b.capturedAt! ? -1 : a.capturedAt! > b.capturedAt! ? 1 : 0));
  return ordered.map((s) => ({ place: placeOf(s), flag: (s.countryCode ?? '').toLowerCase() || null, at: null, shots: [s] }));
}

/** Stops of the trip's track with their photos; flights are no stops. */
function stopsOfTrack(track: Track, shots: Shot[]): Stop[] {
  const byId = new Map(shots.map((s) => [s.lrId, s]));
  return track.stops
    .filter((st) => !st.flight)
    .map((st) => ({
      place: st.place?.trim() || '',
      flag: (st.countryCode ?? '').toLowerCase() || null,
      at: Number.isFinite(st.lat) && Number.isFinite(st.lon) ? { lat: st.lat, lon: st.lon } : null,
      shots: (st.lrIds ?? []).map((id) => byId.get(id)).filter((x): x is Shot => !!x),
    }));
}

/**
 * The trip's stops in order (its track's, else the photos' places), neighbours at the same place
 * merged, stops without photos dropped; the ten with most photos kept, in their order.
 */
export function tripStages(shots: Shot[], track: Track | null = null): Stage[] {
  const stops = track?.stops?.length ? stopsOfTrack(track, shots) : stopsOfPhotos(shots);
  const merged: Stop[] = [];
  for (const st of stops) {
    const last = merged[merged.length - 1];
    if (last && last.place === st.place) last.shots.push(...st.shots);
    else merged.push({ ...st, shots: [...st.shots] });
  }
  const kept = merged
    .filter((st) => st.shots.length > 0)
    .map((st, i) => ({ st, i }))
    .sort((a, b) => b.st.shots.length - a.st.shots.length || a.i - b.i)
    .slice(0, MAX_STAGES)
    .sort((a, b) => a.i - b.i);
  return kept.map(({ st }, k) => {
    const g = [...st.shots].sort((a, b) => dateOf(a).localeCompare(dateOf(b)));
    const pics = choosePictures(g, 4);
    const names = new Map<string, string>();
    for (const s of perSpecies(g)) if (sciOf(s)) names.set(sciOf(s)!, nameOf(s));
    return {
      number: k + 1,
      at: st.at,
      place: st.place,
      flag: st.flag,
      first: dateOf(g[0]!),
      last: dateOf(g[g.length - 1]!),
      photos: g.length,
      species: names.size,
      hero: pics[0] ?? null,
      gallery: pics.slice(1, 4),
      speciesNames: [...names.values()],
      shots: g,
    };
  });
}

const DAY = 86_400_000;

/**
 * The trip's figures. `firstSeen` gives each species' earliest capture in the library: the trip's
 * first sightings are the species whose earliest photo falls within its dates (none when unknown).
 */
/** The trip's own title: its name, else its place; empty when it has neither. */
export function tripTitle(trip: Pick<TripInput, 'name' | 'place'>): string {
  return trip.name?.trim() || trip.place?.trim() || '';
}

export function tripFacts(trip: TripInput, shots: Shot[], stages: Stage[], firstSeen: Record<string, string> | null = null): TripFacts {
  const start = trip.start?.slice(0, 10) ?? dateOf(shots[0] ?? ({} as Shot));
  const end = trip.end?.slice(0, 10) || start;
  const days = start && end ? Math.max(1, Math.round((Date.parse(end) - Date.parse(start)) / DAY) + 1) : 1;
  const bySci = new Map<string, Shot[]>();
  for (const s of perSpecies(shots)) {
    const sci = sciOf(s);
    if (sci) bySci.set(sci, [...(bySci.get(sci) ?? []), s]);
  }
  const tally = [...bySci].map(([sci, list]) => ({ sci, name: nameOf(list[0]!), photos: list.length, pic: choosePictures(list, 1)[0]! }))
    .sort((a, b) => b.photos - a.photos || a.name.localeCompare(b.name));
  let rarest: TripFacts['rarest'] = null;
  let best = -1;
  for (const [sci, list] of bySci) {
    const score = Math.max(...list.map((s) => (typeof s.iucn === 'number' ? s.iucn : -1)));
    if (score >= RARE_SCORE && score > best) {
      best = score;
      rarest = { sci, name: nameOf(list[0]!), code: conservationLevel(score) ?? 'VU', pic: choosePictures(list, 1)[0]! };
    }
  }
  const firsts = [...bySci]
    .filter(([sci]) => {
      const day = firstSeen?.[sci]?.slice(0, 10);
      return !!day && day >= start && day <= end;
    })
    .map(([sci, list]) => {
      const first = [...list].sort((a, b) => dateOf(a).localeCompare(dateOf(b)))[0]!;
      return { sci, name: nameOf(first), pic: first, date: dateOf(first) };
    })
    .sort((a, b) => a.date.localeCompare(b.date) || a.name.localeCompare(b.name))
    .map(({ sci, name, pic }) => ({ sci, name, pic }));
  const flags: string[] = [];
  for (const st of stages) if (st.flag && !flags.includes(st.flag)) flags.push(st.flag);
  if (!flags.length && trip.country) flags.push(trip.country.toLowerCase());
  return {
    title: tripTitle(trip) || (start === end ? start : start + ' – ' + end),
    start,
    end,
    days,
    km: typeof trip.km === 'number' ? Math.abs(Math.round(trip.km)) : null,
    photos: shots.length,
    species: bySci.size,
    flags,
    mosaic: choosePictures(shots, 6),
    tally,
    rarest,
    firsts,
  };
}

export type TripSlideKind = 'cover' | 'route' | 'stage' | 'tally' | 'highlights' | 'outro';
export interface TripSlideRef {
  kind: TripSlideKind;
  stage?: Stage;
  /** Base duration in ms. */
  base: number;
}

export function tripSlides(stages: Stage[], facts: TripFacts): TripSlideRef[] {
  const out: TripSlideRef[] = [{ kind: 'cover', base: 3200 }];
  if (stages.length >= 2) out.push({ kind: 'route', base: Math.min(7000, 1800 + 450 * Math.max(1, stages.length - 1)) });
  for (const stage of stages) out.push({ kind: 'stage', stage, base: 3200 });
  if (facts.tally.length) out.push({ kind: 'tally', base: 3800 });
  if (facts.rarest || facts.firsts.length) out.push({ kind: 'highlights', base: 3800 });
  out.push({ kind: 'outro', base: 3200 });
  return out;
}

/**
 * How long a slide stays on screen: in the editor the base times the speed's factor; in the
 * player opened from the trips screen at least 5,200 ms and 1,600 ms more than the base.
 */
export type TripTiming = Speed | 'player';
export const tripDuration = (base: number, timing: TripTiming) => (timing === 'player' ? Math.max(5200, base + 1600) : Math.round(base * SPEED_FACTORS[timing]));

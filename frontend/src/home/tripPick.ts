// Picking a trip on the dashboard: the period becomes the trip's dates, the places keep only
// those of the trip's country, and a source without photos in those dates gives way to all sources.
import { geoDistance } from 'd3-geo';
import type { Rect } from '../globe/globeCamera';
import { ALL_SOURCES } from '../sources/model';
import type { Period } from './scope';
import type { Selection } from './selection';

export interface PickedTrip {
  id: number;
  start: string;
  end: string;
  /** The trip's country; places of other countries leave the selection. */
  country?: string | null;
}

export type TripStep =
  | { kind: 'clear'; clearPeriod: boolean }
  | { kind: 'apply'; sel: Selection; period: Period; active: number };

/** What a pick does: the active trip picked again lets go of it (and of its period). */
export function tripStep(trip: PickedTrip, active: number | null, period: Period | null, sel: Selection, countryOf: (place: string) => string | null | undefined): TripStep {
  if (active === trip.id) return { kind: 'clear', clearPeriod: !!period && period.from === trip.start && period.to === trip.end };
  const keep = (name: string) => !trip.country || name === trip.country || countryOf(name) === trip.country;
  const place = sel.place !== null && keep(sel.place) ? sel.place : null;
  return { kind: 'apply', sel: { ...sel, ctrys: sel.ctrys.filter(keep), place }, period: { from: trip.start, to: trip.end }, active: trip.id };
}

export const SWITCH_DELAY_MS = 300;

/**
 * Whether the context source must give way to all sources first: it holds no photo in the trip's
 * dates. A failed check keeps the context.
 */
export async function mustSwitchToAll(trip: PickedTrip, context: string | null, browse: (query: string) => Promise<{ total?: number }>): Promise<boolean> {
  if (!context || context === ALL_SOURCES) return false;
  try {
    const q = new URLSearchParams({ from: trip.start, to: trip.end, limit: '1', catalog: context }).toString();
    const answer = await browse(q);
    return answer.total === 0;
  } catch {
    return false;
  }
}

/** The box framed around a trip without stops: half-size clamp(accuracy km, 20, 1500) km. */
export function tripBox(lat: number, lon: number, accuracyM: number | null | undefined): { lat: number; lon: number }[] {
  const km = Math.min(1500, Math.max(20, (accuracyM ?? 0) / 1000));
  const dLat = km / 111;
  const dLon = km / (111 * Math.max(0.2, Math.cos((lat * Math.PI) / 180)));
  return [
    { lat: lat - dLat, lon: lon - dLon },
    { lat: lat + dLat, lon: lon + dLon },
  ];
}

/** How a trip's stops are framed: a close zoom, wide margins, lifted above the timeline. */
export const TRIP_FRAME = { limit: 64, margin: 70, lift: 90 } as const;

/** The zone a trip is framed in: the safe rectangle less 90 px at the bottom, kept at least 200 px high. */
export function tripZone(safe: Rect): Rect {
  return { ...safe, h: Math.max(200, safe.h - 90) };
}

interface StopPoint {
  lat: number;
  lon: number;
  place?: string | null;
  countryCode?: string | null;
}
interface KnownPlace {
  place: string;
  country?: string | null;
  cc?: string | null;
  lat: number;
  lon: number;
}

const NEAR_RAD = 0.01;

/** The place a stop stands at: the one of its name, else the nearest within 0.01 radian. */
export function stopPlace<P extends KnownPlace>(stop: StopPoint, places: P[]): P | null {
  if (stop.place) {
    const named = places.find((p) => p.place === stop.place);
    if (named) return named;
  }
  let best: P | null = null;
  let bestD = NEAR_RAD;
  for (const p of places) {
    const d = geoDistance([stop.lon, stop.lat], [p.lon, p.lat]);
    if (d <= bestD) [best, bestD] = [p, d];
  }
  return best;
}

/**
 * The stops to frame: those in the trip's main country (its own, else the one holding most
 * stops); all of them when none can be placed in a country.
 */
export function tripFrameStops<S extends StopPoint>(stops: S[], trip: { country?: string | null; countryCode?: string | null }, places: KnownPlace[]): S[] {
  const keyed = stops.map((s) => {
    const p = stopPlace(s, places);
    return { s, country: p?.country ?? p?.place ?? null, code: (s.countryCode ?? p?.cc ?? '').toUpperCase() || null };
  });
  const code = trip.countryCode?.toUpperCase() || null;
  let main = trip.country ?? null;
  if (!main && !code) {
    const count = new Map<string, number>();
    for (const k of keyed) if (k.country) count.set(k.country, (count.get(k.country) ?? 0) + 1);
    main = [...count].sort((a, b) => b[1] - a[1])[0]?.[0] ?? null;
  }
  const inMain = keyed.filter((k) => (main !== null && k.country === main) || (code !== null && k.code === code)).map((k) => k.s);
  return inMain.length ? inMain : stops;
}

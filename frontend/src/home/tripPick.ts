// Picking a trip on the dashboard: the period becomes the trip's dates, the places keep only
// those of the trip's country, and a source without photos in those dates gives way to all sources.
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

// The places the band describes, and the heading it shows for them.
import type { PlaceRow } from './textSearch';

export interface BandPlacesInput {
  unscoped: PlaceRow[];
  /** The selection-scoped places (without period), when places, gear or rack pairs are set. */
  scoped: PlaceRow[] | null;
  /** The period-scoped answer, only when it is current for the very period set. */
  periodScoped: PlaceRow[] | null;
  fams: string[];
  /** The month range the timeline selected, and its month list (months with their dominant place). */
  monthRange?: [string, string] | null;
  months?: { month: string; place: string | null }[];
}

export function bandPlaces(i: BandPlacesInput): PlaceRow[] {
  let list = i.periodScoped ?? i.scoped ?? i.unscoped;
  // Without a period-scoped answer yet, the timeline's months stand in: keep the places that lead a month of the range.
  if (!i.periodScoped && i.monthRange) {
    const [a, b] = i.monthRange;
    const leading = new Set((i.months ?? []).filter((m) => m.month >= a && m.month <= b && m.place).map((m) => m.place));
    list = list.filter((p) => leading.has(p.place));
  }
  if (i.fams.length) list = list.filter((p) => i.fams.some((f) => (p.byGroup?.[f] ?? 0) > 0));
  return list;
}

/** A place's name up to its first comma. */
export const shortName = (place: string) => place.split(',')[0]!.trim();

export type Title =
  | { kind: 'places'; names: string[] }
  | { kind: 'count'; count: number; what: 'places' | 'countries' }
  | { kind: 'period' }
  | { kind: 'none' };

export interface TitleInput {
  /** Chosen or framed places. */
  set: string[] | null;
  place: string | null;
  ctrys: string[];
  band: PlaceRow[];
  period: boolean;
}

/** The band's heading: the chosen set, else the place, the countries, the band's places, the period, else the default. */
export function bandTitle(i: TitleInput): Title {
  const photos = new Map(i.band.map((p) => [p.place, p.photos]));
  if (i.set?.length) return { kind: 'places', names: [...i.set].sort((a, b) => (photos.get(b) ?? 0) - (photos.get(a) ?? 0)).map(shortName) };
  if (i.place !== null) return { kind: 'places', names: [shortName(i.place)] };
  if (i.ctrys.length) return { kind: 'places', names: i.ctrys };
  if (i.band.length === 1) {
    const p = i.band[0]!;
    const tail = p.country ? ', ' + p.country : '';
    return { kind: 'places', names: [tail && p.place.endsWith(tail) ? p.place.slice(0, -tail.length) : p.place] };
  }
  if (i.band.length > 1) {
    const countries = [...new Set(i.band.map((p) => p.country).filter((c): c is string => !!c))];
    if (i.band.length <= 2) return { kind: 'places', names: i.band.map((p) => shortName(p.place)) };
    if (countries.length > 1 && countries.length <= 2) return { kind: 'places', names: countries };
    return countries.length > 2 ? { kind: 'count', count: countries.length, what: 'countries' } : { kind: 'count', count: i.band.length, what: 'places' };
  }
  return i.period ? { kind: 'period' } : { kind: 'none' };
}

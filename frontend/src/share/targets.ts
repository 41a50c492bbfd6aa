// The photos of a share target, read from the browse routes.
import { apiJson, apiQuery, queryString } from '../api/http';
import { readShots, shotSpecies, speciesKeyOf, type Shot } from '../collection/shots';
import { refreshTrips, tripTrack, useTrips } from '../geo/trips';
import type { Track } from '../trips/tripFacts';
import type { StudioTarget } from './shareStore';

const SCOPE_LIMIT = 1500;
const TRIP_LIMIT = 3000;

export async function shotsByIds(lrIds: string[]): Promise<Shot[]> {
  if (!lrIds.length) return [];
  const answer = await apiJson<unknown>('/browse-shots', 'POST', { ids: lrIds.join(','), lean: '1', order: 'best', animals: 'all' });
  const shots = readShots(answer).shots;
  // The answer's order is the back-end's; the caller's order leads.
  const at = new Map(lrIds.map((id, i) => [id, i]));
  return shots.filter((s) => at.has(s.lrId)).sort((a, b) => at.get(a.lrId)! - at.get(b.lrId)!);
}

/** A browse address with the studio's reading options; `order` stays when the address has one. */
export function scopeAddress(url: string): string {
  const [path, query = ''] = url.split('?');
  const params = new URLSearchParams(query);
  params.set('limit', String(SCOPE_LIMIT));
  params.set('lean', '1');
  if (!params.has('order')) params.set('order', 'best');
  return path + '?' + params.toString();
}

/** Several browse addresses merged, the first entry of each photo kept. */
export async function shotsOfScope(urls: string[]): Promise<Shot[]> {
  const lists = await Promise.all(urls.filter((u) => u.startsWith('/browse-shots') || /^\/collection\/[^/]+\/shots/.test(u)).map((u) => apiQuery<unknown>('share shots', scopeAddress(u)).then((a) => readShots(a).shots)));
  const seen = new Set<string>();
  const out: Shot[] = [];
  for (const list of lists) {
    for (const s of list) {
      if (seen.has(s.lrId)) continue;
      seen.add(s.lrId);
      out.push(s);
    }
  }
  return out;
}

/** The other photos of a species, so that one photo can offer carousels, sets and stories. */
export async function speciesShots(sci: string): Promise<Shot[]> {
  return shotsOfScope(['/browse-shots' + queryString({ species: sci })]);
}

export async function tripShots(start: string | null | undefined, end: string | null | undefined): Promise<Shot[]> {
  if (!start) return [];
  const answer = await apiQuery<unknown>(
    'trip shots',
    '/browse-shots' + queryString({ from: start.slice(0, 10), to: (end || start).slice(0, 10), animals: 'all', lean: '1', order: 'best', limit: TRIP_LIMIT }),
  );
  return readShots(answer).shots;
}

export interface TargetPhotos {
  /** The target's own photos. */
  shots: Shot[];
  /** For one photo: the photo and its species' other photos (what carousels and sets use). */
  related: Shot[];
  /** Capture days of the oldest and most recent photo, when read apart from the list. */
  period?: [string, string] | null;
  /** A trip's track and stops; null when it could not be read. */
  track?: Track | null;
}

/** A scope's period: its oldest and its most recent photo, each read alone. */
export async function scopePeriod(urls: string[]): Promise<[string, string] | null> {
  const one = async (url: string, order: 'oldest' | 'recent') => {
    const [path, query = ''] = url.split('?');
    const params = new URLSearchParams(query);
    params.set('order', order);
    params.set('limit', '1');
    params.set('lean', '1');
    const shot = readShots(await apiQuery<unknown>('share period', path + '?' + params.toString())).shots[0];
    return shot?.capturedAt?.slice(0, 10) ?? null;
  };
  const ends = await Promise.all(urls.flatMap((u) => [one(u, 'oldest'), one(u, 'recent')]));
  const days = ends.filter((d): d is string => !!d).sort();
  return days.length ? [days[0], days[days.length - 1]] : null;
}

export async function loadTarget(t: StudioTarget): Promise<TargetPhotos> {
  switch (t.kind) {
    case 'photo': {
      const own = t.shot ? [t.shot] : await shotsByIds([t.lrId]);
      const sci = own[0]?.sci ?? own[0]?.speciesAll?.[0]?.sci;
      const others = sci ? await speciesShots(sci).catch(() => [] as Shot[]) : [];
      return { shots: own, related: [...own, ...others.filter((s) => s.lrId !== t.lrId)] };
    }
    case 'shots':
      return { shots: t.shots, related: t.shots };
    case 'ids': {
      const shots = await shotsByIds(t.lrIds);
      return { shots, related: shots };
    }
    case 'scope': {
      const urls = [...(t.shotsUrl ? [t.shotsUrl] : []), ...(t.shotsUrls ?? [])];
      const [shots, span] = await Promise.all([shotsOfScope(urls), scopePeriod(urls).catch(() => null)]);
      return { shots, related: shots, period: span };
    }
    case 'trip': {
      let trip = t.trip;
      if (!trip.start) {
        // Reopened from the history, which keeps the trip's id alone.
        await refreshTrips().catch(() => undefined);
        trip = useTrips.getState().trips.find((x) => x.id === trip.id) ?? trip;
      }
      // The photos of its stops and those it placed lead, then those of its days; each photo once.
      const track = await tripTrack(trip.id).then((a) => a as Track, () => null);
      const stopIds = [...new Set([...(track?.stops ?? []).flatMap((s) => s.lrIds ?? []), ...(track?.placed?.lrIds ?? [])])];
      const [stops, days] = await Promise.all([shotsByIds(stopIds), tripShots(trip.start, trip.end)]);
      const seen = new Set<string>();
      const shots = [...stops, ...days].filter((s) => !seen.has(s.lrId) && !!seen.add(s.lrId));
      return { shots, related: shots, track };
    }
  }
}

export const thumbPath = (s: Shot) => '/thumbnail/' + encodeURIComponent(s.lrId) + '?s=1&v=' + (s.thumbVersion ?? 0);

/** The species of the photos, each once: every species of each photo. */
export const speciesCount = (shots: Shot[]): number => new Set(shots.flatMap((s) => shotSpecies(s).map(speciesKeyOf))).size;

/** The oldest and most recent capture dates of the photos ("YYYY-MM-DD"), or null. */
export function period(shots: Shot[]): [string, string] | null {
  const dates = shots.map((s) => s.capturedAt?.slice(0, 10)).filter((d): d is string => !!d).sort();
  return dates.length ? [dates[0], dates[dates.length - 1]] : null;
}

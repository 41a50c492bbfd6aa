// Place suggestions of the location picker: Wrenlo's own place index first, then the online
// geocoder's places that do not repeat one of them.
import { geocoderUrl } from './mapSettings';

export interface PlaceSuggestion {
  name: string;
  context: string;
  lat: number;
  lon: number;
  key: string;
}

export interface IndexPlace {
  name: string;
  country?: string | null;
  cc?: string | null;
  lat: number;
  lon: number;
}

interface Feature {
  properties?: { name?: string; city?: string; county?: string; state?: string; country?: string };
  geometry?: { type?: string; coordinates?: unknown } | null;
}

const validPoint = (lat: unknown, lon: unknown): lat is number =>
  typeof lat === 'number' && typeof lon === 'number' && Number.isFinite(lat) && Number.isFinite(lon) && Math.abs(lat) <= 90 && Math.abs(lon) <= 180;

export const indexSuggestion = (p: IndexPlace): PlaceSuggestion => ({
  name: p.name,
  context: p.country ?? '',
  lat: p.lat,
  lon: p.lon,
  key: 'gn:' + p.name + ':' + p.lat.toFixed(4) + ':' + p.lon.toFixed(4),
});

function pointOf(f: Feature): { lat: number; lon: number } | null {
  const c = f.geometry?.type === 'Point' && Array.isArray(f.geometry.coordinates) ? (f.geometry.coordinates as unknown[]) : null;
  return c && validPoint(c[1], c[0]) ? { lat: c[1] as number, lon: c[0] as number } : null;
}

/** The geocoder's features as suggestions: nameless or off-globe ones dropped, repeats removed. */
export function onlineSuggestions(features: Feature[]): PlaceSuggestion[] {
  const out: PlaceSuggestion[] = [];
  const seen = new Set<string>();
  for (const f of features) {
    const name = f.properties?.name?.trim();
    const at = pointOf(f);
    if (!name || !at) continue;
    const dup = name.toLowerCase() + '|' + at.lat.toFixed(2) + '|' + at.lon.toFixed(2);
    if (seen.has(dup)) continue;
    seen.add(dup);
    const parts: string[] = [];
    for (const part of [f.properties?.city, f.properties?.county, f.properties?.state, f.properties?.country]) {
      const p = part?.trim();
      if (p && p !== name && !parts.includes(p)) parts.push(p);
    }
    out.push({ name, context: parts.join(', '), lat: at.lat, lon: at.lon, key: name + '|' + at.lat + '|' + at.lon });
  }
  return out;
}

/** Local places, then the online ones that are not the same place (same name, within 0.05°). */
export function mergePlaces(local: PlaceSuggestion[], online: PlaceSuggestion[]): PlaceSuggestion[] {
  const repeats = (o: PlaceSuggestion) =>
    local.some((l) => l.name.toLowerCase() === o.name.toLowerCase() && Math.abs(l.lat - o.lat) <= 0.05 && Math.abs(l.lon - o.lon) <= 0.05);
  return [...local, ...online.filter((o) => !repeats(o))];
}

const pick = (lang: string, allowed: string[]) => {
  const short = lang.slice(0, 2).toLowerCase();
  return allowed.includes(short) ? short : 'en';
};

async function features(url: URL, signal?: AbortSignal): Promise<Feature[]> {
  try {
    const res = await fetch(url, { signal });
    if (!res.ok) return [];
    const json = (await res.json()) as { features?: Feature[] };
    return Array.isArray(json.features) ? json.features : [];
  } catch {
    return [];
  }
}

/** Places of the online geocoder; none when its address is not set or it fails. */
export async function geocodeSearch(q: string, lang: string, signal?: AbortSignal): Promise<PlaceSuggestion[]> {
  const base = geocoderUrl();
  if (!base) return [];
  const url = new URL('api', base.endsWith('/') ? base : base + '/');
  url.search = new URLSearchParams({ q, limit: '8', lang: pick(lang, ['de', 'en', 'fr']) }).toString();
  return onlineSuggestions(await features(url, signal));
}

/** The name of a point from the online geocoder; null when unknown, unset or failing. */
export async function reverseGeocode(lat: number, lon: number, lang: string, signal?: AbortSignal): Promise<string | null> {
  const base = geocoderUrl();
  if (!base) return null;
  const url = new URL('reverse', base.endsWith('/') ? base : base + '/');
  url.search = new URLSearchParams({ lat: String(lat), lon: String(lon), lang: pick(lang, ['de', 'en', 'fr', 'it']), limit: '1' }).toString();
  return onlineSuggestions(await features(url, signal))[0]?.name ?? null;
}

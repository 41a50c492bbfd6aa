// The outline a country pin frames: the country's feature of "/geo/outlines", its polygons in
// small-area winding, the largest one and every one holding a place of the country.
import { geoArea, geoContains, type GeoPermissibleObjects } from 'd3-geo';

type Ring = [number, number][];
type Polygon = Ring[];
interface Feature {
  properties?: Record<string, unknown> | null;
  geometry?: { type?: string; coordinates?: unknown } | null;
}

const polygonsOf = (f: Feature): Polygon[] => {
  const g = f.geometry;
  if (g?.type === 'Polygon') return [g.coordinates as Polygon];
  if (g?.type === 'MultiPolygon') return g.coordinates as Polygon[];
  return [];
};

const asObject = (p: Polygon): GeoPermissibleObjects => ({ type: 'Polygon', coordinates: p }) as GeoPermissibleObjects;

/** A ring wound the wrong way covers the rest of the sphere: it is reversed. */
export function smallWinding(p: Polygon): Polygon {
  return geoArea(asObject(p)) > 2 * Math.PI ? p.map((ring) => [...ring].reverse()) : p;
}

export function findOutline(features: unknown[] | undefined, code: string | null | undefined, name: string): Feature | null {
  const cc = (code ?? '').toUpperCase();
  for (const raw of features ?? []) {
    const f = raw as Feature;
    const p = f.properties ?? {};
    if (cc && (p.ISO_A2 === cc || p.ISO_A2_EH === cc)) return f;
    if ([p.NAME, p.NAME_LONG, p.ADMIN].includes(name)) return f;
  }
  return null;
}

/** The points to frame for a country: its largest polygon and those holding its places; null without an outline. */
export function outlineFrame(feature: Feature | null, places: { lon: number; lat: number }[]): { lon: number; lat: number }[] | null {
  if (!feature) return null;
  const polys = polygonsOf(feature).map(smallWinding);
  if (!polys.length) return null;
  const areas = polys.map((p) => geoArea(asObject(p)));
  const largest = areas.indexOf(Math.max(...areas));
  const kept = polys.filter((p, i) => i === largest || places.some((q) => geoContains(asObject(p), [q.lon, q.lat])));
  return kept.flatMap((p) => (p[0] ?? []).map(([lon, lat]) => ({ lon, lat })));
}

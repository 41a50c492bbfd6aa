// A trip's route for its web page: an SVG of the stages' track, numbered, either on the flat trip
// map (the view of the trips screen's map) or on a globe turned to the route. Vector only, so the
// saved page draws it offline with nothing to run.
import { geoArea, geoBounds, geoDistance, geoGraticule, geoOrthographic, geoPath, type GeoPermissibleObjects, type GeoProjection } from 'd3-geo';
import { MAP_H, MAP_W, tripView } from '../../trips/TripMap';
import { escapeHtml } from './webPage';

export const ROUTE_FORMS = ['flat', 'globe'] as const;
export type RouteForm = (typeof ROUTE_FORMS)[number];

export interface RoutePoint {
  lat: number;
  lon: number;
  number: number;
}

/** The land of "/geo/outlines": features with their bounding box [west, south, east, north]. */
export interface LandOutlines {
  features?: { bbox?: number[]; geometry?: unknown }[];
}

interface RouteLook {
  accent: string;
  ground: string;
  /** Read by assistive technology. */
  label: string;
}

const GLOBE_R = 0.46 * MAP_H;
const MAX_GLOBE_ZOOM = 4;

type Ring = number[][];

/**
 * The spherical drawing reads a ring's winding as its inside: outlines written the other way
 * round would fill the rest of the world. A polygon larger than a hemisphere is turned over.
 */
function outward(geometry: unknown): GeoPermissibleObjects | null {
  const g = geometry as { type?: string; coordinates?: unknown } | null;
  const fix = (rings: Ring[]) => (geoArea({ type: 'Polygon', coordinates: rings } as GeoPermissibleObjects) > 2 * Math.PI ? rings.map((r) => [...r].reverse()) : rings);
  if (g?.type === 'Polygon' && Array.isArray(g.coordinates)) return { type: 'Polygon', coordinates: fix(g.coordinates as Ring[]) } as GeoPermissibleObjects;
  if (g?.type === 'MultiPolygon' && Array.isArray(g.coordinates)) return { type: 'MultiPolygon', coordinates: (g.coordinates as Ring[][]).map(fix) } as GeoPermissibleObjects;
  return null;
}

/** The globe's zoom: the route takes about half the disc, between the whole globe and four times closer. */
function globeZoom(points: RoutePoint[]): number {
  const [[w, s], [e, n]] = geoBounds({ type: 'MultiPoint', coordinates: points.map((p) => [p.lon, p.lat]) });
  const half = Math.max(geoDistance([w, s], [e, n]) / 2, 1e-3);
  return Math.min(MAX_GLOBE_ZOOM, Math.max(1, 0.5 / Math.sin(Math.min(half, Math.PI / 2))));
}

function projection(points: RoutePoint[], form: RouteForm): { proj: GeoProjection; visible: (p: RoutePoint) => boolean; bounds: { w: number; e: number; s: number; n: number } | null } {
  const view = tripView(points);
  const rotate: [number, number] = [-view.centre.lon, -view.centre.lat];
  if (form === 'globe') {
    const proj = geoOrthographic().rotate(rotate).scale(GLOBE_R * globeZoom(points)).translate([MAP_W / 2, MAP_H / 2]).clipAngle(90);
    const centre: [number, number] = [view.centre.lon, view.centre.lat];
    const inDisc = (p: RoutePoint) => {
      const xy = proj([p.lon, p.lat]);
      return !!xy && Math.hypot(xy[0] - MAP_W / 2, xy[1] - MAP_H / 2) <= GLOBE_R;
    };
    return { proj, visible: (p) => geoDistance([p.lon, p.lat], centre) < Math.PI / 2 && inDisc(p), bounds: null };
  }
  const origin = view.project(view.centre.lat, view.centre.lon)!;
  const proj = geoOrthographic().rotate(rotate).scale(view.scale).translate(origin).clipAngle(90).clipExtent([[0, 0], [MAP_W, MAP_H]]);
  return { proj, visible: (p) => view.project(p.lat, p.lon) !== null, bounds: view.bounds };
}

/** The route map's markup; none with fewer than two placed stages. */
export function routeMapSvg(points: RoutePoint[], form: RouteForm, look: RouteLook, land: LandOutlines | null): string | undefined {
  const placed = points.filter((p) => Number.isFinite(p.lat) && Number.isFinite(p.lon) && Math.abs(p.lat) <= 90 && Math.abs(p.lon) <= 180);
  if (placed.length < 2) return undefined;
  const { proj, visible, bounds } = projection(placed, form);
  const path = geoPath(proj).digits(1);
  const draw = (o: GeoPermissibleObjects) => path(o) ?? '';
  const b = bounds;
  const features = (land?.features ?? []).filter((f) => !b || !f.bbox || (f.bbox[0]! <= b.e && f.bbox[2]! >= b.w && f.bbox[1]! <= b.n && f.bbox[3]! >= b.s));
  const landPath = features.map((f) => {
    const g = outward(f.geometry);
    return g ? draw(g) : '';
  }).join('');
  const globe = form === 'globe';
  // A globe seen closer than whole stays within its disc.
  const disc = `<clipPath id="route-globe"><circle cx="${MAP_W / 2}" cy="${MAP_H / 2}" r="${GLOBE_R}"/></clipPath>`;
  const sphere = globe ? `<path d="${draw({ type: 'Sphere' })}" fill="#1f2c35"/>` : '';
  const graticule = draw(geoGraticule().step(globe ? [15, 15] : [5, 5])());
  const track = draw({ type: 'LineString', coordinates: placed.map((p) => [p.lon, p.lat]) });
  const markers = placed
    .filter(visible)
    .map((p) => {
      const [x, y] = proj([p.lon, p.lat])!.map((v) => Math.round(v * 10) / 10) as [number, number];
      return `<g transform="translate(${x},${y})"><circle r="10" fill="${escapeHtml(look.accent)}" stroke="${escapeHtml(look.ground)}" stroke-width="2"/><text y="4" text-anchor="middle" font-size="11" font-weight="800" fill="#101418">${p.number}</text></g>`;
    })
    .join('');
  const drawing = `${sphere}<path d="${graticule}" fill="none" stroke="rgba(150,190,210,0.12)" stroke-width="1"/><path d="${landPath}" fill="#2c3e3f" stroke="rgba(160,205,190,0.38)" stroke-width="0.8"/><path d="${track}" fill="none" stroke="${escapeHtml(look.accent)}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>`;
  const rim = globe ? `<circle cx="${MAP_W / 2}" cy="${MAP_H / 2}" r="${GLOBE_R}" fill="none" stroke="rgba(160,205,190,0.3)" stroke-width="1.5"/>` : '';
  return `<svg viewBox="0 0 ${MAP_W} ${MAP_H}" role="img" aria-label="${escapeHtml(look.label)}"><rect width="${MAP_W}" height="${MAP_H}" fill="${globe ? '#101418' : '#1f2c35'}"/>${globe ? `${disc}<g clip-path="url(#route-globe)">${drawing}</g>${rim}` : drawing}${markers}</svg>`;
}

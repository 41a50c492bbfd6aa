// A trip's route for its web page: an SVG of the stages' track, numbered, either on the flat trip
// map (the view of the trips screen's map) or on a globe turned to the route. Vector only, so the
// saved page draws it offline with nothing to run.
import { geoDistance, geoGraticule, geoOrthographic, geoPath, type GeoPermissibleObjects, type GeoProjection } from 'd3-geo';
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

function projection(points: RoutePoint[], form: RouteForm): { proj: GeoProjection; visible: (p: RoutePoint) => boolean; bounds: { w: number; e: number; s: number; n: number } | null } {
  const view = tripView(points);
  const rotate: [number, number] = [-view.centre.lon, -view.centre.lat];
  if (form === 'globe') {
    const proj = geoOrthographic().rotate(rotate).scale(GLOBE_R).translate([MAP_W / 2, MAP_H / 2]).clipAngle(90);
    const centre: [number, number] = [view.centre.lon, view.centre.lat];
    return { proj, visible: (p) => geoDistance([p.lon, p.lat], centre) < Math.PI / 2, bounds: null };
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
  const landPath = features.map((f) => (f.geometry ? draw(f.geometry as GeoPermissibleObjects) : '')).join('');
  const globe = form === 'globe';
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
  return `<svg viewBox="0 0 ${MAP_W} ${MAP_H}" role="img" aria-label="${escapeHtml(look.label)}"><rect width="${MAP_W}" height="${MAP_H}" fill="${globe ? '#101418' : '#1f2c35'}"/>${sphere}<path d="${graticule}" fill="none" stroke="rgba(150,190,210,0.12)" stroke-width="1"/><path d="${landPath}" fill="#2c3e3f" stroke="rgba(160,205,190,0.38)" stroke-width="0.8"/><path d="${track}" fill="none" stroke="${escapeHtml(look.accent)}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>${markers}</svg>`;
}

// Map pictures of the cards: the photo's location (read once per photo), the land outlines
// (read once), a flat orthographic map on an 800 × 800 canvas, or the relief renderer's picture
// when relief is active.
import { geoGraticule, geoOrthographic, geoPath, type GeoPermissibleObjects } from 'd3-geo';
import { apiQuery } from '../../api/http';
import { reliefSettings, type ReliefPrefs, type ReliefStatus } from '../../relief/reliefPrefs';
import type { GeoPoint } from '../layouts';
import type { MapOp } from './ops';

const locations = new Map<string, Promise<GeoPoint | null>>();

const validPoint = (p: unknown): GeoPoint | null => {
  const o = p as { lat?: unknown; lon?: unknown } | null;
  if (!o || typeof o.lat !== 'number' || typeof o.lon !== 'number') return null;
  if (!Number.isFinite(o.lat) || !Number.isFinite(o.lon) || Math.abs(o.lat) > 90 || Math.abs(o.lon) > 180) return null;
  return { lat: o.lat, lon: o.lon };
};

/** The photo's location, kept for the page's life; none when missing or out of range. */
export function photoLocation(lrId: string): Promise<GeoPoint | null> {
  let known = locations.get(lrId);
  if (!known) {
    known = apiQuery<{ location?: unknown }>('location', `/images/${encodeURIComponent(lrId)}/location`)
      .then((a) => validPoint(a.location))
      .catch(() => null);
    locations.set(lrId, known);
  }
  return known;
}

let land: Promise<GeoPermissibleObjects | null> | null = null;
export const landOutlines = () => (land ??= apiQuery<GeoPermissibleObjects>('land', '/geo/land').catch(() => null));

let relief: Promise<ReturnType<typeof reliefSettings>> | null = null;
function reliefNow() {
  relief ??= Promise.all([
    apiQuery<ReliefStatus>('relief status', '/geo/relief/status').catch(() => undefined),
    apiQuery<ReliefPrefs>('relief prefs', '/geo/relief/prefs').catch(() => undefined),
  ]).then(([s, p]) => reliefSettings(s, p));
  return relief;
}

export const MAP_SIZE = 800;

/** Scale of the orthographic map: (size / 2) / sin(span), the whole hemisphere beyond 90°. */
export const mapScale = (size: number, span: number) => size / 2 / Math.sin((Math.min(90, Math.max(1, span)) * Math.PI) / 180);

/** The map picture centred on a point: flat (filling the square) or a globe in a disc of 0.92 × the side × zoom. */
export function drawFlatMap(point: GeoPoint, span: number, outlines: GeoPermissibleObjects | null, dots?: GeoPoint[], globeZoom = 0): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = c.height = MAP_SIZE;
  const g = c.getContext('2d')!;
  g.fillStyle = globeZoom ? '#0d1418' : '#1f2c35';
  g.fillRect(0, 0, MAP_SIZE, MAP_SIZE);
  const scale = globeZoom ? 0.46 * MAP_SIZE * globeZoom : mapScale(MAP_SIZE, span);
  const proj = geoOrthographic().translate([MAP_SIZE / 2, MAP_SIZE / 2]).scale(scale).rotate([-point.lon, -point.lat]).clipAngle(90);
  const path = geoPath(proj, g);
  if (globeZoom) {
    g.beginPath();
    path({ type: 'Sphere' });
    g.fillStyle = '#1f2c35';
    g.fill();
  }
  const step = span > 20 ? 10 : 5;
  g.beginPath();
  path(geoGraticule().step([step, step])());
  g.strokeStyle = 'rgba(150, 190, 210, 0.12)';
  g.lineWidth = 1;
  g.stroke();
  if (outlines) {
    g.beginPath();
    path(outlines);
    g.fillStyle = '#2c3e3f';
    g.fill();
    g.strokeStyle = 'rgba(160, 205, 190, 0.38)';
    g.lineWidth = 1.2;
    g.stroke();
  }
  if (globeZoom) {
    // Inner shadow of the disc.
    const shade = g.createRadialGradient(MAP_SIZE / 2, MAP_SIZE / 2, 0.6 * scale, MAP_SIZE / 2, MAP_SIZE / 2, scale);
    shade.addColorStop(0, 'rgba(0,0,0,0)');
    shade.addColorStop(1, 'rgba(0,0,0,0.45)');
    g.beginPath();
    path({ type: 'Sphere' });
    g.fillStyle = shade;
    g.fill();
  }
  for (const d of dots ?? []) {
    const p = proj([d.lon, d.lat]);
    if (!p) continue;
    g.beginPath();
    g.arc(p[0], p[1], 9, 0, Math.PI * 2);
    g.fillStyle = '#FF5A3C';
    g.fill();
    g.strokeStyle = '#FFFFFF';
    g.lineWidth = 3;
    g.stroke();
  }
  return c;
}

async function reliefMap(point: GeoPoint, span: number): Promise<HTMLCanvasElement | null> {
  const s = await reliefNow();
  if (!s) return null;
  const { tripRelief } = await import('../../relief/tripRelief');
  const url = await tripRelief({ lon: point.lon, lat: point.lat, scale: mapScale(300, span) / Math.sin(Math.PI / 2), cx: 280, cy: 150, width: 560, height: 300 }, s);
  if (!url) return null;
  const img = new Image();
  img.src = url;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = c.height = MAP_SIZE;
  c.getContext('2d')!.drawImage(img, 130, 0, 300, 300, 0, 0, MAP_SIZE, MAP_SIZE);
  return c;
}

const maps = new Map<string, Promise<HTMLCanvasElement>>();

/** The map picture of one map operation, drawn once per point, span and kind. */
export function mapPicture(op: MapOp, useRelief = true): Promise<HTMLCanvasElement> {
  const span = op.span;
  // A globe's span is 90 / zoom.
  const zoom = op.globe ? Math.min(4, Math.max(0.5, 90 / span)) : 0;
  const key = `${op.lat.toFixed(4)},${op.lon.toFixed(4)},${span},${zoom},${(op.dots ?? []).map((d) => d.lat.toFixed(3) + ':' + d.lon.toFixed(3)).join('|')}`;
  let known = maps.get(key);
  if (!known) {
    known = (async () => {
      const point = { lat: op.lat, lon: op.lon };
      if (useRelief && !op.dots && !op.globe) {
        const r = await reliefMap(point, span).catch(() => null);
        if (r) return r;
      }
      return drawFlatMap(point, span, await landOutlines(), op.dots, zoom);
    })();
    maps.set(key, known);
  }
  return known;
}

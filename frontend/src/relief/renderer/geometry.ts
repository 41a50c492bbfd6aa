// Sphere, tiles and views of the relief globe. Directions are unit vectors
// (cos lat · cos lon, sin lat, −cos lat · sin lon); tiles are plate-carrée squares of 180 / 2^z
// degrees, two at level 0. Lengths are in Earth radii unless named in metres.
export const EARTH_RADIUS = 6_371_008.8;
const D2R = Math.PI / 180;

export type Vec3 = [number, number, number];

export const direction = (lon: number, lat: number): Vec3 => {
  const a = lon * D2R;
  const b = lat * D2R;
  return [Math.cos(b) * Math.cos(a), Math.sin(b), -Math.cos(b) * Math.sin(a)];
};
export const east = (lon: number): Vec3 => [-Math.sin(lon * D2R), 0, -Math.cos(lon * D2R)];
export const north = (lon: number, lat: number): Vec3 => {
  const a = lon * D2R;
  const b = lat * D2R;
  return [-Math.sin(b) * Math.cos(a), Math.cos(b), Math.sin(b) * Math.sin(a)];
};
export const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
export const lonLatOf = (v: Vec3): [number, number] => {
  const len = Math.hypot(v[0], v[1], v[2]);
  return [Math.atan2(-v[2], v[0]) / D2R, Math.asin(Math.max(-1, Math.min(1, v[1] / len))) / D2R];
};

export interface Tile {
  z: number;
  x: number;
  y: number;
}
export const tileKey = (t: Tile) => t.z + '/' + t.x + '/' + t.y;
export const ROOTS: Tile[] = [{ z: 0, x: 0, y: 0 }, { z: 0, x: 1, y: 0 }];
export const tileSpan = (z: number) => 180 / 2 ** z;
export function tileBounds(t: Tile): { west: number; north: number; span: number } {
  const span = tileSpan(t.z);
  return { west: -180 + t.x * span, north: 90 - t.y * span, span };
}
export const children = (t: Tile): Tile[] =>
  [0, 1].flatMap((dy) => [0, 1].map((dx) => ({ z: t.z + 1, x: 2 * t.x + dx, y: 2 * t.y + dy })));

export interface TileShape {
  centre: Vec3;
  centreLonLat: [number, number];
  /** Largest chord from the centre to the corners and edge midpoints, in radii. */
  radius: number;
  spanRad: number;
}
const shapes = new Map<string, TileShape>();
export function tileShape(t: Tile): TileShape {
  const key = tileKey(t);
  const known = shapes.get(key);
  if (known) return known;
  const { west, north: n, span } = tileBounds(t);
  const centreLonLat: [number, number] = [west + span / 2, n - span / 2];
  const centre = direction(...centreLonLat);
  let radius = 0;
  for (const fx of [0, 0.5, 1])
    for (const fy of [0, 0.5, 1]) {
      const p = direction(west + fx * span, n - fy * span);
      radius = Math.max(radius, Math.hypot(p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]));
    }
  const shape = { centre, centreLonLat, radius, spanRad: span * D2R };
  if (shapes.size > 20_000) shapes.clear();
  shapes.set(key, shape);
  return shape;
}

/** One orthographic view: its centre faces the viewer, one radius is `pxPerRadius` pixels, the sphere's centre at (cx, cy). */
export interface OrthoView {
  centre: [number, number];
  pxPerRadius: number;
  cx: number;
  cy: number;
  scissor?: { x0: number; x1: number };
}

export const defaultView = (width: number, height: number): OrthoView => ({ centre: [0, 20], pxPerRadius: 0.45 * Math.min(width, height), cx: width / 2, cy: height / 2 });

export interface ViewFrame {
  view: OrthoView;
  forward: Vec3;
  right: Vec3;
  up: Vec3;
}
export const viewFrame = (view: OrthoView): ViewFrame => ({ view, forward: direction(...view.centre), right: east(view.centre[0]), up: north(...view.centre) });

/** Screen position of a point at `scale` radii from the centre, or null when it faces away. */
export function projectIn(frame: ViewFrame, p: Vec3, scale = 1): [number, number] | null {
  if (dot(p, frame.forward) <= 0) return null;
  const { view } = frame;
  return [view.cx + view.pxPerRadius * scale * dot(p, frame.right), view.cy - view.pxPerRadius * scale * dot(p, frame.up)];
}

/** The ground point under a screen position, or null off the disc. */
export function unprojectIn(frame: ViewFrame, x: number, y: number): [number, number] | null {
  const { view } = frame;
  const u = (x - view.cx) / view.pxPerRadius;
  const v = -(y - view.cy) / view.pxPerRadius;
  const w2 = 1 - u * u - v * v;
  if (w2 < 0) return null;
  if (view.scissor && (x < view.scissor.x0 || x > view.scissor.x1)) return null;
  const w = Math.sqrt(w2);
  const f = frame.forward;
  const r = frame.right;
  const t = frame.up;
  return lonLatOf([u * r[0] + v * t[0] + w * f[0], u * r[1] + v * t[1] + w * f[1], u * r[2] + v * t[2] + w * f[2]]);
}

// Exaggeration of relief by altitude: log–log between these (km, factor) pairs, constant outside.
const EXAGGERATION: [number, number][] = [[10, 1.5], [100, 4], [1000, 15], [10_000, 60]];
export function altitudeFactor(km: number): number {
  if (km <= EXAGGERATION[0]![0]) return EXAGGERATION[0]![1];
  for (let i = 1; i < EXAGGERATION.length; i++) {
    const [x1, y1] = EXAGGERATION[i]!;
    if (km <= x1) {
      const [x0, y0] = EXAGGERATION[i - 1]!;
      const t = Math.log(km / x0) / Math.log(x1 / x0);
      return Math.exp(Math.log(y0) + t * Math.log(y1 / y0));
    }
  }
  return EXAGGERATION[EXAGGERATION.length - 1]![1];
}

/** The camera altitude an orthographic view stands for, in km. */
export const viewAltitudeKm = (pxPerRadius: number, viewportHeight: number) =>
  (EARTH_RADIUS * viewportHeight) / (2 * pxPerRadius * Math.tan(17.5 * D2R)) / 1000;

const smoothstep = (a: number, b: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
  return t * t * (3 - 2 * t);
};
/** The compressed height curve: relief grows slower than the height above 1 km. */
export const heightCurve = (h: number) => (1000 * ((1 + Math.abs(h) / 1000) ** 0.75 - 1)) / 0.75;

/** Visual height in metres: the night style shows the sea floor, the others keep the sea flat and lift coasts smoothly. */
export function visualHeight(h: number, k: number, night: boolean): number {
  if (night) return h >= 0 ? heightCurve(h) * k : -heightCurve(h) * 0.5 * k;
  if (h <= 0) return 0;
  return (150 * smoothstep(0, 250, h) + heightCurve(h)) * k;
}

// The globe's camera outside drawing: the flat two-hemisphere view, wheel zoom with its fit
// threshold, flights along the optimal zoom-and-pan path, auto-spin, framing, range-cell aims,
// the trip trace's great circles and the edge mask.
import { geoCentroid, geoDistance, geoInterpolate } from 'd3-geo';
import { FRAME_MIN, RADIUS, ZOOM_MAX, ZOOM_MIN } from './globeModel';

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
export type Rotation = [number, number];
export interface Pose {
  rotate: Rotation;
  k: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const easeOpen = (e: number) => 3 * e * e - 2 * e * e * e;

/** The zoom at which the globe just fits the safe rectangle; wheeling out beyond it opens the flat view. */
export const fitZoom = (safe: Rect) => (0.8 * Math.max(1, Math.min(safe.w, safe.h))) / (2 * RADIUS);
/** The zoom of auto-spin: the whole globe in the window. */
export const spinZoom = (width: number, height: number) => Math.max(FRAME_MIN, Math.min(width, height) / (2 * RADIUS));
/** Degrees per pixel of drag at a zoom. */
export const dragUnit = (k: number) => 0.065 / Math.max(0.2, k);

export interface Half {
  rotate: Rotation;
  k: number;
  cx: number;
  cy: number;
  /** Screen band the half draws in. */
  x0: number;
  x1: number;
}

/** The two hemispheres of the flat view at opening e (already eased), easing from the globe's pose. */
export function flatHalves(pose: Pose, e: number, safe: Rect, pan: [number, number]): [Half, Half] {
  const a = Math.max(40, Math.min((safe.w - 28) / 2, safe.h) * 0.96);
  const kFlat = a / (2 * RADIUS);
  const k = pose.k + (kFlat - pose.k) * e;
  const midX = safe.x + safe.w / 2;
  const midY = safe.y + safe.h / 2;
  const offset = (a / 2 + 14) * e;
  const cx = midX + pan[0] * (1 - e);
  const cy = midY + pan[1] * (1 - e);
  const [l, p] = pose.rotate;
  return [
    { rotate: [l + 90 * e, p * (1 - e)], k, cx: cx - offset, cy, x0: -Infinity, x1: e > 0 ? midX : Infinity },
    { rotate: [l - 90 * e, p * (1 - e)], k, cx: cx + offset, cy, x0: e > 0 ? midX : -Infinity, x1: Infinity },
  ];
}

/** The hemisphere entered from the flat view by a pointer at x: its rotation. */
export function hemisphereAt(x: number, safe: Rect, pose: Pose): { side: 'west' | 'east'; rotate: Rotation } {
  const west = x < safe.x + safe.w / 2;
  return { side: west ? 'west' : 'east', rotate: [pose.rotate[0] + (west ? 90 : -90), 0] };
}

/** The zoom factor of one wheel event. */
export function wheelFactor(deltaY: number, deltaMode: number, ctrl: boolean): number {
  const d = deltaY * (deltaMode === 1 ? 16 : deltaMode === 2 ? 400 : 1);
  return Math.exp(-clamp(d, -240, 240) * (ctrl ? 0.01 : 0.002));
}

export interface WheelMemory {
  /** Sum of the logarithms of the zoom-out factors pushed below the fit, and when the last came. */
  out: number;
  at: number;
}
export type WheelAction = { kind: 'zoom'; k: number } | { kind: 'fit'; k: number } | { kind: 'open' } | { kind: 'enter' };

/** What one wheel step does: zoom, stop at the fit, open the flat view, or (on the flat view) enter a hemisphere. */
export function wheelStep(memory: WheelMemory, factor: number, k: number, fit: number, flat: boolean, now: number): WheelAction {
  if (flat) {
    memory.out = 0;
    return factor > 1 ? { kind: 'enter' } : { kind: 'fit', k };
  }
  const next = k * factor;
  if (factor < 1 && next < fit) {
    if (now - memory.at > 400) memory.out = 0;
    memory.at = now;
    memory.out += Math.log(Math.min(k, fit) / Math.max(next, 1e-9));
    if (memory.out > Math.log(1.25)) {
      memory.out = 0;
      return { kind: 'open' };
    }
    return { kind: 'fit', k: fit };
  }
  memory.out = 0;
  return { kind: 'zoom', k: clamp(next, ZOOM_MIN, ZOOM_MAX) };
}

export interface Flight {
  duration: number;
  at: (t: number) => Pose;
}

/** The optimal zoom-and-pan path (ρ = √2) between two poses along the great circle, eased over clamp(1.1 × length, 0.8, 6) s. */
export function planFlight(from: Pose, to: Pose, viewport: number): Flight {
  const rho = Math.SQRT2;
  const c0: [number, number] = [-from.rotate[0], -from.rotate[1]];
  const c1: [number, number] = [-to.rotate[0], -to.rotate[1]];
  const u1 = geoDistance(c0, c1);
  const w0 = viewport / (RADIUS * from.k);
  const w1 = viewport / (RADIUS * to.k);
  const along = geoInterpolate(c0, c1);
  let S: number;
  let widthAt: (s: number) => number;
  let distAt: (s: number) => number;
  if (u1 < 1e-6) {
    S = Math.abs(Math.log(w1 / w0)) / rho;
    const dir = w1 > w0 ? 1 : -1;
    widthAt = (s) => w0 * Math.exp(dir * rho * s);
    distAt = () => 0;
  } else {
    const b = (i: 0 | 1) => (w1 * w1 - w0 * w0 + (i ? -1 : 1) * rho ** 4 * u1 * u1) / (2 * (i ? w1 : w0) * rho * rho * u1);
    const r = (i: 0 | 1) => Math.log(-b(i) + Math.sqrt(b(i) ** 2 + 1));
    const r0 = r(0);
    S = (r(1) - r0) / rho;
    widthAt = (s) => (w0 * Math.cosh(r0)) / Math.cosh(rho * s + r0);
    distAt = (s) => (w0 / (rho * rho)) * (Math.cosh(r0) * Math.tanh(rho * s + r0) - Math.sinh(r0));
  }
  const duration = clamp(1.1 * S, 0.8, 6);
  return {
    duration,
    at(t) {
      const e = easeOpen(clamp(t / duration, 0, 1));
      if (e >= 1) return to;
      const s = e * S;
      const centre = u1 < 1e-6 ? c0 : along(clamp(distAt(s) / u1, 0, 1));
      return { rotate: [-centre[0], -centre[1]], k: viewport / (RADIUS * widthAt(s)) };
    },
  };
}

/** Whether a new target differs from the one being flown to. */
export const sameTarget = (a: Pose, b: Pose) =>
  Math.abs(a.rotate[0] - b.rotate[0]) < 0.01 && Math.abs(a.rotate[1] - b.rotate[1]) < 0.01 && Math.abs(Math.log(a.k / b.k)) < 0.002;

/** Where the globe aims without points: the spherical centroid of the range cells at zoom 0.62. */
export function aimAtCells(cells: number[]): Pose | null {
  if (cells.length < 3) return null;
  const coordinates: [number, number][] = [];
  for (let i = 0; i + 2 < cells.length; i += 3) coordinates.push([cells[i + 1]! + 0.5, cells[i]! + 0.5]);
  const c = geoCentroid({ type: 'MultiPoint', coordinates });
  return { rotate: [-c[0], -c[1]], k: 0.62 };
}

/** A hop of the trip trace sampled along its great circle. */
export function greatCircle(a: [number, number], b: [number, number]): [number, number][] {
  const degrees = (geoDistance(a, b) * 180) / Math.PI;
  const n = clamp(Math.ceil(2 * degrees), 2, 96);
  const along = geoInterpolate(a, b);
  return Array.from({ length: n + 1 }, (_, i) => along(i / n));
}

export interface Mask {
  cx: number;
  cy: number;
  inner: number;
  middle: number;
  outer: number;
  /** Opacity at the middle and outer radii. */
  stops: [number, number];
}

/** The radial mask fading the globe's edge under the dashboard's blocks. */
export function globeMask(k: number, opening: number, relief: boolean, windowMax: number, centre: [number, number], safe: Rect): Mask | null {
  if (opening > 0.97) return null;
  const n = 840 * k;
  const f = 1 + 0.45 * clamp((1 - k) / 0.74, 0, 1);
  let outer = n;
  let middle = Math.min(0.619 * n * f, 0.92 * n);
  let inner = Math.min(0.3571 * n * f, middle);
  const cap = 0.44 * windowMax;
  if (outer > cap) {
    const s = cap / outer;
    outer *= s;
    middle *= s;
    inner *= s;
  }
  const grow = (1 + 4 * opening) * (relief ? 1.35 : 1);
  outer *= grow;
  middle *= grow;
  inner *= grow;
  const toward: [number, number] = [safe.x + safe.w / 2 - centre[0], safe.y + safe.h / 2 - centre[1]];
  const len = Math.hypot(...toward);
  const move = Math.min(len, Math.max(0, 0.97 * RADIUS * k - outer));
  const cx = centre[0] + (len ? (toward[0] / len) * move : 0);
  const cy = centre[1] + (len ? (toward[1] / len) * move : 0);
  return { cx, cy, inner, middle, outer, stops: relief ? [0.7075, 0.35] : [0.55, 0] };
}

/** The CSS mask image of a mask, with the fade above the bottom band when the safe rectangle ends low. */
export function maskCss(mask: Mask, safe: Rect, height: number): string {
  const { cx, cy, inner, middle, outer, stops } = mask;
  const radial = `radial-gradient(circle at ${cx.toFixed(1)}px ${cy.toFixed(1)}px, #000 ${inner.toFixed(1)}px, rgba(0,0,0,${stops[0]}) ${middle.toFixed(1)}px, rgba(0,0,0,${stops[1]}) ${outer.toFixed(1)}px)`;
  const line = safe.y + safe.h + 16;
  if (line <= height / 2) return radial;
  const top = line - 260;
  const at = (p: number) => (top + (p / 100) * 260).toFixed(1) + 'px';
  const band = `linear-gradient(to bottom, #000 ${at(0)}, rgba(0,0,0,0.72) ${at(30)}, rgba(0,0,0,0.42) ${at(55)}, rgba(0,0,0,0.16) ${at(78)}, transparent ${at(100)})`;
  return radial + ', ' + band;
}

/** The fit zoom of a set of targets: the largest angular distance from their centre within the safe rectangle. */
export function framingZoom(theta: number, safe: Rect | null, tight: boolean, limit: number): number {
  const r = safe ? Math.max(tight ? 1 : 120, Math.min(Math.max(300, safe.w), Math.max(300, safe.h)) / 2 - 88) : 400;
  const k = r / (RADIUS * Math.sin(Math.max(1e-3, Math.min(theta, 1.45))));
  return Math.max(FRAME_MIN, Math.min(limit, k));
}

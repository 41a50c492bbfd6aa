// One frame of the globe's pins: points projected into the view(s), clustered on screen, and
// drawn on one canvas as plain pins, chosen rings, numbered bubbles and micro pins.
import { geoDistance, type GeoProjection } from 'd3-geo';
import { clusterPoints, type Cluster, type Point, type Projected } from './globeModel';

export interface PinView {
  proj: GeoProjection;
  rotate: [number, number];
  x0: number;
  x1: number;
}

/** The view a point shows in: the one it faces most, when it faces it (less while spinning). */
export function viewOf<V extends PinView>(vs: V[], lon: number, lat: number, spinning = false): V | null {
  let best: V | null = null;
  let bestD = Infinity;
  for (const v of vs) {
    const d = geoDistance([lon, lat], [-v.rotate[0], -v.rotate[1]]);
    if (d < bestD) [best, bestD] = [v, d];
  }
  return bestD < (spinning ? Math.PI / 2.9 : Math.PI / 2) ? best : null;
}

export interface PinFrame {
  singles: Projected[];
  clusters: Cluster[];
  /** Every point on screen, clustered or not. */
  projected: Projected[];
}

/** Projects and clusters the points: far-side points, those beyond 160 pixels outside and those `keep` refuses are left out. */
export function pinFrame(
  points: Point[],
  vs: PinView[],
  width: number,
  height: number,
  opts: { spinning?: boolean; k?: number; project?: (lon: number, lat: number) => [number, number] | null; keep?: (x: number, y: number) => boolean } = {},
): PinFrame {
  const projected: Projected[] = [];
  points.forEach((p, i) => {
    const v = viewOf(vs, p.lon, p.lat, opts.spinning);
    if (!v) return;
    const xy = opts.project ? opts.project(p.lon, p.lat) : v.proj([p.lon, p.lat]);
    if (!xy || xy[0] < v.x0 || xy[0] > v.x1) return;
    if (xy[0] < -160 || xy[1] < -160 || xy[0] > width + 160 || xy[1] > height + 160) return;
    if (opts.keep && !opts.keep(xy[0], xy[1])) return;
    projected.push({ i, x: xy[0], y: xy[1] });
  });
  const lit = points.flatMap((p, i) => (p.faded ? [] : [i]));
  const { singles, clusters } = clusterPoints(projected, points.map((p) => p.weight), { k: opts.k, soleLit: lit.length === 1 ? lit[0] : null });
  return { singles, clusters: clusters.slice(0, Math.min(400, Math.ceil(points.length / 2))), projected };
}

/** Draws plain pins: a white disc under a coloured one; faded ones smaller and paler. */
export function drawPins(ctx: CanvasRenderingContext2D, singles: Projected[], points: Point[], colours: { edge: string; fill: string }) {
  for (const p of singles) {
    const pt = points[p.i]!;
    ctx.globalAlpha = pt.faded ? 0.38 : 1;
    ctx.beginPath();
    ctx.arc(p.x, p.y, pt.faded ? 4.5 : 7, 0, 2 * Math.PI);
    ctx.fillStyle = colours.edge;
    ctx.fill();
    ctx.beginPath();
    ctx.arc(p.x, p.y, pt.faded ? 3 : 5, 0, 2 * Math.PI);
    ctx.fillStyle = pt.color ?? colours.fill;
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}

/** A bubble is faded when every place in it is context, and picked when it holds a chosen place. */
export function bubbleMarks(bubble: Cluster, points: Point[], chosen: ReadonlySet<string> | null): { faded: boolean; picked: boolean } {
  const members = bubble.members.map((i) => points[i]!);
  return { faded: members.every((p) => p.faded), picked: !!chosen?.size && members.some((p) => !!p.place && chosen.has(p.place)) };
}

/** Numbered bubbles, drawn above the pins: faded ones paler, picked ones ringed like a chosen pin. */
export function drawBubbles(ctx: CanvasRenderingContext2D, clusters: Cluster[], points: Point[], chosen: ReadonlySet<string> | null, colours: { edge: string; fill: string }) {
  ctx.font = '11px sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const b of clusters) {
    const { faded, picked } = bubbleMarks(b, points, chosen);
    ctx.globalAlpha = faded ? 0.38 : 1;
    ctx.beginPath();
    ctx.arc(b.x, b.y, 11, 0, 2 * Math.PI);
    ctx.fillStyle = colours.fill;
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.strokeStyle = colours.edge;
    ctx.stroke();
    ctx.fillStyle = '#fff';
    ctx.fillText(String(b.members.length), b.x, b.y);
    if (picked) {
      ctx.beginPath();
      ctx.arc(b.x, b.y, 14.5, 0, 2 * Math.PI);
      ctx.strokeStyle = colours.fill;
      ctx.stroke();
    }
  }
  ctx.globalAlpha = 1;
}

const RIPPLE_OPACITY = [1, 0.65, 0.354, 0.125, 0];
/** Opacity of a ripple at phase 0–1 of its 2-second run. */
export function rippleOpacity(phase: number): number {
  const f = Math.min(0.999999, Math.max(0, phase)) * 4;
  const i = Math.floor(f);
  return RIPPLE_OPACITY[i]! + (RIPPLE_OPACITY[i + 1]! - RIPPLE_OPACITY[i]!) * (f - i);
}

/** Chosen places: a selection ring over the pin, and for non-faded ones three ripples 0.667 s apart growing from 6 to 34 pixels. */
export function drawChosen(ctx: CanvasRenderingContext2D, chosen: { x: number; y: number; faded?: boolean }[], colours: { edge: string; fill: string }, seconds: number) {
  for (const p of chosen) {
    if (!p.faded)
      for (const offset of [0, 0.667, 1.333]) {
        const phase = (((seconds + offset) % 2) + 2) % 2 / 2;
        ctx.globalAlpha = rippleOpacity(phase);
        ctx.beginPath();
        ctx.arc(p.x, p.y, 6 + 28 * phase, 0, 2 * Math.PI);
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = colours.fill;
        ctx.stroke();
      }
    ctx.globalAlpha = 1;
    ctx.beginPath();
    ctx.arc(p.x, p.y, 10.5, 0, 2 * Math.PI);
    ctx.lineWidth = 2;
    ctx.strokeStyle = colours.fill;
    ctx.stroke();
  }
}

/** The photos of the selected place: small pins above the bubbles. */
export function drawMicro(ctx: CanvasRenderingContext2D, at: { x: number; y: number }[], colours: { edge: string; fill: string }, hovered: number | null) {
  at.forEach((p, i) => {
    ctx.beginPath();
    ctx.arc(p.x, p.y, i === hovered ? 5.5 : 4, 0, 2 * Math.PI);
    ctx.fillStyle = colours.edge;
    ctx.fill();
    ctx.beginPath();
    ctx.arc(p.x, p.y, i === hovered ? 3.5 : 2.5, 0, 2 * Math.PI);
    ctx.fillStyle = colours.fill;
    ctx.fill();
  });
}

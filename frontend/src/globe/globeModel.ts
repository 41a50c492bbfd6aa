// The globe's geometry outside drawing: points, screen-space clustering on an 18-pixel grid,
// hit testing, the far side, framing and the length of a trip's animation.
import { geoCentroid, geoDistance, geoOrthographic, type GeoProjection } from 'd3-geo';

export const CELL = 18;
export const RADIUS = 880;
export const FRAME = 1800;
export const ZOOM_MIN = 0.12;
export const ZOOM_MAX = 96;
export const FRAME_MIN = 0.26;

export interface Point {
  lon: number;
  lat: number;
  weight: number;
  place: string | null;
  label: string;
  country?: string | null;
  color?: string;
  band?: { colour: string; n: number }[];
  faded?: boolean;
}

/** Points with usable coordinates only. */
export const cleanPoints = <T extends { lon: number; lat: number }>(list: T[]): T[] =>
  list.filter((p) => Number.isFinite(p.lon) && Number.isFinite(p.lat) && Math.abs(p.lat) <= 90 && Math.abs(p.lon) <= 180);

/** The view's projection: the reference globe (radius 880 in an 1800 frame) scaled by k and centred in the canvas. */
export function viewProjection(rotate: [number, number], k: number, width: number, height: number): GeoProjection {
  return geoOrthographic().rotate(rotate).clipAngle(90).scale(RADIUS * k).translate([width / 2, height / 2]);
}

/** Whether a point faces the viewer. */
export const facing = (rotate: [number, number], lon: number, lat: number) => geoDistance([lon, lat], [-rotate[0], -rotate[1]]) < Math.PI / 2;

export interface Projected {
  i: number;
  x: number;
  y: number;
  /** No further zoom would part it from its neighbours (set on the pins of a frame). */
  final?: boolean;
}
export interface Cluster {
  x: number;
  y: number;
  members: number[];
}

/**
 * Groups points closer than 18 pixels: grid cells joined with their neighbours when a pair overlaps,
 * or when crowded. A point is final when it overlaps no other, when the zoom is at its limit, or when
 * it is the only non-faded point (index `soleLit`); final points stay pins.
 */
export function clusterPoints(all: Projected[], weights: number[] = [], opts: { k?: number; soleLit?: number | null } = {}): { singles: Projected[]; clusters: Cluster[] } {
  const atLimit = (opts.k ?? 0) >= 0.97 * ZOOM_MAX;
  const kept = atLimit ? all : all.filter((p) => p.i === opts.soleLit);
  const points = atLimit ? [] : kept.length ? all.filter((p) => p.i !== opts.soleLit) : all;
  const cells = new Map<string, Projected[]>();
  const keyOf = (cx: number, cy: number) => cx + ',' + cy;
  for (const p of points) {
    const k = keyOf(Math.floor(p.x / CELL), Math.floor(p.y / CELL));
    (cells.get(k) ?? cells.set(k, []).get(k)!).push(p);
  }
  const parent = new Map<string, string>();
  const find = (k: string): string => {
    let r = k;
    while (parent.get(r) !== r) r = parent.get(r)!;
    parent.set(k, r);
    return r;
  };
  for (const k of cells.keys()) parent.set(k, k);
  const overlaps = (a: Projected[], b: Projected[]) => a.length * b.length > 64 || a.some((p) => b.some((q) => p !== q && Math.hypot(p.x - q.x, p.y - q.y) < CELL));
  for (const [k, list] of cells) {
    const [cx, cy] = k.split(',').map(Number) as [number, number];
    if (list.length > 1 && overlaps(list, list)) parent.set(find(k), find(k));
    for (const [dx, dy] of [[1, 0], [-1, 1], [0, 1], [1, 1]] as const) {
      const other = cells.get(keyOf(cx + dx, cy + dy));
      if (other && overlaps(list, other)) parent.set(find(keyOf(cx + dx, cy + dy)), find(k));
    }
  }
  // Within a joined group only the points that overlap some other point cluster together.
  const groups = new Map<string, Projected[]>();
  for (const [k, list] of cells) (groups.get(find(k)) ?? groups.set(find(k), []).get(find(k))!).push(...list);
  const singles: Projected[] = [];
  const clusters: Cluster[] = [];
  for (const list of groups.values()) {
    if (list.length === 1) singles.push(list[0]!);
    else if (!list.some((p) => list.some((q) => p !== q && Math.hypot(p.x - q.x, p.y - q.y) < CELL)) && list.length <= 64) singles.push(...list);
    else clusters.push({ x: list.reduce((s, p) => s + p.x, 0) / list.length, y: list.reduce((s, p) => s + p.y, 0) / list.length, members: list.map((p) => p.i) });
  }
  const final = finalTest(all);
  const pins = [...kept, ...singles].map((p) => ({ ...p, final: atLimit || p.i === opts.soleLit || final(p) }));
  const heaviest = (c: Cluster) => Math.max(...c.members.map((i) => weights[i] ?? 0));
  clusters.sort((a, b) => heaviest(b) - heaviest(a));
  return { singles: pins, clusters: clusters.slice(0, 400) };
}

/** Whether a point overlaps no other point, looked up on the 18-pixel grid. */
function finalTest(points: Projected[]): (p: Projected) => boolean {
  const grid = new Map<string, Projected[]>();
  for (const p of points) {
    const k = Math.floor(p.x / CELL) + ',' + Math.floor(p.y / CELL);
    (grid.get(k) ?? grid.set(k, []).get(k)!).push(p);
  }
  return (p) => {
    const cx = Math.floor(p.x / CELL);
    const cy = Math.floor(p.y / CELL);
    for (let dx = -1; dx <= 1; dx++)
      for (let dy = -1; dy <= 1; dy++)
        for (const q of grid.get(cx + dx + ',' + (cy + dy)) ?? []) if (q !== p && Math.hypot(q.x - p.x, q.y - p.y) < CELL) return false;
    return true;
  };
}

/**
 * Where the hovered pin's label goes: vertical offsets 0, 13, 26, 39 (toward the side with fewer
 * neighbours first), the side away from the neighbours first, horizontal distances 16, 44, 72;
 * the first box inside the view that overlaps no avoid zone and no pin within 240 pixels.
 */
export function placeLabel(at: { x: number; y: number }, size: { w: number; h: number }, others: { x: number; y: number }[], avoid: { x: number; y: number; w: number; h: number }[], width: number, height: number): { x: number; y: number; side: 'left' | 'right' } {
  const near = others.filter((o) => Math.hypot(o.x - at.x, o.y - at.y) < 160 && (o.x !== at.x || o.y !== at.y));
  const above = near.filter((o) => o.y < at.y).length;
  const right = near.filter((o) => o.x > at.x).length;
  const vertical = above > near.length - above ? 1 : -1;
  const sides: ('left' | 'right')[] = right > near.length - right ? ['left', 'right'] : ['right', 'left'];
  const pins = others.filter((o) => Math.hypot(o.x - at.x, o.y - at.y) < 240).map((o) => ({ x: o.x - 7, y: o.y - 7, w: 14, h: 14 }));
  const hit = (a: { x: number; y: number; w: number; h: number }, b: { x: number; y: number; w: number; h: number }) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  for (const dy of [0, 13, 26, 39])
    for (const sign of dy ? [vertical, -vertical] : [1])
      for (const side of sides)
        for (const dx of [16, 44, 72]) {
          const x = side === 'right' ? at.x + dx : at.x - dx - size.w;
          const y = at.y + sign * dy - size.h / 2;
          const box = { x, y, w: size.w, h: size.h };
          if (x < 0 || y < 0 || x + size.w > width || y + size.h > height) continue;
          if (avoid.some((z) => hit(box, z)) || pins.some((p) => hit(box, p))) continue;
          return { x: side === 'right' ? x : x + size.w, y: y + size.h / 2, side };
        }
  const side = at.x + 16 + size.w > width ? 'left' : 'right';
  return { x: side === 'right' ? at.x + 16 : at.x - 16, y: Math.min(height - 8 - size.h / 2, Math.max(8 + size.h / 2, at.y)), side };
}

/** What the globe tells of the places in its frame, each list once as is and once compressed. */
export interface VisiblePlaces {
  places: string[];
  total: number;
  compressed: string[];
  frame: string[];
  frameTotal: number;
  frameCompressed: string[];
}

/** A country whose every listed place is visible is given by its name in place of its places. */
export function compressPlaces(visible: string[], listed: { place: string | null; country?: string | null }[]): string[] {
  const seen = new Set(visible);
  const byCountry = new Map<string, Set<string>>();
  const countryOf = new Map<string, string>();
  for (const p of listed) {
    if (!p.place || !p.country) continue;
    (byCountry.get(p.country) ?? byCountry.set(p.country, new Set()).get(p.country)!).add(p.place);
    countryOf.set(p.place, p.country);
  }
  const whole = new Set([...byCountry].filter(([, places]) => [...places].every((n) => seen.has(n))).map(([c]) => c));
  const out = new Set<string>();
  for (const name of visible) {
    const country = countryOf.get(name);
    out.add(country && whole.has(country) ? country : name);
  }
  return [...out].sort();
}

/** One photo of the selected place, drawn as a small pin of its own. */
export interface MicroPoint {
  lrId: string;
  lon: number;
  lat: number;
  thumbVersion?: number;
}

/** The unclustered point nearest the pointer within `radius` pixels (9 for pins). */
export function hitPoint<P extends { x: number; y: number }>(singles: P[], x: number, y: number, radius = 9): P | null {
  let best: P | null = null;
  let dist = radius;
  for (const p of singles) {
    const d = Math.hypot(p.x - x, p.y - y);
    if (d <= dist) [best, dist] = [p, d];
  }
  return best;
}

/** The point nearest to (lon, lat) on the sphere, when within `within` radians. */
export function nearestPoint(points: { lon: number; lat: number }[], lon: number, lat: number, within = 0.01): number | null {
  let best: number | null = null;
  let dist = within;
  points.forEach((p, i) => {
    const d = geoDistance([p.lon, p.lat], [lon, lat]);
    if (d <= dist) [best, dist] = [i, d];
  });
  return best;
}

/** How long a trip's comet runs: by its days when every stop is dated, else by its stops. */
export function tripAnimationMs(stops: { start?: string | null; end?: string | null }[]): number {
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  if (stops.length && stops.every((s) => s.start && s.end)) {
    const day = (s: string) => Date.parse(s.slice(0, 10) + 'T00:00:00Z') / 86_400_000;
    const days = day(stops[stops.length - 1]!.end!) - day(stops[0]!.start!);
    return clamp(600 * days, 3000, 12000);
  }
  return clamp(700 * (stops.length - 1), 2500, 9000);
}

const dayOf = (s: string) => Date.parse(s.slice(0, 10) + 'T00:00:00Z') / 86_400_000;

/**
 * Where the comet is after `elapsed` ms: on stop `at` (fraction 0) or on the hop after it. With
 * every stop dated it stays at each stop for its dates and travels in the gaps, naming the day;
 * otherwise it moves at even speed and lights a stop within 0.18 of it.
 */
export function cometAt(stops: { start?: string | null; end?: string | null }[], elapsed: number): { at: number; fraction: number; day: number | null; lit: number | null } {
  const total = tripAnimationMs(stops);
  const t = Math.min(1, Math.max(0, elapsed / total));
  if (stops.length && stops.every((s) => s.start && s.end)) {
    const first = dayOf(stops[0]!.start!);
    const span = Math.max(1e-9, dayOf(stops[stops.length - 1]!.end!) - first);
    const day = first + t * span;
    for (let i = 0; i < stops.length; i++) {
      const s = stops[i]!;
      if (day <= dayOf(s.end!) || i === stops.length - 1) {
        if (day >= dayOf(s.start!) || i === 0) return { at: i, fraction: 0, day: Math.floor(day), lit: i };
        const prevEnd = dayOf(stops[i - 1]!.end!);
        const gap = Math.max(1e-9, dayOf(s.start!) - prevEnd);
        return { at: i - 1, fraction: (day - prevEnd) / gap, day: Math.floor(day), lit: null };
      }
    }
  }
  const f = t * Math.max(0, stops.length - 1);
  const at = Math.min(Math.max(0, stops.length - 2), Math.floor(f));
  const fraction = f - at;
  const nearest = Math.round(f);
  return { at, fraction, day: null, lit: Math.abs(f - nearest) <= 0.18 ? nearest : null };
}

/** First and last day (days since 1970, UTC) of a trace whose every stop is dated, else null. */
export function traceDays(stops: { start?: string | null; end?: string | null }[]): [number, number] | null {
  if (!stops.length || !stops.every((s) => s.start && s.end)) return null;
  return [dayOf(stops[0]!.start!), dayOf(stops[stops.length - 1]!.end!)];
}

/** How far into the comet's run (ms) a day stands: the middle of it, within the run. */
export function dayElapsed(stops: { start?: string | null; end?: string | null }[], day: number): number | null {
  const days = traceDays(stops);
  if (!days) return null;
  const span = Math.max(1e-9, days[1] - days[0]);
  return Math.min(1, Math.max(0, (day + 0.5 - days[0]) / span)) * tripAnimationMs(stops);
}

/** One step of the comet easing toward a scrubbed position with a 70 ms time constant. */
export const easeToward = (elapsed: number, target: number, dtMs: number) => target + (elapsed - target) * Math.exp(-Math.max(0, dtMs) / 70);

/** Where the globe aims: the spherical centroid of the points and the zoom that holds them. */
export function aim(points: { lon: number; lat: number }[], width: number, height: number): { rotate: [number, number]; k: number } | null {
  if (!points.length) return null;
  const c = geoCentroid({ type: 'MultiPoint', coordinates: points.map((p) => [p.lon, p.lat]) });
  const theta = Math.max(...points.map((p) => geoDistance([p.lon, p.lat], c)));
  const r = Math.max(120, Math.min(width, height) / 2 - 88);
  const k = Math.min(1, Math.max(FRAME_MIN, r / (RADIUS * Math.sin(Math.max(1e-3, Math.min(theta, 1.45))))));
  return { rotate: [-c[0], -c[1]], k };
}

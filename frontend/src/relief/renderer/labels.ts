// Which water and parallel names show, how strongly, and where they fit: by altitude, by how
// directly they face the viewer, then placed by rank without overlapping obstacles or each other.
import { KIND_RANGE, type WaterKind, type WaterName } from './waterNames';

export type LabelKind = WaterKind | 'parallel';
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

const smoothstep = (a: number, b: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
  return t * t * (3 - 2 * t);
};

/** Opacity by altitude: fades in from the lower altitude to 1.4 times it, out from the upper / 1.4 to the upper. */
export function altitudeOpacity(range: [number, number], km: number): number {
  const [lo, hi] = range;
  if (km < lo || km > hi) return 0;
  const fadeIn = Math.min(1, (km - lo) / (lo * 0.4));
  const fadeOut = Number.isFinite(hi) ? Math.min(1, (hi - km) / (hi - hi / 1.4)) : 1;
  return Math.max(0, Math.min(fadeIn, fadeOut));
}
export const waterOpacity = (name: WaterName, km: number) => altitudeOpacity(name.range ?? KIND_RANGE[name.kind], km);
/** Parallels show from 150 km up, fading in over 150–210 km. */
export const parallelOpacity = (km: number) => altitudeOpacity([150, Infinity], km);
/** Fading by facing: the cosine between the point and the view direction. */
export const facingOpacity = (cos: number) => smoothstep(0.05, 0.25, cos);

const RANK: Record<LabelKind, number> = { parallel: 0, ocean: 1, sea: 2, gulf: 3, lake: 3, salt: 3 };
const SIZE_SHARE: Record<LabelKind, number> = { ocean: 0.5, sea: 0.35, parallel: 0.35, gulf: 0.3, lake: 0.3, salt: 0.3 };

export interface LabelCandidate {
  id: string;
  kind: LabelKind;
  x: number;
  y: number;
  w: number;
  h: number;
  /** Distance from the view's centre, for ranking within a kind. */
  distance: number;
  /** The globe disc it lies on. */
  disc: { cx: number; cy: number; r: number; x0?: number; x1?: number };
}

const overlaps = (a: Rect, b: Rect, margin: number) =>
  a.x < b.x + b.w + margin && b.x < a.x + a.w + margin && a.y < b.y + b.h + margin && b.y < a.y + a.h + margin;

/** The labels kept: ranked, then each must fit the canvas, its disc and its size share, and overlap nothing kept. */
export function placeLabels(candidates: LabelCandidate[], obstacles: Rect[], width: number, height: number, textScale = 1): LabelCandidate[] {
  const kept: LabelCandidate[] = [];
  const ranked = [...candidates].sort((a, b) => RANK[a.kind] - RANK[b.kind] || a.distance - b.distance);
  for (const c of ranked) {
    const box = { x: c.x - c.w / 2, y: c.y - c.h / 2, w: c.w, h: c.h };
    if (box.x < 4 || box.y < 4 || box.x + box.w > width - 4 || box.y + box.h > height - 4) continue;
    const { disc } = c;
    if (disc.r < 160 * textScale) continue;
    if (Math.max(c.w, c.h) > 2 * disc.r * SIZE_SHARE[c.kind]) continue;
    const corners: [number, number][] = [[box.x, box.y], [box.x + box.w, box.y], [box.x, box.y + box.h], [box.x + box.w, box.y + box.h]];
    if (corners.some(([x, y]) => Math.hypot(x - disc.cx, y - disc.cy) > disc.r - 4)) continue;
    if (disc.x0 !== undefined && disc.x1 !== undefined && (box.x < disc.x0 || box.x + box.w > disc.x1)) continue;
    if (obstacles.some((o) => overlaps(box, o, 6))) continue;
    if (kept.some((k) => overlaps(box, { x: k.x - k.w / 2, y: k.y - k.h / 2, w: k.w, h: k.h }, 6))) continue;
    kept.push(c);
  }
  return kept;
}

/** The halo behind a label: dark under a light text, white under a dark one. */
export function haloFor(labelColour: [number, number, number]): string {
  const l = (Math.max(...labelColour) + Math.min(...labelColour)) / 2 / 255;
  return l > 0.5 ? 'rgba(0, 0, 0, 0.85)' : 'rgba(255, 255, 255, 0.9)';
}

// Detection boxes on the photo stage: clipping, comparison, the edit gestures, deletion and the
// per-photo threshold. Boxes are fractions of the photo, origin top left.
import { isConfirmed, type DetectionRow } from '../queue';

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type Handle = 'move' | 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const HANDLES: Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

/** Travel below this on every side is no edit. */
export const EDIT_EPSILON = 0.002;
const SAME_BOX = 0.006;
const MIN_SIDE = 0.01;
/** A drawn rectangle must be wider and higher than this many pixels. */
export const MIN_DRAWN_PX = 6;

export function boxOf(d: Pick<DetectionRow, 'bboxX' | 'bboxY' | 'bboxW' | 'bboxH'>): Box {
  return { x: d.bboxX ?? NaN, y: d.bboxY ?? NaN, w: d.bboxW ?? NaN, h: d.bboxH ?? NaN };
}

/** The box as drawn, or null when it is not drawn at all. */
export function clipBox(b: Box, outOfFrame = false): Box | null {
  if (outOfFrame || ![b.x, b.y, b.w, b.h].every(Number.isFinite)) return null;
  const x = Math.max(0, b.x);
  const y = Math.max(0, b.y);
  const w = Math.min(1, b.x + b.w) - x;
  const h = Math.min(1, b.y + b.h) - y;
  if (w < EDIT_EPSILON || h < EDIT_EPSILON) return null;
  return { x, y, w, h };
}

export const sameBox = (a: Box, b: Box, tol = SAME_BOX): boolean =>
  Math.abs(a.x - b.x) < tol && Math.abs(a.y - b.y) < tol && Math.abs(a.w - b.w) < tol && Math.abs(a.h - b.h) < tol;

export const movedBox = (a: Box, b: Box): boolean =>
  Math.abs(a.x - b.x) > EDIT_EPSILON || Math.abs(a.y - b.y) > EDIT_EPSILON || Math.abs(a.w - b.w) > EDIT_EPSILON || Math.abs(a.h - b.h) > EDIT_EPSILON;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The box after a pointer travel of (dx, dy) fractions with one handle (or the move area). */
export function dragBox(start: Box, handle: Handle, dx: number, dy: number): Box {
  if (handle === 'move') {
    return { x: clamp(start.x + dx, 0, 1 - start.w), y: clamp(start.y + dy, 0, 1 - start.h), w: start.w, h: start.h };
  }
  let left = start.x;
  let top = start.y;
  let right = start.x + start.w;
  let bottom = start.y + start.h;
  if (handle.includes('w')) left += dx;
  if (handle.includes('e')) right += dx;
  if (handle.includes('n')) top += dy;
  if (handle.includes('s')) bottom += dy;
  // An edge dragged past its opposite flips the box.
  const x = clamp(Math.min(left, right), 0, 1);
  const y = clamp(Math.min(top, bottom), 0, 1);
  const w = clamp(Math.abs(right - left), MIN_SIDE, Math.max(MIN_SIDE, 1 - x));
  const h = clamp(Math.abs(bottom - top), MIN_SIDE, Math.max(MIN_SIDE, 1 - y));
  return { x: Math.min(x, 1 - w), y: Math.min(y, 1 - h), w, h };
}

/** A drawn rectangle (pixels of the fitted image) as a box, or null when it is too small. */
export function drawnBox(a: { x: number; y: number }, b: { x: number; y: number }, fitted: { w: number; h: number }): Box | null {
  const x0 = clamp(Math.min(a.x, b.x), 0, fitted.w);
  const x1 = clamp(Math.max(a.x, b.x), 0, fitted.w);
  const y0 = clamp(Math.min(a.y, b.y), 0, fitted.h);
  const y1 = clamp(Math.max(a.y, b.y), 0, fitted.h);
  if (x1 - x0 <= MIN_DRAWN_PX || y1 - y0 <= MIN_DRAWN_PX) return null;
  return { x: x0 / fitted.w, y: y0 / fitted.h, w: (x1 - x0) / fitted.w, h: (y1 - y0) / fitted.h };
}

/** The current index after deleting the detection at `index` of `count`. */
export const indexAfterDelete = (index: number, count: number): number => Math.max(0, Math.min(index, count - 2));

/** The detections the stage shows at a threshold in percent: confirmed ones always. */
export function visibleAtThreshold<D extends Pick<DetectionRow, 'state' | 'rtdetrConfidence'>>(dets: D[], threshold: number): D[] {
  return dets.filter((d) => isConfirmed(d.state) || (d.rtdetrConfidence ?? 1) * 100 >= threshold);
}

/** Whether the open photo needs its candidates asked for at this threshold. */
export function needsReclassify(dets: DetectionRow[], threshold: number): boolean {
  if (threshold >= 100) return false;
  return dets.some((d) => !d.manual && d.state === 'to_review' && (d.rtdetrConfidence ?? 0) * 100 >= threshold && (d.candidates?.length ?? 0) === 0);
}

/** Stacking order: small boxes above large ones, the current one above its neighbours. */
export const boxLayer = (b: Box, current: boolean): number => 1 + Math.round((1 - Math.min(b.w * b.h, 1)) * 100) + (current ? 1 : 0);

/** The slider of the threshold pop-over runs the other way: its position is 95 − threshold. */
export const sliderToThreshold = (position: number): number => clamp(95 - Math.round(position / 5) * 5, 0, 95);

// --- zoom and pan -------------------------------------------------------------------------

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 4;
export const WHEEL_STEP = 1.18;
export const BUTTON_STEP = 1.4;
const KEEP_VISIBLE = 80;

export const clampZoom = (z: number): number => clamp(z, ZOOM_MIN, ZOOM_MAX);

/** Fits the natural size into the stage minus its margins, keeping the aspect ratio. */
export function fitImage(natural: { w: number; h: number }, stage: { w: number; h: number }): { w: number; h: number } {
  const aw = Math.max(1, stage.w - 48);
  const ah = Math.max(1, stage.h - 48 - 44);
  const s = Math.min(aw / natural.w, ah / natural.h);
  return { w: natural.w * s, h: natural.h * s };
}

/** Keeps at least 80 pixels of the zoomed image inside the stage on every side. */
export function clampPan(pan: { x: number; y: number }, zoom: number, fitted: { w: number; h: number }, stage: { w: number; h: number }) {
  if (zoom <= 1) return { x: 0, y: 0 };
  const limX = Math.max(0, (zoom * fitted.w) / 2 + stage.w / 2 - KEEP_VISIBLE);
  const limY = Math.max(0, (zoom * fitted.h) / 2 + stage.h / 2 - KEEP_VISIBLE);
  return { x: clamp(pan.x, -limX, limX), y: clamp(pan.y, -limY, limY) };
}

/** The pan that centres a zoom on a point of the photo (fractions). */
export function panToward(centre: { x: number; y: number }, zoom: number, fitted: { w: number; h: number }, stage: { w: number; h: number }) {
  return clampPan({ x: -zoom * fitted.w * (centre.x - 0.5), y: -zoom * fitted.h * (centre.y - 0.5) }, zoom, fitted, stage);
}

export const easeOutCubic = (t: number): number => 1 - (1 - t) ** 3;

// --- tile framing -------------------------------------------------------------------------

const pct = (v: number) => (clamp(v, 0, 1) * 100).toFixed(1) + '%';

/** The style variables that zoom a tile's background on the union of its boxes (empty when none is needed). */
export function tileFraming(boxes: Box[]): Record<string, string> {
  const shown = boxes.map((b) => clipBox(b)).filter((b): b is Box => b !== null);
  if (!shown.length) return {};
  const x0 = clamp(Math.min(...shown.map((b) => b.x)), 0, 1);
  const y0 = clamp(Math.min(...shown.map((b) => b.y)), 0, 1);
  const x1 = clamp(Math.max(...shown.map((b) => b.x + b.w)), 0, 1);
  const y1 = clamp(Math.max(...shown.map((b) => b.y + b.h)), 0, 1);
  const w = Math.max(0.01, x1 - x0);
  const h = Math.max(0.01, y1 - y0);
  const zoom = Math.min(2.4, Math.max(1, 0.82 / Math.max(w, h)));
  if (zoom <= 1.001) return {};
  return { '--bbz': zoom.toFixed(3), '--bbz-o': pct(x0 + w / 2) + ' ' + pct(y0 + h / 2) };
}

/** The focus point of one box in the same two-percentage form. */
export const focusPoint = (b: Box): string => pct(b.x + b.w / 2) + ' ' + pct(b.y + b.h / 2);

// --- header facts ---------------------------------------------------------------------------

const SHOT_TYPES: Record<string, string> = { ecu: 'Extreme close-up', cu: 'Close-up', full: 'Full body', large: 'Large', xl: 'Extremely large' };

export function shotTypeText(code: string): string {
  const k = code.toLowerCase().replace(/_/g, '');
  return SHOT_TYPES[k] ?? code.toUpperCase();
}

/** The hue of a catalog's chip, folded from its name. */
export function catalogHue(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) % 360;
  return h;
}

// What a template layout gets, and the small builders every layout uses.
import type { CardDesign } from '../design';
import type { CardPhoto, CardWords } from '../render/cardPhoto';
import { FAMILY_COLOURS } from '../render/cardPhoto';
import type { CardContent } from '../render/content';
import { TITLE_FACES, type CardFont, type Stack } from '../render/fonts';
import type { DrawOp, Measure, PhotoOp, Rect, ShadeOp, TextOp } from '../render/ops';
import { fitSize } from '../render/text';

export interface GeoPoint {
  lat: number;
  lon: number;
}

/** Texts and figures of a set or trip card. */
export interface SetText {
  title: string;
  subtitle?: string;
  kicker: string;
  brand: string;
  figures: string;
  stats: { value: number; label: string }[];
  top: { name: string; count: number }[];
  dateLabel?: string;
  /** Photos in the set beyond those shown. */
  total?: number;
  flags?: string[];
  route?: GeoPoint[];
  /** Trip stages: number, place, and (when known) the photo of the set that leads it and its photo count. */
  stages?: { index: number; place: string; photo?: number; photos?: number }[];
  rarest?: { name: string; photo?: number };
  firsts?: string[];
}

export interface LayoutInput {
  W: number;
  H: number;
  design: CardDesign;
  content: CardContent;
  photo: CardPhoto;
  photos: CardPhoto[];
  words: CardWords;
  m: Measure;
  /** The card colour: the accent, or the family colour with the family tint. */
  accent: string;
  location: GeoPoint | null;
  locations: (GeoPoint | null)[];
  set?: SetText;
  /** A cut-out of the animal exists. */
  matte: boolean;
  /** Picture proportions (width / height) of the photos, when known. */
  aspects: number[];
}

export type Layout = (c: LayoutInput) => DrawOp[];

export const cardColour = (design: CardDesign, photo: CardPhoto) => (design.familyTint ? FAMILY_COLOURS[photo.group ?? 'aquatic'] : design.accent);

export const inter = (weight: number, size: number): CardFont => ({ stack: 'inter', weight, size: Math.round(size) });
export const face = (stack: Stack, weight: number, size: number, italic = false): CardFont => ({ stack, weight, size: Math.round(size), italic });
export const sciFont = (size: number): CardFont => ({ stack: 'serif', weight: 400, size: Math.round(size), italic: true });

export function titleFont(c: LayoutInput, size: number): CardFont {
  const t = TITLE_FACES[c.design.font];
  return { stack: t.stack, weight: t.weight, size: Math.round(size) };
}

export function text(obj: string, value: string | undefined, x: number, y: number, font: CardFont, color: string, align: TextOp['align'] = 'left', extra: Partial<TextOp> = {}): TextOp[] {
  if (!value) return [];
  return [{ kind: 'text', obj, text: value, x: Math.round(x), y: Math.round(y), font, color, align, ...extra }];
}

/** A text fitted from its font's size down to `min` within `maxW`. */
export function fitted(c: LayoutInput, obj: string, value: string | undefined, x: number, y: number, font: CardFont, min: number, maxW: number, color: string, align: TextOp['align'] = 'left', extra: Partial<TextOp> = {}, factor = 0.96): TextOp[] {
  if (!value) return [];
  const size = fitSize(c.m, value, font, maxW, Math.round(min), factor, extra.tracking ?? 0);
  const tracking = extra.tracking !== undefined ? (extra.tracking * size) / font.size : undefined;
  return text(obj, value, x, y, { ...font, size }, color, align, { ...extra, ...(tracking !== undefined ? { tracking } : {}) });
}

/** The photo (or slot) in a rectangle, framed by its override, else by the photo's own focal point. */
export function photoOp(c: LayoutInput, obj: string, r: Rect, index = 0, extra: Partial<PhotoOp> = {}): PhotoOp {
  const o = c.design.objects.overrides[obj];
  const p = c.photos[index] ?? c.photo;
  const frame = o?.frame ?? { fx: p.focal?.x ?? 0.5, fy: p.focal?.y ?? 0.5, zoom: p.focalZoom ?? 1 };
  return { kind: 'photo', obj, pic: { kind: 'photo', index }, x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.w), h: Math.round(r.h), fx: frame.fx, fy: frame.fy, zoom: frame.zoom, ...extra };
}

export const fullPhoto = (c: LayoutInput, obj = 'photo') => photoOp(c, obj, { x: 0, y: 0, w: c.W, h: c.H });

/** A dark gradient from `from` (fraction of the height) to the bottom at `alpha`. */
export function bottomScrim(c: LayoutInput, from: number, alpha: number, obj = 'panel'): ShadeOp {
  const y = Math.round(from * c.H);
  return { kind: 'scrim', obj, x: 0, y, w: c.W, h: c.H - y, stops: [[0, 0], [0.45, alpha * 0.75], [1, alpha]] };
}

export const badgeSrc = (c: LayoutInput) => c.photo.group ?? 'aquatic';

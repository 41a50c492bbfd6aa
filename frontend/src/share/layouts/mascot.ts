// The mascot template: a disc placed by the chosen position, an eye that looks at the animal, and
// the speech as a bubble or a line.
import type { MascotPos } from '../design';
import type { DrawOp, Rect } from '../render/ops';
import { withAlpha } from '../render/colour';
import { wrapWords } from '../render/text';
import { fullPhoto, inter, text, titleFont, type LayoutInput } from './context';

/** Mascot artwork geometry, in pixels of its 512 square. */
export const MASCOT_ART = { size: 512, body: [47, 465] as const, eye: { x: 254.5, y: 300.7, r: 72.3 }, pupil: 38.1, glint: { r: 10, dx: 14.6, dy: -14.6 } };
export const MASCOT_SRC = 'wrenlo-mascot-eyeless';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export interface MascotPlace {
  cx: number;
  cy: number;
  r: number;
  pos: MascotPos;
  side: 'left' | 'right';
}

export function animalBox(c: LayoutInput): Rect {
  const b = c.photo.boxes?.[0];
  return b ? { x: b.x * c.W, y: b.y * c.H, w: b.w * c.W, h: b.h * c.H } : { x: 0.3 * c.W, y: 0.3 * c.H, w: 0.4 * c.W, h: 0.4 * c.H };
}

/** Where the disc sits and how big it is. */
export function placeMascot(W: number, H: number, box: Rect, pos: MascotPos, size: number, y: number, matte: boolean): MascotPlace {
  const acx = box.x + box.w / 2;
  const acy = box.y + box.h / 2;
  const p: MascotPos = pos === 'behind' && !matte ? 'side' : pos;
  const side: 'left' | 'right' = p === 'left' ? 'left' : p === 'right' ? 'right' : acx < W / 2 ? 'right' : 'left';
  const fromSide = (d: number) => (side === 'left' ? d : W - d);
  let r: number;
  let cx: number;
  let cy: number;
  if (p === 'top') {
    r = 0.14 * W * size;
    cx = acx < W / 2 ? 0.68 * W : 0.32 * W;
    cy = 0.3 * r;
  } else if (p === 'bottom') {
    r = 0.15 * W * size;
    cx = acx < W / 2 ? 0.72 * W : 0.28 * W;
    cy = H - 0.85 * r;
  } else if (p === 'corner') {
    r = 0.075 * W * size;
    cx = fromSide(1.9 * r);
    cy = H - 2.1 * r;
  } else if (p === 'behind') {
    r = clamp(0.34 * Math.min(box.w, box.h), 0.09 * W, 0.17 * W) * size;
    cx = clamp(acx < W / 2 ? box.x + 0.3 * r : box.x + box.w - 0.3 * r, 0.7 * r, W - 0.7 * r);
    cy = clamp(box.y + 0.34 * box.h, 1.6 * r, H - r);
  } else {
    r = 0.15 * W * size;
    cx = fromSide(0.55 * r);
    cy = clamp(acy - 0.1 * box.h, 1.8 * r, H - 1.7 * r);
  }
  cy = clamp(cy + y * 0.4 * H, 0.3 * r, H - 0.3 * r);
  return { cx, cy, r, pos: p, side };
}

/** Pupil offset in artwork pixels: along the unit vector to the animal, none when closer than a pixel. */
export function pupilOffset(mascot: { cx: number; cy: number }, animal: { x: number; y: number }): [number, number] {
  const dx = animal.x - mascot.cx;
  const dy = animal.y - mascot.cy;
  const d = Math.hypot(dx, dy);
  if (d < 1) return [0, 0];
  const reach = MASCOT_ART.eye.r - MASCOT_ART.pupil - 4;
  const ux = Math.round((dx / d) * 100) / 100;
  const uy = Math.round((dy / d) * 100) / 100;
  return [ux * reach, uy * reach];
}

/** Speech text: a blank before "!?;:»" and one after "«" are removed. */
export const tidySpeech = (s: string) => s.replace(/\s+([!?;:»])/g, '$1').replace(/«\s+/g, '«');

export function mascot(c: LayoutInput): DrawOp[] {
  const { W, H, design } = c;
  const ms = design.mascot;
  const box = animalBox(c);
  const place = placeMascot(W, H, box, ms.pos, ms.size, ms.y, c.matte);
  const ops: DrawOp[] = [fullPhoto(c)];
  const speech = ms.say === 'none' ? '' : tidySpeech(design.cover.title.trim() || c.words.mascotLines[ms.scene] || '');
  const low = place.pos === 'bottom' || place.pos === 'corner';
  const name = c.content.name;
  if (ms.say === 'line' && speech && !low) ops.push({ kind: 'scrim', obj: 'panel', x: 0, y: 0.55 * H, w: W, h: 0.45 * H, stops: [[0, 0], [1, 0.72]] });
  else if (name) ops.push({ kind: 'scrim', obj: 'panel', x: 0, y: 0.82 * H, w: W, h: 0.18 * H, stops: [[0, 0], [1, 0.5]] });
  const look = pupilOffset(place, { x: box.x + box.w / 2, y: box.y + box.h / 2 });
  ops.push({ kind: 'mascot', obj: 'mascot', cx: place.cx, cy: place.cy, r: place.r, look, src: MASCOT_SRC });
  if (place.pos === 'behind') ops.push({ kind: 'subject', obj: 'subject', x: 0, y: 0, w: W, h: H });
  const r = place.r;
  if (speech && ms.say === 'bubble') {
    let size = 0.052 * W;
    let lines = wrapWords(c.m, speech, titleFont(c, size), 0.5 * W, 3);
    const widest = () => Math.max(...lines.map((l) => c.m.width(l, titleFont(c, size))));
    while (widest() > 0.5 * W && size > 0.6 * 0.052 * W) {
      size *= 0.94;
      lines = wrapWords(c.m, speech, titleFont(c, size), 0.5 * W, 3);
    }
    size = Math.round(size);
    const bw = widest() + 1.5 * size;
    const bh = lines.length * 1.12 * size + 0.95 * size;
    const towardsMiddle = place.cx < W / 2 ? 1 : -1;
    const reach = place.pos === 'corner' || place.pos === 'behind' ? 1 : 1.3;
    let bx = place.cx + towardsMiddle * reach * r - (towardsMiddle < 0 ? bw : 0);
    let by = place.pos === 'top' ? place.cy + 1.75 * r : place.cy - (place.pos === 'behind' ? 1.6 : 1.9) * r - bh;
    if (by < 0.1 * W) by = place.cy + 1.45 * r;
    bx = clamp(bx, 0.05 * W, W - 0.05 * W - bw);
    by = clamp(by, 0.1 * W, H - 0.05 * W - bh);
    ops.push({ kind: 'bubble', obj: 'bubble', x: bx, y: by, w: bw, h: bh, radius: 0.7 * size, tail: [place.cx + towardsMiddle * 0.78 * r, place.cy - 0.78 * r * (place.pos === 'top' ? -1 : 1)] });
    lines.forEach((l, i) => ops.push(...text('bubble', l, bx + bw / 2, by + 0.475 * size + (i + 0.8) * 1.12 * size, titleFont(c, size), '#141414', 'center')));
    ops.push(...text('name', name, place.side === 'left' && place.cy > H / 2 ? W - 0.05 * W : 0.05 * W, H - 0.05 * W, inter(500, 0.032 * W), withAlpha('#FFFFFF', 0.85), place.side === 'left' && place.cy > H / 2 ? 'right' : 'left', { shadow: true }));
  } else if (speech && ms.say === 'line') {
    const size = Math.round(1.15 * 0.052 * W);
    const lines = wrapWords(c.m, speech, titleFont(c, size), 0.8 * W, 3);
    const startY = low ? 0.16 * H : 0.9 * H - 0.06 * W - lines.length * 1.1 * size;
    lines.forEach((l, i) => ops.push(...text('title', l, W / 2, startY + (i + 1) * 1.1 * size, titleFont(c, size), '#FFFFFF', 'center', { shadow: true })));
    ops.push(...text('name', name, W / 2, 0.9 * H + 0.032 * W, inter(500, 0.032 * W), withAlpha('#FFFFFF', 0.85), 'center', { shadow: true }));
  } else ops.push(...text('name', name, 0.05 * W, H - 0.05 * W, inter(500, 0.032 * W), withAlpha('#FFFFFF', 0.85), 'left', { shadow: true }));
  return ops;
}

/** The made-with line's corner at "auto": the first free corner that is not the signature's. */
export function mascotMadeCorner(W: number, H: number, place: MascotPlace, taken: Rect[], signature: string | null): 'tl' | 'tr' | 'bl' | 'br' {
  const corners: ['tl' | 'tr' | 'bl' | 'br', Rect][] = [
    ['tl', { x: 0, y: 0, w: 0.36 * W, h: 0.1 * W }],
    ['tr', { x: 0.64 * W, y: 0, w: 0.36 * W, h: 0.1 * W }],
    ['bl', { x: 0, y: H - 0.1 * W, w: 0.36 * W, h: 0.1 * W }],
    ['br', { x: 0.64 * W, y: H - 0.1 * W, w: 0.36 * W, h: 0.1 * W }],
  ];
  const sq: Rect = { x: place.cx - 1.5 * place.r, y: place.cy - 1.5 * place.r, w: 3 * place.r, h: 3 * place.r };
  const hit = (a: Rect, b: Rect) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  const free = corners.find(([k, r]) => k !== signature && !hit(r, sq) && !taken.some((t) => hit(r, t)));
  return (free ?? corners.find(([k]) => k !== signature)!)[0];
}

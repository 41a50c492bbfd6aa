// Object editing on the card: hit areas, selection, moving, resizing, snapping, stacking,
// hiding and duplicating. Every function returns a new design record.
import type { AddedObject, CardDesign, ObjectOverride } from '../design';
import { MAX_ADDED_OBJECTS, MAX_DATA_PICTURES } from '../design';
import type { DrawOp, Measure, Rect } from './ops';
import { PLACE_MAP_TEMPLATES, opBox } from './pipeline';
import { dragFrame } from './framing';

export interface HitArea {
  obj: string;
  box: Rect;
  round?: { cx: number; cy: number; r: number };
}

/** One area per object, the union of its operations' boxes (round for round maps), in drawing order. */
export function hitAreas(ops: DrawOp[], m: Measure, design: CardDesign): HitArea[] {
  const areas = new Map<string, HitArea>();
  for (const op of ops) {
    if (op.obj === 'map' && PLACE_MAP_TEMPLATES.includes(design.template)) continue;
    const b = opBox(op, m);
    if (!b) continue;
    const known = areas.get(op.obj);
    if (!known) {
      areas.set(op.obj, { obj: op.obj, box: b, round: op.kind === 'map' && (op.shape ?? 'circle') === 'circle' ? { cx: op.cx, cy: op.cy, r: op.r } : undefined });
      continue;
    }
    const x = Math.min(known.box.x, b.x);
    const y = Math.min(known.box.y, b.y);
    known.box = { x, y, w: Math.max(known.box.x + known.box.w, b.x + b.w) - x, h: Math.max(known.box.y + known.box.h, b.y + b.h) - y };
    known.round = undefined;
  }
  return [...areas.values()];
}

const inside = (a: HitArea, x: number, y: number) =>
  a.round ? Math.hypot(x - a.round.cx, y - a.round.cy) <= a.round.r : x >= a.box.x && x <= a.box.x + a.box.w && y >= a.box.y && y <= a.box.y + a.box.h;

/** The object under the point: the topmost, or the next one beneath `current` when clicking the same point again. */
export function hitAt(areas: HitArea[], x: number, y: number, current: string | null = null): string | null {
  const under = areas.filter((a) => inside(a, x, y)).reverse();
  if (!under.length) return null;
  const at = current ? under.findIndex((a) => a.obj === current) : -1;
  return under[(at + 1) % under.length]!.obj;
}

/** Tab and Shift+Tab: the next or previous object in drawing order. */
export function cycleSelection(areas: HitArea[], current: string | null, back: boolean): string | null {
  if (!areas.length) return null;
  const i = areas.findIndex((a) => a.obj === current);
  if (i < 0) return areas[back ? areas.length - 1 : 0]!.obj;
  return areas[(i + (back ? -1 : 1) + areas.length) % areas.length]!.obj;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round4 = (v: number) => Math.round(v * 10000) / 10000;

function setOverride(design: CardDesign, obj: string, change: (o: ObjectOverride) => ObjectOverride): CardDesign {
  const next = change({ ...(design.objects.overrides[obj] ?? {}) });
  const overrides = { ...design.objects.overrides };
  if (Object.keys(next).length) overrides[obj] = next;
  else delete overrides[obj];
  return { ...design, objects: { ...design.objects, overrides } };
}

function setAdded(design: CardDesign, id: string, change: (a: AddedObject) => AddedObject | null): CardDesign {
  const added = design.objects.added.flatMap((a) => (a.id === id ? [change(a)].filter((x): x is AddedObject => x !== null) : [a]));
  return { ...design, objects: { ...design.objects, added } };
}

const isAdded = (design: CardDesign, obj: string) => design.objects.added.some((a) => a.id === obj);

/**
 * Moves an object by (dx, dy) card fractions: template objects keep `dx`, `dy` within −1..1
 * (0 not stored); added objects move their centre within 0..1.
 */
export function moveObject(design: CardDesign, obj: string, dx: number, dy: number): CardDesign {
  if (isAdded(design, obj)) return setAdded(design, obj, (a) => ({ ...a, x: round4(clamp(a.x + dx, 0, 1)), y: round4(clamp(a.y + dy, 0, 1)) }));
  return setOverride(design, obj, (o) => {
    const nx = round4(clamp((o.dx ?? 0) + dx, -1, 1));
    const ny = round4(clamp((o.dy ?? 0) + dy, -1, 1));
    const { dx: _x, dy: _y, ...rest } = o;
    return { ...rest, ...(nx ? { dx: nx } : {}), ...(ny ? { dy: ny } : {}) };
  });
}

/** Scales an object: texts, fields and ladders keep their proportion (size), others set `w`, `h`. */
export function resizeObject(design: CardDesign, obj: string, from: Rect, to: Rect, W: number, H: number, textLike: boolean): CardDesign {
  const w = Math.max(8, to.w);
  const h = Math.max(8, to.h);
  const k = textLike ? Math.max(w / from.w, h / from.h) : 1;
  if (isAdded(design, obj))
    return setAdded(design, obj, (a) => {
      if (a.kind === 'text' || a.kind === 'field' || a.kind === 'ladder') return { ...a, size: round4(clamp(a.size * k, 0.014, 0.07)) };
      const s = clamp(w / from.w, 0.05, 20);
      return { ...a, w: round4(clamp((a.w || from.w / W) * s, 0.02, 1)), h: a.h ? round4(clamp(a.h * s, 0.02, 1)) : a.h, size: a.caption ? round4(clamp(a.size * s, 0.014, 0.07)) : a.size };
    });
  return setOverride(design, obj, (o) => (textLike ? { ...o, size: round4(clamp((o.size ?? 1) * k, 0.25, 4)) } : { ...o, w: round4(clamp(w / W, 0.02, 1)), h: round4(clamp(h / H, 0.02, 1)) }));
}

export interface Snap {
  dx: number;
  dy: number;
  /** Guides shown: vertical lines (x) and horizontal lines (y), card pixels. */
  guides: { x: number[]; y: number[] };
}

/**
 * Snaps a moving box: its left, centre and right (top, middle, bottom) to the card's 5 % margins,
 * its centre lines and the other objects' edges and centres (objects spanning 98 % of the width
 * or more excepted), when within `reach` card pixels; the nearest candidate wins.
 */
export function snapMove(box: Rect, others: Rect[], W: number, H: number, reach: number): Snap {
  const cand = (card: number, edges: (r: Rect) => number[]) => [0.05 * card, card / 2, 0.95 * card, ...others.filter((r) => r.w < 0.98 * W).flatMap(edges)];
  const xs = cand(W, (r) => [r.x, r.x + r.w / 2, r.x + r.w]);
  const ys = cand(H, (r) => [r.y, r.y + r.h / 2, r.y + r.h]);
  const best = (mine: number[], lines: number[]) => {
    let pick: { d: number; line: number } | null = null;
    for (const v of mine) for (const l of lines) if (Math.abs(l - v) <= reach && (!pick || Math.abs(l - v) < Math.abs(pick.d))) pick = { d: l - v, line: l };
    return pick;
  };
  const bx = best([box.x, box.x + box.w / 2, box.x + box.w], xs);
  const by = best([box.y, box.y + box.h / 2, box.y + box.h], ys);
  return { dx: bx?.d ?? 0, dy: by?.d ?? 0, guides: { x: bx ? [bx.line] : [], y: by ? [by.line] : [] } };
}

const zOf = (design: CardDesign, obj: string) => design.objects.overrides[obj]?.z ?? design.objects.added.find((a) => a.id === obj)?.z ?? 0;

function setZ(design: CardDesign, obj: string, z: number): CardDesign {
  const v = clamp(Math.round(z), -100, 100);
  if (isAdded(design, obj)) return setAdded(design, obj, (a) => ({ ...a, z: v }));
  return setOverride(design, obj, (o) => ({ ...o, z: v }));
}

export type StackMove = 'front' | 'back' | 'up' | 'down';

/** Stacking: to front (highest + 1), to back (lowest − 1), up and down (swap with the neighbour in drawing order, renumbered from the lower z). */
export function restack(design: CardDesign, order: string[], obj: string, move: StackMove): CardDesign {
  const zs = order.map((o) => zOf(design, o));
  if (move === 'front') return setZ(design, obj, Math.max(...zs) + 1);
  if (move === 'back') return setZ(design, obj, Math.min(...zs) - 1);
  const i = order.indexOf(obj);
  const j = move === 'up' ? i + 1 : i - 1;
  if (i < 0 || j < 0 || j >= order.length) return design;
  const lo = Math.min(zs[i]!, zs[j]!);
  const [first, second] = move === 'up' ? [order[j]!, obj] : [obj, order[j]!];
  return setZ(setZ(design, first, lo), second, lo + 1);
}

/** Hides a template object, or deletes an added one. On the place-map templates hiding the place empties its text when the map shows it. */
export function hideObject(design: CardDesign, obj: string): CardDesign {
  if (isAdded(design, obj)) return setAdded(design, obj, () => null);
  if (obj === 'place' && PLACE_MAP_TEMPLATES.includes(design.template) && design.map.on && !design.objects.overrides.map?.hidden)
    return setOverride(design, obj, (o) => ({ ...o, text: '' }));
  return setOverride(design, obj, (o) => ({ ...o, hidden: true }));
}

/** Duplicates an added object: id + "~" + counter (≤ 24 characters), shifted by 0.03, placed on top; null when refused. */
export function duplicateObject(design: CardDesign, obj: string, order: string[]): CardDesign | null {
  const a = design.objects.added.find((x) => x.id === obj);
  if (!a || design.objects.added.length >= MAX_ADDED_OBJECTS) return null;
  const data = design.objects.added.filter((x) => x.src && 'dataUrl' in x.src).length;
  if (a.src && 'dataUrl' in a.src && data >= MAX_DATA_PICTURES) return null;
  const ids = new Set(design.objects.added.map((x) => x.id));
  const base = a.id.replace(/~\d+$/, '');
  let n = 1;
  let id = '';
  do id = (base.slice(0, 24 - String(n).length - 1) + '~' + n++);
  while (ids.has(id));
  const top = Math.max(0, ...order.map((o) => zOf(design, o))) + 1;
  const copy: AddedObject = { ...a, id, x: round4(clamp(a.x + 0.03, 0, 1)), y: round4(clamp(a.y + 0.03, 0, 1)), z: clamp(top, -100, 100) };
  return { ...design, objects: { ...design.objects, added: [...design.objects.added, copy] } };
}

/** A new label key: field id + "-" + a base-36 counter, unique. */
export function newLabelId(design: CardDesign, field: string): string {
  const ids = new Set(design.objects.added.map((a) => a.id));
  for (let n = 1; ; n++) {
    const id = (field + '-' + n.toString(36)).slice(0, 24);
    if (!ids.has(id)) return id;
  }
}

/** Arrow keys: 1 card pixel, 10 with Shift, as card fractions. */
export function arrowStep(key: string, shift: boolean, W: number, H: number): [number, number] | null {
  const px = shift ? 10 : 1;
  switch (key) {
    case 'ArrowLeft': return [-px / W, 0];
    case 'ArrowRight': return [px / W, 0];
    case 'ArrowUp': return [0, -px / H];
    case 'ArrowDown': return [0, px / H];
    default: return null;
  }
}

/** Moves the picture inside its frame by (dx, dy) fractions of the frame; stored as the object's `frame`. */
export function reframeObject(design: CardDesign, obj: string, pic: { w: number; h: number }, slot: Rect, start: { fx: number; fy: number; zoom: number }, dx: number, dy: number): CardDesign {
  const f = dragFrame(pic.w, pic.h, slot.w, slot.h, start, dx, dy);
  return setOverride(design, obj, (o) => ({ ...o, frame: { fx: round4(f.fx), fy: round4(f.fy), zoom: round4(f.zoom) } }));
}

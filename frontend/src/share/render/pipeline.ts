// From a card design and its photos to the sorted display list: layout, place map, shared
// elements, removal of repeated texts, object overrides, added objects, stacking and italics.
import { isSetTemplate, type AddedObject, type CardDesign, type ObjectOverride } from '../design';
import { LAYOUTS, type GeoPoint, type LayoutInput, type SetText } from '../layouts';
import { cardColour, inter } from '../layouts/context';
import type { CardPhoto, CardWords } from './cardPhoto';
import { cardContent, sameText, type CardContent } from './content';
import { chosenFont, italicOf, type CardFont } from './fonts';
import type { DrawOp, Measure, PhotoOp, Rect, TextOp } from './ops';
import { withAlpha } from './colour';
import { localisedCountryName, localisedPlace } from '../../tables/countries';
import { ladder } from '../layouts/ladder';
import { mascotMadeCorner } from '../layouts/mascot';

export interface CardInput {
  design: CardDesign;
  photos: CardPhoto[];
  words: CardWords;
  W: number;
  H: number;
  /** Locations of the photos (null: none known). */
  locations?: (GeoPoint | null)[];
  set?: SetText;
  matte?: boolean;
  aspects?: number[];
  /** Set pictures keep repeated texts. */
  repeats?: boolean;
}

export const PLACE_MAP_TEMPLATES = ['classic', 'caption-bar', 'cover-title'];
const MAP_TEMPLATES = ['detect', 'taxonomy', 'collectible', 'mat', 'quote', 'blur', 'map-note', 'notebook-dark', 'notebook-cream', 'swiss', 'field-card', 'showcase'];

/** Bounding box of one operation (texts measured). */
export function opBox(op: DrawOp, m: Measure): Rect | null {
  switch (op.kind) {
    case 'text': {
      const w = m.width(op.text, op.font, op.tracking ?? 0);
      const x = op.align === 'center' ? op.x - w / 2 : op.align === 'right' ? op.x - w : op.x;
      return { x, y: op.y - 0.8 * op.font.size, w, h: op.font.size };
    }
    case 'map':
      return op.rect ?? { x: op.cx - op.r, y: op.cy - op.r, w: 2 * op.r, h: 2 * op.r };
    case 'mapbg':
      return op.rect ?? null;
    case 'mascot':
      return { x: op.cx - op.r, y: op.cy - op.r, w: 2 * op.r, h: 2 * op.r };
    case 'scribble':
      return { x: op.cx - op.r1, y: op.cy - op.r1, w: 2 * op.r1, h: 2 * op.r1 };
    case 'poly': {
      const xs = op.points.map((p) => p[0]);
      const ys = op.points.map((p) => p[1]);
      return { x: Math.min(...xs), y: Math.min(...ys), w: Math.max(...xs) - Math.min(...xs), h: Math.max(...ys) - Math.min(...ys) };
    }
    case 'mesh':
      return null;
    default:
      return { x: op.x, y: op.y, w: op.w, h: op.h };
  }
}

export function unionBox(ops: DrawOp[], m: Measure): Rect | null {
  let box: Rect | null = null;
  for (const op of ops) {
    const b = opBox(op, m);
    if (!b) continue;
    if (!box) box = { ...b };
    else {
      const x = Math.min(box.x, b.x);
      const y = Math.min(box.y, b.y);
      box = { x, y, w: Math.max(box.x + box.w, b.x + b.w) - x, h: Math.max(box.y + box.h, b.y + b.h) - y };
    }
  }
  return box;
}

/** Transforms an operation: scaled about (ox, oy) by (sx, sy), then shifted by (dx, dy). */
function transform(op: DrawOp, ox: number, oy: number, sx: number, sy: number, dx: number, dy: number): DrawOp {
  const X = (x: number) => ox + (x - ox) * sx + dx;
  const Y = (y: number) => oy + (y - oy) * sy + dy;
  const s = Math.min(sx, sy);
  switch (op.kind) {
    case 'text':
      return { ...op, x: X(op.x), y: Y(op.y), font: { ...op.font, size: op.font.size * s }, tracking: op.tracking !== undefined ? op.tracking * s : undefined };
    case 'map':
    case 'mapbg':
      return { ...op, cx: X(op.cx), cy: Y(op.cy), r: op.r * s, rect: op.rect ? { x: X(op.rect.x), y: Y(op.rect.y), w: op.rect.w * sx, h: op.rect.h * sy } : undefined };
    case 'mascot':
      return { ...op, cx: X(op.cx), cy: Y(op.cy), r: op.r * s };
    case 'scribble':
      return { ...op, cx: X(op.cx), cy: Y(op.cy), r1: op.r1 * s, r2: op.r2 * s, from: [X(op.from[0]), Y(op.from[1])] };
    case 'poly':
      return { ...op, points: op.points.map(([x, y]) => [X(x), Y(y)] as [number, number]) };
    case 'mesh':
      return op;
    case 'bubble':
      return { ...op, x: X(op.x), y: Y(op.y), w: op.w * sx, h: op.h * sy, tail: [X(op.tail[0]), Y(op.tail[1])] };
    default:
      return { ...op, x: X(op.x), y: Y(op.y), w: op.w * sx, h: op.h * sy } as DrawOp;
  }
}

const dedupeKey = (s: string) => s.toLowerCase().replace(/[\s.,·]+/g, '');

/** Drops texts equal (ignoring case, blanks, middle dots, dots, commas) to a text drawn before them. */
export function dropRepeats(ops: DrawOp[], keep: (op: TextOp) => boolean = () => false): DrawOp[] {
  const seen = new Set<string>();
  return ops.filter((op) => {
    if (op.kind !== 'text') return true;
    const k = dedupeKey(op.text);
    if (!k) return true;
    if (seen.has(k) && !keep(op)) return false;
    seen.add(k);
    return true;
  });
}

/** Applies one object's override to its operations. */
export function applyOverride(ops: DrawOp[], o: ObjectOverride, c: { W: number; H: number; accent: string; m: Measure }): DrawOp[] {
  if (o.hidden) return [];
  let out = ops;
  if (o.text !== undefined) {
    const first = out.findIndex((op) => op.kind === 'text');
    out = out.filter((op, i) => op.kind !== 'text' || i === first).map((op) => (op.kind === 'text' ? { ...op, text: o.text! } : op));
  }
  const hasText = out.some((op) => op.kind === 'text');
  const colour = o.color === 'accent' ? c.accent : o.color;
  if (colour) out = out.map((op) => (op.kind === 'text' ? { ...op, color: colour } : !hasText && 'fill' in op && op.fill ? { ...op, fill: colour } : op));
  if (o.font) out = out.map((op) => (op.kind === 'text' ? { ...op, font: { ...chosenFont(o.font!, op.font.size) } } : op));
  if (o.shape || o.frame) out = out.map((op) => (op.kind === 'photo' ? { ...op, ...(o.shape ? { shape: o.shape } : {}), ...(o.frame ? { fx: o.frame.fx, fy: o.frame.fy, zoom: o.frame.zoom } : {}) } : op));
  if (o.map) out = out.map((op) => (op.kind === 'map' || op.kind === 'mapbg' ? { ...op, globe: o.map!.globe ?? op.globe, clear: o.map!.clear ?? op.clear, span: op.globe || o.map!.globe ? 90 / (o.map!.zoom ?? 1) : (o.map!.span ?? op.span), ...(o.shape ? { shape: o.shape } : {}) } : op));
  if (o.boxStyle || o.boxLabel !== undefined || o.boxLine) out = out.map((op) => (op.kind === 'box' ? { ...op, style: o.boxStyle ?? op.style, label: o.boxLabel === false ? undefined : op.label, lineWidth: Math.max(1, op.lineWidth * (o.boxLine ?? 1)), ...(colour ? { color: colour } : {}) } : op));
  const box = unionBox(out, c.m);
  if (box && (o.size !== undefined || o.dx || o.dy || (!hasText && (o.w || o.h)))) {
    let sx = o.size ?? 1;
    let sy = sx;
    if (!hasText && (o.w || o.h) && o.size === undefined) {
      sx = o.w ? (o.w * c.W) / box.w : 1;
      sy = o.h ? (o.h * c.H) / box.h : 1;
    }
    out = out.map((op) => transform(op, box.x + box.w / 2, box.y + box.h / 2, sx, sy, (o.dx ?? 0) * c.W, (o.dy ?? 0) * c.H));
  }
  if (o.align && hasText) {
    const b = unionBox(out, c.m)!;
    const x = o.align === 'left' ? b.x : o.align === 'right' ? b.x + b.w : b.x + b.w / 2;
    out = out.map((op) => (op.kind === 'text' ? { ...op, x, align: o.align! } : op));
  }
  if (o.bg && hasText) {
    const texts = out.filter((op): op is TextOp => op.kind === 'text');
    const fs = Math.max(...texts.map((t) => t.font.size));
    const b = unionBox(texts, c.m)!;
    const fill = withAlpha(o.bg.color === 'accent' ? c.accent : (o.bg.color ?? '#0C0E10'), o.bg.opacity ?? 0.62);
    const r = { x: b.x - fs, y: b.y - 0.65 * fs, w: b.w + 2 * fs, h: b.h + 1.3 * fs };
    const back: DrawOp =
      o.bg.kind === 'underline'
        ? { kind: 'rect', obj: ops[0]!.obj, x: r.x, y: r.y + r.h - 3, w: r.w, h: 3, fill }
        : o.bg.kind === 'outline'
          ? { kind: 'frame', obj: ops[0]!.obj, ...r, stroke: fill, lineWidth: 2, radius: 0.3 * fs }
          : { kind: 'pill', obj: ops[0]!.obj, ...r, fill, radius: o.bg.kind === 'pill' ? r.h / 2 : 0.15 * fs };
    out = [back, ...out.map((op) => (op.kind === 'text' ? { ...op, shadow: false } : op))];
  }
  return out;
}

function groupBy(ops: DrawOp[]): Map<string, DrawOp[]> {
  const m = new Map<string, DrawOp[]>();
  for (const op of ops) m.set(op.obj, [...(m.get(op.obj) ?? []), op]);
  return m;
}

/** Applies every override in place of each object's operations, keeping the list's order. */
function applyOverrides(ops: DrawOp[], overrides: Record<string, ObjectOverride>, c: { W: number; H: number; accent: string; m: Measure }): DrawOp[] {
  const groups = groupBy(ops);
  const done = new Set<string>();
  const out: DrawOp[] = [];
  for (const op of ops) {
    if (done.has(op.obj)) continue;
    done.add(op.obj);
    const o = overrides[op.obj];
    out.push(...(o ? applyOverride(groups.get(op.obj)!, o, c) : groups.get(op.obj)!));
  }
  return out;
}

/** The added objects' operations. */
export function addedOps(added: AddedObject[], input: CardInput, content: CardContent, c: { W: number; H: number; m: Measure; accent: string }, location: GeoPoint | null): DrawOp[] {
  const { W, H, m } = c;
  const ops: DrawOp[] = [];
  const p = input.photos[0];
  for (const a of added) {
    const cx = a.x * W;
    const cy = a.y * H;
    if (a.kind === 'text' || a.kind === 'field') {
      const value = a.kind === 'text' ? (a.text ?? '') : fieldValue(a.field, p, content, input.words.lang, a.text);
      if (!value) continue;
      const size = Math.max(10, Math.round(a.size * W));
      const font = chosenFont(a.font, size);
      const tw = m.width(value, font);
      const bw = Math.max(tw + 2 * size, a.w * W);
      const bh = (1.05 + 1.3) * size;
      const x = Math.min(W - bw / 2, Math.max(bw / 2, cx));
      const y = Math.min(H - bh / 2, Math.max(bh / 2, cy));
      const backed = a.bg.kind === 'pill' || a.bg.kind === 'box';
      if (a.bg.kind !== 'none') {
        const fill = withAlpha(a.bg.color, a.bg.opacity);
        const r = { x: x - bw / 2, y: y - bh / 2, w: bw, h: bh };
        ops.push(a.bg.kind === 'underline' ? { kind: 'rect', obj: a.id, x: r.x, y: r.y + r.h - 3, w: r.w, h: 3, fill } : a.bg.kind === 'outline' ? { kind: 'frame', obj: a.id, ...r, stroke: fill, lineWidth: 2, radius: 0.3 * size } : { kind: 'pill', obj: a.id, ...r, fill, radius: a.bg.kind === 'pill' ? bh / 2 : 0.15 * size });
      }
      const align = a.align ?? 'center';
      const tx = align === 'left' ? x - bw / 2 + size : align === 'right' ? x + bw / 2 - size : x;
      ops.push({ kind: 'text', obj: a.id, text: value, x: tx, y: y + 0.35 * size, font, color: a.color, align, shadow: !backed });
      if (a.kind === 'field' && a.field === 'place') {
        const ph = 1.15 * 1.5 * size;
        ops.push({ kind: 'pin', obj: a.id, x: x - (ph * 25) / 32 / 2, y: y - bh / 2 - 0.25 * size - ph, w: (ph * 25) / 32, h: ph });
      }
    } else if (a.kind === 'image') {
      const src = a.src && 'lrId' in a.src ? `/image/${encodeURIComponent(a.src.lrId)}` : a.src && 'dataUrl' in a.src ? a.src.dataUrl : 'logo';
      const w = (a.w || 0.3) * W;
      const h = a.h ? a.h * H : w * 0.75;
      ops.push({ kind: 'photo', obj: a.id, pic: { kind: 'src', src }, x: cx - w / 2, y: cy - h / 2, w, h, shape: a.shape === 'line' || a.shape === 'frame' ? 'rect' : a.shape });
    } else if (a.kind === 'map') {
      // At most three maps on a card: the card's own and two added ones.
      if (!location || mapsSoFar(ops) + (input.design.map.on ? 1 : 0) >= 3) continue;
      const d = a.w ? (a.h ? Math.min(a.w * W, a.h * H) : a.w * W) : 0.4 * Math.min(W, H);
      ops.push({ kind: 'map', obj: a.id, cx, cy, r: d / 2, lat: location.lat, lon: location.lon, span: a.map?.span ?? 12, globe: a.map?.globe, shape: a.shape === 'line' || a.shape === 'frame' ? 'circle' : (a.shape ?? 'circle'), clear: a.map?.clear });
      if (a.caption && content.place) {
        const size = Math.max(10, Math.round(a.size * W));
        const below = cy + d / 2 + 1.6 * size <= H;
        ops.push({ kind: 'text', obj: a.id, text: content.place, x: cx, y: below ? cy + d / 2 + 1.3 * size : cy - d / 2 - 0.5 * size, font: inter(500, size), color: a.color, align: 'center', shadow: true });
      }
    } else if (a.kind === 'shape') {
      const w = (a.w || 0.3) * W;
      const h = (a.h || 0.2) * H;
      const t = Math.max(2, a.size * W * 0.15);
      const r = { x: cx - w / 2, y: cy - h / 2, w, h };
      if (a.shape === 'line') ops.push({ kind: 'rect', obj: a.id, x: r.x, y: cy - t / 2, w, h: t, fill: a.color });
      else if (a.shape === 'frame') ops.push({ kind: 'frame', obj: a.id, ...r, stroke: a.color, lineWidth: t });
      else if (a.shape === 'circle') ops.push({ kind: 'orb', obj: a.id, ...r, fill: a.color });
      else ops.push({ kind: 'pill', obj: a.id, ...r, fill: a.color, radius: a.shape === 'rounded' ? 0.1 * Math.min(w, h) : 0 });
    } else if (a.kind === 'ladder' && p) {
      const s = Math.max(10, a.size * W);
      ops.push(...ladder(layoutInput(input, content, c.m, location), { obj: a.id, s, x: Math.max(0.07 * W, cx - 0.2 * W), y: cy, anchor: 'middle', maxW: W - 0.14 * W, color: a.color, ranks: a.ranks, lang: a.lang, shade: a.shade, font: a.font }));
    }
  }
  return ops;
}

const mapsSoFar = (ops: DrawOp[]) => new Set(ops.filter((o) => o.kind === 'map').map((o) => o.obj)).size;

function fieldValue(field: AddedObject['field'], p: CardPhoto | undefined, k: CardContent, lang: string, text?: string): string {
  if (!p) return '';
  const g = p.gear ?? {};
  switch (field) {
    case 'common': return k.shownName;
    case 'altNames': return (p.altNames ?? []).join(', ');
    case 'scientific': return p.sci ?? '';
    case 'class': return p.ranks?.class ?? '';
    case 'order': return p.ranks?.order ?? '';
    case 'family': return p.ranks?.family ?? '';
    case 'camera': return [g.cameraMake, g.cameraModel].filter(Boolean).join(' ');
    case 'lens': return g.lens ?? '';
    case 'focal': return g.focalLength ? `${Math.round(g.focalLength)}mm` : '';
    case 'aperture': return g.aperture ?? '';
    case 'shutter': return g.shutterSpeed ?? '';
    case 'iso': return g.iso ? `ISO ${g.iso}` : '';
    case 'date': return p.date?.slice(0, 10) ?? '';
    case 'time': return p.date && p.date.length > 11 ? p.date.slice(11, 16) : '';
    case 'place': return p.place ? localisedPlace(p.place, lang) : '';
    case 'country': return p.country ? localisedCountryName(p.country, lang) : '';
    case 'file': return p.origName ?? '';
    case 'text': return text ?? '';
    default: return '';
  }
}

function layoutInput(input: CardInput, content: CardContent, m: Measure, location: GeoPoint | null): LayoutInput {
  const photo = input.photos[0] ?? { lrId: '', img: '' };
  return {
    W: input.W, H: input.H, design: input.design, content, photo, photos: input.photos.length ? input.photos : [photo], words: input.words, m,
    accent: cardColour(input.design, photo), location, locations: input.locations ?? [], set: input.set, matte: !!input.matte, aspects: input.aspects ?? [],
  };
}

function madeAndSignature(c: LayoutInput, ops: DrawOp[]): DrawOp[] {
  const { W, H, design, content: k } = c;
  const out: DrawOp[] = [];
  const own = ops.some((o) => o.obj === 'made' || o.obj === 'signature');
  // The full-art collectible writes the made-with line in its footer.
  if (own || isSetTemplate(design.template) || (design.template === 'collectible' && design.fullArt)) return out;
  const corner = design.signature.corner;
  if (k.signature) {
    const size = Math.round(0.022 * W);
    const margin = Math.round(0.035 * W);
    const right = corner.endsWith('r');
    const top = corner.startsWith('t');
    const y = top ? margin + size : H - margin;
    const logoH = design.signature.logo ? Math.round(2.2 * size) : 0;
    const gap = logoH ? 0.6 * size : 0;
    const tw = c.m.width(k.signature, inter(500, size));
    // The logo sits before the text in left corners and after it in right corners.
    const textX = right ? W - margin - logoH - gap : margin + logoH + gap;
    out.push({ kind: 'text', obj: 'signature', text: k.signature, x: textX, y, font: inter(500, size), color: withAlpha('#FFFFFF', 0.92), align: right ? 'right' : 'left', shadow: true });
    if (logoH) out.push({ kind: 'logo', obj: 'logo', x: right ? W - margin - logoH : margin, y: y - 0.35 * size - logoH / 2, w: logoH, h: logoH });
    void tw;
  }
  if (k.made) {
    const size = Math.max(11, Math.round(0.017 * W));
    const margin = Math.round(0.035 * W);
    let pos = design.signature.madePos;
    if (pos === 'auto') pos = design.template === 'notebook-dark' ? 'bc' : design.template === 'mascot' ? mascotCorner(c, ops) : k.signature && corner === 'tl' ? 'tr' : 'tl';
    const top = pos.startsWith('t');
    const y = top ? margin + size : H - margin;
    const mark = 1.45 * size;
    const align = pos.endsWith('l') ? 'left' : pos.endsWith('r') ? 'right' : 'center';
    const tw = c.m.width(k.made, inter(600, size));
    const full = tw + mark + 0.5 * size;
    const left = align === 'left' ? margin : align === 'right' ? W - margin - full : (W - full) / 2;
    out.push({ kind: 'mark', obj: 'made', x: left, y: y - 0.35 * size - mark / 2, w: mark, h: mark });
    out.push({ kind: 'text', obj: 'made', text: k.made, x: left + mark + 0.5 * size, y, font: inter(600, size), color: withAlpha('#FFFFFF', 0.85), align: 'left', shadow: true });
  }
  return out;
}

/** The mascot card's free corner for the made-with line. */
function mascotCorner(c: LayoutInput, ops: DrawOp[]): 'tl' | 'tr' | 'bl' | 'br' {
  const m = ops.find((o) => o.kind === 'mascot');
  if (!m || m.kind !== 'mascot') return 'tl';
  const taken = ops.filter((o) => o.obj === 'bubble' || o.obj === 'title' || o.obj === 'name').map((o) => opBox(o, c.m)).filter((b): b is Rect => !!b);
  return mascotMadeCorner(c.W, c.H, { cx: m.cx, cy: m.cy, r: m.r, pos: c.design.mascot.pos, side: 'left' }, taken, c.content.signature ? c.design.signature.corner : null);
}

/** Photo area of the template: the largest photo operation. */
function photoArea(ops: DrawOp[], W: number, H: number): Rect {
  const photos = ops.filter((o): o is PhotoOp => o.kind === 'photo' && o.pic.kind === 'photo');
  return photos.sort((a, b) => b.w * b.h - a.w * a.h)[0] ?? { x: 0, y: 0, w: W, h: H };
}

/** Lays out a card and returns its display list, sorted and with italics set. */
export function buildDisplayList(input: CardInput, m: Measure): DrawOp[] {
  const { design, W, H } = input;
  const photo = input.photos[0] ?? { lrId: '', img: '' };
  const location = input.locations?.[0] ?? null;
  const content = cardContent(photo, design, input.words);
  const c = layoutInput(input, content, m, location);
  const env = { W, H, accent: c.accent, m };
  const overrides = design.objects.overrides;
  let ops = LAYOUTS[design.template](c);
  const placeTpl = PLACE_MAP_TEMPLATES.includes(design.template);
  // Step 3: the place map.
  const layoutHasMap = ops.some((o) => o.kind === 'map' || o.kind === 'mapbg');
  if (design.map.on && location && !layoutHasMap && !isSetTemplate(design.template) && (content.place || MAP_TEMPLATES.includes(design.template))) {
    const area = design.template === 'collectible' && design.fullArt ? { ...photoArea(ops, W, H), h: photoArea(ops, W, H).h * 0.6 } : photoArea(ops, W, H);
    const r = Math.round(0.24 * Math.min(area.w, area.h));
    const mapOp: DrawOp = { kind: 'map', obj: 'map', cx: area.x + area.w - 0.82 * r - (design.map.dx * r) / 3, cy: area.y + area.h - 0.86 * r - (design.map.dy * r) / 3, r, lat: location.lat, lon: location.lon, span: design.map.globe ? 90 / (overrides.map?.map?.zoom ?? 1) : design.map.span, globe: design.map.globe };
    let at = -1;
    ops.forEach((o, i) => {
      if (o.kind === 'photo' || o.kind === 'scrim' || o.kind === 'subject') at = i;
    });
    ops.splice(at + 1, 0, mapOp);
  }
  ops.push(...madeAndSignature(c, ops));
  // Step 4: repeated texts (after the overrides when one replaces a text or hides an object).
  const late = Object.values(overrides).some((o) => o.text !== undefined || o.hidden);
  const keep = (t: TextOp) => t.obj === 'made' || t.obj === 'signature';
  // Set pictures want their repeats: two figures of the same value are both figures.
  const repeats = input.repeats ?? isSetTemplate(design.template);
  if (!repeats && !late) ops = dropRepeats(ops, keep);
  // Step 5: overrides, the place as text or map, then the added objects.
  ops = applyOverrides(ops, overrides, env);
  if (placeTpl) {
    const hasMap = ops.some((o) => o.obj === 'map' && o.kind === 'map');
    const rep = !design.map.on || overrides.map?.hidden || !hasMap ? 'text' : (overrides.place?.rep ?? 'both');
    if (rep === 'text') {
      ops = ops.filter((o) => o.obj !== 'map' || o.kind !== 'map');
      const place = ops.find((o): o is TextOp => o.kind === 'text' && o.obj === 'place');
      if (place && !ops.some((o) => o.kind === 'pin' && o.obj === 'place')) {
        const k = place.font.size / 20;
        const b = opBox(place, m)!;
        const at = ops.indexOf(place);
        ops.splice(at + 1, 0, { kind: 'pin', obj: 'place', x: b.x + b.w / 2 - 12.5 * k, y: place.y - 60 * k - 16 * k, w: 25 * k, h: 32 * k });
      }
    } else {
      ops = ops.filter((o) => !(o.obj === 'place' && o.kind === 'pin')).map((o) => (o.obj === 'map' ? { ...o, obj: 'place' } : o));
      if (rep === 'map') ops = ops.filter((o) => !(o.obj === 'place' && o.kind === 'text'));
    }
  }
  ops.push(...addedOps(design.objects.added, input, content, env, location));
  if (!repeats && late) ops = dropRepeats(ops, keep);
  // Step 6: stacking.
  const zOf = (obj: string) => overrides[obj]?.z ?? design.objects.added.find((a) => a.id === obj)?.z ?? 0;
  ops = ops.map((op, i) => ({ op, i, z: zOf(op.obj) })).sort((a, b) => a.z - b.z || a.i - b.i).map((e) => e.op);
  // Step 7: scientific names in italics.
  return italicise(ops, photo, content, m);
}

export function italicise(ops: DrawOp[], photo: CardPhoto, content: CardContent, m: Measure): DrawOp[] {
  const sci = photo.sci?.trim();
  if (!sci) return ops;
  const genus = content.genus && !sameText(content.genus, content.shownName) ? content.genus : undefined;
  const word = new RegExp(`(^|[^\\p{L}])(${sci.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\s+/g, '\\s+')})(?=$|[^\\p{L}])`, 'iu');
  const out: DrawOp[] = [];
  for (const op of ops) {
    if (op.kind === 'box' && op.label && sameText(op.label, sci)) {
      out.push({ ...op, labelFont: italicOf(op.labelFont) });
      continue;
    }
    if (op.kind !== 'text' || op.font.italic) {
      out.push(op);
      continue;
    }
    if (sameText(op.text, sci) || (genus && sameText(op.text, genus))) {
      out.push({ ...op, font: italicOf(op.font) });
      continue;
    }
    const hit = word.exec(op.text);
    if (!hit) {
      out.push(op);
      continue;
    }
    const start = hit.index + hit[1]!.length;
    const pieces: [string, CardFont][] = [
      [op.text.slice(0, start), op.font],
      [hit[2]!, italicOf(op.font)],
      [op.text.slice(start + hit[2]!.length), op.font],
    ];
    const tr = op.tracking ?? 0;
    const widths = pieces.map(([t, f]) => (t ? m.width(t, f, tr) + tr : 0));
    const total = widths.reduce((a, b) => a + b, 0) - tr;
    let x = op.align === 'center' ? op.x - total / 2 : op.align === 'right' ? op.x - total : op.x;
    pieces.forEach(([t, f], i) => {
      if (t) out.push({ ...op, text: t, font: f, x, align: 'left' });
      x += widths[i]!;
    });
  }
  return out;
}

// The set templates: several photos on a dark mesh ground, with the set's title, kicker and figures.
import type { DrawOp, MeshOp, Rect } from '../render/ops';
import { rgbOf, withAlpha } from '../render/colour';
import { TITLE_FACES, type CardFont } from '../render/fonts';
import { cutToWidth, fitSize, fitSizeBySteps, fitTracking } from '../render/text';
import { face, inter, photoOp, sciFont, text, type Layout, type LayoutInput, type SetText } from './context';
import { mosaicTiles } from './mosaic';
import { localisedPlace } from '../../tables/countries';

const slotId = (i: number) => (i === 0 ? 'photo' : 'slot' + i);

export function setMesh(c: LayoutInput): MeshOp {
  const [r, g, b] = rgbOf(c.accent);
  const h = (v: number) => Math.round(v * 0.11 + 7).toString(16).padStart(2, '0');
  return {
    kind: 'mesh',
    obj: 'panel',
    ground: '#' + h(r) + h(g) + h(b),
    glows: [
      { x: c.W, y: -0.05 * c.H, r: 0.9 * Math.max(c.W, c.H), color: c.accent, alpha: 0.25 },
      { x: 0, y: c.H, r: 0.8 * Math.max(c.W, c.H), color: c.accent, alpha: 0.15 },
      { x: c.W / 2, y: 0, r: 0.5 * c.W, color: '#FFFFFF', alpha: 0.05 },
    ],
  };
}

/** Titles use the title face, with Montserrat replaced by Inter Tight 800. */
function setTitle(c: LayoutInput, size: number): CardFont {
  if (c.design.font === 'montserrat') return inter(800, size);
  const t = TITLE_FACES[c.design.font];
  return face(t.stack, t.weight, size);
}

const st = (c: LayoutInput): SetText => c.set ?? { title: '', kicker: c.words.fieldJournal, brand: 'WRENLO · ' + c.words.journal.toUpperCase(), figures: '', stats: [], top: [] };

function kicker(c: LayoutInput, value: string, x: number, y: number, size: number, align: 'left' | 'center' | 'right', mono: boolean, maxW: number): DrawOp[] {
  const f: CardFont = mono ? { stack: 'mono', weight: 500, size: Math.round(size) } : inter(600, size);
  const t = value.toUpperCase();
  return text('kicker', t, x, y, f, withAlpha('#FFFFFF', 0.85), align, { tracking: fitTracking(c.m, t, f, maxW, 0.3 * size) });
}

function slot(c: LayoutInput, i: number, r: Rect, extra = {}) {
  return photoOp(c, slotId(i), r, i, { shape: 'rounded', radius: Math.min(r.w, r.h) * 0.04, lift: true, ...extra });
}

export const setCover: Layout = (c) => {
  const { W, H } = c;
  const s = st(c);
  const u = Math.min(W, H) / 1080;
  const ops: DrawOp[] = [setMesh(c), photoOp(c, 'photo', { x: 0, y: 0, w: W, h: H }), { kind: 'veil', obj: 'panel', x: 0, y: 0, w: W, h: 0.55 * H, stops: [[0, 0.62], [1, 0]] }, { kind: 'scrim', obj: 'panel', x: 0, y: 0.7 * H, w: W, h: 0.3 * H, stops: [[0, 0], [1, 0.7]] }];
  ops.push(...kicker(c, s.kicker, W / 2, 0.12 * H, 26 * u, 'center', false, W - 128 * u));
  const caps = c.design.font === 'montserrat' || c.design.font === 'anton';
  const title = caps ? s.title.toUpperCase() : s.title;
  const tf = setTitle(c, 0.2 * Math.min(W, H));
  const size = fitSizeBySteps(c.m, title, tf, W - 128 * u, 40 * u);
  ops.push(...text('title', title, W / 2, 0.12 * H + 1.02 * size, { ...tf, size }, '#FFFFFF', 'center', { shadow: true }));
  ops.push(...text('subtitle', s.subtitle, W / 2, 0.12 * H + 1.02 * size + 52 * u, inter(500, 30 * u), withAlpha('#FFFFFF', 0.85), 'center'));
  ops.push(...text('stats', s.figures, W / 2, H - 108 * u, inter(500, 28 * u), '#FFFFFF', 'center'));
  return ops;
};

export const setBands: Layout = (c) => {
  const { W, H } = c;
  const s = st(c);
  const u = Math.min(W, H) / 1080;
  const caps = s.title.toUpperCase();
  const chars = [...caps.replace(/\s+/g, '')];
  const perChar = chars.length >= 4 && chars.length <= 12;
  const n = perChar ? chars.length : Math.min(10, Math.max(5, Math.min(12, c.photos.length)));
  const gap = Math.max(2, 3 * u);
  const bw = (W - gap * (n - 1)) / n;
  const ops: DrawOp[] = [{ kind: 'rect', obj: 'panel', x: 0, y: 0, w: W, h: H, fill: '#07090B' }];
  for (let i = 0; i < n; i++) {
    const p = i % Math.max(1, c.photos.length);
    ops.push(photoOp(c, slotId(Math.min(i, 11)), { x: i * (bw + gap), y: 0, w: bw, h: H }, p));
  }
  if (perChar) {
    const size = Math.min(0.78 * bw, 0.12 * H);
    chars.forEach((ch, i) => ops.push(...text('title', ch, i * (bw + gap) + bw / 2, H / 2 + 0.35 * size, face('playfair', 800, size), '#FFFFFF', 'center', { shadow: true })));
  } else {
    const tf = setTitle(c, 96 * u);
    ops.push(...text('title', s.title, W / 2, H / 2, { ...tf, size: fitSizeBySteps(c.m, s.title, tf, W - 120 * u, 36 * u) }, '#FFFFFF', 'center', { shadow: true }));
  }
  ops.push(...kicker(c, s.kicker, W / 2, 0.1 * H, 24 * u, 'center', false, W - 120 * u));
  ops.push(...text('stats', s.figures, W / 2, H - 108 * u, inter(500, 28 * u), '#FFFFFF', 'center', { shadow: true }));
  return ops;
};

export const setMosaic: Layout = (c) => {
  const { W, H } = c;
  const s = st(c);
  const u = Math.min(W, H) / 1080;
  const n = Math.min(5, c.photos.length);
  const ops: DrawOp[] = [setMesh(c)];
  mosaicTiles(n, { x: 0, y: 0, w: W, h: H }, 6).forEach((r, i) => ops.push(photoOp(c, slotId(i), r, i)));
  ops.push({ kind: 'veil', obj: 'panel', x: 0, y: 0, w: W, h: 0.35 * H, stops: [[0, 0.7], [1, 0]] });
  ops.push({ kind: 'scrim', obj: 'panel', x: 0, y: 0.7 * H, w: W, h: 0.3 * H, stops: [[0, 0], [1, 0.7]] });
  const dots = c.locations.filter((l): l is { lat: number; lon: number } => !!l);
  if (dots.length) {
    const r = 0.3 * Math.min(W, H);
    const lat = dots.reduce((a, d) => a + d.lat, 0) / dots.length;
    const lon = dots.reduce((a, d) => a + d.lon, 0) / dots.length;
    // Flat, spanning the places with room around them.
    const spread = Math.max(...dots.map((d) => Math.max(Math.abs(d.lat - lat), Math.abs(d.lon - lon) * Math.cos((lat * Math.PI) / 180))));
    ops.push({ kind: 'map', obj: 'map', cx: W - 40 * u - r, cy: H - 40 * u - r, r, lat, lon, span: Math.min(40, Math.max(3, 1.6 * spread)), dots });
  }
  ops.push(...kicker(c, s.kicker, 60 * u, 60 * u + 24 * u, 24 * u, 'left', true, W - 120 * u));
  const tf = setTitle(c, 96 * u);
  const size = fitSizeBySteps(c.m, s.title, tf, W - 120 * u, 36 * u);
  ops.push(...text('title', s.title, 60 * u, 60 * u + 24 * u + 20 * u + size, { ...tf, size }, '#FFFFFF', 'left', { shadow: true }));
  ops.push(...text('stats', s.figures, 60 * u, H - 60 * u, inter(500, 28 * u), '#FFFFFF', 'left', { shadow: true }));
  return ops;
};

function cardsHeader(c: LayoutInput, s: SetText, u: number, m: number, maxW: number): DrawOp[] {
  const ops: DrawOp[] = [{ kind: 'mark', obj: 'kicker', x: m, y: m, w: 34 * u, h: 34 * u }];
  ops.push(...kicker(c, c.design.cover.kicker.trim() || s.brand, m + 46 * u, m + 26 * u, 20 * u, 'left', true, maxW - 46 * u));
  const tf = setTitle(c, 60 * u);
  ops.push(...text('title', s.title, m, m + 86 * u, { ...tf, size: fitSizeBySteps(c.m, s.title, tf, maxW, 34 * u) }, '#FFFFFF'));
  ops.push(...text('subtitle', s.subtitle, m, m + 126 * u, inter(500, 26 * u), withAlpha('#FFFFFF', 0.75)));
  return ops;
}

function cardsFooter(c: LayoutInput, s: SetText, u: number, m: number): DrawOp[] {
  const y = c.H - m;
  const left = [c.content.signature, c.content.made].filter(Boolean).join('  ·  ');
  return [
    ...text('made', left || undefined, m, y, inter(500, 20 * u), withAlpha('#FFFFFF', 0.8)),
    ...text('date', s.dateLabel ?? String(new Date().getFullYear()), c.W - m, y, inter(500, 20 * u), withAlpha('#FFFFFF', 0.8), 'right'),
  ];
}

function wideSet(c: LayoutInput, s: SetText): DrawOp[] {
  const { W, H } = c;
  const u = W / 1080;
  const ops: DrawOp[] = [setMesh(c), photoOp(c, 'photo', { x: 0, y: 0, w: W / 2, h: H })];
  const x = W / 2 + 0.05 * W;
  const maxW = W / 2 - 0.1 * W;
  ops.push({ kind: 'mark', obj: 'kicker', x, y: 0.12 * H, w: 30 * u, h: 30 * u });
  ops.push(...kicker(c, c.design.cover.kicker.trim() || s.brand.split(' · ').slice(0, 2).join(' · '), x + 42 * u, 0.12 * H + 23 * u, 18 * u, 'left', true, maxW - 42 * u));
  const tf = setTitle(c, 60 * u);
  const size = fitSizeBySteps(c.m, s.title, tf, maxW, 30 * u);
  ops.push(...text('title', s.title, x, 0.12 * H + 60 * u + size, { ...tf, size }, '#FFFFFF'));
  ops.push(...text('subtitle', s.subtitle, x, 0.12 * H + 100 * u + size, inter(500, 24 * u), withAlpha('#FFFFFF', 0.75)));
  s.stats.slice(0, 3).forEach((st, i) => {
    const fx = x + (i * maxW) / 3;
    ops.push(...text('stats', String(st.value), fx, 0.75 * H, inter(800, 56 * u), c.accent));
    ops.push(...text('stats', st.label.toUpperCase(), fx, 0.75 * H + 34 * u, inter(600, 16 * u), withAlpha('#FFFFFF', 0.7), 'left', { tracking: 2 }));
  });
  return ops;
}

export const setCards: Layout = (c) => {
  const { W, H } = c;
  const s = st(c);
  if (W / H > 1.4) return wideSet(c, s);
  const u = W / 1080;
  const m = 0.066 * W;
  const inner = W - 2 * m;
  const ops: DrawOp[] = [setMesh(c), ...cardsHeader(c, s, u, m, inner)];
  const top = 158 * u + m;
  const footer = 60 * u;
  const chips = s.top.slice(0, 3);
  const free = H - top - m - footer - (chips.length ? 70 * u : 0);
  const rest = Math.min(5, c.photos.length - 1);
  const rowH = rest > 0 ? Math.min(150 * u, 0.22 * free) : 0;
  const bigH = free - (rowH ? rowH + 16 * u : 0);
  ops.push(slot(c, 0, { x: m, y: top, w: inner, h: bigH }));
  ops.push({ kind: 'scrim', obj: 'photo', x: m, y: top + bigH * 0.65, w: inner, h: bigH * 0.35, stops: [[0, 0], [1, 0.7]] });
  const p0 = c.photos[0];
  ops.push(...text('name', p0?.name ?? p0?.sci, m + 28 * u, top + bigH - 56 * u, inter(600, 34 * u), '#FFFFFF', 'left', { shadow: true }));
  ops.push(...text('scientific', p0?.sci && p0.sci !== p0.name ? p0.sci : undefined, m + 28 * u, top + bigH - 22 * u, sciFont(26 * u), withAlpha('#FFFFFF', 0.8)));
  if (rest > 0) {
    const y = top + bigH + 16 * u;
    const cw = (inner - 12 * u * (rest - 1)) / rest;
    for (let i = 1; i <= rest; i++) ops.push(slot(c, i, { x: m + (i - 1) * (cw + 12 * u), y, w: cw, h: rowH }));
  }
  let cx = m;
  const cy = H - m - footer - 50 * u;
  for (const t of chips) {
    const label = `${t.name} ×${t.count}`;
    const w = c.m.width(label, inter(500, 20 * u)) + 32 * u;
    if (cx + w > W - m) break;
    ops.push({ kind: 'pill', obj: 'species', x: cx, y: cy, w, h: 40 * u, fill: withAlpha(c.accent, 0.22), radius: 20 * u });
    ops.push(...text('species', label, cx + 16 * u, cy + 27 * u, inter(500, 20 * u), '#FFFFFF'));
    cx += w + 10 * u;
  }
  ops.push(...cardsFooter(c, s, u, m));
  return ops;
};

export const setPoster: Layout = (c) => {
  const { W, H } = c;
  const s = st(c);
  if (W / H > 1.4) return wideSet(c, s);
  const u = W / 1080;
  const m = 0.066 * W;
  const inner = W - 2 * m;
  const ops: DrawOp[] = [setMesh(c), ...cardsHeader(c, s, u, m, inner)];
  const area = { x: m, y: 158 * u + m, w: inner, h: H - 158 * u - 2 * m - 60 * u };
  const n = Math.min(12, c.photos.length);
  let tiles: Rect[];
  if (n <= 6) tiles = mosaicTiles(n, area, 10 * u);
  else {
    const cols = Math.max(1, Math.round(Math.sqrt((n * area.w) / area.h)));
    const rows = Math.ceil(n / cols);
    const g = 10 * u;
    const tw = (area.w - g * (cols - 1)) / cols;
    const th = (area.h - g * (rows - 1)) / rows;
    tiles = Array.from({ length: n }, (_, i) => ({ x: area.x + (i % cols) * (tw + g), y: area.y + Math.floor(i / cols) * (th + g), w: tw, h: th }));
  }
  const more = (s.total ?? c.photos.length) - n;
  tiles.forEach((r, i) => ops.push(slot(c, i, r, i === n - 1 && more > 0 ? { more: '+' + more } : {})));
  ops.push(...cardsFooter(c, s, u, m));
  return ops;
};

/**
 * The stages a trip card shows: at most `max`, those with the most photos (ties by the lower
 * stage number), in stage order. Without stage records, the first photos in turn.
 */
export function tripStages(s: SetText, photos: number, max: number): { index: number; place: string; photo: number }[] {
  const known = (s.stages ?? []).map((st, i) => ({ index: st.index, place: st.place, photo: st.photo ?? i, photos: st.photos ?? 0 })).filter((st) => st.photo < photos);
  if (!known.length) return Array.from({ length: Math.min(max, photos) }, (_, i) => ({ index: i + 1, place: '', photo: i }));
  const chosen = [...known].sort((a, b) => b.photos - a.photos || a.index - b.index).slice(0, max);
  return chosen.sort((a, b) => a.index - b.index).map(({ index, place, photo }) => ({ index, place, photo }));
}

export const setTrip: Layout = (c) => {
  const { W, H } = c;
  const s = st(c);
  const u = Math.min(W, H) / 1080;
  const land = W / H > 1.4;
  const m = 0.06 * W;
  const ops: DrawOp[] = [setMesh(c)];
  const left = land ? 0.44 * W : W;
  const inner = (land ? W - left : W) - 2 * m;
  const x0 = land ? left + m : m;
  ops.push({ kind: 'mark', obj: 'kicker', x: x0, y: m, w: 30 * u, h: 30 * u });
  ops.push(...kicker(c, s.brand, x0 + 42 * u, m + 23 * u, 18 * u, 'left', true, inner - 42 * u));
  const tf = setTitle(c, 56 * u);
  const ts = fitSizeBySteps(c.m, s.title, tf, inner, 30 * u);
  ops.push(...text('title', s.title, x0, m + 50 * u + ts, { ...tf, size: ts }, '#FFFFFF'));
  let y = m + 50 * u + ts + 40 * u;
  ops.push(...text('subtitle', s.subtitle, x0, y, inter(500, 24 * u), withAlpha('#FFFFFF', 0.75)));
  const sw = s.subtitle ? c.m.width(s.subtitle, inter(500, 24 * u)) + 16 * u : 0;
  const fh = 24 * u;
  const fw = (fh * 4) / 3;
  (s.flags ?? []).slice(0, 8).forEach((f, i) => {
    const fx = x0 + sw + i * (fw + 6 * u);
    if (fx + fw <= x0 + inner) ops.push({ kind: 'flag', obj: 'flags', x: fx, y: y - fh + 4 * u, w: fw, h: fh, src: f });
  });
  y += 24 * u;
  const mapH = land ? H : (H / W > 1.5 ? 0.33 : H / W > 1.1 ? 0.3 : 0.27) * H;
  const mapRect = land ? { x: 0, y: 0, w: left, h: H } : { x: m, y, w: W - 2 * m, h: mapH };
  ops.push({ kind: 'route', obj: 'map', ...mapRect, points: s.route ?? [], color: c.accent });
  if (!land) y += mapH + 20 * u;
  s.stats.slice(0, 4).forEach((st, i) => {
    const fx = x0 + (i * inner) / 4;
    ops.push(...text('stats', String(st.value), fx, y + 44 * u, inter(800, 44 * u), c.accent));
    ops.push(...text('stats', st.label.toUpperCase(), fx, y + 72 * u, inter(600, 14 * u), withAlpha('#FFFFFF', 0.7), 'left', { tracking: 2 }));
  });
  y += 100 * u;
  const cols = land || H / W > 1.6 ? 3 : 4;
  const max = land ? 3 : H / W > 1.6 ? 6 : 4;
  const picked = tripStages(s, c.photos.length, max);
  const shown = picked.length;
  const rows = Math.ceil(shown / cols);
  const g = 12 * u;
  const cw = (inner - g * (cols - 1)) / cols;
  const availH = H - y - m - 110 * u;
  const ch = Math.min(cw, (availH - g * (rows - 1)) / Math.max(1, rows) - 30 * u);
  picked.forEach((st, i) => {
    const r = { x: x0 + (i % cols) * (cw + g), y: y + Math.floor(i / cols) * (ch + 30 * u + g), w: cw, h: ch };
    ops.push(slot(c, st.photo, r));
    ops.push({ kind: 'orb', obj: slotId(st.photo), x: r.x + 8 * u, y: r.y + 8 * u, w: 32 * u, h: 32 * u, fill: c.accent });
    ops.push(...text(slotId(st.photo), String(st.index), r.x + 24 * u, r.y + 30 * u, inter(700, 18 * u), '#08130D', 'center'));
    if (st.place) ops.push(...text(slotId(st.photo), cutToWidth(c.m, localisedPlace(st.place, c.words.lang), inter(500, 16 * u), cw), r.x, r.y + r.h + 22 * u, inter(500, 16 * u), withAlpha('#FFFFFF', 0.8)));
  });
  y = H - m - 80 * u;
  // The rarest species' picture, round, before its name and the first sightings.
  let tx = x0;
  const rare = s.rarest?.photo;
  if (rare !== undefined && rare < c.photos.length) {
    const d = 76 * u;
    ops.push(photoOp(c, 'inset', { x: x0, y: y - 30 * u, w: d, h: d }, rare, { shape: 'circle', frame: { color: c.accent, width: Math.max(2, 3 * u) } }));
    tx += d + 18 * u;
  }
  if (s.rarest) ops.push(...text('rarest', s.rarest.name, tx, y, inter(600, 22 * u), '#FFFFFF'));
  if (s.firsts?.length) ops.push(...text('firsts', s.firsts.slice(0, 3).join(' · '), tx, y + 36 * u, inter(400, 18 * u), withAlpha('#FFFFFF', 0.75)));
  void fitSize;
  return ops;
};

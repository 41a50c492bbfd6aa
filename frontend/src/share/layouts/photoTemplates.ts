// The photo templates besides the classic block, the caption bar, the cover title and the mascot.
import type { DrawOp, TextOp } from '../render/ops';
import { inkOn, mix, withAlpha } from '../render/colour';
import { IUCN_COLOURS } from '../render/cardPhoto';
import { cutToWidth, fitSize, fitTracking, wrapItems, wrapWords } from '../render/text';
import { classicBlock } from './basic';
import { badgeSrc, bottomScrim, face, fitted, fullPhoto, inter, photoOp, sciFont, text, titleFont, type Layout, type LayoutInput } from './context';
import { ladder, ladderHeight } from './ladder';
import { ladderRows } from '../render/content';
import { localisedPlace } from '../../tables/countries';

const PAPER = '#F3EEE4';
const INK = '#1E1B16';
const MUTED = '#6B645A';
const pad2 = (n: number) => String(Math.max(0, Math.round(n))).padStart(2, '0');

function lines(obj: string, ls: string[], x: number, y0: number, step: number, font: TextOp['font'], color: string, align: TextOp['align'] = 'left', extra: Partial<TextOp> = {}): DrawOp[] {
  return ls.flatMap((l, i) => text(obj, l, x, y0 + i * step, font, color, align, extra));
}

export const clean: Layout = (c) => [fullPhoto(c)];

export const fieldNote: Layout = (c) => {
  const { W, H, content: k } = c;
  const m = 0.055 * W;
  const inner = W - 2 * m;
  const detailFont = inter(400, 0.024 * W);
  const details = wrapItems(c.m, k.details, detailFont, inner);
  const rows: [string, string | undefined, number, number][] = [
    ['name', k.name, 0.062 * W, 1.12],
    ['altNames', k.altNames, 0.026 * W, 1.5],
    ['scientific', k.scientific, 0.036 * W, 1.25],
    ['classLine', k.taxonomy?.toUpperCase(), 0.019 * W, 2.3],
  ];
  const shown = rows.filter(([, v]) => v);
  const blockH = shown.reduce((a, [, , s, f]) => a + s * f, 0) + details.length * 0.024 * W * 1.55;
  const photoH = Math.max(0.3 * H, H - 2 * m - 0.6 * m - blockH);
  const ops: DrawOp[] = [{ kind: 'rect', obj: 'panel', x: 0, y: 0, w: W, h: H, fill: PAPER }, photoOp(c, 'photo', { x: m, y: m, w: inner, h: photoH })];
  let y = m + photoH + 0.6 * m;
  for (const [id, v, s, f] of shown) {
    const rowH = s * f;
    const base = y + rowH * 0.78;
    if (id === 'name') ops.push(...fitted(c, 'name', v, m, base, titleFont(c, s), 0.036 * W, inner, INK));
    else if (id === 'altNames') ops.push(...text(id, v, m, base, inter(400, s), MUTED));
    else if (id === 'scientific') ops.push(...text(id, v, m, base, sciFont(s), MUTED));
    else ops.push(...text(id, v, m, base, inter(600, s), c.accent, 'left', { tracking: 0.14 * s }));
    y += rowH;
  }
  details.forEach((l) => {
    const rowH = 0.024 * W * 1.55;
    ops.push(...text('details', l, m, y + rowH * 0.78, detailFont, INK));
    y += rowH;
  });
  return ops;
};

export const gear: Layout = (c) => {
  const { W, H, content: k, photo } = c;
  const g = photo.gear ?? {};
  const focal = g.focalLength ? `${Math.round(g.focalLength)}mm` : g.lens;
  const details = k.details.filter((d) => d !== k.camera && (g.focalLength || d !== k.shotOn));
  if (!focal && !k.camera && !details.length && !k.name) return [fullPhoto(c)];
  const m = 0.06 * W;
  const ops: DrawOp[] = [fullPhoto(c), bottomScrim(c, 0.42, 0.8)];
  let y = H - m;
  const small = inter(400, 0.024 * W);
  const rest = wrapItems(c.m, [...(k.name ? [k.name] : []), ...details.slice(1)], small, W - 2 * m).reverse();
  rest.forEach((l) => {
    ops.push(...text(l === k.name ? 'name' : 'details', l, m, y, small, withAlpha('#FFFFFF', 0.82)));
    y -= 1.6 * small.size;
  });
  if (details[0]) {
    ops.push(...text('details', details[0], m, y, inter(500, 0.03 * W), '#FFFFFF'));
    y -= 0.03 * W * 1.5;
  }
  if (focal) {
    const big = fitted(c, 'focal', focal, m, y, titleFont(c, 0.17 * W), 0.05 * W, W - 2 * m, '#FFFFFF');
    ops.push(...big);
    y -= (big[0]?.font.size ?? 0) * 0.72;
  }
  if (k.camera) {
    const f = inter(500, 0.024 * W);
    ops.push(...text('camera', k.camera.toUpperCase(), m, y - 0.9 * f.size, f, c.accent, 'left', { tracking: 0.3 * f.size }));
  }
  return ops;
};

export const detect: Layout = (c) => {
  const { W, H, content: k, photo } = c;
  const ops: DrawOp[] = [fullPhoto(c)];
  const boxes = photo.boxes ?? [];
  const unnamed = boxes.length === 1 ? 0 : boxes.findIndex((b) => !b.name);
  boxes.forEach((b, i) => {
    const label = !k.name ? undefined : i === unnamed ? k.name : (b.name ?? undefined);
    ops.push({ kind: 'box', obj: 'boxes', x: b.x * W, y: b.y * H, w: b.w * W, h: b.h * H, color: c.accent, label, labelFont: inter(600, 0.028 * W), lineWidth: Math.max(2, 0.003 * W), style: 'rect' });
  });
  ops.push(...fitted(c, 'title', c.design.cover.title.trim() || undefined, W / 2, 0.15 * H, inter(400, 0.042 * W), 0.024 * W, 0.84 * W, '#FFFFFF', 'center', { shadow: true }));
  return ops;
};

export const taxonomy: Layout = (c) => {
  const { W, H, design } = c;
  const rows = ladderRows(c.photo, c.words, design.objects.overrides.ladder?.lang ?? '', design.objects.overrides.ladder?.ranks);
  if (!c.photo.ranks?.class && !c.photo.ranks?.order && !c.photo.ranks?.family) return [fullPhoto(c), ...classicBlock(c)];
  const s = 0.025 * W;
  const m = 0.07 * W;
  const b = c.photo.boxes?.[0];
  const acx = b ? b.x + b.w / 2 : 0.5;
  const acy = b ? b.y + b.h / 2 : 0.4;
  const align = design.cover.align;
  const right = align === 'right' || (align === 'center' && acx < 0.5);
  const blockW = 0.45 * W;
  const x = right ? W - m - blockW : m;
  const h = ladderHeight(rows.length, s);
  const anchor = align !== 'center' ? { y: design.cover.y * H, anchor: 'middle' as const } : acy < 0.5 ? { y: 0.9 * H, anchor: 'bottom' as const } : { y: 0.16 * H, anchor: 'top' as const };
  void h;
  const o = design.objects.overrides.ladder;
  return [fullPhoto(c), ...ladder(c, { obj: 'ladder', s, x, ...anchor, maxW: blockW, color: o?.color === 'accent' || !o?.color ? c.accent : o.color, ranks: o?.ranks, lang: o?.lang, shade: o?.shade, font: o?.font })];
};

export const collectible: Layout = (c) => (c.design.fullArt ? fullArt(c) : collectibleFramed(c));

function collectibleFramed(c: LayoutInput): DrawOp[] {
  const { W, H, content: k } = c;
  const cap = 0.035 * W;
  const pin = cap + 0.014 * W;
  const im = 0.04 * W;
  const x0 = pin + im;
  const inner = W - 2 * x0;
  const ops: DrawOp[] = [
    { kind: 'rect', obj: 'frame', x: 0, y: 0, w: W, h: H, fill: '#121416' },
    { kind: 'pill', obj: 'frame', x: cap, y: cap, w: W - 2 * cap, h: H - 2 * cap, fill: c.accent, radius: 0.05 * W },
    { kind: 'pill', obj: 'panel', x: pin, y: pin, w: W - 2 * pin, h: H - 2 * pin, fill: PAPER, radius: 0.038 * W },
  ];
  const headH = 0.115 * W;
  ops.push(...fitted(c, 'name', k.name ?? k.shownName, x0, pin + headH * 0.68, titleFont(c, 0.056 * W), 0.03 * W, inner * 0.75, INK));
  ops.push(...text('num', k.num, W - x0, pin + headH * 0.68, inter(700, 0.03 * W), INK, 'right'));
  const details = k.details.slice(0, 4);
  const rowsH = 0.085 * W + (k.stats.length ? 0.075 * W : 0) + details.length * 2.1 * 0.026 * W + (k.altNames || k.scientific ? 0.06 * W : 0);
  const winY = pin + headH;
  const winH = Math.max(0.3 * H, H - pin - im - winY - rowsH);
  const fw = Math.max(3, 0.005 * W);
  ops.push({ kind: 'rect', obj: 'window', x: x0 - fw, y: winY - fw, w: inner + 2 * fw, h: winH + 2 * fw, fill: c.accent });
  ops.push(photoOp(c, 'photo', { x: x0, y: winY, w: inner, h: winH }));
  ops.push({ kind: 'sheen', obj: 'window', x: x0, y: winY, w: inner, h: winH });
  let y = winY + winH + 0.02 * W;
  if (k.badge) ops.push({ kind: 'badge', obj: 'badge', x: x0, y: y + 0.01 * W, w: 0.06 * W, h: 0.06 * W, src: badgeSrc(c) });
  ops.push(...text('classLine', (k.taxonomy ?? k.classLine ?? '').toUpperCase() || undefined, x0 + (k.badge ? 0.075 * W : 0), y + 0.05 * W, inter(600, 0.022 * W), INK, 'left', { tracking: 0.1 * 0.022 * W }));
  y += 0.085 * W;
  if (k.stats.length) {
    const cw = inner / k.stats.length;
    k.stats.forEach((s, i) => {
      const x = x0 + i * cw;
      ops.push(...text('gauges', s.label.toUpperCase(), x, y + 0.025 * W, inter(600, 0.017 * W), MUTED, 'left', { tracking: 1 }));
      const bh = Math.max(5, 0.008 * W);
      ops.push({ kind: 'pill', obj: 'gauges', x, y: y + 0.04 * W, w: cw - 0.03 * W, h: bh, fill: withAlpha(INK, 0.12), radius: bh / 2 });
      ops.push({ kind: 'pill', obj: 'gauges', x, y: y + 0.04 * W, w: (cw - 0.03 * W) * Math.min(1, s.value), h: bh, fill: c.accent, radius: bh / 2 });
    });
    y += 0.075 * W;
  }
  for (const d of details) {
    const rh = 2.1 * 0.026 * W;
    ops.push({ kind: 'rect', obj: 'details', x: x0, y, w: inner, h: 1, fill: withAlpha(INK, 0.15) });
    ops.push(...text('details', d, x0, y + rh * 0.65, inter(400, 0.026 * W), INK));
    y += rh;
  }
  ops.push(...text('altNames', k.altNames, x0, y + 0.04 * W, inter(400, 0.022 * W), MUTED));
  ops.push(...text('scientific', k.scientific, W - x0, y + 0.04 * W, sciFont(0.03 * W), MUTED, 'right'));
  return ops;
}

function fullArt(c: LayoutInput): DrawOp[] {
  const { W, H, content: k } = c;
  const u = W / 1080;
  const b = 36 * u;
  const ops: DrawOp[] = [
    { kind: 'pill', obj: 'frame', x: 0, y: 0, w: W, h: H, fill: '#B8BEC6', radius: 34 * u },
    photoOp(c, 'photo', { x: b, y: b, w: W - 2 * b, h: H - 2 * b }, 0, { shape: 'rounded', radius: 24 * u }),
    { kind: 'frame', obj: 'frame', x: b, y: b, w: W - 2 * b, h: H - 2 * b, stroke: '#E6E9ED', lineWidth: 4 * u, radius: 24 * u },
  ];
  // Top banner.
  const bx = b + 20 * u;
  const by = b + 20 * u;
  const bw = W * 0.62;
  const bh = 120 * u;
  ops.push({ kind: 'poly', obj: 'panel', points: [[bx, by], [bx + bw, by], [bx + bw - 30 * u, by + bh], [bx, by + bh]], fill: c.accent });
  const cls = (k.classLine ?? '').toUpperCase();
  ops.push({ kind: 'pill', obj: 'classLine', x: bx + 18 * u, y: by + 14 * u, w: c.m.width(cls, face('montserrat', 800, 20 * u, true)) + 28 * u, h: 30 * u, fill: withAlpha('#FFFFFF', 0.85), radius: 15 * u });
  ops.push(...text('classLine', cls, bx + 32 * u, by + 36 * u, face('montserrat', 800, 20 * u, true), '#141414'));
  const name = k.name ?? k.shownName;
  const nf = face('montserrat', 800, 54 * u);
  const maxW = bw - 60 * u;
  const size = fitSize(c.m, name, nf, maxW, 30 * u);
  if (c.m.width(name, { ...nf, size }) <= maxW) ops.push(...text('name', name, bx + 18 * u, by + 100 * u, { ...nf, size }, inkOn(c.accent)));
  else {
    let s = 34 * u;
    let ls = wrapWords(c.m, name, { ...nf, size: s }, maxW, 2);
    while (s > 16 * u && ls.some((l) => c.m.width(l, { ...nf, size: Math.round(s) }) > maxW)) {
      s *= 0.94;
      ls = wrapWords(c.m, name, { ...nf, size: Math.round(s) }, maxW, 2);
    }
    ops.push(...lines('name', ls, bx + 18 * u, by + 74 * u, s * 1.05, { ...nf, size: Math.round(s) }, inkOn(c.accent)));
  }
  // Family orb and points.
  const ox = W - b - 20 * u - 40 * u;
  const oy = b + 20 * u + 40 * u;
  ops.push({ kind: 'orb', obj: 'badge', x: ox - 40 * u, y: oy - 40 * u, w: 80 * u, h: 80 * u, fill: c.accent });
  ops.push({ kind: 'badge', obj: 'badge', x: ox - 28 * u, y: oy - 28 * u, w: 56 * u, h: 56 * u, src: badgeSrc(c) });
  if (k.pts) {
    ops.push(...text('pts', String(k.pts), ox - 52 * u, oy + 28 * u, face('montserrat', 800, 82 * u, true), '#FFFFFF', 'right', { shadow: true }));
    const pw = c.m.width(String(k.pts), face('montserrat', 800, 82 * u, true));
    ops.push(...text('pts', c.words.pts, ox - 60 * u - pw, oy + 28 * u, face('montserrat', 800, 24 * u), '#FFFFFF', 'right', { shadow: true }));
  }
  // Bottom panel: abilities, title, ranks strip, footer.
  const footH = 84 * u;
  const strip = 44 * u;
  const abil = k.abilities.length * 118 * u;
  const panelH = abil + 70 * u + strip;
  const py = H - b - footH - panelH;
  ops.push({ kind: 'poly', obj: 'abilities', points: [[b, py + 30 * u], [W - b, py], [W - b, H - b - footH], [b, H - b - footH]], fill: withAlpha(c.accent, 0.86) });
  k.abilities.forEach((a, i) => {
    const y = py + 40 * u + i * 118 * u;
    for (let j = 0; j < a.rank; j++) ops.push({ kind: 'orb', obj: 'abilities', x: b + 24 * u + j * 40 * u, y, w: 34 * u, h: 34 * u, fill: '#FFFFFF' });
    ops.push({ kind: 'orb', obj: 'abilities', x: b + 24 * u + a.rank * 40 * u, y, w: 34 * u, h: 34 * u, fill: '#FFD23F' });
    ops.push(...text('abilities', a.name, b + 40 * u + (a.rank + 1) * 40 * u, y + 26 * u, face('montserrat', 800, 30 * u), inkOn(c.accent)));
    ops.push(...text('abilities', a.value, b + 40 * u + (a.rank + 1) * 40 * u, y + 66 * u, inter(500, 24 * u), inkOn(c.accent)));
  });
  ops.push(...fitted(c, 'title', c.design.cover.title.trim() || undefined, W / 2, py + abil + 50 * u, face('montserrat', 800, 36 * u, true), 20 * u, W - 2 * b - 40 * u, inkOn(c.accent), 'center'));
  const sy = H - b - footH - strip;
  ops.push({ kind: 'rect', obj: 'classLine', x: b, y: sy, w: W - 2 * b, h: strip, fill: '#17191C' });
  const ranks = [c.photo.ranks?.class, c.photo.ranks?.order, c.photo.ranks?.family].filter(Boolean).join(' · ');
  ops.push(...text('classLine', ranks || undefined, W / 2, sy + strip * 0.68, inter(500, 20 * u), '#E6E9ED', 'center'));
  const fy = H - b - footH;
  ops.push({ kind: 'rect', obj: 'footer', x: b, y: fy, w: W - 2 * b, h: footH, fill: '#0E1012' });
  ops.push(...text('footer', 'Photo. ' + (k.signature ?? k.made ?? ''), b + 20 * u, fy + 34 * u, inter(500, 18 * u), '#C8CDD3'));
  const rarity = c.content.stats.find((s) => s.key === 'rarity')?.value ?? 0;
  const stars = rarity >= 0.85 ? 3 : rarity >= 0.6 ? 2 : rarity > 0 ? 1 : 0;
  ops.push(...text('footer', [k.num, '★'.repeat(stars)].filter(Boolean).join(' ') || undefined, b + 20 * u, fy + 66 * u, inter(700, 18 * u), '#C8CDD3'));
  const plateW = 0.52 * W;
  ops.push({ kind: 'pill', obj: 'footer', x: W - b - plateW - 14 * u, y: fy + 10 * u, w: plateW, h: footH - 20 * u, fill: '#050607', radius: 10 * u });
  const genus = (c.photo.sci?.trim() || k.shownName).split(/\s+/)[0];
  ops.push(...text('footer', genus, W - b - plateW, fy + 36 * u, inter(700, 20 * u), '#FFFFFF'));
  ops.push(...text('scientific', c.photo.sci, W - b - 28 * u, fy + 36 * u, sciFont(22 * u), '#E6E9ED', 'right'));
  const pd = [c.photo.place && localisedPlace(c.photo.place, c.words.lang), k.date ?? c.photo.date?.slice(0, 10)].filter(Boolean).join(' · ');
  ops.push(...text('footer', pd ? cutToWidth(c.m, pd, inter(400, 16 * u), plateW - 30 * u) : undefined, W - b - plateW, fy + 62 * u, inter(400, 16 * u), '#9AA0A6'));
  return ops;
}

export const mat: Layout = (c) => {
  const { W, H, content: k } = c;
  const ink = inkOn(c.accent);
  const m = 0.075 * W;
  const inner = W - 2 * m;
  const ph = Math.min((2 / 3) * inner, 0.56 * H);
  const top = Math.min(H - m - ph - 0.06 * W, Math.max(0.2 * H, 0.6 * H - ph / 2));
  const ops: DrawOp[] = [{ kind: 'rect', obj: 'panel', x: 0, y: 0, w: W, h: H, fill: c.accent }, photoOp(c, 'photo', { x: m, y: top, w: inner, h: ph })];
  const base = 0.105 * H;
  ops.push(...fitted(c, 'name', k.name, m, base, inter(600, 0.03 * W), 0.02 * W, 0.56 * inner, ink));
  ops.push(...text('scientific', k.scientific, m, base + 0.045 * W, sciFont(0.03 * W), withAlpha(ink, 0.72)));
  ops.push(...text('altNames', k.altNames, m, base + (k.scientific ? 0.085 : 0.045) * W, inter(400, 0.02 * W), withAlpha(ink, 0.65)));
  ops.push(...text('made', k.made, W - m, base, inter(600, Math.max(11, 0.017 * W)), withAlpha(ink, 0.85), 'right'));
  ops.push(...text('signature', k.signature ? '© ' + k.signature : undefined, W - m, top + ph + 0.04 * W, inter(500, 0.022 * W), withAlpha(ink, 0.85), 'right'));
  return ops;
};

export const quote: Layout = (c) => {
  const { W, H, content: k } = c;
  const t = c.design.cover.title.trim() || k.name;
  const f = inter(400, 0.05 * W);
  const ls = t ? wrapWords(c.m, t, f, 0.8 * W, 3) : [];
  const step = 1.28 * f.size;
  const end = 0.9 * H - 0.05 * W;
  return [
    fullPhoto(c),
    bottomScrim(c, 0.5, 0.78),
    ...lines('title', ls, W / 2, end - (ls.length - 1) * step, step, f, c.accent, 'center', { shadow: true }),
    ...text('made', k.made, W / 2, 0.9 * H, inter(600, Math.max(11, 0.017 * W)), withAlpha('#FFFFFF', 0.85), 'center', { shadow: true }),
  ];
};

export const blur: Layout = (c) => {
  const { W, H, content: k } = c;
  const g = c.photo.gear ?? {};
  const m = 0.1 * W;
  const expo = c.content.exposure ? [g.aperture, g.shutterSpeed, g.iso ? `ISO ${g.iso}` : undefined].filter(Boolean) as string[] : [];
  const ops: DrawOp[] = [photoOp(c, 'photo', { x: 0, y: 0, w: W, h: H }, 0, { blur: 1 })];
  let y = 0.82 * H;
  ops.push(...text('scientific', k.scientific, m, y, sciFont(0.04 * W), '#FFFFFF'));
  if (k.scientific) y -= 0.06 * W;
  const nm = fitted(c, 'name', k.name, m, y, inter(600, 0.052 * W), 0.03 * W, W - 2 * m, '#FFFFFF');
  ops.push(...nm);
  if (nm.length) y -= 0.052 * W * 1.6;
  const ef = inter(300, 0.05 * W);
  ops.push(...lines('details', expo, m, y - (expo.length - 1) * 1.2 * ef.size, 1.2 * ef.size, ef, withAlpha(c.accent, 0.88)));
  return ops;
};

export const mapNote: Layout = (c) => {
  const { W, H, content: k, location } = c;
  if (!location) return [fullPhoto(c), ...classicBlock(c)];
  const line = c.design.cover.title.trim() || k.place || k.name || k.shownName;
  const f = face('caveat', 700, 0.064 * W);
  const ls = wrapWords(c.m, line, f, 0.7 * W, 2);
  const ops: DrawOp[] = [{ kind: 'mapbg', obj: 'map', cx: W / 2, cy: H / 2, r: Math.max(W, H) / 2, rect: { x: 0, y: 0, w: W, h: H }, lat: location.lat, lon: location.lon, span: c.design.map.span }];
  ops.push(...lines('title', ls, W / 2, 0.3 * H, 1.1 * f.size, f, c.accent, 'center', { shadow: true }));
  const lw = Math.max(...ls.map((l) => c.m.width(l, f)));
  ops.push({ kind: 'scribble', obj: 'ring', cx: W / 2, cy: H / 2, r1: 0.085 * W, r2: 0.055 * W, from: [W / 2 + lw / 2 + 0.02 * W, 0.3 * H], color: c.accent });
  const iw = 0.34 * W;
  const ih = 1.2 * iw;
  const ix = 0.06 * W;
  const iy = H - 0.06 * W - ih;
  ops.push({ kind: 'rect', obj: 'inset', x: ix - 8, y: iy - 8, w: iw + 16, h: ih + 16, fill: '#FFFFFF' });
  ops.push(photoOp(c, 'inset', { x: ix, y: iy, w: iw, h: ih }));
  if (line !== k.name) ops.push(...text('name', k.name, ix + iw + 0.04 * W, iy + ih - 0.02 * W, inter(500, 0.032 * W), '#FFFFFF', 'left', { shadow: true }));
  return ops;
};

export const notebookDark: Layout = (c) => {
  const { W, H, content: k } = c;
  const u = W / 1080;
  const ops: DrawOp[] = [
    { kind: 'rect', obj: 'panel', x: 0, y: 0, w: W, h: H, fill: '#101010' },
    { kind: 'frame', obj: 'frame', x: 10 * u, y: 10 * u, w: W - 20 * u, h: H - 20 * u, stroke: c.accent, lineWidth: 1.5 * u },
    { kind: 'frame', obj: 'frame', x: 24 * u, y: 24 * u, w: W - 48 * u, h: H - 48 * u, stroke: c.accent, lineWidth: 1 * u },
  ];
  const hf = inter(500, 15 * u);
  const tr = 0.3 * hf.size;
  const seq = c.photo.seq;
  ops.push(...text('serial', seq ? `${c.words.serial} ${String(seq.i).padStart(3, '0')}` : undefined, 70 * u, 92 * u, hf, c.accent, 'left', { tracking: tr }));
  ops.push(...text('classLine', k.classLine?.toUpperCase(), W / 2, 92 * u, hf, c.accent, 'center', { tracking: tr }));
  ops.push(...text('iucn', k.iucn ? `${c.words.iucn} · ${k.iucn}` : undefined, W - 70 * u, 92 * u, hf, c.accent, 'right', { tracking: tr }));
  ops.push(...fitted(c, 'name', k.name?.toUpperCase(), W / 2, 182 * u, face('cormorant', 500, 60 * u), 30 * u, W - 160 * u, '#EEE7D8', 'center'));
  const pw = W - 260 * u;
  const ph = Math.max(0.3 * H, H - 240 * u - 330 * u);
  ops.push(photoOp(c, 'photo', { x: (W - pw) / 2, y: 240 * u, w: pw, h: ph }, 0, { shape: 'arch' }));
  ops.push({ kind: 'outline', obj: 'photo', x: (W - pw) / 2 - 6 * u, y: 234 * u, w: pw + 12 * u, h: ph + 12 * u, color: c.accent, lineWidth: 1.5 * u, shape: 'arch' });
  let y = 240 * u + ph + 60 * u;
  ops.push(...text('scientific', k.scientific, W / 2, y, face('cormorant', 500, 34 * u, true), c.accent, 'center'));
  y += 46 * u;
  if (k.fact) ops.push(...lines('fact', wrapWords(c.m, k.fact, inter(400, 19 * u), W - 240 * u, 2), W / 2, y, 28 * u, inter(400, 19 * u), '#CFC8B8', 'center'));
  const series = c.words.journal.toUpperCase();
  const sf = inter(500, 14 * u);
  ops.push(...text('series', series, W / 2, H - 79 * u, sf, c.accent, 'center', { tracking: 0.3 * sf.size }));
  const sw = c.m.width(series, sf, 0.3 * sf.size);
  ops.push({ kind: 'rect', obj: 'series', x: W / 2 - sw / 2 - 90 * u, y: H - 84 * u, w: 70 * u, h: 1.5 * u, fill: c.accent });
  ops.push({ kind: 'rect', obj: 'series', x: W / 2 + sw / 2 + 20 * u, y: H - 84 * u, w: 70 * u, h: 1.5 * u, fill: c.accent });
  return ops;
};

export const notebookCream: Layout = (c) => {
  const { W, H, content: k } = c;
  const u = W / 1080;
  const m = 60 * u;
  const sf = inter(500, 14 * u);
  const ink = '#1E1B16';
  const ruleY = H - 69 * u - 130 * u - 80 * u;
  const ops: DrawOp[] = [{ kind: 'rect', obj: 'panel', x: 0, y: 0, w: W, h: H, fill: '#F2EFE8' }];
  ops.push(...text('series', c.words.journal.toUpperCase(), m, 71 * u, sf, ink, 'left', { tracking: 0.25 * sf.size }));
  ops.push(...text('serial', c.photo.seq ? pad2(c.photo.seq.i) : undefined, W - m, 71 * u, sf, ink, 'right', { tracking: 0.25 * sf.size }));
  ops.push(photoOp(c, 'photo', { x: m, y: 106 * u, w: W - 2 * m, h: ruleY - 32 * u - 106 * u }));
  ops.push({ kind: 'rect', obj: 'rule', x: m, y: ruleY, w: W - 2 * m, h: Math.max(1, u), fill: ink });
  ops.push(...fitted(c, 'name', k.name, m, ruleY + 130 * u, face('serif', 400, 74 * u), 36 * u, W - 2 * m, ink));
  ops.push(...text('scientific', k.scientific, m, H - 69 * u, sciFont(26 * u), MUTED));
  ops.push(...text('classLine', k.classLine?.toUpperCase(), W - m, H - 69 * u, sf, ink, 'right', { tracking: 0.25 * sf.size }));
  return ops;
};

export const swiss: Layout = (c) => {
  const { W, H, content: k } = c;
  const u = W / 1080;
  const m = 52 * u;
  const ink = '#111111';
  const ops: DrawOp[] = [{ kind: 'rect', obj: 'panel', x: 0, y: 0, w: W, h: H, fill: '#F8F7F4' }];
  const big = inter(800, 288 * u);
  ops.push(...text('bigNum', pad2(c.photo.seq?.i ?? c.photo.num ?? 1), m - 12 * u, 250 * u, big, c.accent, 'left', { tracking: -0.045 * big.size }));
  const sf = inter(500, 16 * u);
  ops.push(...text('series', c.words.journal.toUpperCase(), W - m, 71 * u, sf, ink, 'right', { tracking: 2 }));
  ops.push(...text('classLine', k.classLine?.toUpperCase(), W - m, 98 * u, sf, ink, 'right', { tracking: 2 }));
  ops.push(...text('serial', c.photo.seq ? `${pad2(c.photo.seq.i)} / ${pad2(c.photo.seq.n)}` : undefined, W - m, 125 * u, sf, ink, 'right', { tracking: 2 }));
  const bottom = H - 50 * u;
  const nameY = bottom - 61 * u;
  const ruleY = nameY - 58 * u - 40 * u;
  ops.push(photoOp(c, 'photo', { x: m, y: 305 * u, w: W - 2 * m, h: ruleY - 34 * u - 305 * u }));
  ops.push({ kind: 'rect', obj: 'rule', x: m, y: ruleY, w: W - 2 * m, h: 3 * u, fill: ink });
  ops.push(...fitted(c, 'name', k.name, m, nameY, inter(800, 58 * u), 28 * u, W - 2 * m, ink, 'left', { tracking: -0.035 * 58 * u }));
  ops.push(...text('scientific', k.scientific, m, bottom, sciFont(24 * u), ink));
  ops.push(...text('footer', c.words.photography.toUpperCase(), W - m, bottom, inter(600, 15 * u), ink, 'right', { tracking: 2 }));
  return ops;
};

const rarityLetter: Record<string, string> = { LC: 'C', NT: 'U', VU: 'R', EN: 'M', CR: 'M' };
const iucnDots: Record<string, number> = { LC: 1, NT: 2, VU: 2, EN: 3, CR: 3 };

export const fieldCard: Layout = (c) => {
  const { W, H, content: k } = c;
  const u = W / 1080;
  const inset = 14 * u;
  const strip = 96 * u;
  const panel = mix(c.accent, '#F6F1E7', 0.14);
  const ink = '#141414';
  const ops: DrawOp[] = [
    { kind: 'rect', obj: 'frame', x: 0, y: 0, w: W, h: H, fill: '#0D0F11' },
    { kind: 'pill', obj: 'frame', x: inset, y: inset, w: W - 2 * inset, h: H - 2 * inset, fill: c.accent, radius: 56 * u },
    { kind: 'pill', obj: 'panel', x: inset + 22 * u, y: inset + 22 * u, w: W - 2 * inset - 44 * u, h: H - 2 * inset - 22 * u - strip, fill: panel, radius: 40 * u },
  ];
  const x0 = inset + 44 * u;
  const inner = W - 2 * x0;
  let y = inset + 44 * u;
  ops.push({ kind: 'pill', obj: 'name', x: x0, y, w: inner, h: 86 * u, fill: withAlpha(c.accent, 0.25), radius: 43 * u });
  ops.push(...fitted(c, 'name', k.name ?? k.shownName, x0 + 30 * u, y + 57 * u, inter(700, 40 * u), 22 * u, inner - 220 * u, ink));
  if (k.badge) ops.push({ kind: 'badge', obj: 'badge', x: x0 + inner - 78 * u, y: y + 11 * u, w: 64 * u, h: 64 * u, src: badgeSrc(c) });
  const dots = k.iucn ? iucnDots[k.iucn]! : 0;
  for (let i = 0; i < dots; i++) ops.push({ kind: 'orb', obj: 'cost', x: x0 + inner - 120 * u - i * 26 * u, y: y + 33 * u, w: 20 * u, h: 20 * u, fill: IUCN_COLOURS[k.iucn!]! });
  y += 100 * u;
  const factH = Math.min(0.26 * H, Math.max(0.13 * H, 0.18 * H));
  const bottomPanel = H - inset - strip - 22 * u;
  const photoH = bottomPanel - y - 66 * u - factH - 50 * u;
  ops.push({ kind: 'rect', obj: 'photo', x: x0 - 4 * u, y: y - 4 * u, w: inner + 8 * u, h: photoH + 8 * u, fill: c.accent });
  ops.push(photoOp(c, 'photo', { x: x0, y, w: inner, h: photoH }));
  y += photoH + 16 * u;
  ops.push({ kind: 'pill', obj: 'classLine', x: x0, y, w: inner, h: 66 * u, fill: withAlpha(c.accent, 0.25), radius: 33 * u });
  const clsLine = [k.classLine, [c.photo.ranks?.order, c.photo.ranks?.family].filter(Boolean).join(' · ')].filter(Boolean).join(' — ');
  ops.push(...text('classLine', cutToWidth(c.m, clsLine, inter(500, 22 * u), inner - 120 * u), x0 + 28 * u, y + 41 * u, inter(500, 22 * u), ink));
  ops.push({ kind: 'pill', obj: 'crest', x: x0 + inner - 70 * u, y: y + 8 * u, w: 50 * u, h: 50 * u, fill: k.iucn ? IUCN_COLOURS[k.iucn]! : '#9AA0A6', radius: 12 * u });
  ops.push({ kind: 'mark', obj: 'crest', x: x0 + inner - 60 * u, y: y + 18 * u, w: 30 * u, h: 30 * u });
  y += 80 * u;
  ops.push({ kind: 'pill', obj: 'fact', x: x0, y, w: inner, h: factH, fill: withAlpha('#FFFFFF', 0.55), radius: 24 * u });
  const ff = face('serif', 400, 31 * u);
  if (k.fact) ops.push(...lines('fact', wrapWords(c.m, k.fact, ff, inner - 220 * u, 4), x0 + 28 * u, y + 46 * u, 36 * u, ff, ink));
  ops.push(...text('scientific', k.scientific, x0 + 28 * u, y + factH - 22 * u, sciFont(24 * u), MUTED));
  if (k.pts) {
    ops.push({ kind: 'pill', obj: 'pts', x: x0 + inner - 170 * u, y: y + 20 * u, w: 150 * u, h: factH - 40 * u, fill: c.accent, radius: 18 * u });
    ops.push(...text('pts', `${k.pts}`, x0 + inner - 95 * u, y + factH / 2 + 10 * u, inter(800, 44 * u), inkOn(c.accent), 'center'));
    ops.push(...text('pts', 'pts', x0 + inner - 95 * u, y + factH / 2 + 40 * u, inter(500, 18 * u), inkOn(c.accent), 'center'));
  }
  const sy = H - inset - strip / 2 + 8 * u;
  const seq = c.photo.seq;
  const stripInk = inkOn(c.accent);
  const left = [seq ? `${String(seq.i).padStart(3, '0')}/${String(seq.n).padStart(3, '0')}` : undefined, k.iucn ? rarityLetter[k.iucn] : undefined, (c.design.nameLang || c.words.lang).toUpperCase()].filter(Boolean).join(' · ');
  ops.push(...text('serial', left, x0, sy, inter(600, 18 * u), stripInk));
  if (k.signature) ops.push({ kind: 'glyph', obj: 'signature', x: W / 2 - 120 * u, y: sy - 18 * u, w: 22 * u, h: 18 * u, color: stripInk });
  ops.push(...text('signature', k.signature, W / 2 - 90 * u, sy, inter(500, 18 * u), stripInk));
  const year = c.photo.date?.slice(0, 4);
  ops.push(...text('footer', k.signature && year ? `© ${year} ${k.signature}` : undefined, W - x0, sy, inter(400, 16 * u), stripInk, 'right'));
  return ops;
};

export const showcase: Layout = (c) => {
  const { W, H, content: k } = c;
  const u = Math.min(W, 0.8 * H) / 1080;
  const ins = Math.max(8, 18 * u);
  const plate = mix(c.accent, '#101215', 0.6);
  const line = mix(c.accent, '#FFFFFF', 0.45);
  const ops: DrawOp[] = [
    { kind: 'rect', obj: 'frame', x: 0, y: 0, w: W, h: H, fill: '#0A0B0D' },
    photoOp(c, 'photo', { x: ins, y: ins, w: W - 2 * ins, h: H - 2 * ins }, 0, { shape: 'rounded', radius: 34 * u }),
    { kind: 'veil', obj: 'frame', x: ins, y: ins, w: W - 2 * ins, h: 0.25 * H, stops: [[0, 0.6], [1, 0]] },
    { kind: 'scrim', obj: 'frame', x: ins, y: 0.45 * H, w: W - 2 * ins, h: 0.55 * H - ins, stops: [[0, 0], [1, 0.85]] },
  ];
  const x0 = ins + 30 * u;
  const inner = W - 2 * x0;
  const ny = ins + 30 * u;
  ops.push({ kind: 'pill', obj: 'name', x: x0, y: ny, w: inner, h: 98 * u, fill: plate, stroke: line, lineWidth: 2 * u, radius: 24 * u });
  ops.push(...fitted(c, 'name', k.name ?? k.shownName, x0 + 30 * u, ny + 66 * u, face('playfair', 800, 50 * u), 24 * u, inner - 220 * u, '#FFFFFF', 'left', {}, 0.95));
  const capText = k.pts ? `${k.pts} ${c.words.pts}` : k.iucn ? `${c.words.iucn} ${k.iucn}` : undefined;
  if (capText) {
    ops.push({ kind: 'pill', obj: k.pts ? 'pts' : 'iucn', x: x0 + inner - 170 * u, y: ny + 22 * u, w: 150 * u, h: 54 * u, fill: line, radius: 27 * u });
    ops.push(...text(k.pts ? 'pts' : 'iucn', capText, x0 + inner - 95 * u, ny + 58 * u, inter(800, 24 * u), '#101215', 'center'));
  }
  const bottom = H - ins - 40 * u;
  const panelH = 0.22 * H;
  const py = bottom - 60 * u - panelH;
  const cy = py - 86 * u;
  ops.push({ kind: 'pill', obj: 'classLine', x: x0, y: cy, w: inner, h: 70 * u, fill: plate, stroke: line, lineWidth: 2 * u, radius: 35 * u });
  const clsLine = [k.classLine, [c.photo.ranks?.order, c.photo.ranks?.family].filter(Boolean).join(' · ')].filter(Boolean).join(' — ');
  ops.push(...text('classLine', cutToWidth(c.m, clsLine, inter(500, 24 * u), inner - 120 * u), x0 + 30 * u, cy + 44 * u, inter(500, 24 * u), '#FFFFFF'));
  if (k.badge) ops.push({ kind: 'badge', obj: 'badge', x: x0 + inner - 64 * u, y: cy + 8 * u, w: 54 * u, h: 54 * u, src: badgeSrc(c) });
  ops.push({ kind: 'pill', obj: 'panel', x: x0, y: py, w: inner, h: panelH, fill: 'rgba(10,11,13,0.78)', radius: 24 * u });
  ops.push(...text('scientific', k.scientific, x0 + 30 * u, py + 50 * u, face('cormorant', 500, 36 * u, true), line));
  const ff = face('cormorant', 500, 28 * u);
  const gaugesW = k.stats.length ? 220 * u : 0;
  if (k.fact) ops.push(...lines('fact', wrapWords(c.m, k.fact, ff, inner - 60 * u - gaugesW, 4), x0 + 30 * u, py + 90 * u, 32 * u, ff, '#E6E9ED'));
  ops.push(...text('details', k.details.slice(0, 3).join(' · ') || undefined, x0 + 30 * u, py + panelH - 24 * u, inter(400, 18 * u), '#9AA0A6'));
  k.stats.filter((s) => s.key !== 'rating').slice(0, 2).forEach((s, i) => {
    const gx = x0 + inner - gaugesW + i * 110 * u;
    ops.push({ kind: 'ring', obj: 'gauges', x: gx, y: py + 30 * u, w: 90 * u, h: 90 * u, stroke: line, lineWidth: 6 * u });
    ops.push(...text('gauges', String(Math.round(s.value * 100)), gx + 45 * u, py + 84 * u, inter(800, 26 * u), '#FFFFFF', 'center'));
    ops.push(...text('gauges', s.label.toUpperCase(), gx + 45 * u, py + 146 * u, inter(600, 13 * u), '#9AA0A6', 'center'));
  });
  // Bottom line: serial, signature, made-with, fitted together.
  let size = Math.max(10, 17 * u);
  let tr = 0.12 * size;
  const parts = [c.photo.seq ? String(c.photo.seq.i).padStart(2, '0') : '', k.signature ? '© ' + k.signature.toUpperCase() : '', (k.made ?? '').toUpperCase()];
  const total = () => parts.reduce((a, p) => a + c.m.width(p, inter(700, size), tr), 0) + 80 * u;
  while (total() > inner && tr > 0) tr = Math.max(0, tr - 0.04 * size);
  while (total() > inner && size > 6) size -= 1;
  const by = bottom + 16 * u;
  ops.push(...text('serial', parts[0] || undefined, x0, by, inter(700, size), '#C8CDD3', 'left', { tracking: tr }));
  ops.push(...text('signature', parts[1] || undefined, W / 2, by, inter(700, size), '#C8CDD3', 'center', { tracking: tr }));
  ops.push(...text('made', parts[2] || undefined, W - x0, by, inter(700, size), '#C8CDD3', 'right', { tracking: tr }));
  void fitTracking;
  return ops;
};

// The display lists of the trip story's slides at the story format's size.
import type { Shot } from '../../collection/shots';
import { IUCN_COLOURS } from '../render/cardPhoto';
import type { CardFont } from '../render/fonts';
import type { DrawOp, Measure } from '../render/ops';
import { cutToWidth } from '../render/text';
import type { StoryTheme } from './formats';
import { brand, fitted, font, heroGround, inTurn, mesh, photo, text, tripAppear, white, wrapped } from './slideKit';
import type { Stage, TripFacts, TripSlideRef } from './trip';

export interface TripLook {
  theme: StoryTheme;
  brandWords: string;
  signature: string;
  madeWith: string;
  pic: (s: Shot) => string;
  words: { route: string; stage: (n: number) => string; species: (n: number) => string; speciesCount: (n: number) => string; more: (n: number) => string; highlights: string; firsts: string; closing: string; days: (n: number) => string; km: string; photos: (n: number) => string; dates: (a: string, b: string) => string };
  formatCount: (n: number) => string;
}

/** Big texts: at most 2 lines 1.02 × size apart, shrunk 4u at a time (not below 40u) until every line fits. */
function bigText(m: Measure, t: string, size: number, u: number, maxW: number): { lines: string[]; f: CardFont } {
  let s = size;
  for (;;) {
    const f = font('inter', 800, s);
    const lines = wrapped(m, t, f, maxW, 2);
    if (s - 4 * u < 40 * u || lines.every((l) => m.width(l, f) <= maxW)) return { lines, f };
    s -= 4 * u;
  }
}

const flagOp = (code: string, x: number, y: number, h: number): DrawOp => ({ kind: 'flag', obj: 'flag', src: code, x, y, w: (h * 4) / 3, h });

function chips(m: Measure, items: string[], x: number, bottom: number, maxW: number, u: number, f: CardFont, h: number, fill: string): DrawOp[] {
  const out: DrawOp[] = [];
  let cx = x;
  let cy = bottom - h;
  for (const item of items) {
    const w = Math.min(maxW, m.width(item, f) + 2 * 22 * u);
    if (cx > x && cx + w > x + maxW) {
      cx = x;
      cy -= h + 12 * u;
    }
    out.push({ kind: 'pill', obj: 'chip', x: cx, y: cy, w, h, radius: h / 2, fill, stroke: white(0.16), lineWidth: 2 * u });
    out.push(text(cutToWidth(m, item, f, w - 44 * u), cx + 22 * u, cy + h / 2 + f.size * 0.36, f, '#FFFFFF'));
    cx += w + 12 * u;
  }
  return out;
}

export function tripSlideOps(ref: TripSlideRef, facts: TripFacts, stages: Stage[], look: TripLook, W: number, H: number, elapsedMs: number, m: Measure, duration: number): DrawOp[] {
  const u = Math.min(W, H) / 1080;
  const M = 72 * u;
  const wide = W / H > 1.2;
  const inner = W - 2 * M;
  const accent = look.theme.accent;
  const kicker = (t: string, y: number) => text(t.toUpperCase(), M, y, font('mono', 700, 28 * u), accent, 'left', 3 * u);
  const heroPic = ref.kind === 'cover' ? facts.mosaic[0] : ref.kind === 'stage' ? ref.stage?.hero : ref.kind === 'highlights' ? facts.rarest?.pic : undefined;
  const zoom = Math.max(1, 1.07 - (0.07 * Math.min(elapsedMs, 7000)) / 7000);
  const ground = heroPic
    ? heroGround(look.pic(heroPic), W, H, look.theme, { from: wide ? 0.25 : 0.38, mid: 0.82, midAlpha: 0.55, top: 0.28, topAlpha: 0.55 }, zoom)
    : [mesh(W, H, look.theme)];
  const els: DrawOp[][] = [];
  const textW = wide ? 0.62 * W - M : inner;
  switch (ref.kind) {
    case 'cover': {
      const chipF = font('inter', 700, 26 * u);
      const chipList = ([[facts.days, look.words.days(facts.days)], ...(facts.km !== null ? [[facts.km, look.words.km] as const] : []), [facts.species, look.words.species(facts.species)], [facts.photos, look.words.photos(facts.photos)]] as const).map(([n, w]) => look.formatCount(n) + ' ' + w.toLowerCase());
      els.push(chips(m, chipList, M, H - M, textW, u, chipF, 54 * u, white(0.1)));
      let y = H - M - 54 * u - 40 * u;
      const dates = facts.mosaic.length ? look.words.dates(facts.start, facts.end) : '';
      els.unshift([text(dates, M, y, font('mono', 700, 32 * u), accent)]);
      y -= 56 * u;
      const big = bigText(m, facts.title, (wide ? 104 : 118) * u, u, textW);
      els.unshift(big.lines.map((l, i) => text(l, M, y - (big.lines.length - 1 - i) * 1.02 * big.f.size, big.f, '#FFFFFF')));
      y -= big.lines.length * 1.02 * big.f.size + 20 * u;
      els.unshift(facts.flags.slice(0, 6).map((f, i) => flagOp(f, M + i * (46 * u * 1.35 + 12 * u), y - 46 * u, 46 * u)));
      break;
    }
    case 'route': {
      els.push([kicker(look.words.route, M + 100 * u)]);
      const title = facts.title;
      els.push([text(title, M, M + 190 * u, fitted(m, title, font('inter', 800, 84 * u), wide ? 0.42 * W - M : inner, 44 * u), '#FFFFFF')]);
      // The route draws itself from 500 ms; each stage's line shows once the route reaches it.
      const drawn = Math.max(0, Math.min(1, (elapsedMs - 500) / Math.max(600, duration - 1300)));
      const reached = Math.max(1, Math.ceil(drawn * stages.length - 1e-9));
      const placed = stages.filter((st) => st.at);
      const points = placed.map((st) => st.at!);
      const map = wide ? { x: 0.42 * W, y: M + 60 * u, w: 0.58 * W - M, h: H - 2 * M - 60 * u } : { x: M, y: M + 240 * u, w: inner, h: Math.min(0.42 * H, inner) };
      if (points.length >= 2)
        els.push([{ kind: 'route', obj: 'route', ...map, points: points.slice(0, Math.max(2, Math.ceil(drawn * points.length))), numbers: placed.map((st) => st.number), color: accent }]);
      const listF = font('inter', 600, 28 * u);
      const cols = wide ? 1 : 2;
      const colW = (wide ? 0.42 * W - 2 * M : inner) / cols;
      const perCol = Math.ceil(stages.length / cols);
      const listTop = wide ? M + 290 * u : points.length >= 2 ? map.y + map.h + 70 * u : M + 290 * u;
      els.push(
        stages.slice(0, reached).map((st, i) => {
          const col = Math.floor(i / perCol);
          return text(cutToWidth(m, `${st.number}  ${st.place}`, listF, colW - 16 * u), M + col * colW, listTop + (i % perCol) * 46 * u, listF, white(0.86));
        }),
      );
      break;
    }
    case 'stage': {
      const st = ref.stage!;
      els.push([kicker(look.words.stage(st.number), M + 70 * u + 28 * u)]);
      const placed = stages.filter((x) => x.at);
      if (placed.length >= 2) {
        const mw = (wide ? 300 : 250) * u;
        const lit = placed.indexOf(st);
        els.push([{ kind: 'route', obj: 'route', x: W - M - mw, y: M + 40 * u, w: mw, h: 0.8 * mw, points: placed.map((x) => x.at!), color: accent, ...(lit >= 0 ? { lit } : {}) }]);
      }
      const chipF = font('inter', 600, 25 * u);
      const max = wide ? 5 : 4;
      const names = st.speciesNames.slice(0, max);
      if (st.speciesNames.length > max) names.push(look.words.more(st.speciesNames.length - max));
      let y = H - M;
      if (names.length) {
        els.unshift(chips(m, names, M, y, textW, u, chipF, 52 * u, 'rgba(0,0,0,0.38)'));
        y -= 52 * u + 28 * u;
      }
      if (st.gallery.length && (H / W > 1.1 || wide)) {
        const gw = Math.min(300 * u, (textW - 2 * 16 * u) / 3);
        const gh = (gw * 3) / 4;
        els.unshift(st.gallery.map((g, i) => photo(look.pic(g), M + i * (gw + 16 * u), y - gh, gw, gh, 16 * u)));
        y -= gh + 36 * u;
      }
      const line = [look.words.dates(st.first, st.last), look.words.speciesCount(st.species)].join('  ·  ');
      els.unshift([text(line, M, y, font('mono', 600, 28 * u), white(0.78))]);
      y -= 48 * u;
      const big = bigText(m, st.place, (wide ? 88 : 96) * u, u, textW);
      els.unshift(big.lines.map((l, i) => text(l, M, y - (big.lines.length - 1 - i) * 1.02 * big.f.size, big.f, '#FFFFFF')));
      y -= big.lines.length * 1.02 * big.f.size + 16 * u;
      if (st.flag) els.unshift([flagOp(st.flag, M, y - 40 * u, 40 * u)]);
      break;
    }
    case 'tally': {
      els.push([kicker(look.words.species(facts.species), M + 100 * u)]);
      els.push([text(look.formatCount(facts.species), M, M + 100 * u + 190 * u, font('inter', 800, 190 * u), '#FFFFFF')]);
      const cols = wide ? 4 : 2;
      const gap = 20 * u;
      const tw = (inner - gap * (cols - 1)) / cols;
      const th = 118 * u;
      const top = M + 360 * u;
      const rows = Math.max(1, Math.floor((H - M - top + gap) / (th + gap)));
      const cells = rows * cols;
      const shown = facts.tally.length > cells ? facts.tally.slice(0, cells - 1) : facts.tally;
      const first = Math.max(1, facts.tally[0]?.photos ?? 1);
      const tiles: DrawOp[] = [];
      shown.forEach((sp, i) => {
        const x = M + (i % cols) * (tw + gap);
        const y = top + Math.floor(i / cols) * (th + gap);
        const nameF = font('inter', 700, 28 * u);
        tiles.push({ kind: 'rect', obj: 'tile', x, y, w: tw, h: th, radius: 18 * u, fill: white(0.06) });
        tiles.push(photo(look.pic(sp.pic), x + 14 * u, y + 14 * u, 90 * u, 90 * u, 0, 'circle'));
        wrapped(m, sp.name, nameF, tw - 130 * u - 60 * u, 2).forEach((l, k) => tiles.push(text(l, x + 118 * u, y + 44 * u + k * 32 * u, nameF, '#FFFFFF')));
        tiles.push({ kind: 'rect', obj: 'bar', x: x + 118 * u, y: y + th - 26 * u, w: Math.max(6 * u, ((tw - 190 * u) * sp.photos) / first), h: 8 * u, radius: 4 * u, fill: accent });
        tiles.push(text(look.formatCount(sp.photos), x + tw - 16 * u, y + th - 18 * u, font('mono', 700, 22 * u), white(0.7), 'right'));
      });
      if (facts.tally.length > shown.length) {
        const i = shown.length;
        const x = M + (i % cols) * (tw + gap);
        const y = top + Math.floor(i / cols) * (th + gap);
        tiles.push(text(look.words.more(facts.tally.length - shown.length), x + tw / 2, y + th / 2 + 14 * u, font('inter', 800, 40 * u), accent, 'center'));
      }
      els.push(tiles);
      break;
    }
    case 'highlights': {
      let y = H - M;
      const firsts = facts.firsts.slice(0, wide ? 6 : 4);
      if (firsts.length) {
        const d = (wide ? 130 : 150) * u;
        const step = Math.min(d + 40 * u, inner / firsts.length);
        const nameF = font('inter', 600, 21 * u);
        const ring: DrawOp[] = [];
        firsts.forEach((f, i) => {
          const x = M + i * step;
          ring.push({ kind: 'ring', obj: 'ring', x: x - 4 * u, y: y - 60 * u - d - 4 * u, w: d + 8 * u, h: d + 8 * u, fill: accent });
          ring.push(photo(look.pic(f.pic), x, y - 60 * u - d, d, d, 0, 'circle'));
          wrapped(m, f.name, nameF, step - 8 * u, 2).forEach((l, k) => ring.push(text(l, x + d / 2, y - 30 * u + k * 24 * u, nameF, '#FFFFFF', 'center')));
        });
        els.unshift(ring);
        y -= 60 * u + d + 24 * u;
        els.unshift([kicker(look.words.firsts, y)]);
        y -= 70 * u;
      }
      if (facts.rarest) {
        const r = facts.rarest;
        const codeF = font('mono', 800, 26 * u);
        const cw = m.width(r.code, codeF) + 28 * u;
        els.unshift([
          { kind: 'pill', obj: 'iucn', x: M, y: y - 36 * u, w: cw, h: 44 * u, radius: 22 * u, fill: IUCN_COLOURS[r.code] ?? '#E3B341' },
          text(r.code, M + 14 * u, y - 5 * u, codeF, '#101010'),
          text(r.sci, M + cw + 16 * u, y - 5 * u, font('mono', 500, 30 * u, true), white(0.8)),
        ]);
        y -= 70 * u;
        const big = bigText(m, r.name, 92 * u, u, textW);
        els.unshift(big.lines.map((l, i) => text(l, M, y - (big.lines.length - 1 - i) * 1.02 * big.f.size, big.f, '#FFFFFF')));
        y -= big.lines.length * 1.02 * big.f.size + 20 * u;
        els.unshift([kicker(look.words.highlights, y)]);
      }
      break;
    }
    case 'outro': {
      const cols = wide ? 3 : 2;
      const area = wide ? { x: W / 2, w: W / 2 - M } : { x: M, w: inner };
      const gap = 12 * u;
      const mw = (area.w - gap * (cols - 1)) / cols;
      const mh = wide ? (H - 2 * M - gap) / 2 : mw * 0.75;
      els.push(facts.mosaic.slice(0, 6).map((p, i) => photo(look.pic(p), area.x + (i % cols) * (mw + gap), M + 80 * u + Math.floor(i / cols) * (mh + gap), mw, mh, 16 * u)));
      const rows = Math.ceil(Math.min(6, facts.mosaic.length) / cols);
      let y = wide ? M + 220 * u : M + 80 * u + rows * (mh + gap) + 90 * u;
      const tw = wide ? W / 2 - 2 * M : inner;
      els.push([text(look.words.closing, M, y, fitted(m, look.words.closing, font('inter', 800, 80 * u), tw, 44 * u), '#FFFFFF')]);
      y += 90 * u;
      els.push([text(facts.title, M, y, fitted(m, facts.title, font('inter', 800, 80 * u), tw, 40 * u), accent)]);
      y += 30 * u;
      els.push(facts.flags.slice(0, 8).map((f, i) => flagOp(f, M + i * 60 * u, y, 36 * u)));
      y += 70 * u;
      const values: [string, string][] = [[String(facts.days), look.words.days(facts.days)], ...(facts.km !== null ? [[look.formatCount(facts.km), look.words.km] as [string, string]] : []), [look.formatCount(facts.species), look.words.species(facts.species)], [look.formatCount(facts.photos), look.words.photos(facts.photos)]];
      const tW = (tw - 20 * u) / 2;
      const tH = 150 * u;
      const tiles: DrawOp[] = [];
      values.slice(0, 4).forEach(([v, l], i) => {
        const x = M + (i % 2) * (tW + 20 * u);
        const ty = y + Math.floor(i / 2) * (tH + 20 * u);
        if (ty + tH > H - M - 80 * u) return;
        tiles.push({ kind: 'rect', obj: 'tile', x, y: ty, w: tW, h: tH, radius: 18 * u, fill: white(0.05), stroke: white(0.12), lineWidth: 2 * u });
        tiles.push(text(v, x + 24 * u, ty + 80 * u, font('inter', 800, (wide ? 58 : 66) * u), accent));
        tiles.push(text(l.toUpperCase(), x + 24 * u, ty + tH - 24 * u, font('inter', 600, 22 * u), white(0.6)));
      });
      els.push(tiles);
      if (look.signature) els.push([text(look.signature, M, H - M - 40 * u, font('inter', 600, 28 * u), white(0.85))]);
      if (look.madeWith) els.push([text(look.madeWith, M, H - M, font('inter', 500, 24 * u), white(0.5))]);
      break;
    }
  }
  return [...ground, ...brand(M, 72 * u, u, look.brandWords, 0.88), ...inTurn(els, (k) => tripAppear(elapsedMs, k), 40 * u)];
}

// The display lists of recap and year slides, at a time into the slide, on a 1080 × 1920 canvas.
import type { DrawOp, Measure } from '../render/ops';
import type { StoryTheme } from './formats';
import type { RecapSlideKind, RecapStats } from './recap';
import { brand, fitted, font, heroGround, inTurn, mesh, photo, recapAppear, text, white, wrapped } from './slideKit';

export const RECAP_W = 1080;
export const RECAP_H = 1920;
const M = 84;
const INNER = RECAP_W - 2 * M;

export type MadeWithPos = 'bottom-left' | 'bottom-center' | 'bottom-right' | 'off';

export interface RecapSlide {
  kind: RecapSlideKind;
  /** The slide's texts by field (defaults filled in by the caller). */
  texts: Record<string, string>;
  /** Picture addresses: the slide's own, else the story's; a hero slide's first is its hero. */
  photos: string[];
}

export interface RecapLook {
  theme: StoryTheme;
  brandWords: string;
  signature: string;
  madeWith: string;
  madeWithPos: MadeWithPos;
  /** Formatted figures and labels the slides write. */
  figures: { captures: string; species: string; countries: string; topCategory: string };
  labels: { species: string; captures: string; countries: string; category: string };
  categoryLabel: (group: string) => string;
  formatCount: (n: number) => string;
}

const HERO: RecapSlideKind[] = ['top', 'place', 'rarest'];
export const isHero = (k: RecapSlideKind) => HERO.includes(k);

function heroLines(m: Measure, s: RecapSlide, look: RecapLook, at: { kicker: number; name: number; sci?: number; tag?: number }, sci: string | null): DrawOp[][] {
  const accent = look.theme.accent;
  const name = s.kind === 'place' ? s.texts.place ?? '' : s.texts.name ?? '';
  const out: DrawOp[][] = [
    [text((s.texts.kicker ?? '').toUpperCase(), M, at.kicker, font('mono', 700, 32), accent, 'left', 3)],
    [text(name, M, at.name, fitted(m, name, font('inter', 800, 76), INNER, 40), '#FFFFFF')],
  ];
  if (at.sci && sci) out.push([text(sci, M, at.sci, font('mono', 500, 36, true), white(0.72))]);
  if (at.tag && s.texts.tag) out.push([text(s.texts.tag, M, at.tag, font('inter', 700, 40), accent)]);
  return out;
}

/** The slide's operations `elapsedMs` after it began. */
export function recapSlideOps(s: RecapSlide, stats: RecapStats, look: RecapLook, elapsedMs: number, m: Measure): DrawOp[] {
  const W = RECAP_W;
  const H = RECAP_H;
  const accent = look.theme.accent;
  const ground = isHero(s.kind)
    ? heroGround(s.photos[0], W, H, look.theme, { from: 0.4, mid: 0.8, midAlpha: 0.6, top: 0.3, topAlpha: 0.5 })
    : [mesh(W, H, look.theme)];
  const els: DrawOp[][] = [];
  switch (s.kind) {
    case 'intro': {
      const top = 144;
      const gap = 14;
      const tileW = 449;
      const tileH = (0.52 * H - 2 * gap) / 3;
      const tiles: DrawOp[] = [];
      for (let i = 0; i < 6; i++) {
        const src = s.photos[i % Math.max(1, s.photos.length)];
        tiles.push(photo(src, M + (i % 2) * (tileW + gap), top + Math.floor(i / 2) * (tileH + gap), tileW, tileH, 16));
      }
      els.push(tiles);
      for (const [field, y] of [['title', 1218.4], ['line2', 1318.4]] as const) {
        const t = s.texts[field] ?? '';
        els.push([text(t, M, y, fitted(m, t, font('inter', 800, 84), INNER, 44), '#FFFFFF')]);
      }
      els.push([text(s.texts.subtitle ?? '', M, 1408.4, font('mono', 700, 40), accent)]);
      break;
    }
    case 'captures':
    case 'species': {
      const n = look.formatCount(s.kind === 'captures' ? stats.captures : stats.species);
      // The figure again, huge and faint, behind the slide's texts.
      ground.push({ ...text(n, W / 2, 1140 + 0.36 * 560, font('inter', 800, 560), accent, 'center'), alpha: 0.07 });
      els.push([text(s.texts.kicker ?? '', M, 0.34 * H, font('inter', 600, 36), accent)]);
      els.push([text(n, M, 1030, fitted(m, n, font('inter', 800, 300), INNER, 120), '#FFFFFF')]);
      const lead = font('inter', 500, 34);
      els.push(wrapped(m, s.texts.text ?? '', lead, INNER, 2).map((line, i) => text(line, M, 1090 + 34 + 44 * i, lead, white(0.7))));
      const strip = s.photos.slice(0, 5);
      if (strip.length) {
        const w = (INNER - 12 * (strip.length - 1)) / strip.length;
        els.push(strip.map((src, i) => photo(src, M + i * (w + 12), 1476, w, 1.2 * w, 12)));
      }
      break;
    }
    case 'top':
      els.push(...heroLines(m, s, look, { kicker: 1600, name: 1680, sci: 1732, tag: 1790 }, stats.top?.sci ?? null));
      break;
    case 'rarest':
      els.push(...heroLines(m, s, look, { kicker: 1640, name: 1720, sci: 1772 }, stats.rarest?.sci ?? null));
      break;
    case 'place':
      els.push(...heroLines(m, s, look, { kicker: 1680, name: 1770 }, null));
      break;
    case 'category': {
      for (const [field, y] of [['title', 0.26 * H], ['line2', 591.2]] as const) {
        const t = s.texts[field] ?? '';
        els.push([text(t, M, y, fitted(m, t, font('inter', 800, 72), INNER, 40), '#FFFFFF')]);
      }
      const largest = Math.max(1, ...stats.categories.map((c) => c.count));
      stats.categories.slice(0, 5).forEach((c, i) => {
        const y = 0.42 * H + 96 * i;
        els.push([
          text(look.categoryLabel(c.group), M, y, font('inter', 600, 32), '#FFFFFF'),
          text(look.formatCount(c.count), W - M, y, font('mono', 700, 26), white(0.6), 'right'),
          { kind: 'rect', obj: 'bar', x: M, y: y + 16, w: Math.max(8, (c.count / largest) * INNER), h: 22, radius: 11, fill: accent },
        ]);
      });
      break;
    }
    case 'outro': {
      els.push([text(s.texts.title ?? '', M, 0.2 * H, fitted(m, s.texts.title ?? '', font('inter', 800, 78), INNER, 40), '#FFFFFF')]);
      els.push([text(s.texts.line2 ?? '', M, 480, fitted(m, s.texts.line2 ?? '', font('inter', 800, 78), INNER, 40), accent)]);
      const tiles: [string, string][] = [
        [look.figures.species, look.labels.species],
        [look.figures.captures, look.labels.captures],
        [look.figures.countries, look.labels.countries],
        [look.figures.topCategory, look.labels.category],
      ];
      tiles.forEach(([value, label], i) => {
        const x = M + (i % 2) * 466;
        const y = 0.4 * H + Math.floor(i / 2) * 240;
        const size = [...value].length > 5 ? 44 : 72;
        els.push([
          { kind: 'rect', obj: 'tile', x, y, w: 446, h: 220, radius: 20, fill: white(0.05), stroke: white(0.12), lineWidth: 2 },
          text(value, x + 32, y + 40 + size * 0.8, fitted(m, value, font('inter', 800, size), 446 - 64, 28), accent),
          text(label.toUpperCase(), x + 32, y + 220 - 40, font('inter', 600, 24), white(0.6), 'left', 2),
        ]);
      });
      if (look.signature) els.push([text(look.signature, M, 1786, font('inter', 600, 28), white(0.85))]);
      if (look.madeWith && look.madeWithPos !== 'off') {
        const align = look.madeWithPos === 'bottom-right' ? 'right' : look.madeWithPos === 'bottom-center' ? 'center' : 'left';
        const x = align === 'right' ? W - M : align === 'center' ? W / 2 : M;
        els.push([text(look.madeWith, x, H - M + 24, font('inter', 500, 24), white(0.5), align)]);
      }
      break;
    }
  }
  return [...ground, ...brand(M, 98, 1, look.brandWords, 0.85), ...inTurn(els, (k) => recapAppear(elapsedMs, k), 46)];
}

/** The texts of a slide once nothing is left to appear (what a reader of the slide can check). */
export const slideTexts = (ops: DrawOp[]) => ops.flatMap((o) => (o.kind === 'text' && o.text ? [o.text] : []));

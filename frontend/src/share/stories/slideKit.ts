// Pieces every story slide uses: the grounds, the brand line, fitted and wrapped texts and the
// way elements appear one after the other.
import type { CardFont, Stack } from '../render/fonts';
import type { DrawOp, Measure, PhotoOp, TextOp } from '../render/ops';
import { cutToWidth, fitSizeBySteps, wrapWords } from '../render/text';
import { easeOut, type StoryTheme } from './formats';

export const white = (a: number) => `rgba(255,255,255,${a})`;
export const font = (stack: Stack, weight: number, size: number, italic = false): CardFont => ({ stack, weight, size, ...(italic ? { italic } : {}) });

export function text(t: string, x: number, y: number, f: CardFont, color: string, align: TextOp['align'] = 'left', tracking = 0): TextOp {
  return { kind: 'text', obj: 'text', text: t, x, y, font: f, color, align, ...(tracking ? { tracking } : {}) };
}

export function photo(src: string | undefined, x: number, y: number, w: number, h: number, radius = 0, shape?: PhotoOp['shape']): PhotoOp {
  return { kind: 'photo', obj: 'photo', pic: { kind: 'src', src: src ?? '' }, x, y, w, h, ...(radius ? { radius } : {}), ...(shape ? { shape } : {}) };
}

/** The mesh ground in the theme's colours. */
export function mesh(W: number, H: number, theme: StoryTheme): DrawOp {
  return {
    kind: 'mesh',
    obj: 'ground',
    ground: theme.ground,
    glows: [
      { x: 0.15 * W, y: 0.12 * H, r: 0.75 * Math.max(W, H), color: theme.accent, alpha: 0.16 },
      { x: 0.95 * W, y: 0.8 * H, r: 0.6 * Math.max(W, H), color: theme.accent, alpha: 0.1 },
    ],
  };
}

/** A photo over the whole slide, shaded into the ground from `from` and darkened at the top. */
export function heroGround(src: string | undefined, W: number, H: number, theme: StoryTheme, shade: { from: number; mid: number; midAlpha: number; top: number; topAlpha: number }, zoom = 1): DrawOp[] {
  const span = 1 - shade.from;
  return [
    { kind: 'rect', obj: 'ground', x: 0, y: 0, w: W, h: H, fill: theme.ground },
    { ...photo(src, 0, 0, W, H), ...(zoom !== 1 ? { zoom } : {}) },
    { kind: 'scrim', obj: 'shade', x: 0, y: shade.from * H, w: W, h: span * H, color: theme.ground, stops: [[0, 0], [(shade.mid - shade.from) / span, shade.midAlpha], [1, 1]] },
    { kind: 'scrim', obj: 'shade', x: 0, y: 0, w: W, h: shade.top * H, stops: [[0, shade.topAlpha], [1, 0]] },
  ];
}

/** The application mark and the brand words in capitals. */
export function brand(x: number, baseline: number, u: number, words: string, alpha: number): DrawOp[] {
  const mark = 28 * u;
  return [
    { kind: 'mark', obj: 'brand', x, y: baseline - mark + 4 * u, w: mark, h: mark },
    text(words.toUpperCase(), x + mark + 12 * u, baseline, font('inter', 700, 22 * u), white(alpha), 'left', 3 * u),
  ];
}

/** A text shrunk 2 pixels at a time to the width, down to `min`. */
export function fitted(m: Measure, t: string, f: CardFont, maxW: number, min: number): CardFont {
  return { ...f, size: fitSizeBySteps(m, t, f, maxW, min) };
}

/** A text wrapped into at most `lines` lines, the last cut with "…" when it runs over. */
export function wrapped(m: Measure, t: string, f: CardFont, maxW: number, lines: number): string[] {
  const out = wrapWords(m, t, f, maxW, lines);
  if (out.length) out[out.length - 1] = cutToWidth(m, out[out.length - 1]!, f, maxW);
  return out;
}

/** Moves an element's operations down by `dy` and fades them to `alpha`. */
export function shifted(ops: DrawOp[], dy: number, alpha: number): DrawOp[] {
  if (alpha >= 1 && dy === 0) return ops;
  return ops.map((op) => {
    const a = (op.alpha ?? 1) * alpha;
    if ('y' in op && typeof op.y === 'number') return { ...op, y: op.y + dy, alpha: a } as DrawOp;
    return { ...op, alpha: a } as DrawOp;
  });
}

/** Recap slides: element k follows the eased progress of (t − 0.09 k) / (1 − 0.09 k), t over 900 ms. */
export function recapAppear(elapsedMs: number, k: number): number {
  const t = Math.min(1, Math.max(0, elapsedMs / 900));
  const start = Math.min(0.9, 0.09 * k);
  return easeOut((t - start) / (1 - start));
}

/** Trip slides: element k appears over 650 ms from 90 k ms. */
export const tripAppear = (elapsedMs: number, k: number) => easeOut((elapsedMs - 90 * k) / 650);

/** Lays elements out in turn: each list of operations rises `rise` pixels as it appears. */
export function inTurn(elements: DrawOp[][], progress: (k: number) => number, rise: number): DrawOp[] {
  return elements.flatMap((ops, k) => {
    const p = progress(k);
    return p <= 0 ? [] : shifted(ops, rise * (1 - p), p);
  });
}

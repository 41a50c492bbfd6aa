// Tiling of up to six photos in a rectangle.
import type { Rect } from '../render/ops';

export function mosaicTiles(n: number, r: Rect, gap = 6): Rect[] {
  const row = (y: number, h: number, cols: number): Rect[] =>
    Array.from({ length: cols }, (_, i) => {
      const w = (r.w - gap * (cols - 1)) / cols;
      return { x: r.x + i * (w + gap), y, w, h };
    });
  const rows = (counts: number[], heights?: number[]): Rect[] => {
    const free = r.h - gap * (counts.length - 1);
    const hs = heights ?? counts.map(() => free / counts.length);
    let y = r.y;
    return counts.flatMap((cols, i) => {
      const out = row(y, hs[i]!, cols);
      y += hs[i]! + gap;
      return out;
    });
  };
  if (n <= 0) return [];
  if (n === 1) return [{ ...r }];
  if (n === 2) return rows([1, 1]);
  if (n === 3) {
    return rows([1, 2], [0.56 * r.h - gap / 2, 0.44 * r.h - gap / 2]);
  }
  if (n === 4) return rows([2, 2]);
  if (n === 5) return rows([1, 2, 2]);
  return rows([2, 2, 2]);
}

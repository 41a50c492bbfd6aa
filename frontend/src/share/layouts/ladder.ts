// The classification ladder: one row per rank, a tag capsule with the rank name and the value beside it.
import type { Rank } from '../design';
import { ladderRows } from '../render/content';
import { chosenFont } from '../render/fonts';
import type { DrawOp } from '../render/ops';
import { fitSize } from '../render/text';
import { withAlpha } from '../render/colour';
import { inter, type LayoutInput } from './context';

export interface LadderOptions {
  obj: string;
  /** Row size. */
  s: number;
  x: number;
  /** Top of the block, or its bottom when `anchor` is "bottom", or its middle. */
  y: number;
  anchor: 'top' | 'bottom' | 'middle';
  maxW: number;
  color: string;
  dark?: boolean;
  ranks?: Rank[];
  lang?: string;
  shade?: boolean;
  font?: string;
  lit?: Rank;
}

export function ladderHeight(n: number, s: number) {
  return n * 2.05 * s;
}

export function ladder(c: LayoutInput, o: LadderOptions): DrawOp[] {
  const rows = ladderRows(c.photo, c.words, o.lang ?? '', o.ranks);
  if (!rows.length) return [];
  const s = o.s;
  const tag = 0.62 * s;
  const tagFont = o.font ? { ...chosenFont(o.font, tag), size: Math.round(tag) } : inter(600, tag);
  const track = 0.08 * tag;
  const tagW = Math.max(...rows.map((r) => c.m.width(r.label.toUpperCase(), tagFont, track))) + 1.6 * tag;
  const h = ladderHeight(rows.length, s);
  const top = o.anchor === 'top' ? o.y : o.anchor === 'bottom' ? o.y - h : o.y - h / 2;
  const ops: DrawOp[] = [];
  if (o.shade !== false) {
    const vx = 0.7 * s + tagW + Math.max(...rows.map((r) => c.m.width(r.value, inter(500, s))));
    ops.push({ kind: 'pill', obj: o.obj, x: o.x - 0.9 * s, y: top - 0.7 * s, w: Math.min(o.maxW, vx) + 1.8 * s, h: h + s, fill: 'rgba(0,0,0,0.28)', radius: 0.6 * s });
  }
  const lit = o.lit ?? 'species';
  rows.forEach((r, i) => {
    const y = top + i * 2.05 * s;
    const on = r.rank === lit;
    const th = 1.42 * s;
    ops.push({ kind: 'pill', obj: o.obj, x: o.x, y, w: tagW, h: th, fill: on ? o.color : withAlpha(o.color, 0.3), radius: th / 2 });
    ops.push({ kind: 'text', obj: o.obj, text: r.label.toUpperCase(), x: o.x + tagW / 2, y: y + th / 2 + 0.36 * tag, font: tagFont, color: on ? (o.dark ? '#FFFFFF' : '#08130D') : '#FFFFFF', align: 'center', tracking: track });
    const vf = o.font ? chosenFont(o.font, s) : inter(500, s);
    const size = fitSize(c.m, r.value, vf, o.maxW - tagW - 0.7 * s, Math.round(0.7 * s));
    ops.push({ kind: 'text', obj: o.obj, text: r.value, x: o.x + tagW + 0.7 * s, y: y + th / 2 + 0.35 * size, font: { ...vf, size }, color: '#FFFFFF', align: 'left', shadow: true });
  });
  return ops;
}


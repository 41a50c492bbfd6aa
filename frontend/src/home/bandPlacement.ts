// Where the band floats over the globe: its form, the side of the chosen points it takes, its
// bounds between the header and the timeline, the gap it keeps from other points, the shy state
// and the folding of its blocks in the compact layout. Pixels are counted in the dashboard.

export interface Pt {
  x: number;
  y: number;
}

export type Side = 'left' | 'right' | 'above' | 'below';
export const EDGE = 36;
export const MIN_GAP = 34;

export interface BandInput {
  W: number;
  H: number;
  /** Text scale. */
  g: number;
  compact: boolean;
  flat: boolean;
  narrow: boolean;
  familyWidth: number;
  /** Top of the family column (compact layout). */
  familyTop?: number;
  timelineHeight?: number | null;
  /** Bottom of the header; null without one. */
  headerBottom?: number | null;
  liveBottom?: number | null;
  statusBottom?: number | null;
  flatBottom?: number | null;
  home?: Pt | null;
  first?: Pt | null;
  chosen: Pt[];
  bandPlaces: number;
  chosenCount: number;
  countriesOnly: boolean;
  /** Width of the condensed threat cards when they show, else 0. */
  threatWidth?: number;
  /** Last height measured outside the shy state, or null. */
  measuredHeight?: number | null;
  gearHeight?: number;
  /** Widest gear block so far (compact side form), else 0. */
  gearWidest?: number;
  /** Where the anchor line crosses the band, from its top. */
  cross: number;
  /** Full species strips under the band (outside the compact layout). */
  stripsHeight?: number;
  gap?: number;
  previous?: Side | null;
  /** The band's blocks (species strips left out), from its top: the line never runs through one. */
  blocks?: { top: number; height: number }[];
}

export interface BandPlace {
  form: 'stacked' | 'side';
  side: Side;
  x: number;
  y: number;
  width: number;
  line: { x0: number; x1: number; y: number } | null;
  /** Where the anchor line crosses the band, even when it is hidden for running into a block; null when it does not cross. */
  crossY: number | null;
  shyEnds: boolean;
}

export function bandForm(bandPlaces: number, chosenCount: number): 'stacked' | 'side' {
  return bandPlaces === 1 && chosenCount !== 1 ? 'side' : 'stacked';
}

export const usableBottom = (H: number, timelineHeight?: number | null) => H - (timelineHeight ?? 150) - 16;
export const bandEnd = (W: number, compact: boolean, familyWidth: number) => (compact ? W - 40 : W - familyWidth - 70);

export function bandWidth(W: number, g: number, threatWidth = 0): number {
  return Math.min(W - 72, Math.max(240 * g, threatWidth, Math.min(500 * g, Math.round(0.4 * W * g))));
}

/** Where the anchor line crosses a band of these blocks (species strips left out, a threat legend joined to the block above). */
export function crossOffset(blocks: { top: number; height: number }[]): number {
  if (!blocks.length) return 10;
  if (blocks.length === 1) return blocks[0]!.top + blocks[0]!.height + 10;
  const [a, b] = blocks.length >= 3 ? [blocks[1]!, blocks[2]!] : [blocks[0]!, blocks[1]!];
  return (a.top + a.height + b.top) / 2;
}

/** The side with room: left first; a band on the right comes back left only with 24 px to spare. */
export function chooseSide(p: { L: number; R: number; W: number; width: number; S: number; stackedNoPoints: boolean; hasChosen: boolean; previous?: Side | null }): Side {
  const roomLeft = p.L - 70;
  const roomRight = p.W - 70 - p.R;
  if (p.stackedNoPoints) return 'left';
  if (roomLeft >= p.width + (p.previous === 'right' ? 24 : 0) && p.L + p.S <= p.W - EDGE) return 'left';
  if (roomRight >= p.width - (p.previous === 'left' ? 24 : 0) && p.R - p.S >= EDGE) return 'right';
  return p.hasChosen ? 'below' : 'left';
}

export function placeBand(i: BandInput): BandPlace {
  const B = usableBottom(i.H, i.timelineHeight);
  const X = bandEnd(i.W, i.compact, i.familyWidth);
  const height = Math.max(i.measuredHeight && i.measuredHeight > 120 ? i.measuredHeight : 160, i.compact ? i.gearHeight ?? 0 : 0);
  const form = bandForm(i.bandPlaces, i.chosenCount);
  if (i.flat) {
    // The family column stands at the right edge in every layout: the flat row ends before it.
    const end = Math.min(X, i.W - i.familyWidth - 70);
    const width = Math.max(320 * i.g, end - 36);
    let y = (i.flatBottom ?? 0) + 16;
    let floor = B - 14 - height;
    if (i.compact && i.familyTop !== undefined) floor = Math.min(floor, i.familyTop - 12 - height);
    y = Math.min(y, floor);
    y = Math.max(y, 106, (i.liveBottom ?? -Infinity) + 20);
    return { form, side: 'left', x: end - width, y, width, line: null, crossY: null, shyEnds: true };
  }
  // The family column stands at the right edge in every layout: the band never runs under it, so
  // the right margin is the column's, as in the flat row.
  const right = Math.min(X, i.W - i.familyWidth - 70) + EDGE;
  const width = Math.min(bandWidth(i.W, i.g, i.threatWidth), right - 2 * EDGE);
  const above = i.chosen.filter((p) => p.y < B);
  const anchor: Pt = above.length
    ? { x: above.reduce((s, p) => s + p.x, 0) / above.length, y: above.reduce((s, p) => s + p.y, 0) / above.length }
    : i.first ?? i.home ?? { x: i.W / 2, y: i.H / 2 };
  const L = above.length ? Math.min(...above.map((p) => p.x)) : anchor.x;
  const R = above.length ? Math.max(...above.map((p) => p.x)) : anchor.x;
  const stackedNoPoints = form === 'stacked' && !above.length;
  const S = i.compact && form === 'side' && i.gearWidest ? 44 + i.gearWidest : 0;
  let side = chooseSide({ L, R, W: right, width, S, stackedNoPoints, hasChosen: above.length > 0, previous: i.previous });
  const gap = i.gap ?? MIN_GAP;

  const lineWanted = (i.bandPlaces === 1 && !i.countriesOnly) || i.chosenCount === 1;
  const header = i.headerBottom === null ? 114 : i.compact ? 70 : i.headerBottom ?? 114;
  const minTop = Math.max(header, (i.liveBottom ?? -Infinity) + 8, (i.statusBottom ?? -Infinity) + 8) + 12;
  const strips = !i.compact && i.stripsHeight ? i.stripsHeight + 12 : 0;
  const maxBottom = (crosses: boolean) => B - (crosses ? 8 : 132) - strips;

  let x: number;
  let y: number;
  let crosses = lineWanted && !stackedNoPoints && (side === 'left' || side === 'right');
  if (side === 'left' || side === 'right') {
    x = stackedNoPoints ? EDGE : side === 'left' ? L - gap - width : R + gap;
    x = Math.max(EDGE, Math.min(right - EDGE - width, x));
    y = stackedNoPoints ? minTop : anchor.y - i.cross;
  } else {
    const lowest = Math.max(...above.map((p) => p.y));
    const highest = Math.min(...above.map((p) => p.y));
    const slack = i.previous === 'below' ? 24 : 0;
    side = lowest + 28 + height <= maxBottom(false) + slack ? 'below' : 'above';
    y = side === 'below' ? lowest + 28 : highest - 28 - height;
    x = Math.max(EDGE, Math.min(right - EDGE - width, anchor.x - width / 2));
    crosses = false;
  }
  y = Math.min(y, maxBottom(crosses) - height);
  y = Math.max(y, minTop);

  let line: BandPlace['line'] = null;
  const crossY = crosses && !i.flat ? y + i.cross : null;
  if (crossY !== null && !lineMeetsBlock(crossY, y, i.blocks ?? [], 2)) {
    line = side === 'left' ? { x0: Math.max(EDGE, x), x1: L - MIN_GAP, y: crossY } : { x0: R + MIN_GAP, x1: Math.min(right - EDGE, x + width), y: crossY };
    if (line.x1 <= line.x0) line = null;
  }
  return { form, side, x, y, width, line, crossY, shyEnds: false };
}

/** Whether a horizontal line at `lineY` comes within `grow` px of one of the blocks of a band whose top is `bandTop`. */
export function lineMeetsBlock(lineY: number, bandTop: number, blocks: { top: number; height: number }[], grow: number): boolean {
  return blocks.some((b) => lineY >= bandTop + b.top - grow && lineY <= bandTop + b.top + b.height + grow);
}

/**
 * Species strips near the floor (the family column's top in the compact layout, the timeline's in
 * the flat view): they go when their bottom comes within 8 px of it, and come back once the band
 * above them has room for their last height (48 px before any measure) plus 6 and 8 px.
 */
export function stripsShown(shown: boolean, p: { stripsBottom: number; containerBottom: number; lastHeight: number | null; floor: number }): boolean {
  if (shown) return p.stripsBottom <= p.floor - 8;
  return p.containerBottom + (p.lastHeight ?? 48) + 6 + 8 < p.floor;
}

/**
 * The band-narrow latch of the flat view: set (to the dashboard's width) when the gear row reaches
 * past the band's end, held until the dashboard is more than 60 px wider than it was then.
 */
export function narrowLatch(since: number | null, p: { flat: boolean; catalogueOpen: boolean; gearRight: number | null; X: number; W: number }): number | null {
  if (!p.flat || p.catalogueOpen) return null;
  if (since !== null) return p.W > since + 60 ? null : since;
  return p.gearRight !== null && p.gearRight > p.X ? p.W : null;
}

/**
 * The gap the band keeps from the anchor so that it does not cover other points on its side:
 * grown until its near edge is 64 px past the farthest such point, within the room to the margin.
 */
export function neighbourGap(p: { previous: number; anchorX: number; side: 'left' | 'right'; span: [number, number]; others: Pt[]; room: number; W: number }): number {
  const dist = (q: Pt) => (p.side === 'left' ? p.anchorX - q.x : q.x - p.anchorX);
  const farthest = Math.min(p.room, MIN_GAP + 320);
  const near = p.others.filter((q) => q.y >= p.span[0] - 64 && q.y <= p.span[1] + 64 && dist(q) >= 140 - 64 && dist(q) <= farthest - 64);
  const want = near.length ? Math.min(farthest, Math.max(...near.map(dist)) + 64) : MIN_GAP;
  return Math.abs(want - p.previous) > 8 || want === MIN_GAP ? want : p.previous;
}

/** Other points within 24 px of the band's box make it shy (after 400 ms). */
export function pointsNearBox(points: Pt[], box: { x: number; y: number; w: number; h: number }, margin = 24): boolean {
  return points.some((q) => q.x >= box.x - margin && q.x <= box.x + box.w + margin && q.y >= box.y - margin && q.y <= box.y + box.h + margin);
}

export const FOLD_ORDER = ['strips', 'countries', 'gear', 'threatLegend', 'threats', 'famBand'] as const;
export type FoldKind = (typeof FOLD_ORDER)[number];

/** One folding step: crowded folds the last block of the first kind still unfolded; room for the last folded unfolds it. */
export function foldStep(blocks: { id: string; kind: FoldKind; height: number }[], folded: string[], crowded: boolean, room: number, active: boolean): string[] {
  if (!active) return folded.length ? [] : folded;
  if (crowded) {
    for (const kind of FOLD_ORDER) {
      const open = blocks.filter((b) => b.kind === kind && !folded.includes(b.id));
      if (open.length) return [...folded, open[open.length - 1]!.id];
    }
    return folded;
  }
  const last = blocks.find((b) => b.id === folded[folded.length - 1]);
  if (last && room >= last.height + 8) return folded.slice(0, -1);
  if (!last && folded.length) return folded.slice(0, -1);
  return folded;
}

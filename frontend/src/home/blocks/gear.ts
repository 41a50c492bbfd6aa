// The gear block's figures: rows ranked by the back-end, each with its glyph and family split,
// and the month-by-month use of the shown gear as a timeline or a binned sparkline.
import { FAMILY_KEYS, HOME_FAMILIES, type FamilyKey } from '../families';

export type GearAxis = 'lens' | 'cameraModel';
export type GearGlyph = 'body' | 'macro' | 'supertele' | 'tele' | 'standard' | 'wide';

export interface GearRow {
  key: string;
  photos: number;
  species: number;
  byGroup?: Partial<Record<string, number>>;
  focal?: { min?: number; median?: number; max?: number } | null;
}

export interface GearCellsAnswer {
  gears?: string[];
  groups?: string[];
  /** [gear index, month "YYYY-MM", photos, [[group index, photos]]] */
  cells?: [number, string, number, [number, number][]][];
}

const BODY_NAMES: Record<string, string> = {
  'ILCE-1': 'Sony A1',
  'ILCE-7RM5': 'Sony A7R V',
  'ILCE-9M3': 'Sony A9 III',
  'DC-S1R': 'Lumix S1R',
  'DC-S5M2': 'Lumix S5 II',
  'DC-G9': 'Lumix G9',
};

export function gearLabel(key: string, axis: GearAxis): string {
  return axis === 'cameraModel' ? BODY_NAMES[key] ?? key : key;
}

/** The largest focal length written before "mm" in a lens name ("100-400mm" → 400). */
export function focalFromName(name: string): number | null {
  let best: number | null = null;
  for (const m of name.matchAll(/(\d+(?:\.\d+)?)(?:\s*-\s*(\d+(?:\.\d+)?))?\s*mm/gi)) {
    for (const v of [m[1], m[2]]) {
      const n = v ? Number(v) : NaN;
      if (Number.isFinite(n) && (best === null || n > best)) best = n;
    }
  }
  return best;
}

export function gearGlyph(row: Pick<GearRow, 'key' | 'focal'>, axis: GearAxis): GearGlyph {
  if (axis === 'cameraModel') return 'body';
  if (/macro/i.test(row.key) || /\bmc\b/i.test(row.key)) return 'macro';
  const max = row.focal?.max;
  const focal = typeof max === 'number' && Number.isFinite(max) && max > 0 ? max : focalFromName(row.key);
  if (focal === null) return 'standard';
  if (focal >= 400) return 'supertele';
  if (focal >= 150) return 'tele';
  if (focal >= 70) return 'standard';
  return 'wide';
}

/** The family with most photos of the row, else none. */
export function dominantFamily(byGroup: GearRow['byGroup']): FamilyKey | null {
  let best: FamilyKey | null = null;
  for (const k of FAMILY_KEYS) if ((byGroup?.[k] ?? 0) > 0 && (best === null || (byGroup?.[k] ?? 0) > (byGroup?.[best] ?? 0))) best = k;
  return best;
}

export function glyphColour(byGroup: GearRow['byGroup']): string {
  const fam = dominantFamily(byGroup);
  return fam ? HOME_FAMILIES.find((f) => f.key === fam)!.colour : 'var(--ink-4)';
}

/** The bar's segments: the row's length against the first row, split by family in family order. */
export function barSegments(row: GearRow, first: GearRow | undefined): { key: FamilyKey; share: number; count: number }[] {
  const length = first && first.photos > 0 ? Math.min(1, row.photos / first.photos) : 0;
  const total = FAMILY_KEYS.reduce((s, k) => s + (row.byGroup?.[k] ?? 0), 0);
  if (total <= 0) return [];
  return FAMILY_KEYS.filter((k) => (row.byGroup?.[k] ?? 0) > 0).map((k) => ({ key: k, count: row.byGroup![k]!, share: (length * row.byGroup![k]!) / total }));
}

// ---- months ------------------------------------------------------------------------------

const monthIndex = (m: string): number | null => {
  const r = /^(\d{4})-(\d{2})$/.exec(m);
  if (!r) return null;
  const mo = Number(r[2]);
  return mo >= 1 && mo <= 12 ? Number(r[1]) * 12 + mo - 1 : null;
};
export const monthText = (i: number): string => Math.floor(i / 12) + '-' + String((i % 12) + 1).padStart(2, '0');

export const MAX_MONTHS = 600;
export const MIN_MONTHS = 9;
const RUN_GAP = 24;

export interface Lane {
  key: string;
  total: number;
  /** Photos per month index. */
  months: Map<number, { photos: number; byGroup: Partial<Record<FamilyKey, number>> }>;
}

/** The lanes of the cells answer: per gear, its photos by month and family, ranked by photos then name. */
export function lanesOf(answer: GearCellsAnswer | null | undefined): Lane[] {
  const gears = answer?.gears ?? [];
  const groups = answer?.groups ?? [];
  const lanes = new Map<number, Lane>();
  for (const [gi, month, photos, split] of answer?.cells ?? []) {
    const m = monthIndex(month);
    const key = gears[gi];
    if (m === null || key === undefined || !(photos > 0)) continue;
    let lane = lanes.get(gi);
    if (!lane) lanes.set(gi, (lane = { key, total: 0, months: new Map() }));
    lane.total += photos;
    const cell = lane.months.get(m) ?? { photos: 0, byGroup: {} };
    cell.photos += photos;
    for (const [g, n] of split ?? []) {
      const fam = groups[g];
      if ((FAMILY_KEYS as readonly string[]).includes(fam)) cell.byGroup[fam as FamilyKey] = (cell.byGroup[fam as FamilyKey] ?? 0) + n;
    }
    lane.months.set(m, cell);
  }
  return [...lanes.values()].sort((a, b) => b.total - a.total || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

export interface MonthRange {
  first: number;
  last: number;
  /** Photos of the lanes outside the range. */
  clipped: number;
}

/**
 * The months the chart shows: runs split at gaps over two years; kept are the run with most
 * photos, every run longer than a month and every run with a tenth of the photos; widened to
 * nine months, at most 600.
 */
export function monthRange(lanes: readonly Lane[]): MonthRange | null {
  const perMonth = new Map<number, number>();
  for (const l of lanes) for (const [m, c] of l.months) perMonth.set(m, (perMonth.get(m) ?? 0) + c.photos);
  const months = [...perMonth.keys()].sort((a, b) => a - b);
  if (months.length === 0) return null;
  const total = [...perMonth.values()].reduce((a, b) => a + b, 0);
  const runs: { months: number[]; photos: number }[] = [];
  for (const m of months) {
    const run = runs[runs.length - 1];
    if (run && m - run.months[run.months.length - 1] <= RUN_GAP) {
      run.months.push(m);
      run.photos += perMonth.get(m)!;
    } else runs.push({ months: [m], photos: perMonth.get(m)! });
  }
  const biggest = runs.reduce((a, b) => (b.photos > a.photos ? b : a));
  const kept = runs.filter((r) => r === biggest || r.months.length > 1 || r.photos >= 0.1 * total);
  let first = kept[0].months[0];
  let last = kept[kept.length - 1].months[kept[kept.length - 1].months.length - 1];
  const length = last - first + 1;
  if (length < MIN_MONTHS) {
    const before = Math.floor((MIN_MONTHS - length) / 2);
    first -= before;
    last += MIN_MONTHS - length - before;
  }
  if (last - first + 1 > MAX_MONTHS) first = last - MAX_MONTHS + 1;
  let clipped = 0;
  for (const [m, n] of perMonth) if (m < first || m > last) clipped += n;
  return { first, last, clipped };
}

/** The cell's bar height (percent): at least 12, else the square root of its share of the largest cell. */
export const cellHeight = (photos: number, largest: number): number => Math.max(12, Math.sqrt(photos / Math.max(1, largest)) * 100);

export const ZOOM_WIDTHS = [10, 18, 30, 48, 76] as const;

// ---- sparkline ---------------------------------------------------------------------------

export interface Bin {
  first: number;
  last: number;
}

/** The timeline's month domain when valid ("YYYY-MM" pair, end not before start). */
export function validDomain(domain: { first: string; last: string } | null | undefined): { first: number; last: number } | null {
  const a = domain ? monthIndex(domain.first) : null;
  const b = domain ? monthIndex(domain.last) : null;
  return a !== null && b !== null && b >= a ? { first: a, last: b } : null;
}

/** Bins of p = max(1, ceil(f / 96)) months over the f months of the domain. */
export function sparkBins(first: number, last: number): Bin[] {
  const f = last - first + 1;
  const p = Math.max(1, Math.ceil(f / 96));
  const bins: Bin[] = [];
  for (let i = 0; i < Math.ceil(f / p); i++) bins.push({ first: first + i * p, last: Math.min(last, first + (i + 1) * p - 1) });
  return bins;
}

/** A lane's photos per bin; months outside the bins are left out. */
export function binCounts(lane: Lane, bins: readonly Bin[]): number[] {
  return bins.map((b) => {
    let n = 0;
    for (const [m, c] of lane.months) if (m >= b.first && m <= b.last) n += c.photos;
    return n;
  });
}

/** The stepped area of a lane in a box as wide as the bins and 1 high. */
export function sparkPath(counts: readonly number[]): string {
  const largest = Math.max(0, ...counts);
  let d = 'M0 1';
  counts.forEach((n, i) => {
    const top = n > 0 && largest > 0 ? 1 - (n / largest) * 0.92 : 1;
    d += ` L${i} ${top} L${i + 1} ${top}`;
  });
  return d + ` L${counts.length} 1 Z`;
}

export const binLabel = (b: Bin): string => (b.first === b.last ? monthText(b.first) : monthText(b.first) + ' – ' + monthText(b.last));

// ---- photo lists ---------------------------------------------------------------------------

const lastDay = (m: number): string => {
  const y = Math.floor(m / 12);
  const mo = (m % 12) + 1;
  return monthText(m) + '-' + String(new Date(Date.UTC(y, mo, 0)).getUTCDate()).padStart(2, '0');
};

/** "/browse-shots?" for one gear, over a month span when given, else the browse period. */
export function gearShotsPath(
  axis: GearAxis,
  key: string,
  browseScope: string,
  span: Bin | null,
  period: { from: string; to: string } | null | undefined,
): string {
  const p = new URLSearchParams();
  p.set(axis === 'lens' ? 'lens' : 'camera', key);
  if (span) {
    p.set('from', monthText(span.first) + '-01');
    p.set('to', lastDay(span.last) + 'T23:59:59');
  } else if (period) {
    p.set('from', period.from);
    p.set('to', period.to + 'T23:59:59');
  }
  p.set('order', 'best');
  const extra = new URLSearchParams(browseScope);
  for (const [k, v] of extra) if (!p.has(k)) p.append(k, v);
  return '/browse-shots?' + p.toString();
}

export function gearCollectionId(axis: GearAxis, key: string, span: Bin | null): string {
  let id = 'virtual:gear:' + axis + ':' + key;
  if (span) id += ':' + monthText(span.first) + (span.last !== span.first ? ':' + monthText(span.last) : '');
  return id;
}

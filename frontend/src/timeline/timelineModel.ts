// The timeline's model: photo buckets per day or hour, their bins at a zoom, the zoom that fits the
// chart, bar heights, keyboard moves and the zoom that frames a period. Time is a day number (days
// since 1970-01-01, UTC) or, at hour resolution, day × 24 + hour.
export const PITCH = 6;
const DAY_MS = 86_400_000;

export type Unit = 'year' | 'quarter' | 'month' | 'week' | 'day' | 'hour';
export const UNIT_DAYS: Record<Unit, number> = { year: 365.2425, quarter: 91.310625, month: 30.436875, week: 7, day: 1, hour: 1 / 24 };
export const UNITS: Unit[] = ['hour', 'day', 'week', 'month', 'quarter', 'year'];
export type Zoom = { unit: Unit } | { span: number };
export const zoomDays = (z: Zoom) => ('unit' in z ? UNIT_DAYS[z.unit] : z.span);

export interface Bucket {
  key: string;
  photos: number;
  place?: string | null;
  byGroup?: Record<string, number>;
}
export interface Entry {
  t: number;
  n: number;
  hit: number;
  place: string | null;
  byGroup: Record<string, number>;
}
export interface Bin {
  t0: number;
  t1: number;
  n: number;
  hit: number;
  place: string | null;
  byGroup: Record<string, number>;
  first: number;
  last: number;
  unit: Unit | null;
}

export const dayNumber = (iso: string) => Math.round(Date.UTC(+iso.slice(0, 4), +iso.slice(5, 7) - 1, +iso.slice(8, 10)) / DAY_MS);
export const isoDay = (day: number) => new Date(day * DAY_MS).toISOString().slice(0, 10);

/** A bucket key's time: "YYYY-MM-DD" → day, "YYYY-MM-DD HH" → hour. */
export function keyTime(key: string, res: 1 | 24): number {
  const day = dayNumber(key);
  return res === 1 ? day : day * 24 + (key.length > 11 ? +key.slice(11, 13) : 0);
}

/** Entries from the source answer, with hits from the scope answer when it applies. */
export function entries(source: Bucket[], scope: Bucket[] | null, res: 1 | 24): Entry[] {
  const scoped = new Map((scope ?? []).map((b) => [keyTime(b.key, res), b]));
  return source
    .map((b) => {
      const t = keyTime(b.key, res);
      const s = scope ? scoped.get(t) : b;
      return { t, n: b.photos, hit: s?.photos ?? 0, place: s?.place ?? null, byGroup: s?.byGroup ?? {} };
    })
    .sort((a, b) => a.t - b.t);
}

export interface MonthRow {
  month: string;
  photos: number;
  place: string | null;
  byGroup: Record<string, number>;
}

/** Months with hits, each with its hits, families and dominant place (the one with most hits). */
export function monthList(list: Entry[], res: 1 | 24): MonthRow[] {
  const rows = new Map<string, MonthRow & { byPlace: Map<string, number> }>();
  for (const e of list) {
    if (e.hit <= 0) continue;
    const month = isoDay(Math.floor(e.t / res)).slice(0, 7);
    let row = rows.get(month);
    if (!row) rows.set(month, (row = { month, photos: 0, place: null, byGroup: {}, byPlace: new Map() }));
    row.photos += e.hit;
    for (const [g, n] of Object.entries(e.byGroup)) row.byGroup[g] = (row.byGroup[g] ?? 0) + n;
    if (e.place) row.byPlace.set(e.place, (row.byPlace.get(e.place) ?? 0) + e.hit);
  }
  return [...rows.values()]
    .sort((a, b) => (a.month < b.month ? -1 : 1))
    .map(({ byPlace, ...row }) => {
      let best = -1;
      for (const [place, n] of byPlace) if (n > best) [best, row.place] = [n, place];
      return row;
    });
}

/** The calendar bin holding a day, as [first day, last day]. */
function calendarDays(day: number, unit: Unit): [number, number] {
  const d = new Date(day * DAY_MS);
  const y = d.getUTCFullYear();
  const m = d.getUTCMonth();
  const at = (yy: number, mm: number, dd = 1) => Math.round(Date.UTC(yy, mm, dd) / DAY_MS);
  switch (unit) {
    case 'year':
      return [at(y, 0), at(y + 1, 0) - 1];
    case 'quarter': {
      const q = m - (m % 3);
      return [at(y, q), at(y, q + 3) - 1];
    }
    case 'month':
      return [at(y, m), at(y, m + 1) - 1];
    case 'week': {
      const jan1 = at(y, 0);
      const start = jan1 + Math.floor((day - jan1) / 7) * 7;
      return [start, Math.min(start + 6, at(y + 1, 0) - 1)];
    }
    default:
      return [day, day];
  }
}

function unitBin(t: number, unit: Unit, res: 1 | 24): [number, number] {
  if (unit === 'hour') return res === 24 ? [t, t] : [t, t];
  const [d0, d1] = calendarDays(Math.floor(t / res), unit);
  return [d0 * res, (d1 + 1) * res - 1];
}

const emptyBin = (t0: number, t1: number, unit: Unit | null): Bin => ({ t0, t1, n: 0, hit: 0, place: null, byGroup: {}, first: t0, last: t1, unit });

/** Bins for a zoom, from the first entry until past the last, each summing its entries. */
export function binsFor(list: Entry[], zoom: Zoom, res: 1 | 24): Bin[] {
  if (!list.length) return [];
  const first = list[0]!.t;
  const last = list[list.length - 1]!.t;
  const bins: Bin[] = [];
  if ('unit' in zoom) {
    let t = unitBin(first, zoom.unit, res)[0];
    while (t <= last) {
      const [t0, t1] = unitBin(t, zoom.unit, res);
      bins.push(emptyBin(t0, t1, zoom.unit));
      t = t1 + 1;
    }
  } else {
    const step = zoom.span * res;
    for (let i = 0; ; i++) {
      const t0 = first + Math.floor(i * step);
      if (t0 > last) break;
      bins.push(emptyBin(t0, Math.max(t0, first + Math.floor((i + 1) * step) - 1), null));
    }
  }
  const seen = new Map<Bin, boolean>();
  let b = 0;
  for (const e of list) {
    while (bins[b]!.t1 < e.t) b++;
    const bin = bins[b]!;
    if (!seen.get(bin)) {
      seen.set(bin, true);
      bin.first = e.t;
    }
    bin.last = e.t;
    bin.n += e.n;
    bin.hit += e.hit;
    for (const [g, c] of Object.entries(e.byGroup)) bin.byGroup[g] = (bin.byGroup[g] ?? 0) + c;
  }
  // The place with most hits in each bin.
  b = 0;
  const best = new Map<Bin, number>();
  for (const e of list) {
    while (bins[b]!.t1 < e.t) b++;
    const bin = bins[b]!;
    if (e.place && e.hit > (best.get(bin) ?? 0)) {
      best.set(bin, e.hit);
      bin.place = e.place;
    }
  }
  return bins;
}

function binCount(first: number, last: number, span: number, res: number): number {
  const step = span * res;
  let n = Math.max(1, Math.floor((last - first) / step) + 1);
  while (first + Math.floor(n * step) <= last) n++;
  while (n > 1 && first + Math.floor((n - 1) * step) > last) n--;
  return n;
}

/** The smallest span (days) whose bins fit the chart, by bisection. */
export function fitSpan(list: Entry[], width: number, res: 1 | 24): number {
  const lo0 = 1 / res;
  if (!list.length) return lo0;
  const first = list[0]!.t;
  const last = list[list.length - 1]!.t;
  const fits = (s: number) => binCount(first, last, s, res) * PITCH <= width;
  if (fits(lo0)) return lo0;
  let lo = lo0;
  let hi = Math.max(2 / res, (last - first + 1) / res);
  while (!fits(hi)) hi *= 2;
  for (let i = 0; i < 40 && (hi - lo) / hi > 0.001; i++) {
    const mid = (lo + hi) / 2;
    if (fits(mid)) hi = mid;
    else lo = mid;
  }
  return hi;
}

/** Hours when the whole range at one day per bin is narrower than the chart. */
export function useHours(dayEntries: Entry[], width: number): boolean {
  if (!dayEntries.length) return false;
  return (dayEntries[dayEntries.length - 1]!.t - dayEntries[0]!.t + 1) * PITCH < width;
}

/** The zoom shown: the user's when shorter than the fit, else the fit span. */
export const shownZoom = (user: Zoom | null, fit: number): Zoom => (user && zoomDays(user) < fit * 0.999 ? user : { span: fit });

/** Empty bins of the first bin's length on both sides, until the layout fills the chart. */
export function padded(bins: Bin[], width: number): Bin[] {
  const missing = Math.floor((width - bins.length * PITCH) / PITCH);
  if (missing <= 0 || !bins.length) return bins;
  const len = bins[0]!.t1 - bins[0]!.t0 + 1;
  const before = Math.floor(missing / 2);
  const head = Array.from({ length: before }, (_, i) => emptyBin(bins[0]!.t0 - (before - i) * len, bins[0]!.t0 - (before - i - 1) * len - 1, bins[0]!.unit));
  const end = bins[bins.length - 1]!.t1;
  const tail = Array.from({ length: missing - before }, (_, i) => emptyBin(end + 1 + i * len, end + (i + 1) * len, bins[0]!.unit));
  return [...head, ...bins, ...tail];
}

/** The unit nearest in ratio to a span. */
export function unitOf(days: number): Unit {
  return UNITS.reduce((best, u) => (Math.abs(Math.log(UNIT_DAYS[u] / days)) < Math.abs(Math.log(UNIT_DAYS[best] / days)) ? u : best), 'day' as Unit);
}

/** The value a bar shows: the hits, or the selected families' counts. */
export const binValue = (b: Bin, families: string[] | null) => (families ? families.reduce((s, f) => s + (b.byGroup[f] ?? 0), 0) : b.hit);

/** A bar's height on a log scale, at least 3 pixels when it has a value. */
export function barHeight(value: number, largest: number, height: number): number {
  if (value <= 0) return 0;
  return Math.max(3, Math.round((Math.log1p(value) / Math.log1p(Math.max(1, largest))) * height));
}

/** Selection as time bounds [a, b] (inclusive, in time units). */
export interface Selection {
  a: number;
  b: number;
}

export const binAt = (bins: Bin[], t: number) => bins.findIndex((b) => b.t0 <= t && t <= b.t1);

/** A click: the clicked bin when it has photos, else nothing. */
export const clickSelection = (bin: Bin | undefined): Selection | null => (bin && bin.n > 0 ? { a: bin.t0, b: bin.t1 } : null);

/** Left/Right: the neighbouring bin, empty or not; with Shift the selection grows towards it. */
export function keyMove(bins: Bin[], sel: Selection | null, dir: -1 | 1, extend: boolean): Selection | null {
  if (!bins.length) return sel;
  if (!sel) {
    const b = bins[dir > 0 ? 0 : bins.length - 1]!;
    return { a: b.t0, b: b.t1 };
  }
  const edge = dir > 0 ? binAt(bins, sel.b) : binAt(bins, sel.a);
  const next = bins[Math.max(0, Math.min(bins.length - 1, (edge < 0 ? 0 : edge) + dir))]!;
  if (!extend) return { a: next.t0, b: next.t1 };
  return dir > 0 ? { a: sel.a, b: Math.max(sel.b, next.t1) } : { a: Math.min(sel.a, next.t0), b: sel.b };
}

/** The span that shows a period with 15 % margins (at least a day) in 94 % of the width. */
export function periodSpan(fromDay: number, toDay: number, width: number, res: 1 | 24, fit: number): { span: number; margin: number } {
  const length = toDay - fromDay + 1;
  const margin = Math.max(1, length * 0.15);
  const span = (length + 2 * margin) / ((width * 0.94) / PITCH);
  return { span: Math.min(fit, Math.max(1 / res, span)), margin };
}

/** Month range and dates of a selection (in days). */
export function selectionOutput(sel: Selection | null, res: 1 | 24): { months: [string, string] | null; dateFrom: string; dateTo: string } {
  if (!sel) return { months: null, dateFrom: '', dateTo: '' };
  const from = isoDay(Math.floor(sel.a / res));
  const to = isoDay(Math.floor(sel.b / res));
  return { months: [from.slice(0, 7), to.slice(0, 7)], dateFrom: from, dateTo: to };
}

/** A bin's title: by its unit, or the dates of its first and last photos (hours within one day as "d, h–h h"). */
export function binTitle(b: Bin, res: 1 | 24, lang: string): string {
  const date = (t: number) => new Date(Math.floor(t / res) * DAY_MS);
  const fmt = (o: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(lang, { ...o, timeZone: 'UTC' });
  const d = date(b.t0);
  switch (b.unit) {
    case 'year':
      return String(d.getUTCFullYear());
    case 'quarter':
      return 'Q' + (Math.floor(d.getUTCMonth() / 3) + 1) + ' ' + d.getUTCFullYear();
    case 'month':
      return fmt({ month: 'short', year: 'numeric' }).format(d);
    case 'week': {
      const jan1 = Date.UTC(d.getUTCFullYear(), 0, 1) / DAY_MS;
      return 'W' + String(Math.floor((Math.floor(b.t0 / res) - jan1) / 7) + 1).padStart(2, '0') + ' ' + d.getUTCFullYear();
    }
    case 'day':
      return fmt({ day: 'numeric', month: 'short', year: 'numeric' }).format(d);
    default: {
      const day = fmt({ day: 'numeric', month: 'short', year: 'numeric' });
      if (res === 24 && Math.floor(b.first / 24) === Math.floor(b.last / 24)) return day.format(date(b.first)) + ', ' + (b.first % 24) + '–' + ((b.last % 24) + 1) + ' h';
      const [a, z] = [date(b.first), date(b.last)];
      return a.getTime() === z.getTime() ? day.format(a) : day.formatRange(a, z);
    }
  }
}

export interface Tick {
  x: number;
  label: string;
  major: boolean;
}

/** Axis ticks: majors at years, months or days by the pixels per day; minors one level finer. */
export function ticks(bins: Bin[], res: 1 | 24, lang: string): Tick[] {
  if (!bins.length) return [];
  const binDays = (bins[0]!.t1 - bins[0]!.t0 + 1) / res;
  const p = PITCH / binDays;
  const level = p >= 60 ? 'day' : p * UNIT_DAYS.month >= 60 ? 'month' : 'year';
  const xOf = (t: number) => {
    const i = binAt(bins, t);
    return i < 0 ? -1 : i * PITCH + ((t - bins[i]!.t0) / (bins[i]!.t1 - bins[i]!.t0 + 1)) * PITCH;
  };
  const out: Tick[] = [];
  const firstDay = Math.floor(bins[0]!.t0 / res);
  const lastDay = Math.floor(bins[bins.length - 1]!.t1 / res);
  const month = new Intl.DateTimeFormat(lang, { month: 'short', timeZone: 'UTC' });
  const dayMonth = new Intl.DateTimeFormat(lang, { day: 'numeric', month: 'short', timeZone: 'UTC' });
  for (let day = firstDay; day <= lastDay; day++) {
    const d = new Date(day * DAY_MS);
    const yearStart = d.getUTCMonth() === 0 && d.getUTCDate() === 1;
    const monthStart = d.getUTCDate() === 1;
    const major = level === 'day' || (level === 'month' && monthStart) || (level === 'year' && yearStart);
    if (major) {
      const label = level === 'year' ? String(d.getUTCFullYear()) : level === 'month' ? month.format(d) + (yearStart ? ' ' + d.getUTCFullYear() : '') : dayMonth.format(d) + (yearStart ? ' ' + d.getUTCFullYear() : '');
      const x = xOf(day * res);
      if (x >= 0) out.push({ x, label, major: true });
    } else if ((level === 'year' && monthStart && p * UNIT_DAYS.month >= 6) || (level === 'month' && p >= 4)) {
      const x = xOf(day * res);
      if (x >= 0) out.push({ x, label: level === 'year' ? month.format(d) : String(d.getUTCDate()), major: false });
    }
    if (level === 'day' && res === 24 && p / 24 >= 4) {
      const width = 2 * 6.4 + 2 + 8;
      const step = [1, 2, 3, 6, 12].find((h) => (h * p) / 24 >= width) ?? 24;
      for (let h = step; h < 24; h += step) {
        const x = xOf(day * 24 + h);
        if (x >= 0) out.push({ x, label: String(h).padStart(2, '0'), major: false });
      }
    }
  }
  return out;
}

/**
 * The ticks whose labels do not run into one another (11 px labels, left-aligned at `x`):
 * majors first, then the minors that fit between them.
 */
export function spacedTicks(marks: Tick[], charPx = 6.4, gapPx = 8): Tick[] {
  const endOf = (m: Tick) => m.x + m.label.length * charPx + gapPx;
  // The kept labels in axis order; a new one must end before the next and start after the previous.
  const kept: Tick[] = [];
  const place = (m: Tick) => {
    let lo = 0;
    let hi = kept.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (kept[mid]!.x < m.x) lo = mid + 1;
      else hi = mid;
    }
    const before = kept[lo - 1];
    const after = kept[lo];
    if ((before && endOf(before) > m.x) || (after && endOf(m) > after.x)) return;
    kept.splice(lo, 0, m);
  };
  for (const pass of [true, false]) for (const m of marks) if (m.major === pass && m.label) place(m);
  return kept;
}

export const EDGE_ZONE = 28;

/** Pixels per frame the chart scrolls while a drag is near (or past) an edge of the view: negative to the left. */
export function edgeScrollStep(x: number, viewWidth: number): number {
  const left = EDGE_ZONE - x;
  const right = x - (viewWidth - EDGE_ZONE);
  if (left > 0) return -Math.min(24, 2 + 0.5 * left);
  if (right > 0) return Math.min(24, 2 + 0.5 * right);
  return 0;
}

/** The span (days per bin) that lays the time range [t0, t1] (in the resolution's units) over the chart width. */
export function rectSpan(t0: number, t1: number, width: number, res: 1 | 24, fit: number): number {
  const days = (t1 - t0 + 1) / res;
  return Math.min(fit, Math.max(1 / res, days / (width / PITCH)));
}

/** The day a time in the resolution's units falls on. */
export const dayOf = (t: number, res: 1 | 24) => Math.floor(t / res);

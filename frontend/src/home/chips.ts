// The chips of the dashboard's search field: one per value that narrows the dashboard, in a fixed
// order, each removing exactly its value.
import type { Filters } from '../explorer/filters';
import type { Selection } from './selection';

export type Chip =
  | { kind: 'fam'; value: string }
  | { kind: 'gear'; value: string }
  | { kind: 'map'; count: number; frozen: boolean; live: 'chosen' | 'frame' | null }
  | { kind: 'ctry'; value: string }
  | { kind: 'place'; value: string }
  | { kind: 'period'; from: string; to: string; trip: string | null }
  | { kind: 'species'; value: string }
  | { kind: 'rack'; field: keyof Filters; value?: string };

export interface ChipInput {
  sel: Selection;
  filters: Filters;
  species: string[];
  /** The live map-view chip, or the frozen one with the countries it stands for. */
  map: { live: 'chosen' | 'frame' | null; count: number; frozen: string[] | null };
  tripName: string | null;
  context: string | null;
}

export function dashboardChips(c: ChipInput): Chip[] {
  const out: Chip[] = [];
  c.sel.fams.forEach((value) => out.push({ kind: 'fam', value }));
  c.sel.gears.forEach((value) => out.push({ kind: 'gear', value }));
  const covered = new Set(c.map.frozen ?? []);
  if (c.map.frozen) out.push({ kind: 'map', count: c.map.frozen.length, frozen: true, live: null });
  else if (c.map.live) out.push({ kind: 'map', count: c.map.count, frozen: false, live: c.map.live });
  c.sel.ctrys.filter((v) => !covered.has(v)).forEach((value) => out.push({ kind: 'ctry', value }));
  if (c.sel.place !== null) out.push({ kind: 'place', value: c.sel.place });
  const f = c.filters;
  if (f.dateFrom && f.dateTo) out.push({ kind: 'period', from: f.dateFrom, to: f.dateTo, trip: c.tripName });
  c.species.forEach((value) => out.push({ kind: 'species', value }));
  if (f.ratingVal > 0) out.push({ kind: 'rack', field: 'ratingVal' });
  f.colorSel.forEach((value) => out.push({ kind: 'rack', field: 'colorSel', value }));
  if (f.formatSel) out.push({ kind: 'rack', field: 'formatSel' });
  if (f.focalMin.trim()) out.push({ kind: 'rack', field: 'focalMin' });
  if (f.iucnLevel) out.push({ kind: 'rack', field: 'iucnLevel' });
  if (f.focusLevel) out.push({ kind: 'rack', field: 'focusLevel' });
  if (f.individualsVal.trim()) out.push({ kind: 'rack', field: 'individualsVal' });
  if (f.speciesCountVal.trim()) out.push({ kind: 'rack', field: 'speciesCountVal' });
  const s = f.sourceFilter;
  if (s && !(s.catalog === c.context && !s.dir && s.sessionId === null)) out.push({ kind: 'rack', field: 'sourceFilter' });
  return out;
}

export const chipKey = (c: Chip): string => JSON.stringify(c);

/** The period as day, short month and year; two dates joined by " – " when they differ. */
export function periodLabel(from: string, to: string, lang: string): string {
  const fmt = (iso: string) => {
    const d = new Date(iso + 'T00:00:00Z');
    return Number.isNaN(d.getTime()) ? iso : new Intl.DateTimeFormat(lang, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' }).format(d);
  };
  return from === to ? fmt(from) : fmt(from) + ' – ' + fmt(to);
}

// The dashboard's scope query: a selection, a period, the context source and the rack filters
// turned into the query pairs every block request carries.
import type { Filters } from '../explorer/filters';
import type { Selection } from './selection';

export type Omit = 'period' | 'where' | 'gears' | 'fams';
export type Pair = [string, string];

export interface Period {
  from: string;
  to: string;
}

/** Species, breeds and places the search text stands for; `nothing` when it matched nothing at all. */
export interface TextScope {
  species: string[];
  breeds: string[];
  places: string[];
  nothing: boolean;
}

export const NO_TEXT: TextScope = { species: [], breeds: [], places: [], nothing: false };
/** Sent as the species list when the text matched nothing, so that the blocks answer an empty scope. */
export const NO_SPECIES = '__aucune__';

const joined = (values: Iterable<string>) => [...new Set(values)].sort().join('|');

const number = (text: string) => {
  const t = text.trim();
  return t !== '' && Number.isFinite(Number(t)) ? Number(t) : null;
};

/** The rack filters of the catalogue state, in the order the back-end reads them. */
export function rackPairs(f: Filters, text: TextScope = NO_TEXT): Pair[] {
  const out: Pair[] = [];
  if (f.ratingVal > 0) out.push(['rating', f.ratingOp + ':' + f.ratingVal]);
  if (f.colorSel.length) out.push(['colors', joined(f.colorSel)]);
  if (f.formatSel) out.push(['format', f.formatSel]);
  const min = number(f.focalMin);
  const max = number(f.focalMax);
  if (min !== null && (f.focalOp !== 'between' || (max !== null && max >= min))) {
    out.push(['focal_op', f.focalOp], ['focal_min', String(min)]);
    if (f.focalOp === 'between') out.push(['focal_max', String(max)]);
  }
  if (f.iucnLevel) out.push(['iucn', f.iucnLevel]);
  if (f.focusLevel) out.push(['focus', f.focusLevel]);
  if (number(f.individualsVal) !== null) out.push(['individuals', (f.individualsOp || '=') + ':' + number(f.individualsVal)]);
  if (number(f.speciesCountVal) !== null) out.push(['species_count', f.speciesCountOp + ':' + number(f.speciesCountVal)]);
  if (f.sourceFilter) {
    out.push(['catalog', f.sourceFilter.catalog]);
    if (f.sourceFilter.dir) out.push(['dir', f.sourceFilter.dir]);
    if (f.sourceFilter.sessionId !== null) out.push(['session', String(f.sourceFilter.sessionId)]);
  }
  if (text.breeds.length) out.push(['breeds', joined(text.breeds)]);
  if (text.places.length) out.push(['text_places', joined(text.places)]);
  if (text.species.length) out.push(['species', joined(text.species)]);
  else if (text.nothing) out.push(['species', NO_SPECIES]);
  return out;
}

export function scopePairs(sel: Selection, period: Period | null, catalog: string | null, omit: Omit[] = [], extra: Pair[] = []): Pair[] {
  const out: Pair[] = [];
  if (catalog) out.push(['catalog', catalog]);
  if (period && !omit.includes('period')) out.push(['from', period.from], ['to', period.to]);
  const where = [...sel.ctrys, ...(sel.place !== null ? [sel.place] : [])];
  if (where.length && !omit.includes('where')) out.push(['places', joined(where)]);
  if (!omit.includes('gears')) {
    const of = (kind: string) => sel.gears.filter((g) => g.startsWith(kind + ':')).map((g) => g.slice(kind.length + 1));
    const lenses = of('lens');
    const cameras = of('cameraModel');
    if (lenses.length) out.push(['lens', joined(lenses)]);
    if (cameras.length) out.push(['camera', joined(cameras)]);
  }
  if (sel.fams.length && !omit.includes('fams')) out.push(['fams', joined(sel.fams)]);
  return out.concat(extra);
}

export const encodePairs = (pairs: Pair[]): string => new URLSearchParams(pairs).toString();

export const scopeQuery = (sel: Selection, period: Period | null, catalog: string | null, omit: Omit[] = [], extra: Pair[] = []): string =>
  encodePairs(scopePairs(sel, period, catalog, omit, extra));

/** A period exists only when both of its ends are set. */
export const periodOf = (f: Pick<Filters, 'dateFrom' | 'dateTo'>): Period | null => (f.dateFrom && f.dateTo ? { from: f.dateFrom, to: f.dateTo } : null);

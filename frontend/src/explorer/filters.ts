// The catalogue's shared filters: their defaults, which ones count, how a photo or a species
// matches them, and the scope query the back-end narrows its answers with.
import { GROUPS_PARAM } from '../tables/groups';

export type Op = '>=' | '>' | '=' | '<=' | '<';
export type CountOp = '=' | '>=' | '<=';
export type FocalOp = '=' | '>' | '<' | 'between';

export interface SourceFilter {
  catalog: string;
  dir: string | null;
  sessionId: number | null;
  label: string;
}

export interface Filters {
  groupSel: string[];
  colorSel: string[];
  ratingOp: Op;
  ratingVal: number;
  placeSel: string[];
  lensSel: string;
  cameraSel: string;
  formatSel: string;
  focalOp: FocalOp;
  focalMin: string;
  focalMax: string;
  sourceFilter: SourceFilter | null;
  dateFrom: string;
  dateTo: string;
  iucnLevel: '' | 'CR' | 'EN' | 'VU';
  focusLevel: '' | 'sharp' | 'soft' | 'blurry';
  individualsOp: CountOp;
  individualsVal: string;
  speciesCountOp: CountOp;
  speciesCountVal: string;
  combinator: 'all' | 'any';
}

export const DEFAULT_FILTERS: Filters = {
  groupSel: [],
  colorSel: [],
  ratingOp: '>=',
  ratingVal: 0,
  placeSel: [],
  lensSel: '',
  cameraSel: '',
  formatSel: '',
  focalOp: '>',
  focalMin: '',
  focalMax: '',
  sourceFilter: null,
  dateFrom: '',
  dateTo: '',
  iucnLevel: '',
  focusLevel: '',
  individualsOp: '=',
  individualsVal: '',
  speciesCountOp: '=',
  speciesCountVal: '',
  combinator: 'all',
};

export const COLOR_LABELS = ['red', 'orange', 'yellow', 'green', 'blue', 'pink', 'purple'] as const;
export const COLOR_SWATCHES: Record<string, string> = {
  red: 'oklch(0.62 0.2 27)',
  orange: 'oklch(0.72 0.17 55)',
  yellow: 'oklch(0.8 0.15 90)',
  green: 'oklch(0.68 0.16 150)',
  blue: 'oklch(0.62 0.14 250)',
  pink: 'oklch(0.68 0.19 340)',
  purple: 'oklch(0.58 0.18 310)',
};

/** A colour label that counts: not grey, none or empty. */
export function colourOf(label: string | null | undefined): string | null {
  const c = (label ?? '').trim().toLowerCase();
  return c && c !== 'gray' && c !== 'grey' && c !== 'none' ? c : null;
}

export const IUCN_COLOURS = { CR: '#ef4444', EN: '#f97316', VU: '#eab308' } as const;

export function conservationLevel(rarity: number | null | undefined): 'CR' | 'EN' | 'VU' | null {
  if (typeof rarity !== 'number') return null;
  if (rarity >= 0.85) return 'CR';
  if (rarity >= 0.65) return 'EN';
  if (rarity >= 0.45) return 'VU';
  return null;
}

const RAW = new Set('nef nrw cr2 cr3 crw arw sr2 srf dng raf orf rw2 pef srw raw 3fr erf kdc dcr mrw mef x3f iiq'.split(' '));

/** The file format of a path: RAW, HEIC, JPEG, TIFF, PNG or the extension in upper case. */
export function fileFormat(path: string | null | undefined): string | null {
  const name = (path ?? '').split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  if (RAW.has(ext)) return 'RAW';
  if (ext === 'heic' || ext === 'heif') return 'HEIC';
  if (ext === 'jpg' || ext === 'jpeg') return 'JPEG';
  if (ext === 'tif' || ext === 'tiff') return 'TIFF';
  return ext.toUpperCase();
}

/** The first number of a focal text ("400 mm" → 400). */
export function focalLength(text: string | number | null | undefined): number | null {
  if (typeof text === 'number') return Number.isFinite(text) ? text : null;
  const m = /-?\d+(?:\.\d+)?/.exec(text ?? '');
  return m ? Number(m[0]) : null;
}

export const formatFocal = (mm: number): string => Math.round(mm * 10) / 10 + ' mm';

function number(text: string): number | null {
  const t = text.trim();
  if (!t || !/^-?\d+(?:[.,]\d+)?$/.test(t)) return null;
  return Number(t.replace(',', '.'));
}

/** A count field: one to three digits. */
function countValue(text: string): number | null {
  return /^\d{1,3}$/.test(text.trim()) ? Number(text.trim()) : null;
}

export type FilterName =
  | 'group'
  | 'rating'
  | 'color'
  | 'place'
  | 'source'
  | 'lens'
  | 'camera'
  | 'format'
  | 'focal'
  | 'date'
  | 'iucn'
  | 'focus'
  | 'individuals'
  | 'speciesCount';

function focalActive(f: Filters): boolean {
  const lo = number(f.focalMin);
  if (f.focalOp === 'between') {
    const hi = number(f.focalMax);
    return lo !== null && hi !== null && hi >= lo;
  }
  return lo !== null;
}

/** The filters that count. */
export function activeFilters(f: Filters): FilterName[] {
  const out: FilterName[] = [];
  if (f.groupSel.length) out.push('group');
  if (f.ratingVal > 0) out.push('rating');
  if (f.colorSel.length) out.push('color');
  if (f.placeSel.length) out.push('place');
  if (f.sourceFilter) out.push('source');
  if (f.lensSel) out.push('lens');
  if (f.cameraSel) out.push('camera');
  if (f.formatSel) out.push('format');
  if (focalActive(f)) out.push('focal');
  if (f.dateFrom || f.dateTo) out.push('date');
  if (f.iucnLevel) out.push('iucn');
  if (f.focusLevel) out.push('focus');
  if (countValue(f.individualsVal) !== null) out.push('individuals');
  if (countValue(f.speciesCountVal) !== null) out.push('speciesCount');
  return out;
}

/** What a photo (one value each) or a species (the values over its photos) offers the filters. */
export interface Facets {
  groups: string[];
  ratings: number[];
  colors: (string | null | undefined)[];
  places: string[];
  sources: { catalog: string | null; folder: string | null; sessionId: number | null }[];
  lenses: string[];
  cameras: string[];
  formats: string[];
  focals: number[];
  dates: string[];
  rarity: number | null;
  focusLabels: string[];
}

export interface PhotoCounts {
  individuals: number;
  species: number;
}

function compare(op: string, a: number, b: number): boolean {
  switch (op) {
    case '>=':
      return a >= b;
    case '>':
      return a > b;
    case '<=':
      return a <= b;
    case '<':
      return a < b;
    default:
      return a === b;
  }
}

function under(folder: string | null, dir: string): boolean {
  if (!folder) return false;
  const f = folder.replace(/[\\/]+$/, '');
  const d = dir.replace(/[\\/]+$/, '');
  return f === d || f.startsWith(d + '/') || f.startsWith(d + '\\');
}

function placeMatches(chosen: string[], places: string[]): boolean {
  return chosen.some((c) => {
    const bare = /^(.*) \([A-Z]{2}\)$/.exec(c)?.[1];
    return places.some((p) => p === c || (bare !== undefined && p === bare));
  });
}

function focalMatches(f: Filters, focals: number[]): boolean {
  const lo = number(f.focalMin)!;
  const hi = number(f.focalMax);
  return focals.some((v) => {
    if (f.focalOp === '=') return Math.abs(v - lo) < 0.5;
    if (f.focalOp === '>') return v > lo;
    if (f.focalOp === '<') return v < lo;
    return v >= lo && v <= hi!;
  });
}

function test(name: FilterName, f: Filters, x: Facets): boolean {
  switch (name) {
    case 'group':
      return x.groups.some((g) => f.groupSel.includes(g));
    case 'rating':
      return x.ratings.some((r) => compare(f.ratingOp, r, f.ratingVal));
    case 'color':
      return x.colors.some((c) => {
        const col = colourOf(c);
        return !!col && f.colorSel.includes(col);
      });
    case 'place':
      return placeMatches(f.placeSel, x.places);
    case 'source': {
      const s = f.sourceFilter!;
      return x.sources.some((src) =>
        s.sessionId !== null ? src.sessionId === s.sessionId : src.catalog === s.catalog && (!s.dir || under(src.folder, s.dir)),
      );
    }
    case 'lens':
      return x.lenses.some((l) => f.lensSel.split('|').includes(l));
    case 'camera':
      return x.cameras.some((c) => f.cameraSel.split('|').includes(c));
    case 'format':
      return x.formats.includes(f.formatSel);
    case 'focal':
      return focalMatches(f, x.focals);
    case 'date':
      return x.dates.some((d) => {
        const day = d.slice(0, 10);
        return (!f.dateFrom || day >= f.dateFrom) && (!f.dateTo || day <= f.dateTo);
      });
    case 'iucn':
      return conservationLevel(x.rarity) === f.iucnLevel;
    case 'focus':
      return x.focusLabels.includes(f.focusLevel);
    default:
      return true;
  }
}

/** Whether facets pass the filters; the two counts (photos only) must hold before the rest. */
export function matchesFilters(f: Filters, x: Facets, counts?: PhotoCounts): boolean {
  const active = activeFilters(f);
  if (counts) {
    const ind = countValue(f.individualsVal);
    const sp = countValue(f.speciesCountVal);
    if (ind !== null && !compare(f.individualsOp, counts.individuals, ind)) return false;
    if (sp !== null && !compare(f.speciesCountOp, counts.species, sp)) return false;
  }
  const rest = active.filter((n) => n !== 'individuals' && n !== 'speciesCount');
  if (rest.length === 0) return true;
  return f.combinator === 'all' ? rest.every((n) => test(n, f, x)) : rest.some((n) => test(n, f, x));
}

export interface FilterPhoto {
  groups?: string[];
  rating?: number | null;
  colorLabel?: string | null;
  country?: string | null;
  place?: string | null;
  catalog?: string | null;
  folder?: string | null;
  sessionId?: number | null;
  lens?: string | null;
  camera?: string | null;
  path?: string | null;
  focal?: string | number | null;
  capturedAt?: string | null;
  rarity?: number | null;
  focusLabel?: string | null;
  species?: { count?: number | null }[] | null;
}

const some = <T,>(v: T | null | undefined): T[] => (v === null || v === undefined || v === '' ? [] : [v]);

export function photoFacets(p: FilterPhoto): Facets {
  const focal = focalLength(p.focal ?? null);
  return {
    groups: p.groups ?? [],
    ratings: some(p.rating),
    colors: some(p.colorLabel),
    places: [...some(p.country), ...some(p.place)],
    sources: [{ catalog: p.catalog ?? null, folder: p.folder ?? null, sessionId: p.sessionId ?? null }],
    lenses: some(p.lens),
    cameras: some(p.camera),
    formats: some(fileFormat(p.path)),
    focals: focal === null ? [] : [focal],
    dates: some(p.capturedAt),
    rarity: p.rarity ?? null,
    focusLabels: some(p.focusLabel),
  };
}

/** The animals in a photo (its species' counts, or one for a single uncounted species) and its species. */
export function photoCounts(p: FilterPhoto, speciesCount?: number): PhotoCounts {
  const list = p.species ?? null;
  const species = speciesCount ?? list?.length ?? 0;
  const individuals = list?.length ? list.reduce((s, x) => s + (typeof x.count === 'number' ? x.count : 1), 0) : species === 1 ? 1 : 0;
  return { individuals, species };
}

export function matchesPhoto(f: Filters, p: FilterPhoto): boolean {
  return matchesFilters(f, photoFacets(p), photoCounts(p));
}

/** A species passes when any of its photos' values does (its highest rarity gives its level). */
export function speciesFacets(photos: FilterPhoto[]): Facets {
  const all = photos.map(photoFacets);
  const rarities = photos.map((p) => p.rarity).filter((r): r is number => typeof r === 'number');
  const join = <K extends keyof Facets>(k: K) => all.flatMap((x) => x[k] as unknown[]) as never;
  return {
    groups: [...new Set(join<'groups'>('groups') as string[])],
    ratings: join('ratings'),
    colors: join('colors'),
    places: join('places'),
    sources: join('sources'),
    lenses: join('lenses'),
    cameras: join('cameras'),
    formats: join('formats'),
    focals: join('focals'),
    dates: join('dates'),
    rarity: rarities.length ? Math.max(...rarities) : null,
    focusLabels: join('focusLabels'),
  };
}

const sortedJoin = (values: string[]) => [...new Set(values)].sort().join('|');

/** The URL query the back-end narrows its answers with; null with the combinator "any". */
export function scopeQuery(f: Filters, chips: string[]): string | null {
  if (f.combinator !== 'all') return null;
  const active = new Set(activeFilters(f));
  const p = new URLSearchParams();
  if (active.has('date')) {
    if (f.dateFrom) p.append('from', f.dateFrom);
    if (f.dateTo) p.append('to', f.dateTo);
  }
  if (active.has('place')) p.append('places', sortedJoin(f.placeSel));
  if (active.has('lens')) p.append('lens', sortedJoin(f.lensSel.split('|')));
  if (active.has('camera')) p.append('camera', sortedJoin(f.cameraSel.split('|')));
  if (active.has('group')) {
    p.append('fams', sortedJoin(f.groupSel));
    p.append('groups', GROUPS_PARAM);
  }
  if (active.has('rating')) p.append('rating', f.ratingOp + ':' + f.ratingVal);
  if (active.has('color')) p.append('colors', sortedJoin(f.colorSel));
  if (active.has('format')) p.append('format', f.formatSel);
  if (active.has('focal')) {
    p.append('focal_op', f.focalOp);
    p.append('focal_min', f.focalMin.trim());
    if (f.focalOp === 'between') p.append('focal_max', f.focalMax.trim());
  }
  if (active.has('iucn')) p.append('iucn', f.iucnLevel);
  if (active.has('focus')) p.append('focus', f.focusLevel);
  if (active.has('individuals')) p.append('individuals', f.individualsOp + ':' + f.individualsVal.trim());
  if (active.has('speciesCount')) p.append('species_count', f.speciesCountOp + ':' + f.speciesCountVal.trim());
  if (f.sourceFilter) {
    p.append('catalog', f.sourceFilter.catalog);
    if (f.sourceFilter.dir) p.append('dir', f.sourceFilter.dir);
    if (f.sourceFilter.sessionId !== null) p.append('session', String(f.sourceFilter.sessionId));
  }
  const species = chips.filter((c) => !c.includes('#'));
  const breeds = chips.flatMap((c) => (c.includes('#') ? [c.slice(c.indexOf('#') + 1)] : [])).filter((b) => b && b !== 'none');
  if (species.length) p.append('species', sortedJoin(species));
  if (breeds.length) p.append('breeds', sortedJoin(breeds));
  return p.toString();
}

/** With the combinator "any", what the back-end still gets: the two counts. */
export function countsQuery(f: Filters): string {
  const p = new URLSearchParams();
  if (countValue(f.individualsVal) !== null) p.append('individuals', f.individualsOp + ':' + f.individualsVal.trim());
  if (countValue(f.speciesCountVal) !== null) p.append('species_count', f.speciesCountOp + ':' + f.speciesCountVal.trim());
  return p.toString();
}

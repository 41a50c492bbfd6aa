// A photo of a browsed set, the sorts of the photo grids, their zoom, and the figures a set's
// header shows.
import { conservationLevel, focalLength } from '../explorer/filters';
import { readLocal, writeLocal } from '../lib/storage';
import { isGenusPlaceholder } from '../names/nameLanguages';
import { shownConfidence } from '../identify/candidates/candidates';
import { tileFraming } from '../identify/stage/boxes';
import { sortByBurstSize, type BurstIndex } from '../bursts/stacks';

export interface ShotBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ShotSpecies {
  sci: string | null;
  name?: string | null;
  bbox?: ShotBox | null;
  breed?: string | null;
  breeds?: string[];
  ranks?: unknown;
  count?: number | null;
}

export interface Shot {
  lrId: string;
  imageId?: number | null;
  thumbVersion?: number | null;
  displayVersion?: number | null;
  capturedAt?: string | null;
  rating?: number | null;
  colorLabel?: string | null;
  catalog?: string | null;
  country?: string | null;
  countryCode?: string | null;
  location?: string | null;
  lens?: string | null;
  cameraMake?: string | null;
  cameraModel?: string | null;
  focalLength?: number | null;
  aperture?: string | null;
  shutterSpeed?: string | null;
  iso?: string | null;
  group?: string | null;
  /** The class the detector gave the shown box ("bird" ...). */
  animalClass?: string | null;
  iucn?: number | null;
  focusLabel?: string | null;
  species?: string | null;
  sci?: string | null;
  speciesAll?: ShotSpecies[] | null;
  confirmed?: boolean | null;
  locked?: boolean | null;
  bbox?: ShotBox | null;
  lrPath?: string | null;
  detectionId?: number | null;
  state?: string | null;
  conf?: number | null;
  candidates?: unknown;
  rtdetrConfidence?: number | null;
  edited?: boolean | null;
  aesthetics?: number | null;
  filename?: string | null;
  dir?: string | null;
  /** Its box waits for the species model: unnamed for now, not unidentified. */
  waitsSpecies?: boolean | null;
}

/** The caption of a shot: its species, else why it has none, in the same words in every list. */
export function shotName(s: Shot, t: (key: string) => string, waiting = false): string {
  return s.species || s.sci || t(waiting || s.waitsSpecies ? 'catalogue.tile.waitingSpecies' : 'collection.browse.unknown');
}

export interface ShotsAnswer {
  shots: Shot[];
  total?: number;
  species?: number;
}

/** Any answer form ({shots}, a bare list) as an answer with a list of shots. */
export function readShots(raw: unknown): ShotsAnswer {
  if (Array.isArray(raw)) return { shots: raw.filter((s) => s && typeof s.lrId === 'string') };
  const o = (raw ?? {}) as Partial<ShotsAnswer>;
  const shots = Array.isArray(o.shots) ? o.shots.filter((s) => s && typeof s.lrId === 'string') : [];
  return { shots, total: typeof o.total === 'number' ? o.total : undefined, species: typeof o.species === 'number' ? o.species : undefined };
}

export const SORT_KEYS = [
  'recent',
  'best',
  'rarity',
  'date_desc',
  'date_asc',
  'species',
  'rating',
  'conf_desc',
  'conf_asc',
  'color',
  'place',
  'lens',
  'camera',
  'focal',
  'burst',
] as const;
export type ShotSort = (typeof SORT_KEYS)[number];

/** Capture time in milliseconds, or null for an undated photo. */
export function shotTime(s: Shot): number | null {
  if (!s.capturedAt) return null;
  const ms = Date.parse(s.capturedAt.length === 19 ? s.capturedAt + 'Z' : s.capturedAt);
  return Number.isFinite(ms) ? ms : null;
}

const byKey = (a: Shot, b: Shot) => (a.lrId < b.lrId ? -1 : a.lrId > b.lrId ? 1 : 0);

/** Newest first, undated after every dated photo. */
function dateDesc(a: Shot, b: Shot): number {
  const ta = shotTime(a);
  const tb = shotTime(b);
  if (ta === null || tb === null) return ta === null ? (tb === null ? 0 : 1) : -1;
  return tb - ta;
}

function dateAsc(a: Shot, b: Shot): number {
  const ta = shotTime(a);
  const tb = shotTime(b);
  if (ta === null || tb === null) return ta === null ? (tb === null ? 0 : 1) : -1;
  return ta - tb;
}

/** Confidence as the grids sort by it: 1 for a confirmed photo, else `conf`; unknown is null. */
export function shotConfidence(s: Shot): number | null {
  if (s.confirmed) return 1;
  return typeof s.conf === 'number' && Number.isFinite(s.conf) ? s.conf : null;
}

function byConfidence(desc: boolean) {
  return (a: Shot, b: Shot) => {
    const ca = shotConfidence(a);
    const cb = shotConfidence(b);
    if (ca === null || cb === null) return ca === null ? (cb === null ? dateDesc(a, b) : 1) : -1;
    return (desc ? cb - ca : ca - cb) || dateDesc(a, b);
  };
}

/** Texts compare case-insensitively; an empty text comes last. */
function byText(get: (s: Shot) => string | null | undefined) {
  return (a: Shot, b: Shot) => {
    const x = (get(a) ?? '').toLowerCase();
    const y = (get(b) ?? '').toLowerCase();
    if (!x || !y) return !x ? (!y ? 0 : 1) : -1;
    return x < y ? -1 : x > y ? 1 : 0;
  };
}

const num = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
function byNumberDesc(get: (s: Shot) => number | null) {
  return (a: Shot, b: Shot) => {
    const x = get(a);
    const y = get(b);
    if (x === null || y === null) return x === null ? (y === null ? 0 : 1) : -1;
    return y - x;
  };
}

const shotFocal = (s: Shot): number | null => num(s.focalLength) ?? focalLength(s.lens ?? null);

const COMPARE: Partial<Record<ShotSort, (a: Shot, b: Shot) => number>> = {
  best: (a, b) => (num(b.rating) ?? 0) - (num(a.rating) ?? 0) || Number(!!b.edited) - Number(!!a.edited) || (num(b.aesthetics) ?? -1) - (num(a.aesthetics) ?? -1),
  rarity: (a, b) => (num(b.iucn) ?? -1) - (num(a.iucn) ?? -1) || (num(b.rating) ?? 0) - (num(a.rating) ?? 0) || dateDesc(a, b),
  date_desc: dateDesc,
  date_asc: dateAsc,
  species: byText((s) => s.species || s.sci),
  rating: byNumberDesc((s) => num(s.rating) ?? 0),
  conf_desc: byConfidence(true),
  conf_asc: byConfidence(false),
  color: byText((s) => s.colorLabel),
  place: byText((s) => s.location || s.country),
  lens: byText((s) => s.lens),
  camera: byText((s) => s.cameraModel),
  focal: (a, b) => {
    const x = shotFocal(a);
    const y = shotFocal(b);
    if (x === null || y === null) return x === null ? (y === null ? 0 : 1) : -1;
    return x - y;
  },
  burst: dateDesc,
};

/**
 * A sorted copy; ties by photo key. "recent" keeps the opener's order; "burst" sorts by date
 * and then groups the bursts, largest first.
 */
export function sortShots(list: Shot[], sort: ShotSort, index?: BurstIndex): Shot[] {
  if (sort === 'recent') return [...list];
  const cmp = COMPARE[sort] ?? dateDesc;
  const sorted = [...list].sort((a, b) => cmp(a, b) || byKey(a, b));
  return sort === 'burst' && index ? sortByBurstSize(sorted, (s) => s.lrId, index, true) : sorted;
}

/** A stable pass that moves locked photos after all the others. */
export function lockedLast(list: Shot[]): Shot[] {
  if (!list.some((s) => s.locked)) return list;
  return [...list.filter((s) => !s.locked), ...list.filter((s) => s.locked)];
}

// --- zoom -------------------------------------------------------------------------------------

export const ZOOM_MIN = 0.6;
export const ZOOM_MAX = 2;
const zoomKey = (grid: string) => 'wrenlo-grid-zoom-' + grid;

/** Clamped to 0.6–2 and rounded to steps of 0.05; anything unreadable is 1. */
export function clampZoom(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n)) return 1;
  const c = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, n));
  return Math.round(Math.round(c * 20) * 5) / 100;
}

export const readZoom = (grid: string): number => clampZoom(readLocal(zoomKey(grid)));
export function writeZoom(grid: string, zoom: number): number {
  const z = clampZoom(zoom);
  writeLocal(zoomKey(grid), String(z));
  return z;
}

/** The zoom after a Ctrl + wheel step. */
export const wheelZoom = (zoom: number, deltaY: number): number => clampZoom(zoom * Math.exp(-0.01 * deltaY));

/** Grid geometry for a width: columns, tile width and row height at a zoom and text scale. */
export function gridLayout(width: number, zoom: number, uiScale = 1): { columns: number; tile: number; rowHeight: number; gap: number } {
  const min = 170 * uiScale * zoom;
  const gap = 12 * uiScale * zoom;
  const columns = Math.max(1, Math.floor((width + gap) / (min + gap)));
  const tile = (width - gap * (columns - 1)) / columns;
  return { columns, tile, rowHeight: 48 + 128 * zoom + gap, gap };
}

// --- header figures ---------------------------------------------------------------------------

export interface SetFigures {
  photos: number;
  species: number;
  countries: number;
  first: string | null;
  last: string | null;
}

/** The set's figures: the answer's totals when given, else counted from the shots. */
export function setFigures(shots: Shot[], answer?: { total?: number; species?: number }): SetFigures {
  const names = new Set<string>();
  const countries = new Set<string>();
  let first: number | null = null;
  let last: number | null = null;
  for (const s of shots) {
    if (s.sci && !isGenusPlaceholder(s.sci)) names.add(s.sci);
    if (s.countryCode) countries.add(s.countryCode.toUpperCase());
    const t = shotTime(s);
    if (t === null) continue;
    if (first === null || t < first) first = t;
    if (last === null || t > last) last = t;
  }
  const iso = (t: number | null) => (t === null ? null : new Date(t).toISOString().slice(0, 10));
  return { photos: answer?.total ?? shots.length, species: answer?.species ?? names.size, countries: countries.size, first: iso(first), last: iso(last) };
}

/** The note under a date sort: nothing to sort, or how many undated photos come last. */
export function undatedNote(shots: Shot[], sort: ShotSort): { key: string; count: number } | null {
  if (sort !== 'date_desc' && sort !== 'date_asc') return null;
  const undated = shots.filter((s) => shotTime(s) === null).length;
  if (shots.length > 0 && undated === shots.length) return { key: 'collection.browse.sortNoDates', count: undated };
  if (undated > 0) return { key: 'collection.browse.sortUndatedLast', count: undated };
  return null;
}

/** Threat levels of the set's species, each with how many species and how many lack a confirmed photo. */
export function threatLevels(shots: Shot[]): { level: 'CR' | 'EN' | 'VU'; count: number; unconfirmed: number }[] {
  const best = new Map<string, { rarity: number; confirmed: boolean }>();
  for (const s of shots) {
    if (!s.sci || typeof s.iucn !== 'number') continue;
    const b = best.get(s.sci) ?? { rarity: -1, confirmed: false };
    best.set(s.sci, { rarity: Math.max(b.rarity, s.iucn), confirmed: b.confirmed || !!s.confirmed });
  }
  const out: { level: 'CR' | 'EN' | 'VU'; count: number; unconfirmed: number }[] = [];
  for (const level of ['CR', 'EN', 'VU'] as const) {
    const of = [...best.values()].filter((b) => conservationLevel(b.rarity) === level);
    if (of.length) out.push({ level, count: of.length, unconfirmed: of.filter((b) => !b.confirmed).length });
  }
  return out;
}

/** Displayed confidence: at most 95 %, and its badge band. */
export function displayedConfidence(conf: number): { pct: number; band: 'high' | 'mid' | 'low' } {
  const pct = shownConfidence(conf);
  return { pct, band: pct >= 70 ? 'high' : pct >= 45 ? 'mid' : 'low' };
}

/** The key a species is counted and carded under: its scientific name, else its name. */
export const speciesKeyOf = (x: Pick<ShotSpecies, 'sci' | 'name'>): string => x.sci || x.name || '';

/** The species of a photo: each species its boxes hold once (the shown one first), else its own name. */
export function shotSpecies(s: Shot): ShotSpecies[] {
  const list: ShotSpecies[] = s.speciesAll?.length ? s.speciesAll : s.sci || s.species ? [{ sci: s.sci ?? null, name: s.species ?? null, count: 1 }] : [];
  const seen = new Set<string>();
  return list.filter((x) => {
    const key = speciesKeyOf(x);
    return !!key && !seen.has(key) && !!seen.add(key);
  });
}

/**
 * One entry per photo and species: a photo of two species stands once for each, as if it showed
 * only that one (its name, box and ranks). The shown species keeps the photo as it is; applied
 * twice it changes nothing.
 */
export function perSpecies(shots: Shot[]): Shot[] {
  return shots.flatMap((s) => {
    const all = shotSpecies(s);
    if (all.length <= 1) return all.length ? [s] : [];
    return all.map((x) => ({
      ...s,
      sci: x.sci,
      species: x.sci === s.sci && s.species ? s.species : x.name || x.sci,
      speciesAll: [x],
      bbox: x.bbox ?? (x.sci === s.sci ? s.bbox : null),
      // The rarity the list gives is the shown species' own.
      iucn: x.sci === s.sci ? s.iucn : null,
    }));
  });
}

/** The title of a tile: every species as its name, its count when above one, and its scientific name when it differs. */
export function speciesTitle(s: Shot, common?: Map<string, { common: string | null }>): string {
  return shotSpecies(s)
    .map((x) => {
      const name = (x.sci && common?.get(x.sci)?.common) || x.name || x.sci || '';
      const count = typeof x.count === 'number' && x.count > 1 ? ' (' + x.count + ')' : '';
      return name + count + (x.sci && x.sci !== name ? ' — ' + x.sci : '');
    })
    .join(' · ');
}

/** The species of a burst's cover among the shown frames; null when it is shown without one. */
export function coverSpecies(frames: Shot[], cover: string): string | null | undefined {
  const s = frames.find((f) => f.lrId === cover);
  if (!s) return undefined;
  return s.sci || s.species || null;
}

/** The style that zooms a tile's thumbnail onto the photo's animals (their boxes, else its own box). */
export function shotFraming(s: Shot): Record<string, string> {
  const boxes = (s.speciesAll ?? []).map((x) => x.bbox).filter((b): b is ShotBox => !!b);
  return tileFraming(boxes.length ? boxes : s.bbox ? [s.bbox] : []);
}

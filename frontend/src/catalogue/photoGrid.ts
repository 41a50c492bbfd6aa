// The catalogue's photo grid without its drawing: the two requests and when the second one goes
// out, filtering and search on the page, the grid's sorts, tile count and figures.
import { matchesPhoto, type Filters } from '../explorer/filters';
import { photoMatchesSearch } from '../explorer/search';
import type { AnimalsMode } from '../explorer/store';
import { isGenusPlaceholder } from '../names/nameLanguages';
import { GROUP_BADGES, groupOfClass } from '../tables/groups';
import { lockedLast, sortShots, type Shot, type ShotSort } from '../collection/shots';
import type { BurstIndex } from '../bursts/stacks';

export const FIRST_PAGE = 300;
export const FULL_LIST_DELAY_MS = 4000;
export const FULL_LIST_CAP = 40_000;
export const PLACEHOLDER_TILES = 24;

export const GRID_SORTS = ['date_desc', 'date_asc', 'species', 'rating', 'conf_desc', 'conf_asc', 'burst'] as const;
export type GridSort = (typeof GRID_SORTS)[number];

const filterPart = (animals: AnimalsMode, scope: string | null): string =>
  (animals !== 'with' ? '&animals=' + animals : '') + (scope ? '&' + scope : '');

export function firstPagePath(animals: AnimalsMode, scope: string | null): string {
  return '/browse-shots?lean=1&limit=' + FIRST_PAGE + '&stats=0' + filterPart(animals, scope);
}

/** The full list; above 40 000 photos it is capped, in the order the sort needs its first photos in. */
export function fullListPath(animals: AnimalsMode, scope: string | null, total: number | null, sort: GridSort): string {
  let path = '/browse-shots?lean=1' + filterPart(animals, scope);
  if (total !== null && total > FULL_LIST_CAP) {
    path += '&limit=' + FULL_LIST_CAP;
    if (sort === 'rating') path += '&order=rating';
    else if (sort === 'date_asc') path += '&order=oldest';
  }
  return path;
}

/** The order part of the full list's cache key: only a capped list depends on it. */
export function fullListOrder(total: number | null, sort: GridSort): string {
  if (total === null || total <= FULL_LIST_CAP) return '';
  return sort === 'rating' ? 'rating' : sort === 'date_asc' ? 'oldest' : '';
}

export interface FullListTriggers {
  narrowed: boolean;
  sort: GridSort;
  scrolledBeyond: boolean;
  waitedLongEnough: boolean;
  cached: boolean;
}

/** Whether the full list is asked for now. */
export function wantsFullList(t: FullListTriggers): boolean {
  return t.narrowed || t.sort !== 'date_desc' || t.scrolledBeyond || t.waitedLongEnough || t.cached;
}

/** Tiles of the grid: with nothing narrowing, enough for the whole library so that the scroll height fits. */
export function tileCount(total: number, photos: number, cards: number, narrowed: boolean): number {
  return narrowed ? cards : Math.max(total - (photos - cards), cards);
}

/** What the explorer filters see of a shot. */
export function shotForFilters(s: Shot) {
  return {
    groups: s.group ? [GROUP_BADGES[groupOfClass(s.group)]] : [],
    rating: s.rating ?? null,
    colorLabel: s.colorLabel ?? null,
    country: s.country ?? null,
    place: s.location ?? null,
    catalog: s.catalog ?? null,
    folder: s.dir ?? null,
    lens: s.lens ?? null,
    camera: s.cameraModel ?? null,
    path: s.lrPath ?? s.filename ?? null,
    focal: s.focalLength ?? null,
    capturedAt: s.capturedAt ?? null,
    rarity: s.iucn ?? null,
    focusLabel: s.focusLabel ?? null,
    species: s.speciesAll ?? null,
  };
}

/** A shot matches the chips when one of its species, or a dog's breeds, is among them. */
export function matchesChips(s: Shot, chips: string[]): boolean {
  if (!chips.length) return true;
  const keys = new Set<string>();
  if (s.sci) keys.add(s.sci);
  for (const sp of s.speciesAll ?? []) {
    if (!sp.sci) continue;
    keys.add(sp.sci);
    for (const b of [sp.breed, ...(sp.breeds ?? [])]) if (b) keys.add(sp.sci + '#' + b);
  }
  return chips.some((c) => keys.has(c));
}

export interface Narrowing {
  chips: string[];
  filters: Filters;
  query: string;
  /** The names a search looks at for a shot (species in the chosen languages, breeds). */
  names: (s: Shot) => string[];
  /** Filters the back-end already applied (the scope query): not matched again here. */
  byBackEnd: boolean;
}

export function narrowShots(shots: Shot[], n: Narrowing): Shot[] {
  return shots.filter(
    (s) =>
      matchesChips(s, n.chips) &&
      (n.byBackEnd || matchesPhoto(n.filters, shotForFilters(s))) &&
      photoMatchesSearch({ names: n.names(s), filename: s.filename, folder: s.dir, place: s.location, country: s.country }, n.query),
  );
}

export function sortGrid(shots: Shot[], sort: GridSort, index: BurstIndex): Shot[] {
  return lockedLast(sortShots(shots, sort as ShotSort, index));
}

/** The photos mode's figures; the back-end's totals when nothing is narrowed on the page. */
export function gridFigures(shots: Shot[], narrowed: boolean, answer: { total?: number; species?: number }): { species: number; places: number; photos: number } {
  const species = new Set<string>();
  const places = new Set<string>();
  for (const s of shots) {
    for (const sp of s.speciesAll?.length ? s.speciesAll : [{ sci: s.sci ?? null }]) if (sp.sci && !isGenusPlaceholder(sp.sci)) species.add(sp.sci);
    const place = s.location || s.country;
    if (place) places.add(s.countryCode ? place + ' (' + s.countryCode.toUpperCase() + ')' : place);
  }
  return {
    species: !narrowed && typeof answer.species === 'number' ? answer.species : species.size,
    places: places.size,
    photos: !narrowed && typeof answer.total === 'number' ? answer.total : shots.length,
  };
}

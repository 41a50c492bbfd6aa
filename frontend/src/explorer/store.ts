// The explorer state shared by the photo grid, the species explorer and the tree of life.
import { create } from 'zustand';
import { readLocal, writeLocal } from '../lib/storage';
import { useSettled } from '../lib/useSettled';
import { DEFAULT_FILTERS, scopeQuery, type Filters, type SourceFilter } from './filters';

/** The browse filter's `animals`: `waiting` lists the photos whose boxes wait for the species model. */
export type AnimalsMode = 'with' | 'without' | 'all' | 'waiting';

export interface ExplorerState {
  query: string;
  species: string[];
  animals: AnimalsMode;
  filters: Filters;
}

export const useExplorer = create<ExplorerState>(() => ({ query: '', species: [], animals: 'with', filters: DEFAULT_FILTERS }));

export function setQuery(query: string): void {
  useExplorer.setState({ query });
}

/** Adds or removes a species chip ("Scientific name" or "Scientific name#breed"); adding clears the search. */
export function toggleSpeciesChip(key: string): void {
  useExplorer.setState((s) =>
    s.species.includes(key) ? { species: s.species.filter((k) => k !== key) } : { species: [...s.species, key], query: '' },
  );
}

export function setFilters(patch: Partial<Filters>): void {
  useExplorer.setState((s) => ({ filters: { ...s.filters, ...patch } }));
}

/** The clear button: filters back to their defaults, search text emptied. */
export function clearFiltersAndSearch(): void {
  useExplorer.setState({ filters: DEFAULT_FILTERS, query: '' });
}

export function setAnimals(animals: AnimalsMode): void {
  useExplorer.setState({ animals });
}

/**
 * The chosen source (else the catalog open in Lightroom) becomes the whole-catalog source filter
 * while it holds photos; `label` names it as the connection status does.
 */
export function followChosenSource(source: { name: string; images?: number } | null, label: string): void {
  if (!source || !(source.images && source.images > 0)) return;
  const current = useExplorer.getState().filters.sourceFilter;
  if (current && current.catalog === source.name && !current.dir && current.sessionId === null) return;
  setFilters({ sourceFilter: { catalog: source.name, dir: null, sessionId: null, label } });
}

/** Removing a whole-catalog filter equal to the chosen source also lets go of that source. */
export function removeSourceFilter(chosen: string | null, chooseAll: () => void): void {
  const current: SourceFilter | null = useExplorer.getState().filters.sourceFilter;
  setFilters({ sourceFilter: null });
  if (current && !current.dir && current.sessionId === null && current.catalog === chosen) chooseAll();
}

/** The state a second after its last change, so that typing does not cause a request per key. */
export function useDelayedScope(delayMs = 1000): string | null {
  const { filters, species } = useExplorer();
  const now = scopeQuery(filters, species);
  return useSettled(now, delayMs);
}

// --- segment order of the filter panel ------------------------------------------------------

export const FILTER_ORDER_KEY = 'wrenlo-exp-filter-order';
export const DEFAULT_SEGMENTS = [
  'rating',
  'color',
  'catalog',
  'place',
  'trip',
  'lens',
  'camera',
  'format',
  'focal',
  'iucn',
  'focus',
  'individuals',
  'speciesCount',
  'date',
  'group',
] as const;
export type Segment = (typeof DEFAULT_SEGMENTS)[number];

/** The stored order: unknown names dropped, missing ones put back after their default predecessor. */
export function readSegmentOrder(): Segment[] {
  let stored: unknown = null;
  try {
    stored = JSON.parse(readLocal(FILTER_ORDER_KEY) ?? 'null');
  } catch {
    stored = null;
  }
  const known = new Set<string>(DEFAULT_SEGMENTS);
  const order: Segment[] = Array.isArray(stored) ? [...new Set(stored.filter((s): s is Segment => typeof s === 'string' && known.has(s)))] : [];
  DEFAULT_SEGMENTS.forEach((seg, i) => {
    if (order.includes(seg)) return;
    const before = DEFAULT_SEGMENTS.slice(0, i).reverse().find((p) => order.includes(p));
    order.splice(before ? order.indexOf(before) + 1 : 0, 0, seg);
  });
  return order;
}

/** Moves `moved` before `target` and stores the order. */
export function moveSegment(order: Segment[], moved: Segment, target: Segment): Segment[] {
  if (moved === target) return order;
  const next = order.filter((s) => s !== moved);
  next.splice(next.indexOf(target), 0, moved);
  writeLocal(FILTER_ORDER_KEY, JSON.stringify(next));
  return next;
}

// The dashboard's own requests: what each one asks, when, and how long its answer stays fresh.
// Scoped requests keep the previous answer on screen while a new scope loads.
import { keepPreviousData, useIsFetching, useQuery } from '@tanstack/react-query';
import { clientTrace, describeError } from '../api/clientErrors';
import { apiQuery } from '../api/http';
import { GROUPS_PARAM } from '../tables/groups';
import type { HomeSpeciesCard } from './blocks/types';
import type { PlaceRow } from './textSearch';

const S = 1000;
const MIN = 60 * S;

export interface Stats {
  images?: number;
  analyzed?: number;
  speciesFound?: number;
  validatedPhotos?: number;
  sessions?: number;
  sectionImages?: Record<string, number>;
  sectionSpecies?: Record<string, number>;
  sectionDetections?: Record<string, number>;
}
export interface PlacesAnswer {
  places?: PlaceRow[];
}
export interface PlacePhotos {
  photos?: { lrId: string; lat: number; lon: number; thumbVersion?: number | string | null }[];
}
export interface CardsAnswer {
  cards?: HomeSpeciesCard[];
  count?: number;
  photosDistinct?: number;
  validatedPhotos?: number;
}
export interface IucnAnswer {
  levels?: { code: string; species: number; photos: number; speciesConfirmed: number }[];
}
export interface FamiliesAnswer {
  photos?: Record<string, number>;
  species?: Record<string, number>;
  detections?: Record<string, number>;
  totalPhotos?: number;
  totalSpecies?: number;
}
export type FilterOptionsAnswer = Partial<Record<'countries' | 'places' | 'lenses' | 'cameras' | 'formats' | 'focals' | 'catalogs', unknown[]>>;

/** The requests whose flight holds the scoped period still. */
export const HELD_BY = ['iucn-summary', 'families-summary', 'places-scope', 'filter-options', 'home-scope-totals'];

const groups = '&groups=' + encodeURIComponent(GROUPS_PARAM);
const withQ = (path: string, query: string) => (query ? path + '?' + query : path);
const catalogQ = (catalog: string | null) => (catalog ? 'catalog=' + encodeURIComponent(catalog) : '');

export interface RequestInputs {
  catalog: string | null;
  /** Selection scope (scoped period), without `fams`, and without period as well. */
  selNoFams: string;
  selNoFamsNoPeriod: string;
  selScope: string;
  bandScope: string;
  bandNoFams: string;
  stripsScope: string;
  /** Families chosen, for the totals of "/families/summary". */
  fams: string[];
  hasPeriod: boolean;
  hasPlace: boolean;
  /** Places, gear or rack pairs narrow the selection. */
  narrowed: boolean;
  bandFilters: boolean;
  bandDiffers: boolean;
  stripsPeriod: boolean;
  hasRack: boolean;
  filterOpen: boolean;
}

/** The families request failed: its trace, then the error goes on to the query. */
export async function familiesRequest(path: string, signal?: AbortSignal, query = path): Promise<FamiliesAnswer> {
  try {
    return await apiQuery<FamiliesAnswer>('families summary', path, signal);
  } catch (e) {
    if (!(e instanceof DOMException && e.name === 'AbortError') && !signal?.aborted) {
      clientTrace('[home] families request failed (query ' + query.length + ' chars): ' + describeError(e).slice(0, 200));
    }
    throw e;
  }
}

/** The requests that do not depend on the selection. */
export function useBaseRequests(catalog: string | null) {
  const r = { catalog };
  const stats = useQuery({ queryKey: ['stats'], queryFn: ({ signal }) => apiQuery<Stats>('stats', '/stats', signal), staleTime: 30 * S });
  const catalogStats = useQuery({
    queryKey: ['catalog-stats', r.catalog],
    enabled: !!r.catalog,
    queryFn: ({ signal }) => apiQuery<Stats>('catalog stats', '/catalog-stats?' + catalogQ(r.catalog), signal),
    staleTime: 30 * S,
  });
  const places = useQuery({
    queryKey: ['places', r.catalog],
    queryFn: ({ signal }) => apiQuery<PlacesAnswer>('places', '/places?_' + (r.catalog ? '&' + catalogQ(r.catalog) : '') + groups, signal),
    staleTime: 5 * MIN,
  });
  const cards = useQuery({
    queryKey: ['exp-cards'],
    queryFn: ({ signal }) => apiQuery<CardsAnswer>('species cards', '/species-cards', signal),
    staleTime: 5 * MIN,
    gcTime: 30 * MIN,
  });
  const allQuery = (r.catalog ? catalogQ(r.catalog) : '_') + groups;
  const familiesAll = useQuery({
    queryKey: ['families-summary', 'all', allQuery],
    queryFn: ({ signal }) => familiesRequest('/families/summary?' + allQuery, signal, allQuery),
    staleTime: 60 * S,
    retry: false,
  });
  const outlines = useQuery({
    queryKey: ['geo-outlines'],
    queryFn: ({ signal }) => apiQuery<{ features?: unknown[] }>('outlines', '/geo/outlines', signal),
    staleTime: Infinity,
    retry: false,
  });
  return { stats, catalogStats, places, cards, familiesAll, outlines };
}

/** The requests scoped by the selection, the period and the rack. */
export function useScopedRequests(r: RequestInputs) {
  const scoped = { placeholderData: keepPreviousData, retry: false } as const;
  const filterOptions = useQuery({
    queryKey: ['filter-options', r.selScope],
    enabled: r.filterOpen,
    queryFn: ({ signal }) => apiQuery<FilterOptionsAnswer>('filter options', withQ('/filter/options', r.selScope), signal),
    staleTime: 60 * S,
    ...scoped,
  });
  const periodPlaces = useQuery({
    queryKey: ['places-scope', 'period', r.selNoFams],
    enabled: r.hasPeriod,
    queryFn: ({ signal }) => apiQuery<PlacesAnswer>('places', '/places?' + r.selNoFams + groups, signal),
    staleTime: 5 * MIN,
    ...scoped,
  });
  const scopePlaces = useQuery({
    queryKey: ['places-scope', 'where', r.selNoFamsNoPeriod],
    enabled: r.narrowed,
    queryFn: ({ signal }) => apiQuery<PlacesAnswer>('places', '/places?' + r.selNoFamsNoPeriod + groups, signal),
    staleTime: 5 * MIN,
    ...scoped,
  });
  const placePhotos = useQuery({
    queryKey: ['place-photos', r.selNoFams],
    enabled: r.hasPlace,
    queryFn: ({ signal }) => apiQuery<PlacePhotos>('place photos', withQ('/places/photos', r.selNoFams), signal),
    staleTime: 5 * MIN,
    ...scoped,
  });
  const strips = useQuery({
    queryKey: ['home-strips', r.stripsScope],
    enabled: r.stripsPeriod || r.narrowed || r.bandDiffers,
    queryFn: ({ signal }) => apiQuery<CardsAnswer>('species cards', withQ('/species-cards', r.stripsScope), signal),
    staleTime: 60 * S,
    ...scoped,
  });
  const scopeTotals = useQuery({
    queryKey: ['home-scope-totals', r.bandScope],
    enabled: r.hasPeriod || r.bandFilters || r.hasRack,
    queryFn: ({ signal }) => apiQuery<CardsAnswer>('species cards', withQ('/species-cards', r.bandScope), signal),
    staleTime: 60 * S,
    ...scoped,
  });
  const iucn = useQuery({
    queryKey: ['iucn-summary', r.bandScope],
    queryFn: ({ signal }) => apiQuery<IucnAnswer>('iucn summary', '/iucn/summary?' + r.bandScope + groups, signal),
    staleTime: 60 * S,
    ...scoped,
  });
  const famQuery = r.bandNoFams + groups + (r.fams.length ? '&tot_groups=' + encodeURIComponent([...r.fams].sort().join(',')) : '');
  const families = useQuery({
    queryKey: ['families-summary', famQuery],
    queryFn: ({ signal }) => familiesRequest('/families/summary?' + famQuery, signal, famQuery),
    staleTime: 60 * S,
    ...scoped,
  });
  return { filterOptions, periodPlaces, scopePlaces, placePhotos, strips, scopeTotals, iucn, families };
}

/** Whether one of the requests that hold the scoped period is in flight. */
export function useHeldBusy(): boolean {
  return useIsFetching({ predicate: (q) => HELD_BY.includes(String(q.queryKey[0])) }) > 0;
}
export function useStripsBusy(): boolean {
  return useIsFetching({ queryKey: ['home-strips'] }) > 0;
}

// The option lists the catalogue's filter panel offers in the species explorer and the tree:
// lenses and cameras from the gear summary, focal lengths and formats from the filter options,
// places from the places list, each of the chosen whole catalog when one is chosen.
import { useQuery } from '@tanstack/react-query';
import { apiQuery, queryString } from '../api/http';
import type { OptionSource } from '../explorer/search';
import type { ModeSpecies } from '../explorer/FilterPanel';
import type { DisplayGroup } from '../tables/groups';

interface GearAnswer {
  rows?: { key?: string | null }[];
}
interface FilterOptionsAnswer {
  lenses?: string[];
  cameras?: string[];
  countries?: string[];
  formats?: string[];
  focals?: number[];
}
interface PlacesAnswer {
  places?: { place?: string | null }[];
}

const FIVE_MIN = 5 * 60_000;

/** Option lists for the filter panel; empty lists until the answers come (a failed one stays empty). */
export function useFilterOptions(catalog: string | null): OptionSource {
  const scope = { catalog: catalog ?? undefined };
  const gear = (axis: string) => ({
    queryKey: ['gear-options', axis, catalog],
    queryFn: ({ signal }: { signal: AbortSignal }) => apiQuery<GearAnswer>('gear summary', '/gear/summary' + queryString({ axis, ...scope }), signal),
    staleTime: FIVE_MIN,
  });
  const lenses = useQuery(gear('lens'));
  const cameras = useQuery(gear('cameraModel'));
  const focal = useQuery({
    queryKey: ['focal-options', catalog],
    queryFn: ({ signal }) => apiQuery<FilterOptionsAnswer>('filter options', '/filter/options' + queryString(scope), signal),
    staleTime: FIVE_MIN,
  });
  const places = useQuery({
    queryKey: ['place-options', catalog],
    queryFn: ({ signal }) => apiQuery<PlacesAnswer>('places', '/places' + queryString(scope), signal),
    staleTime: FIVE_MIN,
  });
  const keys = (a: GearAnswer | undefined) => (a?.rows ?? []).map((r) => r.key ?? '').filter(Boolean);
  return {
    speciesCountries: focal.data?.countries ?? [],
    places: (places.data?.places ?? []).map((p) => p.place ?? '').filter(Boolean),
    lenses: keys(lenses.data).length ? keys(lenses.data) : (focal.data?.lenses ?? []),
    cameras: keys(cameras.data).length ? keys(cameras.data) : (focal.data?.cameras ?? []),
    formats: focal.data?.formats ?? [],
    focals: focal.data?.focals ?? [],
    catalogs: catalog ? 1 : 0,
  };
}

/** The species a mode shows, as the search bar offers them. */
export function modeSpecies(list: { name: string; sci: string; breed?: string | null; altNames?: string[]; group?: DisplayGroup | null }[]): ModeSpecies[] {
  return list.map((s) => ({ displayName: s.name, sci: s.sci, breedNames: s.breed ? [s.breed] : [], otherNames: s.altNames ?? [], group: s.group ?? null }));
}

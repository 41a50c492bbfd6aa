// The taxonomy explorer's reads, each cached as long as its data stays true.
import { apiQuery, queryString } from '../api/http';
import type { AliasHit, OldNameHit, SpeciesHit, SubspeciesHit } from './explorer';

export interface Overview {
  identifiable?: number;
  species?: number;
  subspecies?: number;
  subspecies_species?: number;
  vernacular_names?: number;
  vernacular_languages?: number;
  levels?: [string, number][];
  sources?: { source?: string; version?: string; licence?: string; used_for?: string; citation?: string; doi?: string }[];
  version?: string | null;
  built_at?: string | null;
  data_as_of?: string | null;
}

export interface ChangeSource {
  name: string;
  reference?: string | null;
  date?: string | null;
  url?: string | null;
}
export interface Step {
  kind: string;
  reason?: string | null;
  name?: string | null;
  node_id?: number | null;
  members?: number;
  location_can_decide?: boolean;
  confidence?: string | null;
  source?: ChangeSource | null;
}
export interface Route {
  learned_name: string;
  learned_node_id?: number | null;
  step: Step;
  level?: string;
}
export interface Member {
  node_id?: number | null;
  name: string;
  nominate?: boolean;
}
export interface TaxonEvent {
  kind?: string;
  name?: string | null;
  node_id?: number | null;
  change_type?: string | null;
  confidence?: string | null;
  legacy?: string | null;
  legacy_node_id?: number | null;
  nominate?: boolean;
  others?: string[];
  siblings?: Member[];
  members?: Member[];
  source?: ChangeSource | null;
}
export interface Profile {
  id: number;
  name: string;
  common?: string | null;
  authority?: string | null;
  iucn?: string | null;
  status?: string | null;
  extinction?: string | null;
  domestic?: boolean;
  marine?: boolean;
  has_range?: boolean;
  taxonomy?: Record<string, unknown> | null;
  subspecies?: number;
  identification?: { level?: string; routes?: Route[] };
  events?: TaxonEvent[];
}
export interface FormAnswer {
  form?: { trinomial: string; name?: string | null; epithet?: string | null; links?: { inat?: string | null; gbif?: string | null; wikidata?: string | null; observations?: number } };
  species?: string;
  speciesCommon?: string | null;
  speciesId?: number;
}

const MIN5 = 5 * 60_000;

export const overviewQuery = {
  queryKey: ['taxonomy-overview'],
  queryFn: ({ signal }: { signal: AbortSignal }) => apiQuery<Overview>('taxonomy overview', '/taxonomy/overview', signal),
  staleTime: Infinity,
  gcTime: Infinity,
  retry: (failures: number, err: unknown) => failures < 1 && (err as { status?: number })?.status !== 501,
};

export const profileQuery = (id: number) => ({
  queryKey: ['taxonomy-profile', id],
  queryFn: ({ signal }: { signal: AbortSignal }) => apiQuery<Profile>('taxon profile', '/taxonomy/' + id + '/profile', signal),
  staleTime: MIN5,
  retry: false,
});

export const formQuery = (trinomial: string, lang: string) => ({
  queryKey: ['taxonomy-form', trinomial, lang],
  queryFn: ({ signal }: { signal: AbortSignal }) => apiQuery<FormAnswer>('regional form', '/taxonomy/regional-form' + queryString({ trinomial }), signal),
  staleTime: MIN5,
  retry: false,
});

const search = <T,>(name: string, path: string, q: string, limit: number, pick: (a: Record<string, unknown>) => unknown, enabled: boolean, extra: Record<string, string> = {}) => ({
  queryKey: ['taxonomy-find', name, q],
  queryFn: ({ signal }: { signal: AbortSignal }) =>
    apiQuery<Record<string, unknown>>(name, path + queryString({ q, limit, ...extra }), signal).then((a) => (Array.isArray(pick(a)) ? (pick(a) as T[]) : [])),
  enabled,
  staleTime: 60_000,
  retry: false,
});

export const speciesSearch = (q: string, on: boolean) => search<SpeciesHit>('species', '/taxonomy/search', q, 50, (a) => a.taxa, on, { rank: 'species' });
export const oldNameSearch = (q: string, on: boolean) => search<OldNameHit>('old names', '/taxonomy/old-name-search', q, 20, (a) => a.matches, on);
export const subspeciesSearch = (q: string, on: boolean) => search<SubspeciesHit>('subspecies', '/taxonomy/subspecies-search', q, 20, (a) => a.matches, on);
export const aliasSearch = (q: string, on: boolean) => search<AliasHit>('aliases', '/taxonomy/alias-search', q, 50, (a) => a.matches, on);

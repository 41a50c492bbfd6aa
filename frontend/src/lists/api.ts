// Species lists through the local API, and the page's cache of candidates re-ranked by the
// active list and the photo's place.
import { useQuery, type QueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { create } from 'zustand';
import { apiJson } from '../api/http';
import type { Area } from './area';

export interface ListSummary {
  id: number;
  name: string;
  count: number;
}
export interface ListItem {
  nodeId: number;
  scientificName: string;
}
export interface SpeciesList {
  name: string;
  items: ListItem[];
  origin: 'manual' | 'gbif' | 'local';
  area: Area | null;
}
export interface Proposal {
  nodeId: number;
  scientificName: string;
  class: string | null;
  records: number;
  identifiable: boolean;
}
export interface Generation {
  source: 'gbif' | 'local';
  proposals: Proposal[];
  truncated?: boolean;
  unmatched?: number;
  gbifError?: string;
}

/** A list request: JSON both ways; a failure raises the answer's `error`, else "HTTP <status>". */
export const listRequest = <T,>(path: string, method: 'GET' | 'POST' | 'PUT' | 'DELETE' = 'GET', body?: unknown): Promise<T> => apiJson<T>(path, method, body);

export function readSummary(v: unknown): { lists: ListSummary[]; activeId: number | null } {
  const o = (v ?? {}) as { lists?: unknown; activeId?: unknown };
  const lists = Array.isArray(o.lists)
    ? o.lists
        .filter((l): l is ListSummary => !!l && typeof (l as ListSummary).id === 'number')
        .map((l) => ({ id: l.id, name: String(l.name ?? ''), count: typeof l.count === 'number' ? l.count : 0 }))
    : [];
  return { lists, activeId: typeof o.activeId === 'number' ? o.activeId : null };
}

export function useListSummary() {
  return useQuery({
    queryKey: ['species-lists'],
    queryFn: async () => readSummary(await listRequest('/species-lists')),
    staleTime: 60_000,
  });
}

export function useSpeciesList(id: number | null) {
  return useQuery({
    queryKey: ['species-list', id],
    queryFn: () => listRequest<SpeciesList>('/species-lists/' + id),
    enabled: id !== null,
  });
}

/** After every change: the summary asked again and every re-ranking stale. */
export async function afterListChange(client: QueryClient): Promise<void> {
  invalidateReranking();
  await client.invalidateQueries({ queryKey: ['species-lists'] });
}

export async function setActiveList(client: QueryClient, id: number | null): Promise<void> {
  await listRequest('/species-lists/active', 'POST', { id });
  await afterListChange(client);
}

// --- re-ranked candidates -------------------------------------------------------------------

export interface IncomingCandidate {
  label: string;
  commonName?: string | null;
  confidence: number;
  cosineSimilarity?: number;
  taxonomy?: Record<string, unknown> | null;
  catalogId?: number | null;
}

export interface RankedCandidate extends IncomingCandidate {
  resolvedCatalogId: number | null;
  nodeId: number | null;
  origin: string | null;
  hasRange: boolean;
  geoBadge: string | null;
  geoKm: number | null;
  domestic: boolean;
  outsideList: boolean;
  listId: number | null;
}

interface Entry {
  list: RankedCandidate[];
  stale: boolean;
}
const cache = new Map<string, Entry>();
const inflight = new Map<string, Promise<void>>();
export const useRerankVersion = create<{ version: number }>(() => ({ version: 0 }));

export function rerankKey(lrId: string | null, candidates: IncomingCandidate[], breed: string | null): string {
  const parts = candidates.map((c) => (typeof c.catalogId === 'number' ? c.catalogId : -1) + ':' + c.confidence.toFixed(6)).join('|');
  return (lrId ?? '') + '#' + parts + '#' + (breed ?? '');
}

/** Marks the photos' entries stale (all without photos) so that views ask again. */
export function invalidateReranking(lrIds?: string[]): void {
  for (const [key, e] of cache) if (!lrIds || lrIds.some((id) => key.startsWith(id + '#'))) e.stale = true;
  useRerankVersion.setState((s) => ({ version: s.version + 1 }));
}

export function cachedReranking(key: string): Entry | undefined {
  return cache.get(key);
}

interface ResolveAnswer {
  candidates?: {
    scientific_name: string;
    score: number;
    taxonomy?: Record<string, unknown> | null;
    catalog_id?: number | null;
    node_id?: number | null;
    origin?: string | null;
    has_range?: boolean;
    geo_badge?: string | null;
    geo_km?: number | null;
    domestic?: boolean;
    outside_list?: boolean;
  }[];
  speciesList?: { id?: number | null } | null;
}

/** Asks the re-ranking when the entry is missing or stale; a failure or empty answer keeps the incoming order. */
export function resolveCandidates(lrId: string | null, candidates: IncomingCandidate[], breed: string | null): Promise<void> {
  const key = rerankKey(lrId, candidates, breed);
  const have = cache.get(key);
  if (have && !have.stale) return Promise.resolve();
  const sent = candidates.filter((c) => typeof c.catalogId === 'number');
  if (!sent.length) return Promise.resolve();
  let p = inflight.get(key);
  if (p) return p;
  p = (async () => {
    try {
      const a = await listRequest<ResolveAnswer>('/taxonomy/resolve-candidates', 'POST', {
        lrId,
        ...(breed ? { breed } : {}),
        candidates: sent.map((c) => ({ catalogId: c.catalogId, confidence: c.confidence })),
      });
      const rows = a.candidates ?? [];
      if (!rows.length) return;
      const byCatalog = new Map(candidates.map((c) => [c.catalogId, c]));
      const listId = typeof a.speciesList?.id === 'number' ? a.speciesList.id : null;
      cache.set(key, {
        stale: false,
        list: rows.map((r) => {
          const inc = byCatalog.get(r.catalog_id ?? undefined);
          return {
            label: r.scientific_name,
            commonName: inc?.commonName ?? null,
            confidence: r.score,
            cosineSimilarity: inc?.cosineSimilarity,
            taxonomy: r.taxonomy ?? inc?.taxonomy ?? null,
            catalogId: inc?.catalogId ?? r.catalog_id ?? null,
            resolvedCatalogId: r.catalog_id ?? null,
            nodeId: r.node_id ?? null,
            origin: r.origin ?? null,
            hasRange: r.has_range === true,
            geoBadge: r.geo_badge ?? null,
            geoKm: r.geo_km ?? null,
            domestic: r.domestic === true,
            outsideList: r.outside_list === true,
            listId,
          };
        }),
      });
    } catch {
      /* the incoming order stays */
    } finally {
      inflight.delete(key);
    }
  })();
  inflight.set(key, p);
  return p;
}

/** The candidates in the active list's order once known, else as they came. */
export function useRerankedCandidates(lrId: string | null, candidates: IncomingCandidate[], breed: string | null): (IncomingCandidate | RankedCandidate)[] {
  const version = useRerankVersion((s) => s.version);
  const key = rerankKey(lrId, candidates, breed);
  const [, redraw] = useState(0);
  useEffect(() => {
    let live = true;
    void resolveCandidates(lrId, candidates, breed).then(() => live && redraw((n) => n + 1));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, version]);
  return cache.get(key)?.list ?? candidates;
}

export function resetRerankingForTests(): void {
  cache.clear();
  inflight.clear();
}

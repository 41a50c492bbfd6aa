// The sources' reads and changes through the local API.
import { useQuery, type QueryClient } from '@tanstack/react-query';
import { apiCommand, apiQuery, notInBuild, queryString } from '../api/http';
import { useActivity } from '../data/activity';
import { ALL_SOURCES, type Source } from './model';
import type { Exclusion, FolderEntry } from './folderTree';

export function useCatalogs() {
  return useQuery({
    queryKey: ['catalogs'],
    queryFn: async ({ signal }) => {
      const answer = await apiQuery<{ catalogs?: Source[] } | Source[]>('catalogs', '/catalogs', signal);
      return Array.isArray(answer) ? answer : answer?.catalogs ?? [];
    },
    refetchInterval: 15_000,
    networkMode: 'always',
  });
}

export interface Session {
  id: number;
  catalog: string;
  startedAt?: string;
  analyzed?: number;
  photos?: number;
}

export function useSessions(catalog: string | null, enabled = true) {
  return useQuery({
    queryKey: ['sessions', catalog ?? 'all'],
    queryFn: async ({ signal }) =>
      (await apiQuery<{ sessions?: Session[] }>('sessions', '/sessions' + queryString({ catalog: catalog ?? undefined }), signal)).sessions ?? [],
    refetchInterval: 10_000,
    enabled,
  });
}

export interface ImportFlags {
  folder: boolean;
  apple: boolean;
  google: boolean;
  lrcloud: boolean;
}

/** Which add options exist; a flag counts only when exactly true, a failed read shows none. */
export function useImportFlags() {
  return useQuery({
    queryKey: ['settings'],
    queryFn: ({ signal }) => apiQuery<Record<string, unknown>>('settings', '/settings', signal),
    staleTime: 60_000,
    refetchInterval: 60_000,
    retry: 3,
    select: (s): ImportFlags => ({
      folder: s.folder_import_enabled === true,
      apple: s.apple_import_enabled === true,
      google: s.google_import_enabled === true,
      lrcloud: s.lrcloud_import_enabled === true,
    }),
  });
}

export function useOrphans(catalog: string | null, enabled: boolean) {
  return useQuery({
    queryKey: ['orphans', catalog],
    queryFn: ({ signal }) => apiQuery<{ reachable?: boolean; count?: number }>('orphans', '/orphans' + queryString({ catalog: catalog ?? '' }), signal),
    staleTime: 30_000,
    enabled: enabled && !!catalog,
    select: (o) => (o.reachable === true ? o.count ?? 0 : 0),
  });
}

export function useFolderTree(name: string, enabled = true) {
  return useQuery({
    queryKey: ['source-tree', name],
    queryFn: ({ signal }) => apiQuery<{ folders?: FolderEntry[]; excluded?: Exclusion[] }>('source tree', '/source/tree' + queryString({ name }), signal),
    refetchInterval: (q) => (notInBuild(q.state.error) ? false : 8000),
    enabled,
  });
}

export function setContext(value: string | null): void {
  useActivity.setState({ contextCatalog: value });
}

/** After a removal: the views go back to all sources when they showed the removed one. */
export function leaveContextOf(name: string): void {
  if (useActivity.getState().contextCatalog === name) setContext(ALL_SOURCES);
}

export async function refreshAll(client: QueryClient): Promise<void> {
  await client.invalidateQueries();
}

// Shared invalidation operations that editing screens call after a change.
import type { QueryClient } from '@tanstack/react-query';
import { apiFetch } from '../api/http';

/** Matches the queries whose first key part is one of the names. */
export const keyIs = (...names: string[]) => ({ predicate: (q: { queryKey: readonly unknown[] }) => names.includes(q.queryKey[0] as string) });

const STATS_KEYS = ['stats', 'recent-detections', 'idn-work-dets'];
const COVER_KEYS = ['exp-covers', 'exp-covers-page1', 'exp-cards', 'tree-dets', 'tree', 'collection-shots'];
const AFTER_DETECTION = [
  'stats', 'catalog-stats', 'tree', 'pending-keywords', 'recent-detections', 'idn-work-dets', 'collection-shots',
  'collection-shots-page1', 'exp-covers', 'exp-covers-page1', 'stacks', 'exp-cards', 'tree-dets', 'tree-dets-full',
];
export const BROWSE_BATCH = 200;

export function refreshStats(client: QueryClient): Promise<void> {
  return client.invalidateQueries(keyIs(...STATS_KEYS));
}

export function refreshCovers(client: QueryClient): Promise<void> {
  return client.invalidateQueries(keyIs(...COVER_KEYS));
}

/** Runs at once when `periodMs` passed since the last run, else once when it has. */
export function createThrottle(periodMs: number, now: () => number = Date.now) {
  let last = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    run(action: () => void, skip: () => boolean = () => false) {
      const elapsed = now() - last;
      if (elapsed >= periodMs) {
        last = now();
        action();
      } else if (!timer) {
        timer = setTimeout(() => {
          timer = null;
          if (skip()) return;
          last = now();
          action();
        }, periodMs - elapsed);
      }
    },
    /** Counts a run made outside the throttle (an immediate refresh) as the last one. */
    markRan() {
      last = now();
      if (timer) clearTimeout(timer);
      timer = null;
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}

export async function refreshAfterDetectionChange(
  client: QueryClient,
  opts: { lrId?: string; lrIds?: string[]; keepQueue?: boolean } = {},
): Promise<void> {
  const ids = opts.lrIds ?? (opts.lrId ? [opts.lrId] : []);
  const refetch = ids.length
    ? Promise.all(ids.map((id) => client.refetchQueries({ queryKey: ['image-dets', id] })))
    : client.refetchQueries({ queryKey: ['image-dets'] });
  const keys = opts.keepQueue ? AFTER_DETECTION : ['detections-all', ...AFTER_DETECTION];
  await Promise.all([refetch, client.invalidateQueries(keyIs(...keys))]);
  if (ids.length !== 1) void client.invalidateQueries({ queryKey: ['browse-shots-page1'] });
}

export async function refreshEverything(client: QueryClient): Promise<void> {
  await refreshAfterDetectionChange(client);
  await client.invalidateQueries();
}

export async function refreshAfterLocationChange(client: QueryClient, lrIds: string[]): Promise<void> {
  await refreshAfterDetectionChange(client, lrIds.length === 1 ? { lrId: lrIds[0] } : {});
  await client.invalidateQueries(keyIs('travel', 'image-location', 'trips', 'trip-track'));
  await patchBrowseShots(client, lrIds);
}

interface Shot {
  lrId: string;
  [k: string]: unknown;
}

function replaceShots(data: unknown, byId: Map<string, Shot>): unknown {
  const swap = (list: unknown): unknown => {
    if (!Array.isArray(list)) return list;
    let changed = false;
    const next = list.map((s: Shot) => {
      const fresh = s && byId.get(s.lrId);
      if (fresh) changed = true;
      return fresh ?? s;
    });
    return changed ? next : list;
  };
  if (Array.isArray(data)) return swap(data);
  if (data && typeof data === 'object') {
    const obj = data as Record<string, unknown>;
    for (const field of ['shots', 'items', 'rows']) {
      if (Array.isArray(obj[field])) {
        const next = swap(obj[field]);
        return next === obj[field] ? data : { ...obj, [field]: next };
      }
    }
  }
  return data;
}

/** Re-reads the given photos' browse entries in runs of 200 and swaps them into the caches. */
export async function patchBrowseShots(client: QueryClient, lrIds: string[]): Promise<void> {
  const ids = [...new Set(lrIds.filter((id) => id))];
  for (let i = 0; i < ids.length; i += BROWSE_BATCH) {
    const run = ids.slice(i, i + BROWSE_BATCH);
    try {
      const res = await apiFetch('/browse-shots', {
        method: 'POST',
        body: { ids: run.join(','), lean: '1', stats: '0', threshold: 'keep' },
      });
      if (!res.ok) continue;
      const body = (await res.json()) as unknown;
      const shots: Shot[] = Array.isArray(body) ? body : ((body as { shots?: Shot[] })?.shots ?? []);
      const byId = new Map(shots.filter((s) => s && typeof s.lrId === 'string').map((s) => [s.lrId, s]));
      if (byId.size === 0) continue;
      for (const q of client.getQueryCache().findAll(keyIs('browse-shots-page1', 'browse-shots-all'))) {
        const next = replaceShots(q.state.data, byId);
        if (next !== q.state.data) client.setQueryData(q.queryKey, next);
      }
    } catch {
      /* a failed run leaves its entries as they were */
    }
  }
}

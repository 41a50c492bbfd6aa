// The page's one query cache, with its defaults and the fetch-duration table.
import { QueryClient, type Query } from '@tanstack/react-query';
import { notInBuild } from '../api/http';

const MAX_DURATIONS = 500;
const durations = new Map<string, number>();

export function retryDelay(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, 30_000);
}

/** Two retries, none for a route this build does not carry. */
export function retryRead(failures: number, err: unknown): boolean {
  return failures < 2 && !notInBuild(err);
}

export function createQueryClient(): QueryClient {
  const client = new QueryClient({
    defaultOptions: {
      queries: { staleTime: 0, retry: retryRead, retryDelay, networkMode: 'always', refetchOnWindowFocus: true },
      mutations: { networkMode: 'always', retry: 0 },
    },
  });
  trackFetchDurations(client);
  return client;
}

/** Measures each fetch (start to success or failure) per query; removed with its query. */
export function trackFetchDurations(client: QueryClient): void {
  const started = new Map<string, number>();
  client.getQueryCache().subscribe((event) => {
    const q = event.query as Query;
    const hash = q.queryHash;
    if (event.type === 'removed') {
      durations.delete(hash);
      started.delete(hash);
      return;
    }
    if (event.type !== 'updated') return;
    const status = q.state.fetchStatus;
    if (status === 'fetching' && !started.has(hash)) started.set(hash, performance.now());
    else if (status === 'idle' && started.has(hash)) {
      const ms = performance.now() - started.get(hash)!;
      started.delete(hash);
      durations.delete(hash);
      durations.set(hash, ms);
      while (durations.size > MAX_DURATIONS) durations.delete(durations.keys().next().value as string);
    }
  });
}

export function lastFetchMs(queryHash: string): number {
  return durations.get(queryHash) ?? 0;
}

/** min(120 s, max(base, 5 × the last fetch)). */
export function adaptiveInterval(baseMs: number, lastMs: number): number {
  return Math.min(120_000, Math.max(baseMs, 5 * lastMs));
}

/** For `refetchInterval`: adaptive while active (off while hidden), else the idle value. */
export function adaptivePolling(baseMs: number, idle: number | false, active: boolean) {
  return (query: Query): number | false => {
    if (!active) return idle;
    if (typeof document !== 'undefined' && document.hidden) return false;
    return adaptiveInterval(baseMs, lastFetchMs(query.queryHash));
  };
}

export const queryClient = createQueryClient();

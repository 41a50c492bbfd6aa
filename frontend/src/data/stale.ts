// Answers the back-end marks as stale ("x-wrenlo-stale: 1") are asked again every 10 s for 25 s.
import type { QueryClient } from '@tanstack/react-query';
import { API_BASE } from '../api/base';

const STALE_KEYS = [
  'stats', 'catalog-stats', 'places', 'places-scope', 'exp-cards', 'home-strips', 'iucn-summary', 'families-summary',
  'gear-summary', 'gear-rows', 'timeline-days', 'timeline-days-scope', 'timeline-hours', 'timeline-hours-scope',
  'home-scope-totals',
];
const staleSince = new Map<string, number>();
const flagSubs = new Set<(stale: boolean) => void>();
let lastFlag = false;

function tellFlag(): void {
  const flag = staleSince.size > 0;
  if (flag !== lastFlag) {
    lastFlag = flag;
    flagSubs.forEach((fn) => fn(flag));
  }
}

export function recordAnswer(url: string, headerValue: string | null, now: number = Date.now()): void {
  if (headerValue === '1') staleSince.set(url, now);
  else staleSince.delete(url);
  tellFlag();
}

export function subscribeStaleFlag(fn: (stale: boolean) => void): () => void {
  flagSubs.add(fn);
  return () => flagSubs.delete(fn);
}

/** Wraps fetch once so that every successful answer from the API records its stale mark. */
export function wrapFetchForStaleness(): void {
  const original = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const res = await original(input, init);
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (res.ok && url.startsWith(API_BASE)) recordAnswer(url, res.headers.get('x-wrenlo-stale'));
    return res;
  };
}

export function startStaleWatch(client: QueryClient): () => void {
  const timer = setInterval(() => {
    const now = Date.now();
    for (const [url, t] of staleSince) if (now - t > 25_000) staleSince.delete(url);
    tellFlag();
    if (staleSince.size > 0) {
      void client.invalidateQueries({ type: 'active', predicate: (q) => STALE_KEYS.includes(q.queryKey[0] as string) });
    }
  }, 10_000);
  return () => clearInterval(timer);
}

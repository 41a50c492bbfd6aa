// Dashboards during an analysis: refresh cycles spaced by the adaptive interval, a final refresh
// when the analysis ends, nothing while the window is hidden.
import type { QueryClient } from '@tanstack/react-query';
import { analysisRunning, useActivity } from './activity';
import { adaptiveInterval } from './queryClient';

export const DASHBOARD_KEYS = [
  'stats', 'catalog-stats', 'exp-cards', 'families-summary', 'iucn-summary', 'gear-summary', 'gear-rows', 'places',
  'places-scope', 'home-strips', 'timeline-days', 'timeline-days-scope', 'filter-options',
];
const BASE_MS = 7000;

export function startDashboardRefresher(client: QueryClient, now: () => number = Date.now): () => void {
  let inFlight = false;
  let requested: 'cycle' | 'final' | null = null;
  let lastEnd = -Infinity;
  let lastDuration = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const hidden = () => typeof document !== 'undefined' && document.hidden;

  const run = async (kind: 'cycle' | 'final'): Promise<void> => {
    inFlight = true;
    const start = now();
    const keys = kind === 'final' ? [...DASHBOARD_KEYS, 'exp-covers', 'detections-all'] : DASHBOARD_KEYS;
    await Promise.all(keys.map((k) => client.invalidateQueries({ queryKey: [k] }))).catch(() => undefined);
    lastEnd = now();
    lastDuration = lastEnd - start;
    inFlight = false;
    schedule();
  };

  const schedule = (): void => {
    if (!requested || inFlight || timer || hidden()) return;
    const kind = requested;
    const wait = kind === 'final' ? 0 : Math.max(0, lastEnd + adaptiveInterval(BASE_MS, lastDuration) - now());
    timer = setTimeout(() => {
      timer = null;
      if (hidden()) return;
      if (requested === null) return;
      const k = requested;
      requested = null;
      void run(k);
    }, wait);
  };

  const request = (kind: 'cycle' | 'final'): void => {
    if (kind === 'final' || requested !== 'final') requested = kind;
    if (kind === 'final' && timer) {
      clearTimeout(timer);
      timer = null;
    }
    schedule();
  };

  let wasRunning = analysisRunning(useActivity.getState());
  let lastDone = useActivity.getState().batch?.done;
  const unsub = useActivity.subscribe((a) => {
    const running = analysisRunning(a);
    if (running && a.batch?.done !== lastDone) request('cycle');
    if (wasRunning && !running) request('final');
    wasRunning = running;
    lastDone = a.batch?.done;
  });
  const onVisible = () => schedule();
  document.addEventListener('visibilitychange', onVisible);
  return () => {
    unsub();
    document.removeEventListener('visibilitychange', onVisible);
    if (timer) clearTimeout(timer);
  };
}

// Coalesces the back-end's change events into one round of targeted invalidations a second
// after the first of a burst.
import type { QueryClient } from '@tanstack/react-query';
import { analysisRunning, useActivity } from './activity';
import { createThrottle, patchBrowseShots, refreshCovers, refreshStats } from './invalidate';

export const COALESCE_MS = 1000;
export const STATS_THROTTLE_MS = 30_000;
// The photo grid's lists too: a scan, removal or exclusion changes which photos they hold, and
// their stale times would keep an open grid on the old list.
const SOURCE_KEYS = ['catalogs', 'sessions', 'stats', 'catalog-stats', 'exp-cards', 'browse-shots-page1', 'browse-shots-all'];

type Listen = (event: string, handler: (e: { payload: unknown }) => void) => Promise<() => void>;

const lrIdOf = (p: unknown): string | null =>
  p && typeof p === 'object' && typeof (p as { lrId?: unknown }).lrId === 'string' ? (p as { lrId: string }).lrId : null;

export function startCollector(client: QueryClient, listen: Listen): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let detectionsDirty = false;
  let anyDetectionWithoutId = false;
  const photos = new Set<string>();
  const noDetections = new Set<string>();
  let sourcesDirty = false;
  const geo = new Set<string>();
  let speciesOnly = true;
  const statsThrottle = createThrottle(STATS_THROTTLE_MS);
  const coversThrottle = createThrottle(STATS_THROTTLE_MS);
  const running = () => analysisRunning(useActivity.getState());

  const flush = (): void => {
    timer = null;
    if (detectionsDirty) {
      if (anyDetectionWithoutId) void client.invalidateQueries({ queryKey: ['image-dets'] });
      else photos.forEach((id) => void client.invalidateQueries({ queryKey: ['image-dets', id] }));
      if (!running()) {
        if (!speciesOnly) {
          statsThrottle.markRan();
          void refreshStats(client);
        }
        else statsThrottle.run(() => void refreshStats(client), running);
      }
    }
    if (noDetections.size) {
      const ids = new Set(noDetections);
      void client.invalidateQueries({
        predicate: (q) =>
          q.queryKey[0] === 'images-no-detections' && String(q.queryKey[1] ?? '').split(',').some((id) => ids.has(id)),
      });
    }
    if (sourcesDirty) void client.invalidateQueries({ predicate: (q) => SOURCE_KEYS.includes(q.queryKey[0] as string) });
    if (geo.size) {
      const ids = [...geo];
      ids.forEach((id) => void client.invalidateQueries({ queryKey: ['image-dets', id] }));
      coversThrottle.run(() => void refreshCovers(client));
      void patchBrowseShots(client, ids);
    }
    detectionsDirty = false;
    anyDetectionWithoutId = false;
    photos.clear();
    noDetections.clear();
    sourcesDirty = false;
    geo.clear();
    speciesOnly = true;
  };

  const mark = (): void => {
    if (!timer) timer = setTimeout(flush, COALESCE_MS);
  };
  const markDetections = (payload: unknown): void => {
    detectionsDirty = true;
    const id = lrIdOf(payload);
    if (id) photos.add(id);
    else anyDetectionWithoutId = true;
    mark();
  };

  const handlers: Record<string, (payload: unknown) => void> = {
    'wrenlo://detections-changed': (p) => {
      speciesOnly = false;
      markDetections(p);
    },
    'wrenlo://species-identified': (p) => markDetections(p),
    'wrenlo://image-updated': (p) => {
      const id = lrIdOf(p);
      if (id) noDetections.add(id);
      markDetections(p);
    },
    'wrenlo://data-changed': () => {
      sourcesDirty = true;
      mark();
    },
    'wrenlo://files-written': (p) => {
      const id = lrIdOf(p);
      if (id) void client.invalidateQueries({ queryKey: ['photo-sidecars', id] });
    },
    'wrenlo://geo-verdicts': (p) => {
      const ids = p && typeof p === 'object' ? (p as { lrIds?: unknown }).lrIds : null;
      if (!Array.isArray(ids)) return;
      ids.filter((x): x is string => typeof x === 'string').forEach((id) => geo.add(id));
      mark();
    },
  };

  let stopped = false;
  const releases: (() => void)[] = [];
  for (const [name, handle] of Object.entries(handlers)) {
    listen(name, (e) => handle(e.payload)).then(
      (release) => (stopped ? release() : releases.push(release)),
      () => undefined,
    );
  }
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
    statsThrottle.cancel();
    coversThrottle.cancel();
    releases.forEach((r) => r());
  };
}

// The detection queue's data-generation stamp, and the detection edits that patch the cache in
// place instead of reloading the whole queue.
import type { QueryClient } from '@tanstack/react-query';
import { apiQuery } from '../api/http';
import { HEARTBEAT_KEY, type Heartbeat } from './heartbeat';
import { patchBrowseShots, refreshAfterDetectionChange } from './invalidate';

export const QUEUE_KEY = 'detections-all';
const stamps = new Map<string, number | undefined>();

export interface Detection {
  id: string | number;
  lrId?: string;
  state?: string;
  validatedSpecies?: unknown;
  validatedTaxonomy?: unknown;
  speciesNum?: unknown;
  candidates?: unknown[];
  [k: string]: unknown;
}

function heartbeatGen(client: QueryClient): number | undefined {
  const g = client.getQueryData<Heartbeat | null>(HEARTBEAT_KEY)?.dataGen;
  return typeof g === 'number' ? g : undefined;
}

/** Runs the queue's request, stamping its answer with the heartbeat generation seen at its start. */
export async function fetchStampedQueue<T>(client: QueryClient, queryHash: string, request: () => Promise<T>): Promise<T> {
  const gen = heartbeatGen(client);
  const data = await request();
  stamps.set(queryHash, gen);
  return data;
}

export function queueStamp(queryHash: string): number | undefined {
  return stamps.get(queryHash);
}

/** The queue polls only while the heartbeat's generation is unknown or differs from its stamp. */
export function queuePollInterval(client: QueryClient, queryHash: string, intervalMs: number): number | false {
  const gen = heartbeatGen(client);
  return gen !== undefined && stamps.get(queryHash) === gen ? false : intervalMs;
}

/** After the page's own change: re-stamp answers stamped with the old generation. */
export async function restampQueue(client: QueryClient, genBefore: number): Promise<void> {
  let hb: Heartbeat;
  try {
    hb = await apiQuery<Heartbeat>('heartbeat', '/heartbeat');
  } catch {
    return; // the queue reloads on its next poll
  }
  if (typeof hb?.dataGen !== 'number' || hb.dataGen === genBefore) return;
  client.setQueryData(HEARTBEAT_KEY, (old: Heartbeat | null | undefined) => ({ ...(old ?? {}), dataGen: hb.dataGen }));
  for (const q of client.getQueryCache().findAll({ queryKey: [QUEUE_KEY] }))
    if (stamps.get(q.queryHash) === genBefore) stamps.set(q.queryHash, hb.dataGen);
}

/** The generation to pass along with a change; none while processing runs. */
export function generationBeforeChange(client: QueryClient): number | undefined {
  const hb = client.getQueryData<Heartbeat | null>(HEARTBEAT_KEY);
  return hb?.processing?.active ? undefined : heartbeatGen(client);
}

// --- walking cached answers -----------------------------------------------------------------

function mapDetections(data: unknown, fn: (d: Detection) => Detection): unknown {
  if (Array.isArray(data)) {
    let changed = false;
    const next = data.map((item) => {
      if (item && typeof item === 'object' && 'id' in item) {
        const out = fn(item as Detection);
        if (out !== item) changed = true;
        return out;
      }
      const out = mapDetections(item, fn);
      if (out !== item) changed = true;
      return out;
    });
    return changed ? next : data;
  }
  if (data && typeof data === 'object') {
    let changed = false;
    const next: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(data)) {
      next[k] = Array.isArray(v) ? mapDetections(v, fn) : v;
      if (next[k] !== v) changed = true;
    }
    return changed ? next : data;
  }
  return data;
}

function eachDetection(data: unknown, fn: (d: Detection) => void): void {
  mapDetections(data, (d) => (fn(d), d));
}

/** Applies changed fields to every cached copy of the detections; lists change only when needed. */
export function optimisticDetectionPatch(
  client: QueryClient,
  changes: Map<string | number, Partial<Detection>>,
  keys: string[] = [QUEUE_KEY, 'image-dets'],
): void {
  for (const q of client.getQueryCache().findAll({ predicate: (q) => keys.includes(q.queryKey[0] as string) })) {
    const next = mapDetections(q.state.data, (d) => {
      const patch = changes.get(d.id);
      if (!patch) return d;
      const differs = Object.entries(patch).some(([k, v]) => JSON.stringify(d[k]) !== JSON.stringify(v));
      return differs ? { ...d, ...patch } : d;
    });
    if (next !== q.state.data) client.setQueryData(q.queryKey, next);
  }
}

export type DetectionSnapshot = Map<string | number, Pick<Detection, 'state' | 'validatedSpecies' | 'validatedTaxonomy'>>;

export function snapshotDetections(client: QueryClient, ids: (string | number)[], keys: string[] = [QUEUE_KEY, 'image-dets']): DetectionSnapshot {
  const wanted = new Set(ids);
  const snap: DetectionSnapshot = new Map();
  for (const q of client.getQueryCache().findAll({ predicate: (q) => keys.includes(q.queryKey[0] as string) }))
    eachDetection(q.state.data, (d) => {
      if (wanted.has(d.id) && !snap.has(d.id))
        snap.set(d.id, { state: d.state, validatedSpecies: d.validatedSpecies, validatedTaxonomy: d.validatedTaxonomy });
    });
  return snap;
}

export function photoIdsOfDetections(client: QueryClient, ids: (string | number)[]): string[] {
  const wanted = new Set(ids);
  const out = new Set<string>();
  for (const q of client.getQueryCache().findAll({ predicate: (q) => [QUEUE_KEY, 'image-dets'].includes(q.queryKey[0] as string) }))
    eachDetection(q.state.data, (d) => {
      if (wanted.has(d.id) && d.lrId) out.add(d.lrId);
    });
  return [...out];
}

/** After confirming or rejecting detections. */
export async function refreshAfterValidation(
  client: QueryClient,
  lrIds: string[],
  detectionIds?: (string | number)[],
  genBefore?: number,
): Promise<void> {
  if (lrIds.length === 1) await client.invalidateQueries({ queryKey: ['image-dets'], refetchType: 'none' });
  const small = !!detectionIds && detectionIds.length > 0 && lrIds.length >= 1 && lrIds.length <= 8;
  if (lrIds.length === 1) await refreshAfterDetectionChange(client, { lrId: lrIds[0], keepQueue: small });
  else if (small) await refreshAfterDetectionChange(client, { lrIds, keepQueue: true });
  else await refreshAfterDetectionChange(client);
  if (small) {
    const found = new Map<string | number, Detection>();
    for (const q of client.getQueryCache().findAll({ queryKey: ['image-dets'] })) {
      if (q.state.status !== 'success') continue;
      eachDetection(q.state.data, (d) => {
        if (detectionIds!.includes(d.id)) found.set(d.id, d);
      });
    }
    const complete = detectionIds!.every((id) => {
      const d = found.get(id);
      return d && Array.isArray(d.candidates) && d.candidates.length > 0;
    });
    if (complete) {
      const changes = new Map<string | number, Partial<Detection>>();
      for (const [id, d] of found)
        changes.set(id, { state: d.state, validatedSpecies: d.validatedSpecies, validatedTaxonomy: d.validatedTaxonomy, speciesNum: d.speciesNum });
      optimisticDetectionPatch(client, changes, [QUEUE_KEY]);
      if (genBefore !== undefined) await restampQueue(client, genBefore);
    } else {
      await client.invalidateQueries({ queryKey: [QUEUE_KEY] });
    }
  }
  await patchBrowseShots(client, lrIds);
}

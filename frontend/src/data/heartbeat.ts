// The heartbeat poll: one request the application shell owns, published to the activity store.
import type { QueryClient } from '@tanstack/react-query';
import { apiQuery } from '../api/http';
import { idleActivity, setActivity, type Activity, type Batch } from './activity';

export const HEARTBEAT_KEY = ['heartbeat'] as const;
export const BUSY_MS = 800;
export const IDLE_MS = 5000;

export type Heartbeat = Record<string, unknown> & {
  connected?: boolean;
  catalog?: string | null;
  processing?: Activity['processing'];
  batch?: Batch | null;
  queue?: Activity['queue'];
  metadataSync?: Activity['metadataSync'];
  bioclipPending?: number;
  bioclipEnabled?: boolean;
  insectRegate?: Activity['insectRegate'];
  backgroundPasses?: Activity['backgroundPasses'];
  pluginOutdated?: boolean;
  pluginVersion?: string | null;
  dataGen?: number;
  geoCityGen?: number;
  dataDisk?: { low?: boolean; freeBytes?: number; path?: string };
  dbFatal?: boolean;
  lrStalled?: string | null;
};

export function activityFromHeartbeat(hb: Heartbeat): Partial<Activity> {
  let batch = hb.batch ?? null;
  if (batch && (batch.kind === 'lr' || batch.kind === 'lrcat') && batch.scope === 'metadata') batch = { ...batch, kind: 'metadata' };
  return {
    connected: hb.connected === true,
    catalog: hb.catalog ?? null,
    processing: hb.processing ?? null,
    batch,
    queue: Array.isArray(hb.queue) ? hb.queue : [],
    metadataSync: hb.metadataSync ?? null,
    bioclipPending: typeof hb.bioclipPending === 'number' ? hb.bioclipPending : 0,
    bioclipEnabled: hb.bioclipEnabled !== false,
    insectRegate: hb.insectRegate ?? null,
    backgroundPasses: Array.isArray(hb.backgroundPasses) ? hb.backgroundPasses : [],
    pluginOutdated: hb.pluginOutdated === true,
    pluginVersion: hb.pluginVersion ?? null,
  };
}

// What a failed poll leaves: the idle state, minus the page-side fields and the encoder switch.
const {
  bioclipEnabled: _keepEncoder,
  contextCatalog: _keepCtx,
  sessionId: _keepSession,
  pendingArm: _keepArm,
  syncingSince: _keepSync,
  lrScopeLoading: _keepScope,
  autoAnalyzeArmedAt: _keepAuto,
  ...FAILED
} = idleActivity;

/** Fetches the heartbeat; a failure empties the activity store and answers null. */
export async function fetchHeartbeat(signal?: AbortSignal): Promise<Heartbeat | null> {
  try {
    const hb = await apiQuery<Heartbeat>('heartbeat', '/heartbeat', signal);
    if (!hb || typeof hb !== 'object') throw new Error('heartbeat unreadable');
    setActivity(activityFromHeartbeat(hb));
    return hb;
  } catch {
    setActivity(FAILED);
    return null;
  }
}

export function heartbeatBusy(hb: Heartbeat | null | undefined): boolean {
  if (!hb) return false;
  return (
    hb.processing?.active === true ||
    hb.batch?.active === true ||
    hb.metadataSync?.active === true ||
    (hb.bioclipPending ?? 0) > 0 ||
    (Array.isArray(hb.backgroundPasses) && hb.backgroundPasses.length > 0)
  );
}

export function heartbeatInterval(hb: Heartbeat | null | undefined): number {
  return heartbeatBusy(hb) ? BUSY_MS : IDLE_MS;
}

export const heartbeatQueryOptions = {
  queryKey: HEARTBEAT_KEY,
  queryFn: ({ signal }: { signal?: AbortSignal }) => fetchHeartbeat(signal),
  refetchInterval: (q: { state: { data?: Heartbeat | null } }) => heartbeatInterval(q.state.data),
  refetchIntervalInBackground: true,
  retry: 2,
  networkMode: 'always' as const,
};

/** Invalidates everything but the heartbeat when the city index moves or background passes end. */
export function watchHeartbeatGenerations(client: QueryClient): () => void {
  let lastGeo: number | undefined;
  let hadPasses = false;
  return client.getQueryCache().subscribe((event) => {
    if (event.type !== 'updated' || event.query.queryKey[0] !== 'heartbeat') return;
    if (event.action.type !== 'success') return;
    const hb = event.query.state.data as Heartbeat | null;
    if (!hb) return;
    let invalidate = false;
    if (typeof hb.geoCityGen === 'number') {
      if (lastGeo !== undefined && hb.geoCityGen !== lastGeo) invalidate = true;
      lastGeo = hb.geoCityGen;
    }
    const hasPasses = Array.isArray(hb.backgroundPasses) && hb.backgroundPasses.length > 0;
    if (hadPasses && !hasPasses) invalidate = true;
    hadPasses = hasPasses;
    if (invalidate) void client.invalidateQueries({ predicate: (q) => q.queryKey[0] !== 'heartbeat' });
  });
}

// The page-wide activity store fed by the heartbeat; fields change only when they differ.
import { create } from 'zustand';

export interface Processing {
  active: boolean;
  current?: number;
  total?: number;
  filename?: string;
  rerunActive?: boolean;
}

/** Batches queued by one user action, numbered in sending order. */
export interface Chain {
  id: string;
  step: number;
  of: number;
}

export interface Batch {
  status?: string;
  control?: string;
  kind?: string;
  total?: number;
  done?: number;
  remaining?: number;
  active?: boolean;
  masterReads?: number;
  scanned?: number;
  scanTotal?: number;
  startedAt?: number;
  recoveringLr?: boolean;
  recyclingLr?: boolean;
  halted?: string | null;
  sent?: number;
  skipped?: number;
  name?: string | null;
  chain?: Chain | null;
  waiting?: string | null;
  idleFor?: number;
  icloudFetches?: number;
  icloudToDownload?: number;
  sourcePath?: string | null;
  scope?: string | null;
}

export interface QueuedBatch {
  id: number | string;
  kind?: string;
  label?: string;
  chain?: Chain | null;
}

export interface Activity {
  connected: boolean;
  catalog: string | null;
  processing: Processing | null;
  batch: Batch | null;
  queue: QueuedBatch[];
  metadataSync: { active: boolean; done?: number; total?: number } | null;
  bioclipPending: number;
  bioclipEnabled: boolean;
  insectRegate: { done: number; total: number; remaining: number } | null;
  backgroundPasses: { kind: string; done: number; total: number }[];
  pluginOutdated: boolean;
  pluginVersion: string | null;
  contextCatalog: string | null;
  sessionId: number | null;
  /** An analysis was just requested: the `startedAt` of the batch seen then. */
  pendingArm: { armedStartedAt: number } | null;
  /** When a Lightroom sync was requested (ms), until it shows or 15 s pass. */
  syncingSince: number | null;
  lrScopeLoading: boolean;
  autoAnalyzeArmedAt: number | null;
}

export const idleActivity: Activity = {
  connected: false,
  catalog: null,
  processing: null,
  batch: null,
  queue: [],
  metadataSync: null,
  bioclipPending: 0,
  bioclipEnabled: true,
  insectRegate: null,
  backgroundPasses: [],
  pluginOutdated: false,
  pluginVersion: null,
  contextCatalog: null,
  sessionId: null,
  pendingArm: null,
  syncingSince: null,
  lrScopeLoading: false,
  autoAnalyzeArmedAt: null,
};

export const useActivity = create<Activity>(() => ({ ...idleActivity }));

const BATCH_FIELDS: (keyof Batch)[] = [
  'status', 'control', 'kind', 'total', 'done', 'remaining', 'active', 'masterReads', 'scanned', 'scanTotal',
  'startedAt', 'recoveringLr', 'recyclingLr', 'halted', 'sent', 'skipped', 'name', 'chain', 'waiting',
  'icloudFetches', 'icloudToDownload', 'sourcePath', 'scope',
];

export function sameBatch(a: Batch | null, b: Batch | null): boolean {
  if (a === null || b === null) return a === b;
  for (const f of BATCH_FIELDS) if (JSON.stringify(a[f]) !== JSON.stringify(b[f])) return false;
  return Math.floor((a.idleFor ?? 0) / 60) === Math.floor((b.idleFor ?? 0) / 60);
}

/** Replaces only the fields whose value differs, so that identical heartbeats redraw nothing. */
export function setActivity(next: Partial<Activity>): void {
  const cur = useActivity.getState();
  const changed: Partial<Activity> = {};
  for (const [k, v] of Object.entries(next) as [keyof Activity, unknown][]) {
    const same = k === 'batch' ? sameBatch(cur.batch, v as Batch | null) : JSON.stringify(cur[k]) === JSON.stringify(v);
    if (!same) (changed as Record<string, unknown>)[k] = v;
  }
  if (Object.keys(changed).length > 0) useActivity.setState(changed);
}

export function analysisRunning(a: Activity): boolean {
  return a.batch?.status === 'running' || a.processing?.active === true;
}

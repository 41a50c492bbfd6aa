// The burst settings' figures: the gap positions and their labels, the readiness of the sources
// for precise stacks, and the metadata syncs the page asked for.
import type { QueryClient } from '@tanstack/react-query';
import { create } from 'zustand';
import { apiCommand, apiQuery, queryString } from '../api/http';
import type { Activity } from '../data/activity';
import { HEARTBEAT_KEY } from '../data/heartbeat';
import { keyIs } from '../data/invalidate';
import { STACKS_KEY } from './stacks';

export const GAP_POSITIONS = [50, 100, 150, 200, 300, 400, 500, 750, 1000, 1500, 2000, 3000, 5000] as const;
export const DEFAULT_GAP_MS = 500;
export const GAP_SAVE_MS = 350;
export const GAP_PREVIEW_MS = 250;
export const READINESS_POLL_MS = 2000;
export const PREVIEW_KEY = 'stacks-preview';
export const READINESS_KEY = ['stacks-readiness'] as const;
/** How long a requested sync counts as running before its batch shows in the heartbeat. */
export const SYNC_ARM_MS = 15_000;

/** The position nearest a stored gap; on a tie the smaller one. */
export function nearestGapIndex(ms: number): number {
  let best = 0;
  for (let i = 1; i < GAP_POSITIONS.length; i++) if (Math.abs(GAP_POSITIONS[i] - ms) < Math.abs(GAP_POSITIONS[best] - ms)) best = i;
  return best;
}

/** "0.05 s", "0.5 s", "1.0 s", "12 s". */
export function gapLabel(ms: number): string {
  const s = ms / 1000;
  if (s >= 10) return Math.round(s) + ' s';
  return (ms % 100 === 0 ? s.toFixed(1) : s.toFixed(2)) + ' s';
}

export interface StacksPreview {
  photos: number;
  cards: number;
  stackCount: number;
  natives: number;
}

export const previewQuery = (gapMs: number, catalog: string | null, enabled: boolean) => ({
  queryKey: [PREVIEW_KEY, gapMs, catalog],
  queryFn: ({ signal }: { signal: AbortSignal }) =>
    apiQuery<StacksPreview>('stacks preview', '/stacks' + queryString({ gap_ms: gapMs, summary: 1, catalog }), signal),
  enabled,
  retry: false,
});

export type SourceStatus = 'ready' | 'needs_sync' | 'unreachable';
export interface ReadinessSource {
  name: string;
  status: SourceStatus;
  photos: number;
  reason?: string;
}
export interface Readiness {
  sources: ReadinessSource[];
  needsSync: { sources: number; photos: number };
  unreachable: { sources: number };
}

export function readReadiness(signal?: AbortSignal): Promise<Readiness> {
  return apiQuery<Partial<Readiness>>('stacks readiness', '/stacks/readiness', signal).then((r) => ({
    sources: Array.isArray(r.sources) ? r.sources : [],
    needsSync: { sources: r.needsSync?.sources ?? 0, photos: r.needsSync?.photos ?? 0 },
    unreachable: { sources: r.unreachable?.sources ?? 0 },
  }));
}

export const readinessQuery = (syncing: boolean) => ({
  queryKey: READINESS_KEY,
  queryFn: ({ signal }: { signal: AbortSignal }) => readReadiness(signal),
  retry: false,
  refetchInterval: syncing ? READINESS_POLL_MS : (false as const),
});

/** Some source would gain from a sync or cannot be found. */
export const wantsAttention = (r: Readiness | undefined): boolean =>
  !!r && r.sources.some((s) => s.status === 'needs_sync' || s.status === 'unreachable');

// --- syncs the page asked for -----------------------------------------------------------------

interface SyncRequest {
  names: string[];
  at: number;
  /** A metadata batch was seen since the request: the request ends when none is left. */
  seen: boolean;
}
export const useStacksSync = create<{ request: SyncRequest | null }>(() => ({ request: null }));

const metadataBatches = (a: Pick<Activity, 'batch' | 'queue'>): boolean =>
  (a.batch?.kind === 'metadata' && (a.batch.status === 'running' || a.batch.status === 'paused')) || a.queue.some((q) => q.kind === 'metadata');

/** Follows the heartbeat: the request lasts until its batches ran, or lapses when none came. */
export function followSyncRequest(a: Pick<Activity, 'batch' | 'queue'>, now: number = Date.now()): void {
  const req = useStacksSync.getState().request;
  if (!req) return;
  const busy = metadataBatches(a);
  if (busy && !req.seen) useStacksSync.setState({ request: { ...req, seen: true } });
  else if ((req.seen && !busy) || (!req.seen && now - req.at > SYNC_ARM_MS)) useStacksSync.setState({ request: null });
}

/** The names being synced: those asked for, the queued metadata batches, the running one. */
export function syncingSources(a: Pick<Activity, 'batch' | 'queue'>, request: SyncRequest | null = useStacksSync.getState().request): Set<string> {
  const out = new Set<string>(request?.names ?? []);
  for (const q of a.queue) if (q.kind === 'metadata' && q.label) out.add(q.label);
  if (a.batch?.kind === 'metadata' && (a.batch.status === 'running' || a.batch.status === 'paused') && a.batch.name) out.add(a.batch.name);
  return out;
}

export interface ReadinessLine {
  syncing: number;
  toSync: string[];
  unreachable: number;
}

/** The line's three parts; none when no source needs a sync or is missing. */
export function readinessLine(r: Readiness | undefined, syncing: Set<string>): ReadinessLine | null {
  if (!wantsAttention(r)) return null;
  const needing = r!.sources.filter((s) => s.status === 'needs_sync');
  return {
    syncing: needing.filter((s) => syncing.has(s.name)).length,
    toSync: needing.filter((s) => !syncing.has(s.name)).map((s) => s.name),
    unreachable: r!.sources.filter((s) => s.status === 'unreachable').length,
  };
}

/** Marks the names as syncing at once, queues one metadata re-read each, then refreshes the heartbeat. */
export async function syncSources(client: QueryClient, names: string[]): Promise<void> {
  if (names.length === 0) return;
  const prior = useStacksSync.getState().request;
  useStacksSync.setState({ request: { names: [...new Set([...(prior?.names ?? []), ...names])], at: Date.now(), seen: false } });
  for (const name of names) await apiCommand('/source/metadata', { name });
  const refresh = () => void client.refetchQueries({ queryKey: HEARTBEAT_KEY });
  refresh();
  setTimeout(refresh, 600);
}

/** Every grid regroups after the gap or the switch changed. */
export const regroupGrids = (client: QueryClient) => client.invalidateQueries(keyIs(STACKS_KEY, PREVIEW_KEY));

// The page-wide analysis flags (pending arm, syncing mark) and their clearing rules; started once
// by the app shell.
import type { QueryClient } from '@tanstack/react-query';
import { useActivity, type Activity } from '../data/activity';
import { keyIs } from '../data/invalidate';

export const PENDING_ARM_MS = 8000;
export const SYNCING_MS = 15_000;

export function armPendingBatch(): void {
  const a = useActivity.getState();
  useActivity.setState({ pendingArm: { armedStartedAt: a.batch?.startedAt ?? 0 }, autoAnalyzeArmedAt: null });
  terminalLineShown();
}

export function clearPendingArm(): void {
  useActivity.setState({ pendingArm: null });
}

// Screens listen to show their terminal line again when a new analysis is requested.
const terminalListeners = new Set<() => void>();
export function onTerminalLineShown(fn: () => void): () => void {
  terminalListeners.add(fn);
  return () => void terminalListeners.delete(fn);
}
function terminalLineShown(): void {
  for (const fn of terminalListeners) fn();
}

/** Whether a pending arm has been answered by the back-end. */
export function armAnswered(a: Pick<Activity, 'pendingArm' | 'batch' | 'processing'>): boolean {
  if (!a.pendingArm) return false;
  const status = a.batch?.status;
  if (status === 'running' || status === 'paused' || a.processing?.active) return true;
  const started = a.batch?.startedAt ?? 0;
  return started > 0 && started !== a.pendingArm.armedStartedAt;
}

export function startBatchFlagWatch(client: QueryClient): () => void {
  let armTimer: ReturnType<typeof setTimeout> | null = null;
  let syncTimer: ReturnType<typeof setTimeout> | null = null;
  let prev = useActivity.getState();
  const check = (a: Activity) => {
    if (a.pendingArm !== prev.pendingArm) {
      if (armTimer) clearTimeout(armTimer);
      armTimer = a.pendingArm ? setTimeout(() => clearPendingArm(), PENDING_ARM_MS) : null;
    }
    if (armAnswered(a)) clearPendingArm();
    if (a.syncingSince !== prev.syncingSince) {
      if (syncTimer) clearTimeout(syncTimer);
      syncTimer = a.syncingSince ? setTimeout(() => useActivity.setState({ syncingSince: null }), SYNCING_MS) : null;
    }
    const wasSyncing = !!prev.metadataSync?.active;
    const syncing = !!a.metadataSync?.active;
    if (syncing !== wasSyncing && useActivity.getState().syncingSince) useActivity.setState({ syncingSince: null });
    if (wasSyncing && !syncing) void client.invalidateQueries(keyIs('exp-covers', 'detections-all', 'stats'));
    prev = a;
  };
  const stop = useActivity.subscribe((a) => check(a));
  return () => {
    stop();
    if (armTimer) clearTimeout(armTimer);
    if (syncTimer) clearTimeout(syncTimer);
  };
}

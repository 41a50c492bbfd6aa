// Batch requests: start, pause, resume, stop, re-run, sync; the preview warning before a full
// Lightroom analysis.
import { create } from 'zustand';
import type { QueryClient } from '@tanstack/react-query';
import { apiCommand, apiQuery } from '../api/http';
import { useActivity, type Chain } from '../data/activity';
import { keyIs } from '../data/invalidate';
import { armPendingBatch, clearPendingArm } from './flags';
import { previewWarningDue } from './status';

export interface Selection {
  nodes?: unknown[];
  [key: string]: unknown;
}

/** Tags for the n batch requests of one user action; none for a single request. */
export function newChains(n: number, random: () => number = Math.random): (Chain | undefined)[] {
  if (n < 2) return Array.from({ length: n }, () => undefined);
  const id = random().toString(36).slice(2, 10) || 'g';
  return Array.from({ length: n }, (_, i) => ({ id, step: i + 1, of: n }));
}

interface PreviewRequest {
  total: number;
  pct: number;
  answer: (goOn: boolean) => void;
}
export const usePreviewWarning = create<{ request: PreviewRequest | null }>(() => ({ request: null }));

/** Opens the preview warning; resolves true for "Continue anyway". One request at a time. */
export function askPreviewWarning(total: number, pct: number): Promise<boolean> {
  usePreviewWarning.getState().request?.answer(false);
  return new Promise((resolve) => {
    usePreviewWarning.setState({
      request: {
        total,
        pct,
        answer: (goOn) => {
          usePreviewWarning.setState({ request: null });
          resolve(goOn);
        },
      },
    });
  });
}

export interface ControlDeps {
  client: QueryClient;
  notice: (message: string) => void;
  t: (key: string) => string;
}

export async function batchControl(
  deps: ControlDeps,
  action: string,
  scope?: string,
  selection?: Selection,
  catalog?: string,
  chain?: Chain,
): Promise<void> {
  if (action === 'start_lr') {
    armPendingBatch();
    const whole = !scope || scope === 'refresh';
    if (whole && !(selection?.nodes?.length)) {
      const coverage = await apiQuery<{ available?: boolean; total?: number; pct?: number }>('preview coverage', '/catalog/preview-coverage').catch(() => null);
      if (previewWarningDue(coverage) && !(await askPreviewWarning(coverage!.total ?? 0, coverage!.pct ?? 100))) {
        clearPendingArm();
        return;
      }
    }
  }
  const answer = await apiCommand('/batch/control', { action, scope, selection, catalog, chain });
  if (action === 'start_lr' && answer.error === 'no_catalog') {
    clearPendingArm();
    deps.notice(deps.t('home.batch.noCatalog'));
  }
}

export async function startRerun(scope: 'unvalidated' | 'all', catalog?: string | null, selection?: Selection, chain?: Chain): Promise<void> {
  armPendingBatch();
  await apiCommand('/rerun', { scope, catalog: catalog ?? undefined, selection, chain });
}

export async function enqueueLrTarget(client: QueryClient, catalog: string, scope: string): Promise<void> {
  armPendingBatch();
  await apiCommand('/batch/control', { action: 'start_lr', scope, catalog });
  refreshAfterStart(client);
}

/** The source list and the heartbeat now, and the heartbeat again a little later. */
export function refreshAfterStart(client: QueryClient): void {
  void client.invalidateQueries(keyIs('heartbeat', 'catalogs'));
  setTimeout(() => void client.invalidateQueries({ queryKey: ['heartbeat'] }), 600);
}

export async function syncNow(deps: ControlDeps, alsoRerun = false, selection?: Selection): Promise<void> {
  const a = useActivity.getState();
  if (a.syncingSince !== null || a.metadataSync?.active) return;
  useActivity.setState({ syncingSince: Date.now() });
  armPendingBatch();
  await apiCommand('/pending-action', { type: 'sync_metadata' });
  await batchControl(deps, 'start_lr', 'new', selection);
  if (alsoRerun) await startRerun('unvalidated', useActivity.getState().catalog, selection);
}

export const useSkipping = create<{ skipping: boolean }>(() => ({ skipping: false }));
/** Skips the photos waiting for species identification; once at a time. */
export async function skipBioclipPending(client: QueryClient): Promise<void> {
  if (useSkipping.getState().skipping) return;
  useSkipping.setState({ skipping: true });
  try {
    await apiCommand('/bioclip/skip-pending');
    await client.invalidateQueries(keyIs('detections-all', 'stats'));
  } finally {
    useSkipping.setState({ skipping: false });
  }
}

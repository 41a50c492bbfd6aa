// The batch-control object a screen holds: shared flags, derived values and the batch requests.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNotice } from '../app/NoticeProvider';
import { useActivity, type Chain } from '../data/activity';
import { aiReadiness, healthQueryOptions } from '../data/health';
import { modelFilesPresent, modelStatusQueryOptions } from '../models/status';
import * as control from './control';
import { armPendingBatch, onTerminalLineShown } from './flags';
import { derive } from './status';

export const TERMINAL_MS = 3000;
export const TERMINAL_EMPTY_MS = 9000;

export function useBatchControl() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const notice = useNotice();
  const activity = useActivity();
  const [dismissed, setDismissed] = useState(false);
  const skipping = control.useSkipping((s) => s.skipping);
  const health = useQuery(healthQueryOptions);
  const models = useQuery(modelStatusQueryOptions);
  const derived = derive(activity, dismissed);
  const status = activity.batch?.status;

  useEffect(() => onTerminalLineShown(() => setDismissed(false)), []);
  // A new active batch shows its line again; a finished one hides itself after a moment.
  useEffect(() => {
    if (derived.batchActive) setDismissed(false);
  }, [derived.batchActive]);
  const total = activity.batch?.total ?? 0;
  useEffect(() => {
    if (!derived.batchTerminal || derived.speciesRunning || dismissed) return;
    const timer = setTimeout(() => setDismissed(true), total === 0 ? TERMINAL_EMPTY_MS : TERMINAL_MS);
    return () => clearTimeout(timer);
  }, [derived.batchTerminal, derived.speciesRunning, dismissed, total, status]);

  const deps = useMemo<control.ControlDeps>(() => ({ client, notice: (m) => notice(m), t: (k) => t(k) }), [client, notice, t]);
  // Without the detector's files an analysis cannot start: said so, not shown as loading.
  const ready = aiReadiness(health.data);
  const readiness = ready !== 'ready' && models.data && !modelFilesPresent(models.data, 'detector') ? 'missing' : ready;

  return {
    ...derived,
    batch: activity.batch,
    processing: activity.processing,
    metadataSync: activity.metadataSync,
    bioclipPending: activity.bioclipPending,
    bioclipEnabled: activity.bioclipEnabled,
    insectRegate: activity.insectRegate,
    pending: !!activity.pendingArm,
    syncing: activity.syncingSince !== null,
    lrScopeLoading: activity.lrScopeLoading,
    dismissed,
    setDismissed,
    skipping,
    readiness,
    aiReady: readiness === 'ready',
    platform: health.data?.platform,
    armPendingBatch,
    batchControl: (action: string, scope?: string, selection?: control.Selection, catalog?: string, chain?: Chain) =>
      control.batchControl(deps, action, scope, selection, catalog, chain),
    startRerun: control.startRerun,
    enqueueLrTarget: (catalog: string, scope: string) => control.enqueueLrTarget(client, catalog, scope),
    reloadFromLr: () => control.batchControl(deps, 'start_lr', 'refresh'),
    syncNow: (alsoRerun = false, selection?: control.Selection) => control.syncNow(deps, alsoRerun, selection),
    skipBioclipPending: () => control.skipBioclipPending(client),
  };
}

export type BatchControl = ReturnType<typeof useBatchControl>;

// What the candidates panel shows for a detection without candidates: the gate that stopped its
// identification (blur, low quality, insects without their pack) or the pending state.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../../api/http';
import type { DetectionRow } from '../queue';
import type { Health } from '../../data/health';
import { useSpeciesModelState } from '../../models/speciesState';
import { HelpButton } from '../../guide/HelpButton';

export interface InsectPack {
  installing?: boolean;
  phase?: string;
  received?: number;
  total?: number;
  sizeBytes?: number;
  gatedCount?: number;
}

/** The download's progress in whole percent (at most 100), or null while unknown. */
export function packPercent(s: Pick<InsectPack, 'received' | 'total'>): number | null {
  if (!s.total || s.total <= 0 || typeof s.received !== 'number') return null;
  return Math.min(100, Math.round((s.received / s.total) * 100));
}

export type Gate = 'blur' | 'lowQuality' | 'insect' | 'pending';

/** The first gate that applies to a detection without candidates. */
export function gateOf(d: DetectionRow): Gate {
  if (d.blurGated) return 'blur';
  if (d.lowQualityGated === true) return 'lowQuality';
  if (d.insectGated) return 'insect';
  return 'pending';
}

const QUALITY_KEYS = {
  blur: { title: 'blurGate.title', explain: 'blurGate.explain', help: 's7-9' },
  lowQuality: { title: 'lowQualityGate.title', explain: 'lowQualityGate.explain', help: 's7-15' },
};

const megabytes = (bytes: unknown) => (typeof bytes === 'number' && bytes > 0 ? Math.round(bytes / 1_048_576) + ' MB' : '?');

/** Why a box waits for a name: never "loading" for a species model that is not there or would not load. */
export function pendingKey(health: Health | undefined, speciesMissing: boolean): string {
  if (health?.bioclipReady === true) return 'identify.notIdentifiedYet';
  if (speciesMissing) return 'identify.speciesModelMissing';
  const kind = health?.speciesLoadError?.kind;
  if (kind === 'notFound') return 'identify.speciesModelMissing';
  if (kind === 'noSpeciesList') return 'identify.speciesModelNeedsList';
  if (kind) return 'identify.speciesModelFailed';
  return 'identify.bioclipLoading';
}

export function Gates({ lrId, det }: { lrId: string; det: DetectionRow }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const [unlocking, setUnlocking] = useState(false);
  const gate = gateOf(det);
  const health = useQuery({
    queryKey: ['health'],
    queryFn: ({ signal }) => apiQuery<Health>('health', '/health', signal),
    enabled: gate === 'pending' && !det.manual,
    staleTime: 5000,
  });
  const speciesMissing = useSpeciesModelState() === 'absent';
  const insect = useQuery({
    queryKey: ['insect-index'],
    queryFn: ({ signal }) => apiQuery<InsectPack>('insect pack', '/models/insect-index', signal),
    enabled: gate === 'insect',
    retry: false,
    refetchInterval: (q) => (q.state.data?.installing || unlocking ? 1000 : false),
  });
  const refresh = async () => {
    await client.invalidateQueries({ queryKey: ['image-dets'] });
    await client.invalidateQueries({ queryKey: ['detections-all'] });
  };
  const refine = async () => {
    setBusy(true);
    await apiCommand('/refine', { lr_id: lrId });
    setBusy(false);
    await refresh();
  };
  const unlock = async () => {
    setFailed(false);
    setUnlocking(true);
    const a = await apiCommand('/models/insect-index', {}).finally(() => setUnlocking(false));
    if (!a.ok) return setFailed(true);
    await client.invalidateQueries({ queryKey: ['insect-index'] });
    await refresh();
  };
  const run = (label: string) => (
    <button type="button" disabled={busy} onClick={() => void refine()}>
      {busy ? t('identify.identifying') : label}
    </button>
  );
  if (gate === 'blur' || gate === 'lowQuality') {
    const keys = QUALITY_KEYS[gate];
    return (
      <div className="gate" data-gate={gate}>
        <b>{t(keys.title)}</b>
        <HelpButton anchor={keys.help} />
        <p>{t(keys.explain)}</p>
        {run(t('blurGate.runAnyway'))}
      </div>
    );
  }
  if (gate === 'insect') {
    const s = insect.data;
    return (
      <div className="gate" data-gate="insect">
        <b>{t('insectGate.title')}</b>
        <HelpButton anchor="s9-6" />
        {s?.installing ? (
          s.phase === 'installing' ? (
            <div role="status">
              <p>{t('insectGate.unpacking')}</p>
              <div className="progress busy" aria-hidden="true" />
            </div>
          ) : (
            <div role="status">
              <p>{t('insectGate.installing', { size: megabytes(s.sizeBytes) })}</p>
              <progress max={100} value={packPercent(s) ?? undefined} aria-label={t('insectGate.installing', { size: megabytes(s.sizeBytes) })}>
                {packPercent(s) ?? ''}
              </progress>
            </div>
          )
        ) : (
          <p>{t('insectGate.explain', { size: megabytes(s?.sizeBytes) })}</p>
        )}
        {(s?.gatedCount ?? 0) > 1 && <p>{t('insectGate.pendingCount', { count: s!.gatedCount })}</p>}
        {!s?.installing && (
          <button type="button" onClick={() => void unlock()}>
            {t('insectGate.unlock')}
          </button>
        )}
        {failed && <p role="alert">{t('insectGate.failed')}</p>}
      </div>
    );
  }
  if (det.manual)
    return (
      <div className="gate" data-gate="pending">
        <b>{t('identify.nameThisDetection')}</b>
        <p>{t('identify.noAutoMatch')}</p>
      </div>
    );
  const ready = health.data?.bioclipReady === true;
  return (
    <div className="gate" data-gate="pending">
      <b>{t('identify.speciesIdPending')}</b>
      <p>{t(pendingKey(health.data, speciesMissing))}</p>
      {ready && run(t('identify.runSpeciesId'))}
    </div>
  );
}

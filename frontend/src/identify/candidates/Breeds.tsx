// The dog's breed in the candidates panel: the breed row with its picker, and the panel that
// installs the breed model or names this photo's dog.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../../api/http';
import { refreshAfterDetectionChange, refreshEverything } from '../../data/invalidate';
import { breedDisplayName } from '../../tables/breeds';
import { BREED_LABELS } from '../../tables/breedLabels';
import { workspaceHistory } from '../history';
import type { DetectionRow } from '../queue';
import { addonSize, breedRow, DEFAULT_BREED_COUNT, modelAlternatives, progressPercent, searchBreeds, WOLF, type BreedState } from './breeds';

/** Sends a breed (a label, "wolf", or null for the model's own), then refreshes the photo. */
export async function sendBreed(client: ReturnType<typeof useQueryClient>, detectionId: number, lrId: string, breed: string | null): Promise<boolean> {
  const a = await apiCommand('/detections/' + detectionId + '/breed', { breed });
  if (!a.ok) return false;
  await client.invalidateQueries({ queryKey: ['file-sync'] });
  await refreshAfterDetectionChange(client, { lrId });
  return true;
}

function useBreedLabels(enabled: boolean) {
  return useQuery({
    queryKey: ['breed-labels'],
    queryFn: ({ signal }) => apiQuery<{ labels?: string[] }>('breed labels', '/models/breed/labels', signal),
    enabled,
    staleTime: Infinity,
    retry: false,
    select: (a) => (Array.isArray(a?.labels) && a.labels.length ? a.labels : BREED_LABELS),
  });
}

export function BreedRow({ det, lrId, editable = true }: { det: DetectionRow; lrId: string; editable?: boolean }) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const manual = det.breedManual === true;
  const row = breedRow(det.breed, det.breedProb as number | null | undefined, manual);
  if (row.kind === 'wolf' && !editable) return null;
  return (
    <div className="tax-row breed-row">
      <span className="tax-rank">{t('breed.rank')}</span>
      {row.kind === 'breed' && (
        <span className="tax-name">
          {breedDisplayName(row.label, i18n.language)}
          {row.line && (
            <small>{row.line.kind === 'manual' ? t('breed.manual') : row.line.kind === 'likely' ? t('breed.likely', { pct: row.line.pct }) : row.line.pct + ' %'}</small>
          )}
        </span>
      )}
      {row.kind === 'wolf' && (
        <span className="tax-name">
          {t('breed.notDog')}
          {row.manual && <small>{t('breed.manual')}</small>}
        </span>
      )}
      {row.kind === 'none' && <span className="tax-name" />}
      {editable && (
        <button type="button" className="chip" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? t('forms.hide') : t('breed.change')}
        </button>
      )}
      {open && <BreedPicker det={det} lrId={lrId} onClose={() => setOpen(false)} />}
    </div>
  );
}

function BreedPicker({ det, lrId, onClose }: { det: DetectionRow; lrId: string; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const [q, setQ] = useState('');
  const [failed, setFailed] = useState(false);
  const labels = useBreedLabels(true);
  const alts = modelAlternatives(det.breedAlts);
  const found = q.trim() ? searchBreeds(labels.data ?? BREED_LABELS, q, i18n.language) : [];
  const manual = det.breedManual === true;

  const choose = async (breed: string | null) => {
    setFailed(false);
    const prev = { breed: det.breed ?? null, manual };
    if (!(await sendBreed(client, det.id, lrId, breed))) return setFailed(true);
    workspaceHistory.push({ kind: 'breed', detectionId: det.id, lrId, prev, next: breed });
    onClose();
  };
  const option = (label: string, extra?: string) => (
    <li key={label}>
      <button type="button" onClick={() => void choose(label)}>
        {breedDisplayName(label, i18n.language)} {extra && <small>{extra}</small>}
      </button>
    </li>
  );

  return (
    <div className="breed-picker" role="group" aria-label={t('breed.change')}>
      {alts.length > 0 && (
        <>
          <div className="eyebrow">{t('breed.pickModel')}</div>
          <ul>{alts.map((a) => option(a.label, Math.round(a.p * 100) + ' %'))}</ul>
        </>
      )}
      <input type="search" value={q} placeholder={t('breed.pickSearch')} aria-label={t('breed.pickSearch')} onChange={(e) => setQ(e.target.value)} />
      {q.trim() && (found.length ? <ul className="breed-results">{found.map((l) => option(l))}</ul> : <p className="note">{t('breed.pickNone')}</p>)}
      <ul>
        <li>
          <button type="button" onClick={() => void choose(WOLF)}>
            {t('breed.notDog')}
          </button>
        </li>
        {manual && (
          <li>
            <button type="button" onClick={() => void choose(null)}>
              {t('breed.pickReset')}
            </button>
          </li>
        )}
      </ul>
      {failed && <p role="alert">{t('breed.pickFailed')}</p>}
    </div>
  );
}

export function BreedPanel({ lrId }: { lrId: string }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [running, setRunning] = useState(false);
  const [failed, setFailed] = useState(false);
  const [asking, setAsking] = useState(false);
  const state = useQuery({
    queryKey: ['breed-model'],
    queryFn: ({ signal }) => apiQuery<BreedState>('breed model', '/models/breed', signal),
    retry: false,
    refetchInterval: (q) => (q.state.data?.installing || q.state.data?.backfilling || running ? 1000 : false),
  });
  const s = state.data;
  if (!s) return null;
  const count = s.breeds ?? DEFAULT_BREED_COUNT;
  const waiting = s.dogsWaiting ?? 0;

  const run = async (path: string, body: Record<string, unknown>) => {
    setAsking(false);
    setFailed(false);
    setRunning(true);
    const a = await apiCommand(path, body);
    setRunning(false);
    await client.invalidateQueries({ queryKey: ['breed-model'] });
    if (!a.ok) return setFailed(true);
    await refreshEverything(client);
  };

  let body;
  if (s.loaded && s.backfilling) body = <p role="status">{t('breed.naming', { count: waiting })}</p>;
  else if (s.loaded)
    body = (
      <>
        <b>{t('breed.label')}</b>
        <p>{t('breed.analyzedBefore')}</p>
        {asking ? (
          <div className="breed-ask" role="group" aria-label={t('breed.askTitle')}>
            <b>{t('breed.askTitle')}</b>
            <p>{t('breed.askBody', { count: waiting })}</p>
            <button type="button" onClick={() => void run('/models/breed', {})}>
              {t('breed.askAll', { count: waiting })}
            </button>
            <button type="button" onClick={() => void run('/models/breed/one', { lrId })}>
              {t('breed.askOne')}
            </button>
          </div>
        ) : (
          <button type="button" disabled={running} onClick={() => setAsking(true)}>
            {t('breed.nameThis')}
          </button>
        )}
      </>
    );
  else if (s.installing)
    body =
      s.phase === 'installing' ? (
        <>
          <p role="status">{t('breed.unpacking')}</p>
          <div className="progress busy" role="progressbar" />
        </>
      ) : (
        <>
          <p role="status">{t('breed.installing', { size: addonSize(s.sizeBytes) })}</p>
          <div className="progress" role="progressbar" aria-valuenow={progressPercent(s.received, s.total)} aria-valuemin={0} aria-valuemax={100}>
            <span style={{ width: progressPercent(s.received, s.total) + '%' }} />
          </div>
        </>
      );
  else
    body = (
      <>
        <p>{t('breed.explain', { size: addonSize(s.sizeBytes), count })}</p>
        <button type="button" disabled={running} onClick={() => void run('/models/breed', {})}>
          {t('breed.install')}
        </button>
      </>
    );

  return (
    <div className="breed-panel">
      {body}
      {!s.loaded && waiting > 1 && <p>{t('breed.waitingCount', { count: waiting })}</p>}
      {failed && <p role="alert">{t('breed.failed')}</p>}
    </div>
  );
}

// Offers a model update, follows its download and the reload, then offers a re-analysis.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { refreshAfterDetectionChange } from '../data/invalidate';
import { readLocal, writeLocal } from '../lib/storage';
import { DISMISSED_UPDATE_KEY, updateBannerShown, updateSignature, updateSize, type ModelProgress, type ModelStatus } from './format';
import { toggled } from '../lib/sets';
import { useUnits } from '../i18n/units';
import { useEscape } from '../nav/escape';

export const MODELS_UPDATE_KEY = ['models-status-update'] as const;
const PROGRESS_EVERY = 1000;
const PROGRESS_LIMIT = 3600_000;
const HEALTH_EVERY = 1500;
const HEALTH_LIMIT = 180_000;

export interface RerunSource {
  catalog: string;
  photos: number;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Reads until `done` says so or the time runs out; a read that fails counts as not done. */
async function pollUntil(read: () => Promise<'done' | 'failed' | 'wait'>, every: number, limit: number, alive: () => boolean): Promise<boolean> {
  const end = Date.now() + limit;
  while (alive() && Date.now() <= end) {
    const r = await read().catch(() => 'wait' as const);
    if (r === 'done') return true;
    if (r === 'failed') return false;
    await sleep(every);
  }
  return false;
}

export function ModelUpdateBanner() {
  const { t } = useTranslation();
  const units = useUnits();
  const client = useQueryClient();
  const status = useQuery({
    queryKey: MODELS_UPDATE_KEY,
    queryFn: ({ signal }) => apiQuery<ModelStatus>('models status', '/models/status', signal),
    refetchInterval: (q) => (q.state.data?.ready ? 15 * 60_000 : false),
  });
  const [dismissed, setDismissed] = useState(() => readLocal(DISMISSED_UPDATE_KEY));
  const [phase, setPhase] = useState<'idle' | 'downloading' | 'loading'>('idle');
  const [rerun, setRerun] = useState<RerunSource[] | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => void (alive.current = false);
  }, []);

  const download = async () => {
    const isAlive = () => alive.current;
    setPhase('downloading');
    await apiCommand('/models/download');
    const downloaded = await pollUntil(
      async () => {
        const p = await apiQuery<ModelProgress>('models progress', '/models/progress');
        if (p.error) return 'failed';
        return p.done && !p.active ? 'done' : 'wait';
      },
      PROGRESS_EVERY,
      PROGRESS_LIMIT,
      isAlive,
    );
    if (!isAlive()) return;
    if (!downloaded) return setPhase('idle');
    setPhase('loading');
    await pollUntil(
      async () => ((await apiQuery<{ modelsReloading?: boolean }>('health', '/health')).modelsReloading === false ? 'done' : 'wait'),
      HEALTH_EVERY,
      HEALTH_LIMIT,
      isAlive,
    );
    if (!isAlive()) return;
    const preview = await apiQuery<{ sources?: RerunSource[] }>('rerun preview', '/rerun/preview?scope=unvalidated').catch(() => null);
    setPhase('idle');
    if (preview?.sources?.length) setRerun(preview.sources);
    void client.invalidateQueries({ queryKey: MODELS_UPDATE_KEY });
  };

  const s = status.data;
  return (
    <>
      {(phase !== 'idle' || updateBannerShown(s, dismissed)) && (
        <div className="banner banner-info" role="status" data-banner="model-update">
          {phase === 'downloading' ? (
            t('models.update.downloading')
          ) : phase === 'loading' ? (
            t('models.update.loading')
          ) : (
            <>
              {t('models.update.available', { count: s?.updateCount ?? 0, size: updateSize(s?.updateBytes ?? 0, units) })}{' '}
              <button type="button" onClick={() => void download()}>
                {t('models.update.download')}
              </button>
              <button
                type="button"
                aria-label={t('app.dismiss')}
                onClick={() => {
                  const sig = updateSignature(s?.updateIds);
                  writeLocal(DISMISSED_UPDATE_KEY, sig);
                  setDismissed(sig);
                }}
              >
                ✕
              </button>
            </>
          )}
        </div>
      )}
      {rerun && <ReanalyseDialog sources={rerun} onClose={() => setRerun(null)} />}
    </>
  );
}

export function ReanalyseDialog({ sources, onClose }: { sources: RerunSource[]; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [ticked, setTicked] = useState(() => new Set(sources.map((s) => s.catalog)));
  const [running, setRunning] = useState(false);
  const [failed, setFailed] = useState(false);
  const count = sources.filter((s) => ticked.has(s.catalog)).reduce((n, s) => n + (s.photos ?? 0), 0);

  const start = async () => {
    setRunning(true);
    setFailed(false);
    let accepted = 0;
    for (const s of sources) {
      if (!ticked.has(s.catalog)) continue;
      const r = await apiCommand('/rerun', { scope: 'unvalidated', catalog: s.catalog, reason: 'post_model_update' });
      if (r.ok) accepted++;
    }
    setRunning(false);
    if (accepted === 0) return setFailed(true);
    void refreshAfterDetectionChange(client);
    onClose();
  };

  useEscape(() => !running && onClose());
  return (
    <div className="notice-backdrop" onClick={() => !running && onClose()}>
      <div className="notice" role="dialog" aria-modal="true" aria-label={t('models.rerun.title')} onClick={(e) => e.stopPropagation()}>
        <h2>{t('models.rerun.title')}</h2>
        <p>{t('models.rerun.body')}</p>
        <ul className="reanalyse-list">
          {sources.map((s) => (
            <li key={s.catalog}>
              <label>
                <input
                  type="checkbox"
                  checked={ticked.has(s.catalog)}
                  disabled={running}
                  onChange={() =>
                    setTicked((prev) => toggled(prev, s.catalog))
                  }
                />{' '}
                {s.catalog} <span className="models-sub">{t('models.rerun.photos', { count: s.photos ?? 0 })}</span>
              </label>
            </li>
          ))}
        </ul>
        {failed && <p className="setup-error" role="alert">{t('models.rerun.notResponding')}</p>}
        <div className="notice-actions">
          <button type="button" disabled={running} onClick={onClose}>
            {t('models.rerun.later')}
          </button>
          <button type="button" className="primary" disabled={running || count === 0} onClick={() => void start()}>
            {t('models.rerun.start', { count })}
          </button>
        </div>
      </div>
    </div>
  );
}

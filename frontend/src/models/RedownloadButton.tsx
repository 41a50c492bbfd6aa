// A forced re-download of the main models, followed until it settles; and its compact button.
import type { TFunction } from 'i18next';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useQuery } from '@tanstack/react-query';
import { apiCommand, apiQuery } from '../api/http';
import { downloadFailureKey, Failure } from '../app/Failure';
import { percent, type ModelProgress } from './format';
import { modelStatusQueryOptions } from './status';

/** A download can be asked for: the model status names a download address (not before it is known). */
export function useDownloadPossible(): boolean {
  const status = useQuery(modelStatusQueryOptions);
  return status.data?.service === 'configured';
}

/** The model names the back-end sends, in the page's language. */
export function modelName(t: TFunction, model: string | undefined): string {
  if (model === 'Animal detection') return t('models.detection');
  if (model === 'Species identification') return t('settings.models.species');
  return model ?? '';
}

/** A failed download as a sentence, its text behind "Details". */
export function DownloadFailure({ error }: { error: string }) {
  const { t } = useTranslation();
  return <Failure className="setup-error" sentence={t(downloadFailureKey(error))} detail={error} />;
}

export type RedownloadState = 'idle' | 'active' | 'installing' | 'done' | 'error';

export function useRedownload() {
  const [state, setState] = useState<RedownloadState>('idle');
  const [pct, setPct] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const stop = () => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  const start = async () => {
    stop();
    setState('active');
    setError(null);
    setPct(0);
    await apiCommand('/models/download?force=true');
    timer.current = setInterval(async () => {
      try {
        const p = await apiQuery<ModelProgress>('models progress', '/models/progress');
        const v = percent(p.overallReceived, p.overallTotal);
        setPct(v);
        if (p.error) {
          stop();
          setError(p.error);
          setState('error');
        } else if (!p.active) {
          stop();
          setState('done');
        } else setState(v >= 100 || p.files?.some((f) => f.state === 'installing') ? 'installing' : 'active');
      } catch {
        /* asks again */
      }
    }, 700);
  };
  return { state, pct, error, start };
}

export function redownloadLabel(t: TFunction, state: RedownloadState, pct: number): string {
  if (state === 'active') return t('settings.redownloading', { pct });
  if (state === 'installing') return t('setup.installing');
  return t('settings.redownloadBtn');
}

/** The compact form the notice strip uses. */
export function RedownloadButton() {
  const { t } = useTranslation();
  const { state, pct, error, start } = useRedownload();
  if (state === 'done') return <span className="models-done">✓ {t('settings.redownloadDone')}</span>;
  return (
    <>
      <button type="button" disabled={state === 'active' || state === 'installing'} onClick={() => void start()}>
        {redownloadLabel(t, state, pct)}
      </button>
      {error && <> <DownloadFailure error={error} /></>}
    </>
  );
}

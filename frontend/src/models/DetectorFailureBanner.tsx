// Says when the detector could not be loaded; a dismissal holds for that one failure.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { RedownloadButton } from './RedownloadButton';

export interface LoadError {
  kind?: string;
  message?: string;
  at?: string | number;
}
export interface Health {
  modelReady?: boolean;
  bioclipReady?: boolean;
  detectorLoadError?: LoadError | null;
  modelsReloading?: boolean;
  detector?: ModelInfo;
  speciesId?: ModelInfo;
}
export interface ModelInfo {
  name?: string;
  version?: string;
  engine?: string;
  accelerator?: string;
  encrypted?: boolean;
}

export const HEALTH_DETECTOR_KEY = ['health-detector'] as const;

export type DetectorState = 'loading' | 'failed' | 'ready';
export function detectorState(h: Health | undefined): DetectorState {
  if (h?.modelReady) return 'ready';
  return h?.detectorLoadError ? 'failed' : 'loading';
}

const EVERY: Record<DetectorState, number> = { loading: 1500, failed: 10_000, ready: 30_000 };

export function DetectorFailureBanner() {
  const { t } = useTranslation();
  const health = useQuery({
    queryKey: HEALTH_DETECTOR_KEY,
    queryFn: ({ signal }) => apiQuery<Health>('health', '/health', signal),
    refetchInterval: (q) => EVERY[detectorState(q.state.data)],
  });
  const [dismissedAt, setDismissedAt] = useState<string | number | undefined>(undefined);
  const err = health.data?.detectorLoadError;
  if (detectorState(health.data) !== 'failed' || !err || (dismissedAt !== undefined && err.at === dismissedAt)) return null;
  const dismiss = (
    <button type="button" aria-label={t('app.dismiss')} onClick={() => setDismissedAt(err.at)}>
      ✕
    </button>
  );
  if (err.kind === 'notFound') {
    return (
      <div className="banner banner-danger" role="alert" data-banner="detector">
        <strong>{t('app.modelNotFound', { model: t('models.detection') })}</strong> <RedownloadButton /> {dismiss}
      </div>
    );
  }
  // The home screen's failure card replaces this text once it exists.
  return (
    <div className="banner banner-danger" role="alert" data-banner="detector">
      <strong>{t('models.detectorFailed')}</strong> {err.message ?? err.kind ?? ''} {dismiss}
    </div>
  );
}

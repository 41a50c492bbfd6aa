// Says when the detector could not be loaded; a dismissal holds for that one failure.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { detectorState, healthQueryOptions } from '../data/health';
import { RedownloadButton, useDownloadPossible } from './RedownloadButton';
import { Failure } from '../app/Failure';

export function DetectorFailureBanner() {
  const { t } = useTranslation();
  const health = useQuery(healthQueryOptions);
  const canDownload = useDownloadPossible();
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
        <strong>
          <Failure sentence={t('app.modelNotFound', { model: t('models.detection') })} detail={err.message} />
        </strong>{' '}
        {canDownload && <RedownloadButton />} {dismiss}
      </div>
    );
  }
  // The home screen's failure card replaces this text once it exists.
  return (
    <div className="banner banner-danger" role="alert" data-banner="detector">
      <strong>
        <Failure sentence={t('models.detectorFailed')} detail={err.message ?? err.kind} />
      </strong>{' '}
      {dismiss}
    </div>
  );
}

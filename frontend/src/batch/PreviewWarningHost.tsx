// The preview warning, drawn over everything; mounted once by the app shell.
import { useTranslation } from 'react-i18next';
import { usePreviewWarning } from './control';

export function PreviewWarningHost() {
  const { t } = useTranslation();
  const request = usePreviewWarning((s) => s.request);
  if (!request) return null;
  return (
    <div className="notice-backdrop preview-warn">
      <div className="notice" role="alertdialog" aria-modal="true" aria-label={t('previewWarn.title')} style={{ maxWidth: 'min(480px, 90vw)' }}>
        <h2>{t('previewWarn.title')}</h2>
        <p className="notice-message">{t('previewWarn.body', { count: request.total, pct: request.pct })}</p>
        <div className="notice-actions">
          <button type="button" onClick={() => request.answer(true)}>
            {t('previewWarn.continueAnyway')}
          </button>
          <button type="button" className="primary" onClick={() => request.answer(false)}>
            {t('previewWarn.understood')}
          </button>
        </div>
      </div>
    </div>
  );
}

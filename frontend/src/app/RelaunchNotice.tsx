// A tab that holds neither a launch code nor a session token cannot reach Wrenlo.
import { useTranslation } from 'react-i18next';

export function RelaunchNotice() {
  const { t } = useTranslation();
  return (
    <div className="relaunch" role="alert">
      <h1>{t('app.relaunchTitle')}</h1>
      <p>{t('app.relaunchBody')}</p>
    </div>
  );
}

// Stands in for a screen this build does not have yet.
import { useTranslation } from 'react-i18next';

export function Placeholder({ name }: { name: string }) {
  const { t } = useTranslation();
  return (
    <div className="placeholder" data-screen={name}>
      <p>{t('app.placeholder')}</p>
    </div>
  );
}

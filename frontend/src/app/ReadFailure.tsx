// What a screen shows in place of data it could not read: "Not available in this build yet" for a
// route this build does not carry (501), else a sentence with the failure's own text behind Details.
// Never a spinner that stays.
import { useTranslation } from 'react-i18next';
import { notInBuild } from '../api/http';
import { Failure } from './Failure';

export function ReadFailure({ error, className = '' }: { error: unknown; className?: string }) {
  const { t } = useTranslation();
  if (notInBuild(error))
    return (
      <p className={'not-in-build ' + className} role="status">
        {t('app.notInBuild')}
      </p>
    );
  const message = error instanceof Error ? error.message : String(error);
  return (
    <p className={'read-failed ' + className} role="alert">
      <Failure sentence={t('app.readFailed')} detail={message} />
    </p>
  );
}

// What an export of a story says: its progress or outcome, or the failure with its detail.
import { useTranslation } from 'react-i18next';
import { Failure } from '../../app/Failure';
import { DownloadNote } from '../export/DownloadNote';

export function StoryStatus({ status, failed }: { status: string | null; failed: { detail: string | null } | null }) {
  const { t } = useTranslation();
  return (
    <>
      {status && <p role="status" className="story-status">{status}</p>}
      <DownloadNote />
      {failed && (
        <p role="alert" className="story-status">
          <Failure sentence={t('share.story.failed')} detail={failed.detail} />
        </p>
      )}
    </>
  );
}

// Where an export went when the desktop could not show its save dialog: the browser's downloads
// folder, under the file's own name.
import { useTranslation } from 'react-i18next';
import { useDownloads } from './downloadNote';

export function DownloadNote() {
  const { t } = useTranslation();
  const names = useDownloads((s) => s.names);
  if (!names.length) return null;
  return (
    <p role="status" className="share-download-note">
      {t('share.export.downloaded', { count: names.length, name: names[0], names: names.join(', ') })}
    </p>
  );
}

// The release notes inside the main window: opened by itself after an update, or on demand.
import { useTranslation } from 'react-i18next';
import { useEscape } from '../nav/escape';
import { ChangeList, useNoteText } from './ReleaseNotes';
import { newestVersion, type Release, RELEASES } from './releases';
import { markSeen, useWhatsNew } from './store';
import './whatsNew.css';

export function WhatsNewDialog({ releases = RELEASES }: { releases?: Release[] }) {
  const { t } = useTranslation();
  const note = useNoteText();
  const hide = useWhatsNew((s) => s.hide);
  const newest = newestVersion(releases);
  const dismiss = () => {
    markSeen(newest);
    hide();
  };
  useEscape(dismiss);
  return (
    <div className="wn-overlay" onClick={(e) => e.target === e.currentTarget && dismiss()}>
      <div className="wn-box" role="dialog" aria-modal="true" aria-labelledby="wn-version">
        <div className="wn-head">
          <div className="wn-eyebrow">{t('whatsnew.eyebrow')}</div>
          <div className="wn-version" id="wn-version">
            {t('whatsnew.version', { version: newest })}
          </div>
          <button type="button" className="wn-close" title={t('whatsnew.close')} aria-label={t('whatsnew.close')} onClick={dismiss}>
            ×
          </button>
        </div>
        <div className="wn-body">
          {releases.map((release) => (
            <section key={release.version} className="wn-release">
              {releases.length > 1 && <div className="wn-release-ver">{'v' + release.version}</div>}
              {release.summary && <p className="wn-summary">{note(release.summary)}</p>}
              <ChangeList release={release} />
            </section>
          ))}
        </div>
        <div className="wn-footer">
          <button type="button" className="primary" onClick={dismiss}>
            {t('whatsnew.gotIt')}
          </button>
        </div>
      </div>
    </div>
  );
}

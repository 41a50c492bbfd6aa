// The What's New tab opened from the application menu: every release, then "Got it".
import { useTranslation } from 'react-i18next';
import { sessionToken } from '../shell/session';
import { invoke } from '../shell/window';
import { ChangeList, useNoteText } from './ReleaseNotes';
import { newestVersion, type Release, RELEASES } from './releases';
import { markSeen } from './store';
import './whatsNew.css';

/**
 * The shell's calls of this tab, with the session the main window handed it. A tab opened by hand
 * holds none, and the shell would refuse each call: it makes none.
 */
export async function tabInvoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!(await sessionToken())) throw new Error('no session with Wrenlo in this tab');
  return invoke(cmd, args);
}

/** Marks the notes seen and closes this tab: the shell's close first, then the tab itself. */
export async function gotIt(version: string, close: () => void = () => window.close()): Promise<void> {
  markSeen(version);
  try {
    await tabInvoke('plugin:window|close');
  } catch {
    /* closed below */
  }
  // A browser tab is not the shell's to close: the page closes itself.
  close();
}

export function WhatsNewWindow({ releases = RELEASES, close }: { releases?: Release[]; close?: () => void }) {
  const { t } = useTranslation();
  const note = useNoteText();
  const newest = releases[0];
  return (
    <div className="wnw">
      <header className="wnw-head">
        <div className="wn-eyebrow">{t('whatsnew.eyebrow')}</div>
        <h1 className="wnw-title">{t('whatsnew.version', { version: newestVersion(releases) })}</h1>
        {newest?.summary && <p className="wnw-summary">{note(newest.summary)}</p>}
      </header>
      <main className="wnw-body">
        {releases.map((release) => (
          <section key={release.version} className="wnw-release">
            {releases.length > 1 && <div className="wnw-release-ver">{'v' + release.version + ' · ' + release.date}</div>}
            <ChangeList release={release} />
          </section>
        ))}
      </main>
      <footer className="wnw-footer">
        <button type="button" className="wnw-btn primary" onClick={() => void gotIt(newestVersion(releases), close)}>
          {t('whatsnew.gotIt')}
        </button>
      </footer>
    </div>
  );
}

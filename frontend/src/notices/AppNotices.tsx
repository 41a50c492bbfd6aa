// The application-wide notices: re-gate, Lightroom link, metadata catch-up, quitting during an
// analysis, the review prompt and the relief invitation.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery, apiSend } from '../api/http';
import { useShellState } from '../app/shellState';
import { HEARTBEAT_KEY, heartbeatQueryOptions } from '../data/heartbeat';
import { useEscape } from '../nav/escape';
import { fireCommand } from '../shell/commands';
import { ReliefInvite } from './ReliefInvite';
import { ReviewPrompt } from './ReviewPrompt';
import './notices.css';

export const REGATE_KEY = ['analysis-regate'] as const;
export const WAKE_WAIT_MS = 20_000;

export function RegateNotice() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const regate = useQuery({ queryKey: REGATE_KEY, queryFn: ({ signal }) => apiQuery<{ unreadablePhotos?: number }>('regate', '/analysis/regate', signal), retry: false });
  const count = regate.data?.unreadablePhotos ?? 0;
  if (count <= 0) return null;
  const dismiss = async () => {
    await apiCommand('/analysis/regate/dismiss', {});
    void client.invalidateQueries({ queryKey: REGATE_KEY });
  };
  return (
    <div className="banner banner-regate" role="status">
      {t('regate.unreadable', { count })}{' '}
      <button type="button" onClick={() => void dismiss()}>
        {t('regate.ok')}
      </button>
    </div>
  );
}

export function LrLinkNotice() {
  const { t } = useTranslation();
  // The app shell owns the heartbeat poll; this only reads its answer.
  const hb = useQuery({ ...heartbeatQueryOptions, enabled: false }).data as { lrStalled?: string | null } | null | undefined;
  const stalled = hb?.lrStalled;
  const [waking, setWaking] = useState(false);
  useEffect(() => {
    if (!waking) return;
    const timer = setTimeout(() => setWaking(false), WAKE_WAIT_MS);
    return () => clearTimeout(timer);
  }, [waking]);
  useEffect(() => {
    if (stalled !== 'silent') setWaking(false);
  }, [stalled]);
  if (stalled === 'never')
    return (
      <div className="banner banner-lr-link" role="status">
        <strong>{t('app.lrNeverTitle')}</strong> {t('app.lrNeverBody')}
      </div>
    );
  if (stalled !== 'silent') return null;
  return (
    <div className="banner banner-lr-link" role="status">
      <strong>{t('app.lrSilentTitle')}</strong> {t('app.lrSilentBody')}{' '}
      <button
        type="button"
        disabled={waking}
        onClick={() => {
          setWaking(true);
          apiSend('/lightroom/wake', {});
        }}
      >
        {waking ? t('app.lrSilentWaking') : t('app.lrSilentReconnect')}
      </button>
    </div>
  );
}

// Asked once per page session.
let catchupAnswered = false;
export const resetCatchupForTests = () => (catchupAnswered = false);

export function MetaCatchupDialog() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [answered, setAnswered] = useState(catchupAnswered);
  const [running, setRunning] = useState(false);
  const catchup = useQuery({
    queryKey: ['metadata-catchup'],
    queryFn: ({ signal }) => apiQuery<{ sources?: { name: string; photos: number }[] }>('metadata catch-up', '/source/metadata/catchup', signal),
    enabled: !answered,
    retry: false,
  });
  const sources = catchup.data?.sources ?? [];
  const open = !answered && sources.length > 0;
  const later = () => {
    catchupAnswered = true;
    setAnswered(true);
  };
  useEscape(open && !running ? later : null);
  if (!open) return null;
  const reread = async () => {
    setRunning(true);
    for (const s of sources) await apiCommand('/source/metadata', { name: s.name });
    void client.invalidateQueries({ queryKey: HEARTBEAT_KEY });
    setRunning(false);
    later();
  };
  const count = sources.reduce((n, s) => n + (s.photos ?? 0), 0);
  return (
    <div className="notice-backdrop">
      <div className="notice" role="dialog" aria-modal="true" aria-labelledby="meta-catchup-title">
        <h2 id="meta-catchup-title">{t('metaCatchup.title')}</h2>
        <div className="notice-message">{t('metaCatchup.body', { count })}</div>
        <div className="notice-actions">
          <button type="button" disabled={running} onClick={later}>
            {t('metaCatchup.later')}
          </button>
          <button type="button" className="primary" disabled={running} onClick={() => void reread()}>
            {t('metaCatchup.reread')}
          </button>
        </div>
      </div>
    </div>
  );
}

export function QuitDialog() {
  const { t } = useTranslation();
  const open = useShellState((s) => s.quitDialog);
  const cancel = () => useShellState.setState({ quitDialog: false });
  useEscape(open ? cancel : null);
  if (!open) return null;
  return (
    <div className="notice-backdrop">
      <div className="notice" role="alertdialog" aria-modal="true" aria-labelledby="quit-title">
        <h2 id="quit-title">{t('app.quitDuringAnalysisTitle')}</h2>
        <div className="notice-message">{t('app.quitDuringAnalysis')}</div>
        <div className="notice-actions">
          <button type="button" onClick={cancel}>
            {t('app.quitDuringAnalysisCancel')}
          </button>
          <button type="button" className="primary" onClick={() => fireCommand('confirm_quit')}>
            {t('app.quitAnyway')}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The notices strip, above the screens. */
export function NoticeStrip() {
  return (
    <>
      <RegateNotice />
      <LrLinkNotice />
      {/* In the strip, not floating: the invitation must not hide the grid or the family cards. */}
      <ReliefInvite />
    </>
  );
}

/** Floating cards and dialogs. */
export function AppNotices() {
  return (
    <>
      <MetaCatchupDialog />
      <QuitDialog />
      <ReviewPrompt />
    </>
  );
}

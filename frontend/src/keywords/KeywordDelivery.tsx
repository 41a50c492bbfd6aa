// The notice strip's "Keywords to sync" banner and its dialog, which delivers the queued keyword
// edits to Lightroom catalog by catalog.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { t as tr } from '../i18n';
import { apiCommand, apiQuery } from '../api/http';
import { keyIs } from '../data/invalidate';
import { Icon } from '../lib/Icon';
import { useEscape } from '../nav/escape';
import { openRelink, useRelink } from '../sources/RelinkDialog';
import { createDelivery, defaultDeliveryIo, incomplete, type DeliveryRow, type DeliveryState, type PendingCatalog, type PendingSummary } from './delivery';
import { catalogDisplayName } from './keywordTexts';
import './keywords.css';

export const PENDING_KEYWORDS_KEY = ['pending-keywords'] as const;
export const PENDING_POLL_MS = 8000;

export function usePendingKeywords() {
  return useQuery({
    queryKey: PENDING_KEYWORDS_KEY,
    queryFn: ({ signal }) => apiQuery<PendingSummary>('pending keywords', '/pending-keywords', signal),
    refetchInterval: PENDING_POLL_MS,
    retry: false,
  });
}

export function KeywordDeliveryBanner() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const pending = usePendingKeywords();
  const [snapshot, setSnapshot] = useState<PendingCatalog[] | null>(null);
  const total = pending.data?.totalPhotos ?? 0;
  const catalogs = pending.data?.catalogs ?? [];
  const ignore = async () => {
    await apiCommand('/pending-keywords/clear', {});
    void client.invalidateQueries({ queryKey: PENDING_KEYWORDS_KEY });
  };
  return (
    <>
      {total > 0 && (
        <div className="banner kwsync-banner" role="status">
          <Icon name="tag" /> <strong>{t('kwsync.bannerTitle')}</strong> {t('kwsync.bannerText', { count: total, catalogs: t('kwsync.catalogCount', { count: catalogs.length }) })}
          <button type="button" onClick={() => void ignore()}>
            {t('kwsync.ignore')}
          </button>
          <button type="button" className="primary" onClick={() => setSnapshot(catalogs.map((c) => ({ ...c })))}>
            {t('kwsync.apply')}
          </button>
        </div>
      )}
      {snapshot && <KeywordDeliveryDialog catalogs={snapshot} onClose={() => setSnapshot(null)} />}
    </>
  );
}

function rowText(row: DeliveryRow, t: (k: string, v?: Record<string, unknown>) => string): string {
  const name = catalogDisplayName(row.catalog.name, tr);
  if (row.state === 'done' && row.result) {
    const { written, missing, left } = row.result;
    const parts: string[] = [];
    if (written > 0 || (missing === 0 && left === 0)) parts.push(t('kwsync.written', { count: written }));
    if (missing > 0) parts.push(t('kwsync.missing', { count: missing }));
    if (left > 0) parts.push(t('kwsync.left', { count: left }));
    return parts.join(' · ');
  }
  if (row.state === 'skipped') return t('kwsync.skipped');
  if (row.state === 'failed') return t('kwsync.couldNotOpen');
  if (row.state === 'paused') return t('kwsync.offline');
  if (row.state === 'active' && row.phase === 'opening') return t('kwsync.opening', { name });
  if (row.state === 'active' && row.phase === 'waiting') return t('kwsync.waiting', { name });
  if (row.state === 'active' && row.phase === 'writing') return t('kwsync.writing', { name });
  return t('kwsync.counts', { photos: t('home.catalog.images', { count: row.catalog.photos ?? 0 }), ops: t('kwsync.editCount', { count: row.catalog.ops ?? 0 }) });
}

export function KeywordDeliveryDialog({ catalogs, onClose }: { catalogs: PendingCatalog[]; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [state, setState] = useState<DeliveryState>({ rows: catalogs.map((catalog) => ({ catalog, state: 'pending' })), running: true, finished: false });
  const runRef = useRef<ReturnType<typeof createDelivery> | null>(null);
  const [relinking, setRelinking] = useState(false);
  const pressedOnBackdrop = useRef(false);

  useEffect(() => {
    const run = createDelivery(catalogs, defaultDeliveryIo(() => void client.invalidateQueries(keyIs('pending-keywords', 'catalogs'))), setState);
    runRef.current = run;
    run.start();
    return () => run.stop();
    // The run belongs to this dialog and its snapshot.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The relink dialog closing resumes the paused catalog.
  const relinkOpen = useRelink((s) => s.target !== null);
  useEffect(() => {
    if (relinking && !relinkOpen) {
      setRelinking(false);
      runRef.current?.relinked();
    }
  }, [relinking, relinkOpen]);

  const close = () => {
    runRef.current?.stop();
    onClose();
  };
  useEscape(relinking ? null : close);
  const paused = state.rows.find((r) => r.state === 'paused');
  const intro = state.finished ? t(incomplete(state.rows) ? 'kwsync.someFailed' : 'kwsync.allDone') : t('kwsync.intro');
  return (
    <div
      className="notice-backdrop"
      onPointerDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onClick={(e) => e.target === e.currentTarget && pressedOnBackdrop.current && close()}
    >
      <div className="notice kwsync-dialog" role="dialog" aria-modal="true" aria-label={t('kwsync.title')}>
        <h2>{t('kwsync.title')}</h2>
        <p className="kwsync-intro">{intro}</p>
        <ul className="kwsync-rows">
          {state.rows.map((r, i) => (
            <li key={i} className={'kwsync-row is-' + r.state} data-state={r.state}>
              <strong>{catalogDisplayName(r.catalog.name, tr)}</strong> <span>{rowText(r, tr)}</span>
            </li>
          ))}
        </ul>
        {paused && (
          <div className="kwsync-paused" role="alert">
            <strong>{t('kwsync.offlineTitle', { name: catalogDisplayName(paused.catalog.name, tr) })}</strong>
            <p>{t('kwsync.offlineBody')}</p>
            <button type="button" onClick={() => runRef.current?.skip()}>
              {t('kwsync.skip')}
            </button>
            <button
              type="button"
              onClick={() => {
                setRelinking(true);
                openRelink({ name: paused.catalog.name, path: paused.catalog.path ?? null });
              }}
            >
              {t('kwsync.relink')}
            </button>
            <button type="button" className="primary" onClick={() => void runRef.current?.retry()}>
              {t('app.retry')}
            </button>
          </div>
        )}
        <div className="notice-actions">
          <button type="button" onClick={close}>
            {state.finished ? t('app.close') : t('kwsync.cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}

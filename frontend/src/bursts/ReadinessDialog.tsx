// The dialog that offers a metadata sync to the sources whose bursts would group better, and its
// introduction form shown once when stacks were turned on for an existing library.
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { useActivity } from '../data/activity';
import { useEscape } from '../nav/escape';
import { syncingSources, syncSources, useStacksSync, type Readiness, type ReadinessSource } from './readiness';

function Pill({ source, syncing }: { source: ReadinessSource; syncing: boolean }) {
  const { t } = useTranslation();
  if (syncing)
    return (
      <span className="stacks-pill syncing">
        <span className="spinner" aria-hidden="true" /> {t('stacksReady.syncing')}
      </span>
    );
  const key = source.status === 'needs_sync' ? 'stacksReady.toSync' : source.status === 'unreachable' ? 'stacksReady.notFound' : 'stacksReady.ready';
  return <span className={'stacks-pill ' + source.status}>{t(key)}</span>;
}

export function ReadinessDialog({ readiness, intro = false, onClose }: { readiness: Readiness; intro?: boolean; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const activity = useActivity();
  const request = useStacksSync((s) => s.request);
  const syncing = syncingSources(activity, request);
  useEscape(onClose);
  const fmt = (n: number) => n.toLocaleString(i18n.language);
  const shown = readiness.sources.filter((s) => s.status !== 'ready');
  const syncable = shown.filter((s) => s.status === 'needs_sync' && !syncing.has(s.name)).map((s) => s.name);
  const { needsSync, unreachable } = readiness;
  const syncNow = () => {
    void syncSources(client, syncable);
    onClose();
  };
  return (
    <div className="stacks-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="stacks-dialog" role="dialog" aria-modal="true" aria-label={t(intro ? 'stacksIntro.title' : 'stacksReady.title')}>
        <h3>{t(intro ? 'stacksIntro.title' : 'stacksReady.title')}</h3>
        {intro && (
          <>
            <p>{t('stacksIntro.body')}</p>
            <p className="settings-note">{t('stacksIntro.where')}</p>
          </>
        )}
        {needsSync.sources > 0 && (
          <p>
            {t('stacksReady.benefit', { count: needsSync.sources, photos: t('stacksReady.photos', { count: needsSync.photos, n: fmt(needsSync.photos) }) })}{' '}
            {t('stacksReady.how')}
          </p>
        )}
        {unreachable.sources > 0 && <p>{t('stacksReady.unreachable', { count: unreachable.sources })}</p>}
        <ul className="stacks-sources">
          {shown.map((s) => (
            <li key={s.name} data-status={s.status}>
              <span className="stacks-source-name">{s.name}</span>
              <span className="stacks-source-photos">{t('stacksReady.photos', { count: s.photos, n: fmt(s.photos) })}</span>
              <Pill source={s} syncing={s.status === 'needs_sync' && syncing.has(s.name)} />
              {s.status === 'unreachable' && (
                <span className="settings-note">{t(s.reason === 'folder_missing' ? 'stacksReady.folderMissing' : 'stacksReady.catalogMissing')}</span>
              )}
            </li>
          ))}
        </ul>
        <footer>
          <button type="button" onClick={onClose}>
            {t(syncable.length > 0 ? 'stacksReady.later' : 'app.close')}
          </button>
          <button type="button" className="primary" disabled={syncable.length === 0} onClick={syncNow}>
            {t('stacksReady.syncNow')}
          </button>
        </footer>
      </div>
    </div>
  );
}

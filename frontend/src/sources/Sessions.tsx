// The analysis sessions of a Lightroom catalog, each opening Identify filtered to it.
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiSend } from '../api/http';
import { useActivity } from '../data/activity';
import { refreshAll, useSessions, type Session } from './api';
import { ConfirmDialog } from './ConfirmDialog';
import { withRemovalProgress } from './RemovalOverlay';
import { showPanelToast } from './toast';
import { Icon } from '../lib/Icon';

/** "2024-05-03 14:07:09" as the locale's date and time; null when unreadable. */
export function sessionTime(startedAt: string | undefined, locale: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(startedAt ?? '');
  if (!m) return null;
  const d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  if (Number.isNaN(d.getTime())) return null;
  return (
    d.toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' }) +
    ', ' +
    d.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' })
  );
}

export function SessionRows({
  catalog,
  pendingRemoval,
  setPendingRemoval,
  onOpen,
}: {
  catalog: string;
  pendingRemoval: number | null;
  setPendingRemoval: (id: number | null) => void;
  onOpen: (s: Session) => void;
}) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const sessions = useSessions(catalog);
  const label = (s: Session) => sessionTime(s.startedAt, i18n.language) ?? t('home.session.label', { id: s.id });

  const remove = async (s: Session) => {
    setPendingRemoval(null);
    const answer = await withRemovalProgress(t('home.session.label', { id: s.id }), () => apiCommand('/session/remove', { id: s.id }));
    if (!answer.ok) showPanelToast(t('sources.actionFailedShort'), answer.error ?? 'HTTP ' + answer.status);
    await refreshAll(client);
  };

  const pending = (sessions.data ?? []).find((s) => s.id === pendingRemoval);
  return (
    <ul className="session-rows">
      {(sessions.data ?? []).map((s) => (
        <li key={s.id} className="session-row">
          <button type="button" className="session-open" title={t('home.session.filter')} onClick={() => onOpen(s)}>
            <span className="dot" aria-hidden="true">•</span> {label(s)}
            <span className="models-sub">
              {' '}
              {t('home.session.photos', { count: s.analyzed ?? 0 })} · {t('home.session.withAnimals', { count: s.photos ?? 0 })}
            </span>
          </button>
          <button type="button" className="session-remove" title={t('home.session.remove')} aria-label={t('home.session.remove')} onClick={() => setPendingRemoval(s.id)}>
            <Icon name="trash" />
          </button>
        </li>
      ))}
      {pending && (
        <ConfirmDialog
          title={t('home.session.remove')}
          body={t('home.session.removeConfirmBody')}
          onCancel={() => setPendingRemoval(null)}
          actions={[{ label: t('home.remove'), title: t('home.session.removeWithPhotos'), primary: true, danger: true, icon: <Icon name="trash" />, run: () => void remove(pending) }]}
        />
      )}
    </ul>
  );
}

/** Opening a session: switch Lightroom to its catalog (without waiting) when another is open. */
export function openSession(s: Session, openInIdentify: (id: number) => void): void {
  const { connected, catalog } = useActivity.getState();
  if (connected && catalog && catalog !== s.catalog) apiSend('/catalog/open', { name: s.catalog });
  openInIdentify(s.id);
}

// The "Projects and shares" screen: projects in progress, everything shared, and the clean-up
// of old projects that were never exported.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import { ApiImage } from '../api/ApiImage';
import { refreshTrips, useTrips } from '../geo/trips';
import { facePath } from './faces';
import { CLEANUP_ABOVE, cleanupCandidates, readHistory, type ShareEntry, type ShareHow, type ShareProject } from './history';
import { deleteCleanupCandidates, deleteProjects, duplicateProject, removeEntry, renameProject } from './projects';
import { reopenProject, shareAgain } from './reopen';
import { useShareHistory } from './useHistory';
import { ageText } from './when';
import './share.css';

const thumb = (lrId: string) => '/thumbnail/' + encodeURIComponent(lrId) + '?s=1';

function Mosaic({ keys }: { keys: string[] }) {
  return (
    <span className={'shares-mosaic n' + Math.min(4, keys.length)}>
      {keys.slice(0, 4).map((k) => (
        <ApiImage key={k} path={thumb(k)} alt="" loading="lazy" />
      ))}
    </span>
  );
}

/** The badge's words: how a share went out. */
const howText = (t: TFunction, how: ShareHow, files: number): string => t(`shares.how_${how}`, { count: files });

function HowTag({ how, files }: { how: ShareHow; files: number }) {
  const { t } = useTranslation();
  return <span className="shares-tag">{howText(t, how, files)}</span>;
}

/** A face's name ends with its badge's words, so that what it shows is part of what it is called. */
const faceName = (t: TFunction, name: string, how?: { how: ShareHow; files: number }): string => (how ? name + ' · ' + howText(t, how.how, how.files) : name);

export function SharesScreen() {
  const { t, i18n } = useTranslation();
  const { doc } = useShareHistory();
  const trips = useTrips((s) => s.trips);
  const tripsLoaded = useTrips((s) => s.loaded);
  const [confirmCleanup, setConfirmCleanup] = useState(false);
  useEffect(() => {
    void refreshTrips().catch(() => undefined);
  }, []);

  const count = doc.projects.length + doc.entries.length;
  const dates = [...doc.projects.map((p) => p.shared?.at ?? p.updatedAt), ...doc.entries.map((e) => e.at)].sort();
  const last = dates[dates.length - 1];
  const longDate = (iso: string) => new Intl.DateTimeFormat(i18n.language, { dateStyle: 'long' }).format(new Date(iso));
  const candidates = cleanupCandidates(doc);
  const inProgress = doc.projects.filter((p) => !p.shared).sort((a, b) => b.updatedAt.localeCompare(a.updatedAt));
  const shared: ({ kind: 'project'; p: ShareProject; at: string } | { kind: 'entry'; e: ShareEntry; at: string })[] = [
    ...doc.projects.filter((p) => p.shared).map((p) => ({ kind: 'project' as const, p, at: p.shared!.at })),
    ...doc.entries.map((e) => ({ kind: 'entry' as const, e, at: e.at })),
  ].sort((a, b) => b.at.localeCompare(a.at));
  const gone = (p: ShareProject) => tripsLoaded && 'trip' in p.target && !trips.some((x) => x.id === (p.target as { trip: number }).trip);
  const cleanupText = t('shares.cleanup', { max: CLEANUP_ABOVE, count: candidates.length });

  return (
    <div className="shares-screen">
      <header className="shares-head">
        <h1>{t('shares.title')}</h1>
        <p>{count && last ? t('shares.summary', { count, when: longDate(last) }) : t('shares.count', { count: 0 })}</p>
      </header>
      {candidates.length > 0 && (
        <div className="shares-cleanup" role="status">
          <span>{cleanupText}</span>
          <button type="button" onClick={() => setConfirmCleanup(true)}>
            {t('shares.deleteThem')}
          </button>
        </div>
      )}
      {confirmCleanup && (
        <Confirm text={cleanupText} action={t('shares.deleteThem')} onCancel={() => setConfirmCleanup(false)} onConfirm={() => (setConfirmCleanup(false), void deleteCleanupCandidates())} />
      )}
      {count === 0 ? (
        <div className="shares-empty">
          <h2>{t('shares.emptyTitle')}</h2>
          <p>{t('shares.emptyNote')}</p>
        </div>
      ) : (
        <>
          {inProgress.length > 0 && (
            <section className="shares-section">
              <h2>{t('shares.inProgress')}</h2>
              <p className="shares-note">{t('shares.inProgressNote')}</p>
              <div className="shares-grid">
                {inProgress.map((p) => (
                  <ProjectCard key={p.id} project={p} gone={gone(p)} />
                ))}
              </div>
            </section>
          )}
          {shared.length > 0 && (
            <section className="shares-section">
              <h2>{t('shares.shared', { count: shared.length })}</h2>
              <div className="shares-grid">
                {shared.map((x) => (x.kind === 'project' ? <ProjectCard key={x.p.id} project={x.p} gone={gone(x.p)} /> : <EntryCard key={x.e.id} entry={x.e} />))}
              </div>
            </section>
          )}
        </>
      )}
    </div>
  );
}

function Confirm({ text, action, onCancel, onConfirm }: { text: string; action: string; onCancel: () => void; onConfirm: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="notice-backdrop" onClick={onCancel}>
      <div className="notice" role="alertdialog" aria-modal="true" aria-label={text} onClick={(e) => e.stopPropagation()}>
        <p>{text}</p>
        <div className="notice-actions">
          <button type="button" autoFocus onClick={onCancel}>
            {t('shares.cancel')}
          </button>
          <button type="button" className="danger" onClick={onConfirm}>
            {action}
          </button>
        </div>
      </div>
    </div>
  );
}

const dateTime = (iso: string, lang: string) =>
  new Intl.DateTimeFormat(lang, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }).format(new Date(iso));

function ProjectCard({ project: p, gone }: { project: ShareProject; gone: boolean }) {
  const { t, i18n } = useTranslation();
  const [menu, setMenu] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (renaming) input.current?.select();
  }, [renaming]);
  const open = async () => {
    if (gone) return;
    // The latest copy: another window or an earlier save may have changed it.
    const latest = (await readHistory()).projects.find((x) => x.id === p.id) ?? p;
    reopenProject(latest);
  };
  const finishRename = (save: boolean) => {
    const name = input.current?.value.trim() ?? '';
    setRenaming(false);
    if (save && name && name !== p.name) void renameProject(p.id, name);
  };
  return (
    <div className={'shares-card' + (gone ? ' inert' : '')} title={gone ? t('shares.tripGone') : undefined}>
      <button type="button" className="shares-face" disabled={gone} onClick={() => void open()} aria-label={faceName(t, p.name, p.shared)}>
        <Mosaic keys={p.thumbs} />
        <ApiImage className="shares-face-img" path={facePath(p.id, p.updatedAt)} alt="" />
        {p.shared && <HowTag how={p.shared.how} files={p.shared.files} />}
      </button>
      <div className="shares-caption">
        {renaming ? (
          <input
            ref={input}
            type="text"
            defaultValue={p.name}
            maxLength={120}
            aria-label={t('shares.rename')}
            onKeyDown={(e) => {
              if (e.key === 'Enter') finishRename(true);
              if (e.key === 'Escape') {
                e.stopPropagation();
                e.preventDefault();
                finishRename(false);
              }
            }}
            onBlur={() => finishRename(true)}
          />
        ) : (
          <strong className="shares-name">{p.name}</strong>
        )}
        <span className="shares-meta">
          {p.templateName} · {p.shared ? dateTime(p.shared.at, i18n.language) : t('shares.edited', { when: ageText(p.updatedAt, i18n.language) })}
        </span>
        <button type="button" className="shares-more" aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu((m) => !m)}>
          {t('shares.more')}
        </button>
        {menu && (
          <div className="shares-menu" role="menu" onKeyDown={(e) => e.key === 'Escape' && setMenu(false)}>
            <button type="button" role="menuitem" onClick={() => (setMenu(false), setRenaming(true))}>
              {t('shares.rename')}
            </button>
            <button type="button" role="menuitem" onClick={() => (setMenu(false), void duplicateProject(p.id))}>
              {t('shares.duplicate')}
            </button>
            <button type="button" role="menuitem" onClick={() => (setMenu(false), setDeleting(true))}>
              {t('shares.delete')}
            </button>
          </div>
        )}
      </div>
      {deleting && (
        <Confirm text={t('shares.deleteConfirm', { name: p.name })} action={t('shares.delete')} onCancel={() => setDeleting(false)} onConfirm={() => (setDeleting(false), void deleteProjects([p.id]))} />
      )}
    </div>
  );
}

function EntryCard({ entry: e }: { entry: ShareEntry }) {
  const { t, i18n } = useTranslation();
  return (
    <div className="shares-card">
      <button type="button" className="shares-face" title={t('shares.shareAgain')} aria-label={faceName(t, t('shares.shareAgain') + ' · ' + (e.title || e.templateName), e)} onClick={() => shareAgain(e)}>
        <Mosaic keys={e.thumbs} />
        <HowTag how={e.how} files={e.files} />
      </button>
      <div className="shares-caption">
        <strong className="shares-name">{e.title || e.templateName}</strong>
        <span className="shares-meta">
          {e.templateName} · {dateTime(e.at, i18n.language)}
        </span>
        <button type="button" className="shares-remove" aria-label={t('shares.remove')} title={t('shares.remove')} onClick={() => void removeEntry(e.id)}>
          ×
        </button>
      </div>
    </div>
  );
}

// "Your sources": the trigger bar with the status line, the panel of sources and its menus.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { speciesNamesComing, useSpeciesModelState } from '../models/speciesState';
import { StatusLine } from '../batch/StatusLine';
import type { BatchControl } from '../batch/useBatchControl';
import { useActivity } from '../data/activity';
import { notReadyText } from '../data/health';
import { askLrScope, setScopeAnchor } from '../scope/store';
import { refreshAll, setContext, useCatalogs, useOrphans, useSessions } from './api';
import type { AddDeps } from './addFlows';
import { FolderTree } from './FolderTree';
import { activeSource, ALL_SOURCES, INDEPENDENT, isLocalKind, kindOf, listItems, offlineTitleKey, sourceLabel, splitPath, type Source } from './model';
import { openRelink } from './RelinkDialog';
import { withRemovalProgress } from './RemovalOverlay';
import { openSession, SessionRows } from './Sessions';
import { SourceIcon } from './SourceIcon';
import { ActionMenu, AddMenu, boxOf, Popover } from './SourceMenus';
import { showPanelToast } from './toast';
import { openPhotoSet, openSessionInIdentify } from './openPhotos';
import { useNotice } from '../app/NoticeProvider';
import './sources.css';
import { Icon } from '../lib/Icon';
import { helpHref } from '../guide/guide';

export interface SourcesPanelProps {
  bc: BatchControl;
  analysedImages?: number;
  onNewCatalog?: (path: string) => void;
  onOpenSession?: (id: number) => void;
  onOpenPhotos?: (label: string, lrIds: string[], focus?: string) => void;
  onAppleAccess?: () => void;
  suppress?: 'all' | 'cta';
  statusHost?: HTMLElement | null;
}

/** `namesComing`: boxes waiting for a species model that will not load by itself are not work running. */
function anythingRuns(bc: BatchControl, activity: ReturnType<typeof useActivity.getState>, namesComing: boolean): boolean {
  const identifying = namesComing && (bc.speciesRunning || activity.bioclipPending > 0);
  return bc.analysing || bc.batchActive || identifying || bc.syncing || !!activity.metadataSync?.active;
}

export function SourcesPanel({
  bc,
  analysedImages: analysedInput,
  onNewCatalog = () => undefined,
  onOpenSession = openSessionInIdentify,
  onOpenPhotos = openPhotoSet,
  onAppleAccess,
  suppress,
  statusHost,
}: SourcesPanelProps) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const notice = useNotice();
  const activity = useActivity();
  const catalogs = useCatalogs();
  const sources = catalogs.data ?? [];
  const [open, setOpen] = useState(false);
  const [addOpen, setAddOpen] = useState(false);
  const [menu, setMenu] = useState<{ source: Source; anchor: Element } | null>(null);
  const triggerRef = useRef<HTMLDivElement>(null);
  const triggerButton = useRef<HTMLButtonElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const independentName = t('source.independent.name');
  const activeName = activeSource(activity.contextCatalog, activity.catalog);
  const active = sources.find((s) => s.name === activeName) ?? null;
  const activeKind = active ? kindOf(active) : activeName ? 'lightroom' : null;
  const namesComing = speciesNamesComing(useSpeciesModelState());
  const running = anythingRuns(bc, activity, namesComing);
  const local = isLocalKind(activeKind);
  // Until the home screen passes its own figure, the source's photo count stands for it.
  const analysedImages = analysedInput ?? active?.images ?? 0;

  const deps: AddDeps = {
    client,
    t: (k, v) => t(k, v ?? {}),
    alert: (text) => window.alert(text),
    toast: showPanelToast,
    onNewCatalog,
  };

  const openMenuAt = (source: Source, el: HTMLElement) => setMenu({ source, anchor: el });

  const sourceKindOf = (name: string | null | undefined) => {
    const s = sources.find((x) => x.name === name);
    return s ? kindOf(s) : undefined;
  };

  const hasLrSource = sources.some((s) => kindOf(s) === 'lightroom');
  const ctaHighlighted = analysedImages === 0 && !activity.connected && !suppress;
  const notReady = !bc.aiReady;
  const statusLine = suppress === 'all' ? null : <StatusLine bc={bc} sourceKindOf={sourceKindOf} lrPresent={hasLrSource} />;

  return (
    <section className="sources-bar" aria-label={t('home.sources.title')}>
      <div className="sources-head">
        <h2>{t('home.sources.title')}</h2>
        <a className="help-link" href={helpHref('s4')} aria-label={t('settings.help')}>
          ?
        </a>
      </div>
      <div className="sources-controls" ref={triggerRef}>
        <button ref={triggerButton} type="button" className="sources-trigger" data-popover-anchor="" title={t('home.catalog.switch')} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {activeKind ? <SourceIcon kind={activeKind} /> : <Icon name="grid" />}
          {running && <span className="activity-dot" aria-hidden="true" />}
          <span className="sources-name">{active ? sourceLabel(active, independentName) : activeName ?? t('home.sources.all')}</span>
          {active?.reachable === false ? (
            <span className="source-chip is-offline" title={t(offlineTitleKey(kindOf(active)))}>
              {t('catalog.offline')}
            </span>
          ) : activity.connected && activity.contextCatalog === null && activity.catalog ? (
            <span className="source-chip">{t('home.catalog.active')}</span>
          ) : null}
          <span className="sources-count">· {t('home.sources.count', { count: sources.length })}</span>
        </button>
        {active && active.reachable === false && activeKind === 'lightroom' && (
          <button type="button" className="warn-btn" title={t('catalog.offlineTitle')} onClick={() => openRelink({ name: active.name, path: active.path ?? null })}>
            <Icon name="warning" />
          </button>
        )}
        {activeName && (analysedImages > 0 || (local && suppress !== 'all')) && suppress !== 'all' && (
          <button
            type="button"
            data-popover-anchor=""
            onClick={(e) => openMenuAt(active ?? { name: activeName }, e.currentTarget)}
          >
            {t('home.sources.actions')}
          </button>
        )}
        {activity.connected && analysedImages === 0 && !local && suppress !== 'cta' && suppress !== 'all' && (
          <button
            type="button"
            className="primary"
            title={notReady ? t(notReadyText(bc.readiness)) : t('home.hero.analyzeFullTitle')}
            disabled={notReady || bc.lrScopeLoading}
            onClick={(e) => {
              setScopeAnchor(e.currentTarget);
              void askLrScope({ client, notice: (m) => notice(m), t: (k) => t(k) });
            }}
          >
            {bc.lrScopeLoading && <span className="spinner" aria-hidden="true" />}
            {notReady ? t(bc.readiness === 'missing' ? 'models.needed.short' : bc.readiness === 'failed' ? 'ai.failed.short' : 'home.aiLoadingShort') : t('home.analyzeFull')}
          </button>
        )}
        <span className="add-anchor">
          <button
            type="button"
            ref={addButton}
            className={'add-btn' + (ctaHighlighted ? ' is-cta' : '')}
            data-popover-anchor=""
            title={t('home.sources.add')}
            aria-label={t('home.sources.add')}
            onClick={() => {
              setOpen(false);
              setAddOpen((o) => !o);
            }}
          >
            <Icon name="plus" />
          </button>
          {addOpen && <AddMenu deps={deps} anchor={addButton.current} onClose={() => setAddOpen(false)} onApple={onAppleAccess} />}
        </span>
        {statusHost ? statusLine && createPortal(statusLine, statusHost) : statusLine}
      </div>
      {open && (
        <Panel
          sources={sources}
          activeName={activeName}
          bc={bc}
          onClose={() => setOpen(false)}
          onMenu={(s, el) => openMenuAt(s, el)}
          onOpenSession={onOpenSession}
          onOpenPhotos={onOpenPhotos}
          triggerRef={triggerRef}
          anchor={triggerButton.current}
        />
      )}
      {menu && <ActionMenu source={menu.source} bc={bc} deps={deps} anchor={menu.anchor} onClose={() => setMenu(null)} />}
    </section>
  );
}

function Panel({
  sources,
  activeName,
  bc,
  onClose,
  onMenu,
  onOpenSession,
  onOpenPhotos,
  triggerRef,
  anchor,
}: {
  sources: Source[];
  activeName: string | null;
  bc: BatchControl;
  onClose: () => void;
  onMenu: (s: Source, el: HTMLElement) => void;
  onOpenSession: (id: number) => void;
  onOpenPhotos: (label: string, lrIds: string[], focus?: string) => void;
  triggerRef: React.RefObject<HTMLDivElement | null>;
  anchor: Element | null;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const activity = useActivity();
  const namesComing = speciesNamesComing(useSpeciesModelState());
  const [query, setQuery] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  const [pendingSession, setPendingSession] = useState<number | null>(null);
  const [orphanConfirm, setOrphanConfirm] = useState(false);
  const independentName = t('source.independent.name');
  const connectedCatalog = activity.catalog ? sources.find((s) => s.name === activity.catalog) : undefined;
  const orphans = useOrphans(activity.catalog, !!connectedCatalog && connectedCatalog.reachable !== false);
  const items = listItems(sources, query, independentName);

  const close = useCallback(() => {
    setQuery('');
    setOrphanConfirm(false);
    onClose();
  }, [onClose]);

  useEffect(() => {
    const onScroll = (e: Event) => {
      const target = e.target as Node;
      if (target === document || target === document.documentElement || (target as Element).contains?.(triggerRef.current)) close();
    };
    window.addEventListener('scroll', onScroll, true);
    return () => window.removeEventListener('scroll', onScroll, true);
  }, [close, triggerRef]);

  const activate = (s: Source) => {
    const kind = kindOf(s);
    if (isLocalKind(kind) || (s.reachable === false && activity.contextCatalog !== s.name)) {
      setContext(s.name);
      return close();
    }
    if (s.path) {
      close();
      setContext(null);
      if (s.name !== activity.catalog) {
        void apiCommand('/catalog/open', { name: s.name }).then((a) => {
          if (a.error === 'lr_close_blocked') window.alert(t('collection.lightbox.switchBlocked'));
        });
      }
      return;
    }
    close();
  };

  const removeOrphans = async () => {
    const catalog = activity.catalog!;
    close();
    const answer = await withRemovalProgress(catalog, () => apiCommand('/orphans/remove', { catalog }));
    if (!answer.ok) showPanelToast(t('sources.actionFailedShort'), answer.error ?? 'HTTP ' + answer.status);
    await refreshAll(client);
  };

  const expand = (name: string | null) => {
    setPendingSession(null);
    setExpanded(name);
  };

  const rowTitle = (s: Source) => {
    const kind = kindOf(s);
    if (isLocalKind(kind) || s.reachable === false) return t('home.catalog.browseOffline');
    if (s.path) return t('home.catalog.openIn');
    return t('home.catalog.pathUnknown');
  };

  const count = (s: Source) => {
    if ((s.images ?? 0) > 0) return t('home.catalog.images', { count: s.images });
    const batchName = activity.batch?.name;
    if (bc.batchActive && batchName === s.name)
      return (
        <>
          {t('home.catalog.analysing')}
          <span className="dots" aria-hidden="true" />
        </>
      );
    if (activity.queue.some((q) => q.label === s.name) || s.scanned === false) return t('home.catalog.waiting');
    return t('home.catalog.images', { count: s.images ?? 0 });
  };

  return (
    <Popover className="sources-panel" style={{ width: 480 }} anchor={boxOf(anchor)} onClose={close} label={t('home.sources.title')}>
      <div className="sources-search">
        <input type="search" placeholder={t('home.sources.search')} value={query} onChange={(e) => setQuery(e.target.value)} aria-label={t('home.sources.search')} />
        {query && (
          <button type="button" aria-label={t('app.close')} onClick={() => setQuery('')}>
            <Icon name="close" />
          </button>
        )}
      </div>
      {(orphans.data ?? 0) > 0 && !query && (
        <div className="orphans-box">
          <strong>{t('home.orphans.found', { count: orphans.data })}</strong>
          <p className="models-sub">{t('home.orphans.sub')}</p>
          {orphanConfirm ? (
            <span>
              <button type="button" className="danger" onClick={() => void removeOrphans()}>
                {t('home.remove')}
              </button>
              <button type="button" aria-label={t('home.cancel')} onClick={() => setOrphanConfirm(false)}>
                <Icon name="close" />
              </button>
            </span>
          ) : (
            <button type="button" onClick={() => setOrphanConfirm(true)}>
              {t('home.orphans.cleanUp')}
            </button>
          )}
        </div>
      )}
      <ul className="sources-list">
        {items.length === 0 || (query && !items.some((i) => i.type === 'source')) ? <li className="models-sub">{t('home.sources.noMatch')}</li> : null}
        {items.map((it, i) => {
          if (it.type === 'all')
            return (
              <li key="all" className={'source-row' + (activeName === null ? ' is-active' : '')}>
                <button
                  type="button"
                  className="source-main"
                  aria-current={activeName === null || undefined}
                  onClick={() => {
                    setContext(ALL_SOURCES);
                    close();
                  }}
                >
                  <Icon name="grid" /> {t('home.sources.all')}
                </button>
              </li>
            );
          if (it.type === 'label')
            return (
              <li key={'label' + i} className="sources-group">
                {t(it.key)}
              </li>
            );
          const s = it.source;
          const kind = kindOf(s);
          const isActive = s.name === activeName;
          const { head, tail } = s.path ? splitPath(s.path) : { head: '', tail: '' };
          const isFolder = kind === 'folder';
          const isOpen = expanded === s.name;
          return (
            <li key={s.name} className={'source-row' + (isActive ? ' is-active' : '')} data-source={s.name}>
              <div className="source-line">
                <button type="button" className="source-main" title={rowTitle(s)} aria-current={isActive || undefined} onClick={() => activate(s)}>
                  {isActive && anythingRuns(bc, activity, namesComing) ? <span className="activity-dot" aria-hidden="true" /> : <SourceIcon kind={kind} size={26} />}
                  <span className="source-text">
                    <span className="source-name" title={s.path ?? undefined}>
                      {sourceLabel(s, independentName)}
                    </span>
                    {s.path && (
                      <span className="source-path" title={s.path}>
                        <span className="dim">{head}</span>
                        {tail}
                      </span>
                    )}
                  </span>
                  <span className="source-count">{count(s)}</span>
                </button>
                {activity.connected && activity.catalog === s.name && <span className="source-chip">{t('home.catalog.active')}</span>}
                {s.importable && <span className="source-chip">{t('home.catalog.neverAnalysed')}</span>}
                {s.reachable === false &&
                  (kind === 'lightroom' ? (
                    <button type="button" className="source-chip is-offline" title={t(offlineTitleKey(kind))} onClick={() => openRelink({ name: s.name, path: s.path ?? null })}>
                      {t('catalog.offline')}
                    </button>
                  ) : (
                    <span className="source-chip is-offline" title={t(offlineTitleKey(kind))}>
                      {t('catalog.offline')}
                    </span>
                  ))}
                <ExpandButton source={s} isFolder={isFolder} open={isOpen} onToggle={() => expand(isOpen ? null : s.name)} />
                <button type="button" className="row-menu" data-popover-anchor="" title={t('home.sources.actions')} aria-label={t('home.sources.actions')} onClick={(e) => onMenu(s, e.currentTarget)}>
                  <Icon name="more" />
                </button>
              </div>
              {isOpen && isFolder && (
                <FolderTree
                  source={s.name}
                  onOpen={(label, ids) => {
                    close();
                    if (ids.length) onOpenPhotos(label, ids, ids[0]);
                  }}
                />
              )}
              {isOpen && !isFolder && (
                <SessionRows
                  catalog={s.name}
                  pendingRemoval={pendingSession}
                  setPendingRemoval={setPendingSession}
                  onOpen={(session) => {
                    close();
                    openSession(session, onOpenSession);
                  }}
                />
              )}
            </li>
          );
        })}
      </ul>
    </Popover>
  );
}

/** The chevron: folder sources show their tree, sources with sessions their sessions. */
function ExpandButton({ source, isFolder, open, onToggle }: { source: Source; isFolder: boolean; open: boolean; onToggle: () => void }) {
  const { t } = useTranslation();
  const sessions = useSessions(source.name, !isFolder && source.name !== INDEPENDENT);
  const n = sessions.data?.length ?? 0;
  if (!isFolder && n === 0) return null;
  const title = isFolder ? t('sources.foldersTitle') : t('home.sources.sessions', { count: n });
  return (
    <button type="button" className="chevron" aria-expanded={open} title={title} aria-label={title} onClick={onToggle}>
      <Icon name={open ? 'chevronDown' : 'chevronRight'} />
      {!isFolder && <span className="models-sub"> {n}</span>}
    </button>
  );
}

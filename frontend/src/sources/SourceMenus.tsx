// The add menu, a source's action menu and the sync dialog of a local source.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { refreshAfterStart } from '../batch/control';
import { armPendingBatch } from '../batch/flags';
import type { BatchControl } from '../batch/useBatchControl';
import { useNotice } from '../app/NoticeProvider';
import { useActivity } from '../data/activity';
import { notReadyText } from '../data/health';
import { usePopoverPlacement, type Box } from '../lib/popover';
import { pushEscape } from '../nav/escape';
import { openReport } from '../report/store';
import { askLocalScope, askLrScope, setScopeAnchor } from '../scope/store';
import { leaveContextOf, refreshAll, useImportFlags } from './api';
import { addFolder, addGoogle, addLrCatalog, afterLocalAdd, type AddDeps } from './addFlows';
import { ConfirmDialog } from './ConfirmDialog';
import { LrCloudFlow, useLrCloudStatus } from './LrCloudFlow';
import { kindOf, offlineTitleKey, type Source } from './model';
import { withRemovalProgress } from './RemovalOverlay';
import { showPanelToast } from './toast';
import { Icon } from '../lib/Icon';

/** The box of an element on screen, read when the pop-over is placed. */
export const boxOf = (el: Element | null | undefined) => (el ? () => el.getBoundingClientRect() as Box : null);

/**
 * A popover that closes on a press outside it, Escape and window resizes; with an anchor it is
 * placed by the shared rule (under the anchor, inside the window, above it when short of room).
 */
export function Popover({
  className,
  style,
  anchor = null,
  onClose,
  children,
  label,
}: {
  className: string;
  /** A panel of controls rather than a menu of items: a dialog by this name. */
  label?: string;
  style?: React.CSSProperties;
  anchor?: (() => Box | null) | null;
  onClose: () => void;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  usePopoverPlacement(ref, anchor);
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (ref.current?.contains(target)) return;
      if ((target as Element).closest?.('[data-popover-anchor]')) return;
      onClose();
    };
    window.addEventListener('pointerdown', onDown);
    window.addEventListener('resize', onClose);
    const release = pushEscape(onClose);
    return () => {
      window.removeEventListener('pointerdown', onDown);
      window.removeEventListener('resize', onClose);
      release();
    };
  }, [onClose]);
  return (
    <div ref={ref} className={className} style={style} role={label ? 'dialog' : 'menu'} aria-label={label}>
      {children}
    </div>
  );
}

export function AddMenu({ deps, anchor, onClose, onApple }: { deps: AddDeps; anchor?: Element | null; onClose: () => void; onApple?: () => void }) {
  const { t } = useTranslation();
  const flags = useImportFlags();
  const f = flags.data;
  const health = useQueryClient().getQueryData<{ edition?: string }>(['health']);
  const lrcloud = useLrCloudStatus(!!f?.lrcloud);
  const [googleConnecting, setGoogleConnecting] = useState(false);
  const [cloudFlow, setCloudFlow] = useState(false);
  const item = (label: string, sub: string, run: () => void, extra?: { disabled?: boolean; badge?: ReactNode }) => (
    <button type="button" role="menuitem" className="menu-item" disabled={extra?.disabled} onClick={run}>
      <span className="menu-item-title">
        {label} {extra?.badge}
      </span>
      <span className="menu-item-sub">{sub}</span>
    </button>
  );
  const linked = lrcloud.data?.connected === true;
  const configured = lrcloud.data?.configured !== false;
  return (
    <>
      <Popover className="menu-list add-menu" style={{ width: 300 }} anchor={boxOf(anchor)} onClose={cloudFlow ? () => undefined : onClose}>
        {item(t('sources.add.lr'), t('home.sources.addSub'), () => (onClose(), void addLrCatalog(deps)))}
        {f?.folder && item(t('sources.add.folder'), t('sources.add.folderSub'), () => (onClose(), void addFolder(deps)))}
        {f?.apple &&
          item(t('sources.add.apple'), t('sources.add.appleSub'), () => {
            onClose();
            if (onApple) onApple();
            else deps.toast(t('app.placeholder'));
          })}
        {f?.google &&
          health?.edition !== 'mas' &&
          item(t('sources.add.google'), googleConnecting ? t('sources.googleConnecting') : t('sources.add.googleSub'), () => void addGoogle(deps, setGoogleConnecting).then(onClose), {
            disabled: googleConnecting,
          })}
        {f?.lrcloud &&
          item(
            linked ? t('sources.add.lrcloudConnected') : t('sources.add.lrcloud'),
            configured ? t('sources.add.lrcloudSub') : t('sources.add.lrcloudUnavailable'),
            () => setCloudFlow(true),
            {
              disabled: !configured,
              badge: linked ? undefined : (
                <span className="source-chip" title={t('sources.add.lrcloudInviteHint')}>
                  {t('sources.add.lrcloudInvite')}
                </span>
              ),
            },
          )}
      </Popover>
      {cloudFlow && (
        <LrCloudFlow
          onDone={(name) => {
            setCloudFlow(false);
            onClose();
            afterLocalAdd(deps.client, name);
          }}
          onError={(message) => {
            setCloudFlow(false);
            onClose();
            deps.toast(message);
          }}
          onClose={() => {
            setCloudFlow(false);
            onClose();
          }}
        />
      )}
    </>
  );
}

export function SyncDialog({ source, bc, onClose }: { source: Source; bc: BatchControl; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const offline = source.reachable === false ? t(offlineTitleKey(kindOf(source))) : undefined;
  const notReady = !bc.aiReady ? t(notReadyText(bc.readiness)) : offline;
  const run = async (alsoRerun: boolean) => {
    onClose();
    armPendingBatch();
    const answer = await apiCommand('/source/scan', { name: source.name });
    if (!answer.ok) showPanelToast(t('sources.actionFailedShort'), answer.error ?? 'HTTP ' + answer.status);
    if (alsoRerun) await bc.startRerun('unvalidated', source.name);
    refreshAfterStart(client);
  };
  return (
    <ConfirmDialog
      title={t('home.sync.confirmTitle')}
      body={t('home.sync.confirmBodyLocal')}
      onCancel={onClose}
      actions={[
        { label: t('home.sync.alsoRerun'), title: notReady ?? t('home.sync.alsoRerunTitle'), disabled: !!notReady, run: () => void run(true) },
        { label: t('home.syncNow'), title: notReady, primary: true, icon: <Icon name="sync" />, disabled: !!notReady, run: () => void run(false) },
      ]}
    />
  );
}

type Follow = null | 'sync' | 'remove' | 'cloud';

export function ActionMenu({
  source,
  bc,
  deps,
  anchor,
  onClose,
}: {
  source: Source;
  bc: BatchControl;
  deps: AddDeps;
  anchor: Element;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const activity = useActivity();
  const [follow, setFollow] = useState<Follow>(null);
  const [, setGoogleConnecting] = useState(false);
  const kind = kindOf(source);
  const offlineTitle = offlineTitleKey(kind);
  const unreachable = source.reachable === false;
  const notReadyTitle = !bc.aiReady ? t(notReadyText(bc.readiness)) : unreachable ? t(offlineTitle) : undefined;
  const notReady = !!notReadyTitle;
  const ownBatch = bc.batchActive && activity.batch?.name === source.name;
  const paused = activity.batch?.status === 'paused';
  const notice = useNotice();
  const deps2 = { client, notice: (m: string) => notice(m), t: (k: string) => t(k) };

  const close = () => {
    setFollow(null);
    onClose();
  };
  const entry = (label: string, run: () => void, opts: { disabled?: boolean; title?: string; danger?: boolean; spinner?: boolean } = {}) => (
    <button type="button" role="menuitem" className={'menu-item' + (opts.danger ? ' danger' : '')} disabled={opts.disabled} title={opts.title} onClick={run}>
      {opts.spinner && <span className="spinner" aria-hidden="true" />} {label}
    </button>
  );

  const analyse = async () => {
    // The menu closes: the chooser belongs to the control that opened the menu.
    setScopeAnchor(anchor);
    if (kind === 'lightroom') {
      close();
      await askLrScope(deps2, activity.connected && activity.catalog === source.name ? undefined : source.name);
    } else if (kind === 'folder' || kind === 'apple') {
      const shown = await askLocalScope(source.name, kind);
      if (shown) close();
      else setFollow('sync');
    }
  };

  const forget = async () => {
    close();
    const answer = await apiCommand('/catalog/forget', { name: source.name });
    if (!answer.ok) showPanelToast(t('sources.actionFailedShort'), answer.error ?? 'HTTP ' + answer.status);
    leaveContextOf(source.name);
    await refreshAll(client);
  };

  const remove = async () => {
    close();
    const answer = await withRemovalProgress(source.name, () => apiCommand('/catalog/remove', { name: source.name }));
    if (!answer.ok) showPanelToast(t('sources.actionFailedShort'), answer.error ?? 'HTTP ' + answer.status);
    leaveContextOf(source.name);
    await refreshAll(client);
  };

  return (
    <>
      <Popover className="menu-list action-menu" style={{ width: 220 }} anchor={boxOf(anchor)} onClose={follow ? () => undefined : close}>
        {(kind === 'lightroom' || kind === 'folder' || kind === 'apple') &&
          entry(t('lrScope.menuItem'), () => void analyse(), {
            disabled: notReady || (kind === 'lightroom' && bc.lrScopeLoading),
            title: notReadyTitle,
            spinner: kind === 'lightroom' && bc.lrScopeLoading,
          })}
        {kind === 'lrcloud' && entry(t('home.syncNow'), () => setFollow('sync'), { disabled: notReady, title: notReadyTitle })}
        {kind === 'google' && entry(t('home.syncNow'), () => void addGoogle(deps, setGoogleConnecting).then(close), { disabled: notReady, title: notReadyTitle })}
        {kind === 'lrcloud' && entry(t('lrcloud.menu.chooseAlbums'), () => setFollow('cloud'))}
        {kind === 'google' && entry(t('home.analyzeFull'), () => void addGoogle(deps, setGoogleConnecting).then(close), { disabled: notReady, title: notReadyTitle })}
        {(kind === 'google' || kind === 'lrcloud' || kind === 'independent') &&
          entry(
            t('home.sources.reanalyzeUnvalidated'),
            () => {
              close();
              void bc.startRerun('unvalidated', source.name);
            },
            { disabled: !bc.aiReady, title: !bc.aiReady ? t(notReadyText(bc.readiness)) : t('home.sync.alsoRerunTitle') },
          )}
        {ownBatch && entry(t(paused ? 'home.batch.resume' : 'home.batch.pause'), () => void bc.batchControl(paused ? 'resume' : 'pause'))}
        {ownBatch &&
          entry(t('home.batch.stop'), () => {
            void bc.batchControl('cancel');
            close();
          })}
        <hr />
        {entry(t('report.title'), () => {
          openReport(source.name);
          close();
        })}
        <hr />
        {source.importable
          ? entry(t('home.catalog.forget'), () => void forget(), { title: t('home.catalog.forgetTitle') })
          : entry(t('home.delete'), () => setFollow('remove'), { danger: true })}
      </Popover>
      {follow === 'sync' && <SyncDialog source={source} bc={bc} onClose={close} />}
      {follow === 'remove' && (
        <ConfirmDialog
          title={t('home.catalog.remove', { name: source.name })}
          body={t('home.catalog.removeConfirmBody')}
          onCancel={close}
          actions={[{ label: t('home.remove'), title: t('home.catalog.removeWithData'), primary: true, danger: true, icon: <Icon name="trash" />, run: () => void remove() }]}
        />
      )}
      {follow === 'cloud' && (
        <LrCloudFlow
          onDone={() => {
            close();
            armPendingBatch();
            refreshAfterStart(client);
          }}
          onError={(message) => {
            close();
            notice(message);
          }}
          onClose={close}
        />
      )}
    </>
  );
}

// The drop target. A browser tab's dropped files carry no paths, so in a browser nothing feeds
// these events and the target stays inactive; a shell with file paths calls `shellDragEvent`.
import { useTranslation } from 'react-i18next';
import { queryClient } from '../data/queryClient';
import { fetchHeartbeat } from '../data/heartbeat';
import { t } from '../i18n';
import { openLayer } from '../nav/history';
import { apiCommand } from '../api/http';
import { defaultDropDeps, handleDrop, type DropDeps } from './drop';
import { showDropAlert, useShellState } from './shellState';
import { Icon } from '../lib/Icon';
import { Failure } from './Failure';
import { useEscape } from '../nav/escape';

export type ShellDragEvent =
  | { type: 'enter'; paths: string[]; position?: { x: number; y: number } }
  | { type: 'over'; position?: { x: number; y: number } }
  | { type: 'drop'; paths: string[]; position?: { x: number; y: number } }
  | { type: 'leave' };

export function dropDeps(): DropDeps {
  return defaultDropDeps({
    t,
    alert: showDropAlert,
    refreshSources: () => {
      void queryClient.invalidateQueries({ queryKey: ['catalogs'] });
      void queryClient.invalidateQueries({ queryKey: ['heartbeat'] });
    },
    armCatalogAnalysis: () => undefined,
    openSession: (id, focus) =>
      openLayer({ identifyReset: true, identifySession: { id }, ...(focus ? { identifyFocus: { lrId: focus } } : {}) }),
    heartbeat: () => fetchHeartbeat(),
  });
}

export function shellDragEvent(ev: ShellDragEvent, deps: () => DropDeps = dropDeps): Promise<void> {
  if (ev.type === 'enter' || ev.type === 'over') useShellState.setState({ dragging: true });
  else useShellState.setState({ dragging: false });
  if (ev.type === 'drop' && ev.paths.length > 0) return handleDrop(ev.paths, deps());
  return Promise.resolve();
}

export function DropOverlay() {
  const { t: tr } = useTranslation();
  const dragging = useShellState((s) => s.dragging);
  if (!dragging) return null;
  return (
    <div className="drop-overlay">
      <div className="drop-card">
        <Icon name="download" size={28} />
        {tr('source.independent.dropHint')}
      </div>
    </div>
  );
}

export function DropAlert() {
  const { t: tr } = useTranslation();
  const alert = useShellState((s) => s.dropAlert);
  const close = () => useShellState.setState({ dropAlert: null });
  useEscape(alert ? close : null);
  if (!alert) return null;
  return (
    <div className="notice-backdrop" onClick={close}>
      <div className="notice" role="dialog" aria-modal="true" aria-label={tr('source.independent.alertTitle')} onClick={(e) => e.stopPropagation()}>
        <h2>{tr('source.independent.alertTitle')}</h2>
        <div className="notice-message">
          <Failure sentence={alert.message} detail={alert.detail} />
        </div>
        <div className="notice-actions">
          {alert.insectAction && (
            <button type="button" onClick={() => (void apiCommand('/models/insect-index'), close())}>
              {tr('insectGate.unlock')}
            </button>
          )}
          <button type="button" className="primary" onClick={close}>
            {tr('app.close')}
          </button>
        </div>
      </div>
    </div>
  );
}

// Progress of a removal (source, session, orphans): polled while the removal request runs.
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';
import { apiQuery } from '../api/http';

export interface RemovalState {
  name: string;
  phase: string;
  done: number;
  total: number;
}
export const useRemoval = create<{ current: RemovalState | null }>(() => ({ current: null }));

export const REMOVAL_POLL_MS = 250;

/** Runs the action under the overlay; the overlay goes when it ends, in success or failure. */
export async function withRemovalProgress<T>(name: string, action: () => Promise<T>): Promise<T> {
  useRemoval.setState({ current: { name, phase: 'database', done: 0, total: 0 } });
  let running = true;
  const poll = async () => {
    while (running) {
      await new Promise((r) => setTimeout(r, REMOVAL_POLL_MS));
      if (!running) break;
      try {
        const p = await apiQuery<{ active?: boolean; phase?: string; done?: number; total?: number }>('remove progress', '/catalog/remove-progress');
        if (running && p.active === true) useRemoval.setState({ current: { name, phase: p.phase ?? 'database', done: p.done ?? 0, total: p.total ?? 0 } });
      } catch {
        /* the next poll asks again */
      }
    }
  };
  void poll();
  try {
    return await action();
  } finally {
    running = false;
    useRemoval.setState({ current: null });
  }
}

const DB_PHASES = new Set(['db_rebuild', 'db_rows', 'db_orphans', 'db_checkpoint']);

/** The bar is determinate only while thumbnails are removed and their total is known. */
export function removalBar(s: RemovalState): number | null {
  if (s.phase !== 'thumbnails' || !(s.total > 0)) return null;
  return Math.min(100, Math.round((s.done / s.total) * 100));
}

export function RemovalOverlay() {
  const { t } = useTranslation();
  const s = useRemoval((x) => x.current);
  if (!s) return null;
  const bar = removalBar(s);
  const phase =
    s.phase === 'thumbnails'
      ? t('home.catalog.removePhaseThumbs')
      : DB_PHASES.has(s.phase)
        ? t(`home.catalog.removePhase.${s.phase}`)
        : t('home.catalog.removePhaseDb');
  return (
    <div className="notice-backdrop">
      <div className="notice removal-overlay" role="alertdialog" aria-busy="true" aria-label={t('home.catalog.removing', { name: s.name })}>
        <span className="spinner" aria-hidden="true" />
        <h2>{t('home.catalog.removing', { name: s.name })}</h2>
        <p>{phase}</p>
        <div className={'bl-bar removal-bar' + (bar === null ? ' is-indeterminate' : '')} role="progressbar" aria-label={phase} aria-valuenow={bar ?? undefined} aria-valuemin={0} aria-valuemax={100}>
          <span style={bar === null ? undefined : { width: bar + '%' }} />
        </div>
        {bar !== null && (
          <p className="removal-count">
            {s.done} / {s.total}
          </p>
        )}
      </div>
    </div>
  );
}

// A catalog that moved: pick its new location.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';
import { apiCommand } from '../api/http';
import { keyIs } from '../data/invalidate';
import { invoke } from '../shell/commands';
import { useEscape } from '../nav/escape';
import { displayPath } from './model';
import { showPanelToast } from './toast';
import { Icon } from '../lib/Icon';

export interface RelinkTarget {
  name: string;
  path: string | null;
}

/** One relink dialog for the page; the app shell mounts its host. */
export const useRelink = create<{ target: RelinkTarget | null }>(() => ({ target: null }));
export const openRelink = (target: RelinkTarget) => useRelink.setState({ target });

export async function pickCatalogFile(): Promise<string | null> {
  try {
    const path = await invoke<unknown>('pick_lrcat');
    return typeof path === 'string' && path ? path : null;
  } catch {
    return null;
  }
}

export function RelinkHost() {
  const target = useRelink((s) => s.target);
  if (!target) return null;
  return <RelinkDialog target={target} onClose={() => useRelink.setState({ target: null })} />;
}

export function RelinkDialog({ target, onClose }: { target: RelinkTarget; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  useEscape(onClose);
  const relink = async () => {
    setBusy(true);
    const path = await pickCatalogFile();
    if (!path) return setBusy(false);
    const answer = await apiCommand('/catalog/relink', { name: target.name, path });
    if (!answer.ok) showPanelToast(t('sources.actionFailedShort'), answer.error ?? 'HTTP ' + answer.status);
    void client.invalidateQueries(keyIs('catalogs', 'heartbeat', 'stats', 'catalog-stats'));
    onClose();
  };
  return (
    <div className="notice-backdrop" onClick={onClose}>
      <div className="notice relink-dialog" role="dialog" aria-modal="true" aria-label={t('catalog.relink.title')} onClick={(e) => e.stopPropagation()}>
        <h2>
          <Icon name="warning" /> {t('catalog.relink.title')}
        </h2>
        <p>{t('catalog.relink.body', { name: target.name })}</p>
        <p>
          <span className="models-sub">{t('catalog.relink.pathLabel')}</span> {target.path ? displayPath(target.path) : t('catalog.relink.unknownPath')}
        </p>
        <div className="notice-actions">
          <button type="button" onClick={onClose}>
            {t('home.cancel')}
          </button>
          <button type="button" className="primary" disabled={busy} onClick={() => void relink()}>
            {t('catalog.relink.relink')}
          </button>
        </div>
      </div>
    </div>
  );
}

// The work list's right-click menu in the ready and hard tabs: the bulk actions on the selection.
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { pointBox, usePopoverPlacement } from '../lib/popover';
import { useEscape } from '../nav/escape';
import type { Tab } from './bands';

export interface WorkMenuProps {
  at: { x: number; y: number };
  tab: Tab;
  count: number;
  onConfirm: () => void;
  onReject: () => void;
  onChangeSpecies: () => void;
  onExclude: () => void;
  onClose: () => void;
}

export function WorkMenu({ at, tab, count, onConfirm, onReject, onChangeSpecies, onExclude, onClose }: WorkMenuProps) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  usePopoverPlacement(ref, () => pointBox(at.x, at.y));
  useEscape(onClose);
  const item = (label: string, run: () => void) => (
    <button type="button" role="menuitem" onClick={() => (onClose(), run())}>
      {label}
    </button>
  );
  return (
    <div className="work-menu-backdrop" onClick={onClose} onContextMenu={(e) => (e.preventDefault(), onClose())}>
      <div ref={ref} className="work-menu" role="menu" style={{ position: 'fixed', visibility: 'hidden' }} onClick={(e) => e.stopPropagation()}>
        {tab === 'ready' && item(t('idnwork.confirmSelected', { n: count }), onConfirm)}
        {tab === 'ready' && item(t('idnwork.changeSpecies'), onChangeSpecies)}
        {tab === 'hard' && item(t('idnwork.rejectSelected', { n: count }), onReject)}
        {item(t('idnwork.excludeSelected', { n: count }), onExclude)}
      </div>
    </div>
  );
}

// The smaller photo menu of the catalogue, the collection browser and the information panel:
// open in identification, update from source, then the photo's reveal items.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNotice } from '../app/NoticeProvider';
import { useOpenInLr } from '../lr/useOpenInLr';
import { useEscape } from '../nav/escape';
import { showGridToast } from './gridToast';
import { reacquireMessage, revealItems, sendReveal, updateFromSource, updateState } from './photoActions';

export interface PhotoMenuProps {
  x: number;
  y: number;
  /** The photo right-clicked. */
  lrId: string;
  /** The photos the menu acts on (the selection when the photo is part of it). */
  lrIds: string[];
  catalog?: string | null;
  burst?: boolean;
  onIdentify?: () => void;
  onClose: () => void;
}

/** Keeps a menu inside the window with a margin of 8 pixels; taller than the window, it scrolls. */
export function placeMenu(x: number, y: number, w: number, h: number, vw: number, vh: number): { left: number; top: number; maxHeight?: number } {
  const m = 8;
  const left = Math.max(m, Math.min(x, vw - w - m));
  if (h > vh - 2 * m) return { left, top: m, maxHeight: vh - 2 * m };
  return { left, top: Math.max(m, Math.min(y, vh - h - m)) };
}

export function PhotoMenu(p: PhotoMenuProps) {
  const { t } = useTranslation();
  const notice = useNotice();
  const openLr = useOpenInLr();
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number; maxHeight?: number }>({ left: p.x, top: p.y });
  useEscape(p.onClose);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setPos(placeMenu(p.x, p.y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
  }, [p.x, p.y]);
  useEffect(() => {
    const down = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && p.onClose();
    const scroll = () => p.onClose();
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('scroll', scroll, true);
    return () => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('scroll', scroll, true);
    };
  }, [p]);
  const update = updateState(p.lrIds);
  const runUpdate = async () => {
    p.onClose();
    const m = reacquireMessage(await updateFromSource(p.lrIds), (k, v) => t(k, v ?? {}));
    if (m.kind === 'toast') showGridToast(m.text);
    else notice(m.text);
  };
  const reveal = (id: ReturnType<typeof revealItems>[number]['id']) => {
    p.onClose();
    if (id === 'lightroom') void openLr([{ lrId: p.lrId, catalog: p.catalog ?? null }], p.catalog ?? '');
    else sendReveal(id, p.lrId);
  };
  return (
    <div ref={ref} className="photo-menu" role="menu" style={{ position: 'fixed', ...pos, overflowY: pos.maxHeight ? 'auto' : undefined }}>
      {p.onIdentify && (
        <button type="button" role="menuitem" onClick={() => (p.onClose(), p.onIdentify!())}>
          {t(p.burst ? 'stacks.openInIdentify' : 'collection.lightbox.correctTitle')}
        </button>
      )}
      <button type="button" role="menuitem" disabled={!update.enabled} title={t(update.hintKey)} onClick={() => void runUpdate()}>
        {t('identify.ctxUpdate', { count: p.lrIds.length })}
      </button>
      {revealItems(p.lrId).map((r) => (
        <button key={r.id} type="button" role="menuitem" onClick={() => reveal(r.id)}>
          {t(r.labelKey)}
        </button>
      ))}
    </div>
  );
}

export interface MenuAt {
  x: number;
  y: number;
  lrId: string;
  burst: boolean;
}

/** The menu of a grid tile: on the photo, or on the selection when the photo is part of one. */
export function TileMenu({ at, targets, catalog, onIdentify, onClose }: { at: MenuAt; targets: string[]; catalog?: string | null; onIdentify?: () => void; onClose: () => void }) {
  return <PhotoMenu x={at.x} y={at.y} lrId={at.lrId} lrIds={targets} catalog={catalog} burst={at.burst} onIdentify={onIdentify} onClose={onClose} />;
}

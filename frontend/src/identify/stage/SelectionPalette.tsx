// What the stage shows with several photos selected: their thumbnails in a virtual grid, the open
// photo first, the tiles entering one after another.
import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../../api/ApiImage';
import { gridGeometry, visibleRows, type QueuePhoto } from '../queue';
import { boxOf, tileFraming } from './boxes';

export const PALETTE_MIN_TILE = 150;
export const PALETTE_GAP = 12;

/** The entry delay of the tile at `index` among `count`, in milliseconds. */
export const paletteDelay = (index: number, count: number): number => (count > 1 ? index * Math.min(45, 420 / (count - 1)) : 0);

/** The selected photos in palette order: the open one first, then the queue's order. */
export function paletteOrder(selected: Set<string>, order: string[], open: string | null): string[] {
  const rest = order.filter((k) => selected.has(k) && k !== open);
  const missing = [...selected].filter((k) => k !== open && !order.includes(k));
  return [...(open && selected.has(open) ? [open] : []), ...rest, ...missing];
}

export function SelectionPalette({ keys, byId, onOpen }: { keys: string[]; byId: Map<string, QueuePhoto>; onOpen: (lrId: string) => void }) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 800, h: 600 });
  const [scrollTop, setScrollTop] = useState(0);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const measure = () => el.clientWidth > 0 && setSize({ w: el.clientWidth, h: el.clientHeight || 600 });
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  const geo = gridGeometry(size.w, PALETTE_MIN_TILE, PALETTE_GAP);
  const rows = Math.ceil(keys.length / geo.columns);
  const [first, last] = visibleRows(scrollTop, size.h, geo.rowHeight, rows);
  const drawn = keys.slice(first * geo.columns, (last + 1) * geo.columns);
  return (
    <div className="selection-palette">
      <h2>{t('identify.batchPaletteTitle', { count: keys.length })}</h2>
      <div className="palette-grid" ref={box} role="list" onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
        <div style={{ position: 'relative', height: rows * geo.rowHeight }}>
          {drawn.map((k, j) => {
            const i = first * geo.columns + j;
            const p = byId.get(k);
            const style: CSSProperties = {
              position: 'absolute',
              top: Math.floor(i / geo.columns) * geo.rowHeight,
              left: (i % geo.columns) * (geo.tile + PALETTE_GAP),
              width: geo.tile,
              height: geo.rowHeight - PALETTE_GAP,
              animationDelay: paletteDelay(i, keys.length) + 'ms',
            };
            return (
              <div key={k} role="listitem" className="palette-tile" style={style}>
                <button type="button" aria-label={p?.detections[0]?.filename ?? k} style={(p ? tileFraming(p.detections.map(boxOf)) : {}) as CSSProperties} onClick={() => onOpen(k)}>
                  <ApiImage path={'/thumbnail/' + encodeURIComponent(k) + '?s=1&v=' + (p?.thumbVersion ?? 0)} className="queue-thumb" decoding="async" draggable={false} />
                </button>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

// What the virtual photo grids share: the measured box and scroll, and the rows with the band of
// an open burst drawer inserted after the row of its tile.
import { useLayoutEffect, useRef, useState } from 'react';
import type { FoldItem } from '../bursts/stacks';
import type { GridSelection } from './selection';

export const DRAWER_BAND = 220;

export function useGridBox() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(800);
  const [viewport, setViewport] = useState(600);
  const [scrollTop, setScrollTop] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      if (el.clientWidth > 0) setWidth(el.clientWidth);
      if (el.clientHeight > 0) setViewport(el.clientHeight);
    };
    measure();
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    watch?.observe(el);
    return () => watch?.disconnect();
  }, []);
  const onScroll = (): number => {
    const top = ref.current?.scrollTop ?? 0;
    setScrollTop(top);
    return top;
  };
  return { ref, width, viewport, scrollTop, onScroll };
}

/** Rows of `count` tiles, the drawn range, and each row's top with the open burst's band. */
export function gridRows<T>(items: FoldItem<T>[], count: number, openBurst: string | null, geo: { columns: number; rowHeight: number }, view: { scrollTop: number; viewport: number }) {
  const rows = Math.ceil(count / geo.columns);
  const openAt = openBurst ? items.findIndex((i) => i.kind === 'burst' && i.burst.key === openBurst) : -1;
  const bandRow = openAt >= 0 ? Math.floor(openAt / geo.columns) : -1;
  const rowTop = (r: number) => r * geo.rowHeight + (bandRow >= 0 && r > bandRow ? DRAWER_BAND : 0);
  const first = Math.max(0, Math.floor(view.scrollTop / geo.rowHeight) - 3);
  const last = Math.min(rows - 1, Math.ceil((view.scrollTop + view.viewport) / geo.rowHeight) + 3);
  return { rows, openAt, bandRow, rowTop, first, last };
}

/** The photos a tile's menu acts on: the selection when the photo is part of one of two or more. */
export const menuTargets = (sel: GridSelection, lrId: string): string[] => (sel.keys.has(lrId) && sel.keys.size > 1 ? [...sel.keys] : [lrId]);

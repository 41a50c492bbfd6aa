// What the virtual photo grids share: the measured box and scroll, and the rows with the band of
// an open burst drawer inserted after the row of its tile.
import { useLayoutEffect, useRef, useState } from 'react';
import type { FoldItem } from '../bursts/stacks';
import type { GridSelection } from './selection';

export const DRAWER_BAND = 220;

/** `shown`: whether the grid element is drawn now (it is measured once it is). */
export function useGridBox(shown = true) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(800);
  const [viewport, setViewport] = useState(600);
  const [scrollTop, setScrollTop] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      // The tiles lie inside the padding: a width counting it puts the last column past the edge.
      const st = getComputedStyle(el);
      const inner = el.clientWidth - (parseFloat(st.paddingLeft) || 0) - (parseFloat(st.paddingRight) || 0);
      if (inner > 0) setWidth(inner);
      if (el.clientHeight > 0) setViewport(el.clientHeight);
    };
    measure();
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    watch?.observe(el);
    return () => watch?.disconnect();
  }, [shown]);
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

/** Whether something between the target and the container can scroll further in the wheel's direction. */
function scrollsWithin(target: Element | null, container: Element, deltaY: number): boolean {
  for (let el: Element | null = target; el && el !== container.parentElement; el = el.parentElement) {
    const h = el as HTMLElement;
    if (h.scrollHeight <= h.clientHeight) continue;
    if (deltaY > 0 ? h.scrollTop + h.clientHeight < h.scrollHeight : h.scrollTop > 0) return true;
  }
  return false;
}

/**
 * Ctrl + wheel over the grid zooms its tiles instead of the page (a listener that may cancel the
 * event: React's wheel listener cannot). With `swallow`, a wheel that would scroll nothing inside
 * the container is cancelled too, so the page under an overlay does not move.
 */
export function useWheelZoom(ref: React.RefObject<HTMLElement | null>, onZoom: (deltaY: number) => void, swallow = false, shown = true): void {
  const latest = useRef(onZoom);
  latest.current = onZoom;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey) {
        e.preventDefault();
        latest.current(e.deltaY);
      } else if (swallow && !scrollsWithin(e.target as Element, el, e.deltaY)) e.preventDefault();
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [ref, swallow, shown]);
}

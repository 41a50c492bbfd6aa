// Where a pop-over or menu goes: under its anchor, kept inside the window, above when short.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const POPOVER_GAP = 6;
export const POPOVER_MARGIN = 8;

/**
 * At the anchor's left edge, `gap` below it; moved left so its right edge stays `margin` inside the
 * window (never closer than `margin` to the left); when it would pass the bottom it goes `gap`
 * above the anchor if that fits `margin` from the top, else as low as the window allows.
 */
export function placePopover(
  anchor: Box,
  size: { width: number; height: number },
  view: { width: number; height: number },
  gap = POPOVER_GAP,
  margin = POPOVER_MARGIN,
): { left: number; top: number } {
  let left = Math.min(anchor.left, view.width - margin - size.width);
  left = Math.max(margin, left);
  let top = anchor.bottom + gap;
  if (top + size.height > view.height - margin) {
    const above = anchor.top - gap - size.height;
    top = above >= margin ? above : Math.max(margin, view.height - margin - size.height);
  }
  return { left, top };
}

/** A point (a right-click) as an anchor of no size. */
export const pointBox = (x: number, y: number): Box => ({ left: x, top: y, right: x, bottom: y });

/**
 * Places the element fixed by the rule above: first drawn invisible and measured, then shown;
 * placed again when its own size changes (content loading in).
 */
export function usePopoverPlacement(ref: RefObject<HTMLElement | null>, anchor: (() => Box | null) | null): void {
  const anchorRef = useRef(anchor);
  anchorRef.current = anchor;
  const placed = !!anchor;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !placed) return;
    const place = () => {
      const box = anchorRef.current?.();
      // An anchor that went away leaves the element where its style puts it, but visible.
      if (!box) {
        el.style.visibility = '';
        return;
      }
      const { left, top } = placePopover(box, { width: el.offsetWidth, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
      el.style.left = left + 'px';
      el.style.top = top + 'px';
      el.style.visibility = '';
    };
    el.style.position = 'fixed';
    el.style.right = 'auto';
    el.style.bottom = 'auto';
    el.style.visibility = 'hidden';
    place();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(place);
    watch.observe(el);
    return () => watch.disconnect();
  }, [ref, placed]);
}

/** Closes a pop-over on a press outside it or on any scroll, while `onClose` is given. */
export function usePopoverDismiss(ref: RefObject<HTMLElement | null>, onClose: (() => void) | null): void {
  const latest = useRef(onClose);
  latest.current = onClose;
  const active = !!onClose;
  useEffect(() => {
    if (!active) return;
    const away = (e: Event) => !ref.current?.contains(e.target as Node) && latest.current?.();
    const scroll = () => latest.current?.();
    window.addEventListener('pointerdown', away, true);
    window.addEventListener('scroll', scroll, true);
    return () => {
      window.removeEventListener('pointerdown', away, true);
      window.removeEventListener('scroll', scroll, true);
    };
  }, [ref, active]);
}

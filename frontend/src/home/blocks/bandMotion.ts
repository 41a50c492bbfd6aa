// The band's blocks move from their old places when the set of shown blocks changes: new blocks
// fade in, the others slide to where they now sit.
import { useLayoutEffect, useRef, type RefObject } from 'react';

export const FADE_IN_MS = 280;
export const MOVE_MS = 340;

/**
 * Animates the children of `ref` carrying `data-block` (their key) whenever `shown` (the joined
 * keys of the shown blocks) changes; nothing with reduced motion or without element animations.
 */
export function useBandMotion(ref: RefObject<HTMLElement | null>, shown: string): void {
  const before = useRef(new Map<string, DOMRect>());
  const last = useRef<string | null>(null);
  useLayoutEffect(() => {
    const root = ref.current;
    if (!root) return;
    const blocks = [...root.querySelectorAll<HTMLElement>('[data-block]')];
    const now = new Map(blocks.map((el) => [el.dataset.block!, el.getBoundingClientRect()]));
    const changed = last.current !== null && last.current !== shown;
    const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (changed && !reduced) {
      for (const el of blocks) {
        if (typeof el.animate !== 'function') continue;
        const was = before.current.get(el.dataset.block!);
        const rect = now.get(el.dataset.block!)!;
        if (!was) el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: FADE_IN_MS, easing: 'ease-out' });
        else if (was.left !== rect.left || was.top !== rect.top)
          el.animate([{ transform: `translate(${was.left - rect.left}px, ${was.top - rect.top}px)` }, { transform: 'none' }], { duration: MOVE_MS, easing: 'cubic-bezier(.2,.7,.2,1)' });
      }
    }
    before.current = now;
    last.current = shown;
  }, [ref, shown]);
}

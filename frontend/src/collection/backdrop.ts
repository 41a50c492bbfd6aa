// A backdrop closes its overlay on a press and release on the backdrop itself that moved less
// than 5 pixels, so that a drag started inside and released outside closes nothing.
import { useRef, type PointerEvent } from 'react';

export const BACKDROP_SLOP = 5;

export function backdropCloses(down: { x: number; y: number; onBackdrop: boolean } | null, up: { x: number; y: number; onBackdrop: boolean }): boolean {
  return !!down && down.onBackdrop && up.onBackdrop && Math.hypot(up.x - down.x, up.y - down.y) < BACKDROP_SLOP;
}

export function useBackdropClose(close: (() => void) | null) {
  const down = useRef<{ x: number; y: number; onBackdrop: boolean } | null>(null);
  return {
    onPointerDown: (e: PointerEvent) => (down.current = { x: e.clientX, y: e.clientY, onBackdrop: e.target === e.currentTarget }),
    onPointerUp: (e: PointerEvent) => {
      const closes = backdropCloses(down.current, { x: e.clientX, y: e.clientY, onBackdrop: e.target === e.currentTarget });
      down.current = null;
      if (closes) close?.();
    },
  };
}

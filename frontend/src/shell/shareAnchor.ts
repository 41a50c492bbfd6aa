// The share anchor: where the user last pressed a button, offered to the share sheet for 120 s.
export interface Anchor {
  left: number;
  top: number;
  width: number;
  height: number;
}

let last: { rect: Anchor; at: number } | null = null;
const MAX_AGE_MS = 120_000;
const PRESSABLE = 'button, a, [role="button"], [tabindex]';

function remember(target: EventTarget | null, now: number): void {
  const el = target instanceof Element ? target.closest(PRESSABLE) : null;
  if (!el) return;
  const r = el.getBoundingClientRect();
  last = { rect: { left: r.left, top: r.top, width: r.width, height: r.height }, at: now };
}

export function installShareAnchor(now: () => number = Date.now): () => void {
  const onPointer = (e: PointerEvent) => remember(e.target, now());
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') remember(e.target, now());
  };
  window.addEventListener('pointerdown', onPointer, true);
  window.addEventListener('keydown', onKey, true);
  return () => {
    window.removeEventListener('pointerdown', onPointer, true);
    window.removeEventListener('keydown', onKey, true);
  };
}

export function shareAnchor(now: number = Date.now()): Anchor | null {
  return last && now - last.at <= MAX_AGE_MS ? last.rect : null;
}

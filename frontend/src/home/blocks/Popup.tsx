// A small pop-up under its anchor button, closed by a press outside, a scroll or Escape.
import { useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { usePopoverDismiss, usePopoverPlacement } from '../../lib/popover';
import { useEscape } from '../../nav/escape';

export function Popup({ anchor, width, label, onClose, children }: { anchor: RefObject<HTMLElement | null>; width: number; label: string; onClose: () => void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  usePopoverPlacement(ref, () => anchor.current?.getBoundingClientRect() ?? null);
  usePopoverDismiss(ref, onClose);
  useEscape(onClose);
  // Keyboard users land inside the pop-up, and back on its button when it closes.
  useEffect(() => {
    const back = anchor.current;
    ref.current?.querySelector<HTMLElement>('button, input, [tabindex="0"]')?.focus({ preventScroll: true });
    return () => back?.focus?.({ preventScroll: true });
  }, [anchor]);
  return (
    <div ref={ref} className="home-popup" role="dialog" aria-label={label} style={{ width }}>
      {children}
    </div>
  );
}

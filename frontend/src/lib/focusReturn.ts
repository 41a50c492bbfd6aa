// The focus of a dialog's opener: taken when the dialog opens, given back when it closes, so that
// a keyboard user goes on from the control that opened it rather than from the top of the page.
// When the opener is gone (its row left the list), the screen's main region takes the focus.
import { useEffect } from 'react';

export type FocusReturner = ReturnType<typeof focusReturner>;

export function focusReturner() {
  let opener: HTMLElement | null = null;
  return {
    remember(): void {
      const el = document.activeElement;
      opener = el instanceof HTMLElement && el !== document.body ? el : null;
    },
    restore(): void {
      const el = opener;
      opener = null;
      if (el?.isConnected) {
        el.focus({ preventScroll: true });
        if (document.activeElement === el) return;
      }
      const main = document.querySelector<HTMLElement>('main');
      if (!main || main.contains(document.activeElement)) return;
      if (!main.hasAttribute('tabindex')) main.tabIndex = -1;
      main.focus({ preventScroll: true });
    },
  };
}

/** Gives the focus back once a host's dialog is gone from the page (its opener remembered on opening). */
export function useFocusReturn(shown: boolean, focus: FocusReturner): void {
  useEffect(() => (shown ? () => focus.restore() : undefined), [shown, focus]);
}

// The focus of a dialog's opener: taken when the dialog opens, given back when it closes, so that
// a keyboard user goes on from the control that opened it rather than from the top of the page.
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
      if (el?.isConnected) el.focus({ preventScroll: true });
    },
  };
}

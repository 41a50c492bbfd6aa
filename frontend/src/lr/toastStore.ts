// One toast for the page's Lightroom messages, and the relink record it may raise.
import { create } from 'zustand';
import { openRelink, useRelink, type RelinkTarget } from '../sources/RelinkDialog';

export const LR_TOAST_MS = 5000;

let nextId = 0;
export const useLrToast = create<{ toast: { id: number; text: string } | null }>(() => ({ toast: null }));

export function showLrToast(text: string): number {
  const id = ++nextId;
  useLrToast.setState({ toast: { id, text } });
  return id;
}

/** Hides the toast only when it is still the current one. */
export function hideLrToast(id: number): void {
  if (useLrToast.getState().toast?.id === id) useLrToast.setState({ toast: null });
}

export const openLrRelink = (record: RelinkTarget): void => openRelink(record);
export const closeLrRelink = (): void => useRelink.setState({ target: null });

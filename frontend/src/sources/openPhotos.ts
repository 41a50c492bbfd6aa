// Opens a set of photos in the identification layer.
import { registerContextSet } from '../nav/contextSets';
import { openLayer } from '../nav/history';

export function openPhotoSet(label: string, lrIds: string[], focus?: string): void {
  if (lrIds.length === 0) return;
  const ctx = registerContextSet({ label, lrIds });
  openLayer({ ctx, ctxFocusLrId: focus && lrIds.includes(focus) ? focus : lrIds[0] });
}

export function openSessionInIdentify(id: number): void {
  openLayer({ identifyReset: true, identifySession: { id } });
}

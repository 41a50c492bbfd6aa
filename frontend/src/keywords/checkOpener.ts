// The shell's opener of the keyword check's photos: the identification layer on the listed
// photos as one labelled set spanning every catalog.
import { openLayer } from '../nav/history';
import { registerContextSet } from '../nav/contextSets';
import { sendKeywordDetail } from './keywordDetail';

type Opener = (lrIds: string[], focus: string) => void;
let opener: Opener | null = null;

export const KEYWORD_CHECK_SET_LABEL = 'kwCheck.title';

function openChecked(lrIds: string[], focus: string): void {
  const ctx = registerContextSet({ label: KEYWORD_CHECK_SET_LABEL, lrIds });
  openLayer({ ctx, ctxFocusLrId: lrIds.includes(focus) ? focus : lrIds[0], identifyCatalog: { name: null } });
}

/** Start-up of the shell: the stored keyword detail is told once, the opener is installed. */
export function installKeywordServices(): () => void {
  sendKeywordDetail();
  opener = openChecked;
  return () => {
    if (opener === openChecked) opener = null;
  };
}

/** False when no shell is there to open the photos. */
export function openCheckedPhotos(lrIds: string[], focus: string): boolean {
  if (!opener || lrIds.length === 0) return false;
  opener(lrIds, focus);
  return true;
}

// The thesaurus manager lives in its own panel; the keyword settings only ask for it.
import { t } from '../i18n';
import { showSettingsToast } from '../settings/values';

type Opener = () => void;
let opener: Opener | null = null;

/** The panel's host registers here; returns the function that lets go of it. */
export function registerThesaurusOpener(fn: Opener): () => void {
  opener = fn;
  return () => {
    if (opener === fn) opener = null;
  };
}

export function openThesaurus(): void {
  if (opener) opener();
  else showSettingsToast(t('app.notInBuild'));
}

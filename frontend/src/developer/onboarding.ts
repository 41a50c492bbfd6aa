// The onboarding's two marks in local storage: re-arming clears "skipped" and sets "forced".
import { writeLocal } from '../lib/storage';

export const ONBOARDING_SKIPPED_KEY = 'wrenlo-onboarding-skipped';
export const ONBOARDING_FORCED_KEY = 'wrenlo-onboarding-forced';
/** Sent on window so the onboarding checklist, wherever it is drawn, reads its marks again. */
export const ONBOARDING_CHANGED_EVENT = 'wrenlo-onboarding-changed';

export function rearmOnboarding(): void {
  writeLocal(ONBOARDING_SKIPPED_KEY, null);
  writeLocal(ONBOARDING_FORCED_KEY, '1');
  window.dispatchEvent(new Event(ONBOARDING_CHANGED_EVENT));
}

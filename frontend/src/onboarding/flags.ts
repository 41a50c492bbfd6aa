// The onboarding's marks in local storage. Skipping (or finishing) sets "skipped" and drops
// "forced"; the developer panel's re-arm does the reverse. Every change is announced on window.
import {
  ONBOARDING_CHANGED_EVENT,
  ONBOARDING_FORCED_KEY,
  ONBOARDING_SKIPPED_KEY,
} from '../developer/onboarding';
import { readLocal, writeLocal } from '../lib/storage';

export { rearmOnboarding } from '../developer/onboarding';

export interface OnboardingMarks {
  skipped: boolean;
  forced: boolean;
}

export function readOnboardingMarks(): OnboardingMarks {
  return {
    skipped: readLocal(ONBOARDING_SKIPPED_KEY) === '1',
    forced: readLocal(ONBOARDING_FORCED_KEY) === '1',
  };
}

export function skipOnboarding(): void {
  writeLocal(ONBOARDING_SKIPPED_KEY, '1');
  writeLocal(ONBOARDING_FORCED_KEY, null);
  window.dispatchEvent(new Event(ONBOARDING_CHANGED_EVENT));
}

/** Calls `listener` on every change of the marks, made here or by another tab. Answers the unsubscriber. */
export function subscribeOnboardingMarks(listener: () => void): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === ONBOARDING_SKIPPED_KEY || e.key === ONBOARDING_FORCED_KEY) listener();
  };
  window.addEventListener(ONBOARDING_CHANGED_EVENT, listener);
  window.addEventListener('storage', onStorage);
  return () => {
    window.removeEventListener(ONBOARDING_CHANGED_EVENT, listener);
    window.removeEventListener('storage', onStorage);
  };
}

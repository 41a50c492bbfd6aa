// Developer mode: one flag read from local storage at page start, shared with listeners.
import { useSyncExternalStore } from 'react';
import { readLocal, writeLocal } from '../lib/storage';

export const DEV_MODE_KEY = 'wrenlo-dev-mode';
export const UNLOCK_CLICKS = 5;

let on = readLocal(DEV_MODE_KEY) === '1';
const listeners = new Set<() => void>();

export const devModeOn = (): boolean => on;
export function subscribeDevMode(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
export const useDevMode = (): boolean => useSyncExternalStore(subscribeDevMode, devModeOn);

export function turnDevModeOn(): void {
  on = true;
  writeLocal(DEV_MODE_KEY, '1');
  listeners.forEach((l) => l());
}

/** Tests: read the stored flag again, as a fresh page would. */
export function reloadDevModeForTests(): void {
  on = readLocal(DEV_MODE_KEY) === '1';
  listeners.forEach((l) => l());
}

export type UnlockStep = { kind: 'already' } | { kind: 'unlocked' } | { kind: 'remaining'; count: number } | { kind: 'counting' };

/**
 * One click on the version number. Five clicks turn the mode on; the third and fourth say how many
 * are still needed. Returns the new count and what to show.
 */
export function unlockClick(count: number): { count: number; step: UnlockStep } {
  if (devModeOn()) return { count, step: { kind: 'already' } };
  const next = count + 1;
  if (next >= UNLOCK_CLICKS) {
    turnDevModeOn();
    return { count: 0, step: { kind: 'unlocked' } };
  }
  if (next >= 3) return { count: next, step: { kind: 'remaining', count: UNLOCK_CLICKS - next } };
  return { count: next, step: { kind: 'counting' } };
}

// Focused use of the page: 15 s more in local storage every 15 s the page is visible and focused.
import { readLocal, writeLocal } from '../lib/storage';

export const USAGE_KEY = 'wrenlo.usageSeconds';
export const USAGE_STEP_S = 15;

export function usageSeconds(): number {
  const n = Number(readLocal(USAGE_KEY));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function usageTick(focused: boolean): number {
  if (!focused) return usageSeconds();
  const next = usageSeconds() + USAGE_STEP_S;
  writeLocal(USAGE_KEY, String(next));
  return next;
}

export function startUsageClock(onTick: (seconds: number) => void): () => void {
  const timer = setInterval(() => onTick(usageTick(document.visibilityState === 'visible' && document.hasFocus())), USAGE_STEP_S * 1000);
  return () => clearInterval(timer);
}

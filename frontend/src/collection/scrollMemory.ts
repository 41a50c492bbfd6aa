// The browser grid's scroll position per screen entry and list, set again on return until it
// holds: the content may still be loading, so the bottom is padded meanwhile.
import { clientTrace } from '../api/clientErrors';
import { readLocal } from '../lib/storage';

export const MAX_REMEMBERED = 60;
export const RESTORE_LIMIT_MS = 6000;

export interface SavedScroll {
  top: number;
  height: number;
}

const memory = new Map<string, Map<string, SavedScroll>>(); // oldest screen entry first

export function rememberScroll(entry: string, list: string, saved: SavedScroll): void {
  const lists = memory.get(entry) ?? new Map<string, SavedScroll>();
  memory.delete(entry);
  lists.set(list, saved);
  memory.set(entry, lists);
  while (memory.size > MAX_REMEMBERED) memory.delete(memory.keys().next().value as string);
}

export const savedScroll = (entry: string, list: string): SavedScroll | undefined => memory.get(entry)?.get(list);

export function resetScrollMemoryForTests(): void {
  memory.clear();
}

const trace = (step: string) => {
  if (readLocal('wrenlo-trace-scroll') === '1') clientTrace('[scroll] ' + step);
};

/**
 * Sets the saved position on every animation frame until it holds, for at most six seconds, and
 * stops as soon as the user scrolls, touches or types. Answers the function that stops it.
 */
export function restoreScroll(el: HTMLElement, saved: SavedScroll, now: () => number = () => performance.now()): () => void {
  const started = now();
  const pad = document.createElement('div');
  pad.setAttribute('data-scroll-pad', '');
  let raf = 0;
  let done = false;
  const stop = (why: string) => {
    if (done) return;
    done = true;
    cancelAnimationFrame(raf);
    pad.remove();
    for (const ev of USER_EVENTS) el.removeEventListener(ev, onUser, true);
    trace('stop ' + why);
  };
  const onUser = () => stop('user');
  const USER_EVENTS = ['wheel', 'touchstart', 'keydown', 'pointerdown'] as const;
  for (const ev of USER_EVENTS) el.addEventListener(ev, onUser, true);
  const step = () => {
    if (done) return;
    const short = saved.height - (el.scrollHeight - pad.offsetHeight);
    if (short > 0) {
      pad.style.height = short + 'px';
      if (!pad.parentElement) el.appendChild(pad);
    } else pad.remove();
    el.scrollTop = saved.top;
    trace('set ' + saved.top + ' at ' + el.scrollTop);
    if (short <= 0 && Math.abs(el.scrollTop - saved.top) < 1) return stop('held');
    if (now() - started >= RESTORE_LIMIT_MS) return stop('limit');
    raf = requestAnimationFrame(step);
  };
  step();
  return () => stop('left');
}

// Undo and redo of the editor's state: every committed change keeps the state before it (at
// most 100); changes of the same burst key less than a second apart make one step (typing).
import { useCallback, useRef, useState } from 'react';

export const MAX_UNDO = 100;
const BURST_MS = 1000;

export interface UndoStacks<T> {
  past: T[];
  present: T;
  future: T[];
  burst: { key: string; at: number } | null;
  /** The state before a drag that is still running: the drag's end records it as one step. */
  liveFrom?: T;
}

export function committed<T>(s: UndoStacks<T>, next: T, burst: string | undefined, now: number, live = false): UndoStacks<T> {
  if (live) return { ...s, present: next, liveFrom: s.liveFrom ?? s.present };
  const before = s.liveFrom ?? s.present;
  const joins = !s.liveFrom && !!burst && s.burst?.key === burst && now - s.burst.at < BURST_MS;
  const past = joins ? s.past : [...s.past, before].slice(-MAX_UNDO);
  return { past, present: next, future: [], burst: burst ? { key: burst, at: now } : null };
}

export function undone<T>(s: UndoStacks<T>): UndoStacks<T> {
  if (!s.past.length) return s;
  return { past: s.past.slice(0, -1), present: s.past[s.past.length - 1], future: [s.present, ...s.future], burst: null };
}

export function redone<T>(s: UndoStacks<T>): UndoStacks<T> {
  if (!s.future.length) return s;
  return { past: [...s.past, s.present], present: s.future[0], future: s.future.slice(1), burst: null };
}

export function useEditorHistory<T>(initial: T) {
  const [stacks, setStacks] = useState<UndoStacks<T>>(() => ({ past: [], present: initial, future: [], burst: null }));
  const ref = useRef(stacks);
  ref.current = stacks;
  const commit = useCallback((next: T, burst?: string, live = false) => setStacks((s) => committed(s, next, burst, Date.now(), live)), []);
  const undo = useCallback(() => setStacks(undone), []);
  const redo = useCallback(() => setStacks(redone), []);
  return { state: stacks.present, commit, undo, redo, canUndo: stacks.past.length > 0, canRedo: stacks.future.length > 0 };
}

// The file kinds (JPEG, PSD) whose keywords a confirmation left out of the file because of their
// switch: each kind is offered once a session; the notice itself reads whether it was dismissed.
import { create } from 'zustand';
import { switchedKind } from '../settings/writeSummary';

interface WriteSkips {
  /** Kinds waiting to be shown, first shown first. */
  queue: string[];
  /** Kinds already offered this session. */
  offered: string[];
}

export const useWriteSkips = create<WriteSkips>(() => ({ queue: [], offered: [] }));

/** Takes the "skipped" of a confirmation's file-sync answer: one kind (a single photo) or a list (a batch). */
export function noteWriteSkips(skipped: unknown): void {
  const kinds = (Array.isArray(skipped) ? skipped : [skipped]).filter((k): k is string => typeof k === 'string' && switchedKind(k) !== null);
  if (!kinds.length) return;
  useWriteSkips.setState((s) => {
    const fresh = [...new Set(kinds)].filter((k) => !s.offered.includes(k));
    return fresh.length ? { queue: [...s.queue, ...fresh], offered: [...s.offered, ...fresh] } : s;
  });
}

export function closeWriteSkip(kind: string): void {
  useWriteSkips.setState((s) => ({ queue: s.queue.filter((k) => k !== kind) }));
}

export function resetWriteSkips(): void {
  useWriteSkips.setState({ queue: [], offered: [] });
}

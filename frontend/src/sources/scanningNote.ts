// "Scanning your folders…" after a local source was added, until its batch shows (12 s at most).
import { create } from 'zustand';
import { useActivity } from '../data/activity';

export const SCANNING_NOTE_MS = 12_000;
export const useScanningNote = create<{ active: boolean }>(() => ({ active: false }));

let timer: ReturnType<typeof setTimeout> | null = null;
let unsubscribe: (() => void) | null = null;

function end(): void {
  if (timer) clearTimeout(timer);
  unsubscribe?.();
  timer = null;
  unsubscribe = null;
  useScanningNote.setState({ active: false });
}

export function raiseScanningNote(): void {
  end();
  useScanningNote.setState({ active: true });
  timer = setTimeout(end, SCANNING_NOTE_MS);
  unsubscribe = useActivity.subscribe((a) => {
    const s = a.batch?.status;
    if (s === 'running' || s === 'paused' || s === 'done' || s === 'cancelled') end();
  });
}

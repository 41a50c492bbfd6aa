// The workspace's short messages: one at a time, 2.2 s, 3.2 s with a second line, 5 s for a line
// that asks the user to allow writing into the file (it names a setting to change).
import { create } from 'zustand';

/** What reached the photo's file: the line's text, and whether it is drawn as waiting (a clock) or done (a check). */
export interface ShownFileLine {
  text: string;
  pending: boolean;
}

export interface WorkspaceToast {
  text: string;
  bold?: string;
  line?: ShownFileLine;
  serial: number;
}

export const useWorkspaceToast = create<{ toast: WorkspaceToast | null }>(() => ({ toast: null }));
let serial = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

export function showToast(text: string, bold?: string, line?: ShownFileLine, consent = false): void {
  if (timer) clearTimeout(timer);
  useWorkspaceToast.setState({ toast: { text, bold, line: line ? { text: line.text, pending: line.pending } : undefined, serial: ++serial } });
  timer = setTimeout(() => useWorkspaceToast.setState({ toast: null }), consent ? 5000 : line ? 3200 : 2200);
}

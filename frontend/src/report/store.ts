// Which source's analysis report is open.
import { create } from 'zustand';
import { focusReturner } from '../lib/focusReturn';

export const useReport = create<{ source: string | null }>(() => ({ source: null }));
const focus = focusReturner();

export function openReport(source: string): void {
  if (useReport.getState().source === null) focus.remember();
  useReport.setState({ source });
}

export function closeReport(): void {
  useReport.setState({ source: null });
  focus.restore();
}

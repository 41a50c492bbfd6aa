// The period chosen on the timeline, shared with the screens that filter by it. Other screens set
// it from outside (a trip, a chip); the timeline follows those and does not echo its own.
import { create } from 'zustand';

export interface Period {
  dateFrom: string;
  dateTo: string;
  months: [string, string] | null;
}

export const useTimelinePeriod = create<Period & { by: 'timeline' | 'outside' }>(() => ({ dateFrom: '', dateTo: '', months: null, by: 'outside' }));

/** Sets the period from outside the timeline. */
export const setPeriod = (dateFrom: string, dateTo: string) =>
  useTimelinePeriod.setState({ dateFrom, dateTo, months: dateFrom && dateTo ? [dateFrom.slice(0, 7), dateTo.slice(0, 7)] : null, by: 'outside' });

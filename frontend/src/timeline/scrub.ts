// The channel between the timeline and the globe's trip trace: the timeline tells the day under the
// pointer (null when it leaves); the globe tells the day its trace shows and the trace's dates.
import { create } from 'zustand';

export interface Scrub {
  /** Day number under the timeline's pointer, or null. */
  hoverDay: number | null;
  /** Day the globe's trace stands on, drawn as a cursor on the timeline. */
  traceDay: number | null;
  /** First and last day of the trace; null while no trace runs. */
  traceRange: [number, number] | null;
}

export const useScrub = create<Scrub>(() => ({ hoverDay: null, traceDay: null, traceRange: null }));

export const scrubTo = (day: number | null) => useScrub.getState().hoverDay !== day && useScrub.setState({ hoverDay: day });

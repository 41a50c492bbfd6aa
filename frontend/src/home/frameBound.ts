// The frame bound: the places the globe shows, used to narrow the band and the timeline while the
// globe frames only part of the places. Too long a list is dropped rather than sent.
import type { VisiblePlaces } from '../globe/globeModel';

export const FRAME_BOUND_LIMIT = 24_000;
export type BoundName = 'widgets frame' | 'timeline frame';

export interface Bound {
  /** The places bounding the scope, or null when no bound applies. */
  places: string[] | null;
  trace: string;
}

export const encodedLength = (names: string[]) => encodeURIComponent(names.join('|')).length;

/** The trace line of one bound, and whether the bound may be used. */
export function frameBound(name: BoundName, visible: number, total: number, entries: string[]): Bound {
  const length = encodedLength(entries);
  const whole = entries.filter((e) => !e.includes(',') && !e.includes('(')).length;
  const tooLong = length > FRAME_BOUND_LIMIT;
  const trace =
    '[home] ' + name + ': ' + visible + ' places in frame of ' + total + ', sent as ' + entries.length + ' entries (' + whole + ' whole countries), ' + length + ' chars' +
    (tooLong ? ' — TOO LONG, frame bound dropped' : '');
  return { places: tooLong ? null : entries, trace };
}

/** Whether the globe's frame may bound the band: nothing chosen, no place, not flat nor spinning, and part of the places hidden. */
export function boundApplies(report: Pick<VisiblePlaces, 'places' | 'total'>, state: { chosen: boolean; place: boolean; flat: boolean; spinning: boolean }): boolean {
  return !state.chosen && !state.place && !state.flat && !state.spinning && report.places.length < report.total;
}

/** Sends a trace line unless it repeats the last one sent. */
export function traceOnce(send: (line: string) => void): (line: string) => void {
  let last = '';
  return (line) => {
    if (line === last) return;
    last = line;
    send(line);
  };
}

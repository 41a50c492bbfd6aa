// The places the globe shows, reported after each draw and read a quarter second later: the band
// and the timeline follow the framed places while the view holds more than it can name.
import { useCallback, useEffect, useRef, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { clientTrace } from '../api/clientErrors';
import type { VisiblePlaces } from '../globe/globeModel';
import { boundApplies, frameBound, traceOnce } from './frameBound';
import type { Selection } from './selection';

const sameList = (a: string[] | null, b: string[] | null) => (a ? [...a].sort().join('|') : '\u0000') === (b ? [...b].sort().join('|') : '\u0000');
const sendTrace = traceOnce(clientTrace);
const timelineTrace = traceOnce(clientTrace);

export interface VisibleBoundsInput {
  chosen: string[];
  sel: Selection;
  flat: boolean;
  spinning: boolean;
  spinningRef: RefObject<boolean>;
  setFrame: Dispatch<SetStateAction<string[] | null>>;
  setTimelineFrame: Dispatch<SetStateAction<string[] | null>>;
}

/** The globe's report handler: it sets the band's frame and the timeline's. */
export function useVisibleBounds({ chosen, sel, flat, spinning, spinningRef, setFrame, setTimelineFrame }: VisibleBoundsInput) {
  const report = useRef<VisiblePlaces | null>(null);
  const boundTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const boundState = useRef({ chosen: false, place: false, flat: false });
  boundState.current = { chosen: chosen.length > 0, place: sel.place !== null, flat };
  const computeBounds = useCallback(() => {
    const r = report.current;
    if (!r) return;
    const st = { ...boundState.current, spinning: spinningRef.current };
    if (boundApplies(r, st)) {
      const b = frameBound('widgets frame', r.places.length, r.total, r.compressed);
      sendTrace(b.trace);
      setFrame((f) => (sameList(f, b.places) ? f : b.places));
    } else setFrame((f) => (f === null ? f : null));
    if (!st.chosen && !st.place && !st.flat && r.frame.length < r.frameTotal) {
      const b = frameBound('timeline frame', r.frame.length, r.frameTotal, r.frameCompressed);
      timelineTrace(b.trace);
      setTimelineFrame((f) => (sameList(f, b.places) ? f : b.places));
    } else setTimelineFrame((f) => (f === null ? f : null));
  }, []);
  const onVisiblePlaces = useCallback(
    (r: VisiblePlaces) => {
      report.current = r;
      if (boundTimer.current) return;
      boundTimer.current = setTimeout(() => {
        boundTimer.current = null;
        computeBounds();
      }, 250);
    },
    [computeBounds],
  );
  useEffect(() => computeBounds(), [chosen.length > 0, sel.place !== null, flat, spinning, computeBounds]);
  useEffect(() => () => void (boundTimer.current && clearTimeout(boundTimer.current)), []);
  return onVisiblePlaces;
}

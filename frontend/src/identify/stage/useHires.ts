// The workspace's high-resolution preparation: one scheduler for the page's life, run on every
// change of the navigation order and when a request ends.
import { useEffect, useReducer, useRef } from 'react';
import { useActivity } from '../../data/activity';
import { photoKind } from '../../sources/model';
import type { QueuePhoto } from '../queue';
import { defaultHiresDeps, HIRES_AHEAD, HiresScheduler, type HiresPhoto } from './hires';

let scheduler: HiresScheduler | null = null;
const listeners = new Set<() => void>();
const wakers = new Set<() => void>();
let wakeTimer: ReturnType<typeof setTimeout> | null = null;

function shared(): HiresScheduler {
  scheduler ??= new HiresScheduler(
    defaultHiresDeps(
      (ms) => {
        if (wakeTimer) clearTimeout(wakeTimer);
        wakeTimer = setTimeout(() => wakers.forEach((w) => w()), ms);
      },
      () => listeners.forEach((l) => l()),
      () => useActivity.getState().connected,
    ),
  );
  return scheduler;
}


export interface HiresView {
  /** The open photo's state on the detection bar. */
  stateOf: (lrId: string) => 'loading' | 'unavailable' | null;
  /** Photos ahead still waiting for their rendering (the queue says so and polls faster). */
  waiting: number;
}

/** Nothing to say once a rendering is there, in the list or answered; "unavailable" only once given up without one. */
export function hiresState(s: Pick<HiresScheduler, 'rendered' | 'givenUp' | 'loading'>, lrId: string, displayVersion: number): 'loading' | 'unavailable' | null {
  if (displayVersion || s.rendered(lrId)) return null;
  if (s.givenUp(lrId)) return 'unavailable';
  return s.loading(lrId) ? 'loading' : null;
}

export function useHires(order: string[], current: string | null, byId: Map<string, QueuePhoto>): HiresView {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const batch = useActivity((a) => a.batch?.active === true);
  const run = useRef<() => void>(() => undefined);
  const ahead = (): HiresPhoto[] => {
    const start = current ? Math.max(0, order.indexOf(current)) : 0;
    return order.slice(start, start + (batch ? 1 : HIRES_AHEAD)).map((k) => {
      const row = byId.get(k)?.detections[0];
      return { lrId: k, displayVersion: Number(row?.displayVersion ?? 0), lightroom: photoKind(k) === 'lightroom' };
    });
  };
  run.current = () => shared().tick(ahead(), current, batch);
  useEffect(() => {
    const wake = () => run.current();
    wakers.add(wake);
    listeners.add(redraw);
    return () => {
      wakers.delete(wake);
      listeners.delete(redraw);
    };
  }, []);
  const orderKey = order.join('\n');
  useEffect(() => run.current(), [orderKey, current, batch]);
  const stateOf = (lrId: string) => hiresState(shared(), lrId, Number(byId.get(lrId)?.detections[0]?.displayVersion ?? 0));
  return { stateOf, waiting: shared().waiting(ahead()) };
}

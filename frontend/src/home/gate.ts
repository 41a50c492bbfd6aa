// The period the scoped requests use: it follows the chosen period at most once per interval
// (the newest value wins after the wait) and holds still while one of those requests is in flight,
// so that dragging a timeline selection does not flood the back-end.
import { useCallback, useEffect, useRef, useState } from 'react';

export class HeldThrottle<T> {
  private emitted: T;
  private wanted: T;
  private busy = false;
  private lastEmit = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    initial: T,
    private readonly ms: number,
    private readonly onChange: (value: T) => void,
    private readonly same: (a: T, b: T) => boolean = Object.is,
    private readonly now: () => number = Date.now,
  ) {
    this.emitted = initial;
    this.wanted = initial;
  }

  get value(): T {
    return this.emitted;
  }

  set(value: T): void {
    this.wanted = value;
    this.attempt();
  }

  setBusy(busy: boolean): void {
    this.busy = busy;
    if (!busy) this.attempt();
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private attempt(): void {
    if (this.busy || this.timer || this.same(this.wanted, this.emitted)) return;
    const wait = this.lastEmit + this.ms - this.now();
    if (wait > 0) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.attempt();
      }, wait);
      return;
    }
    this.emitted = this.wanted;
    this.lastEmit = this.now();
    this.onChange(this.emitted);
  }
}

/** The value through a held throttle; `busy` holds it at the last value let through. */
export function useHeldThrottle<T>(value: T, ms: number, busy: boolean, same: (a: T, b: T) => boolean = Object.is): T {
  const [out, setOut] = useState(value);
  const gate = useRef<HeldThrottle<T> | null>(null);
  if (!gate.current) gate.current = new HeldThrottle(value, ms, setOut, same);
  useEffect(() => () => gate.current?.dispose(), []);
  useEffect(() => gate.current!.setBusy(busy), [busy]);
  useEffect(() => gate.current!.set(value), [value]);
  return out;
}

/** The value at most once per interval, the newest winning after the wait. */
export const useThrottled = <T,>(value: T, ms: number, same?: (a: T, b: T) => boolean): T => useHeldThrottle(value, ms, false, same);

/**
 * A counter bumped as often as wanted (every animation frame) and let through at most once per
 * interval, the newest after the wait: a bump alone renders nothing.
 */
export function useThrottledTick(ms: number): [number, () => void] {
  const [out, setOut] = useState(0);
  const count = useRef(0);
  const gate = useRef<HeldThrottle<number> | null>(null);
  if (!gate.current) gate.current = new HeldThrottle<number>(0, ms, setOut);
  useEffect(() => () => gate.current?.dispose(), []);
  const bump = useCallback(() => gate.current!.set(++count.current), []);
  return [out, bump];
}

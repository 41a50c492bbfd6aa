// The queue's burst band stays drawn while it closes, so it can fold away instead of vanishing.
import { useEffect, useRef, useState } from 'react';
import { reducedMotion } from '../identify/flight';

export const BAND_MS = 220;

export interface BandPresence<T> {
  /** What the band draws: the current value, or the last one while closing. */
  shown: T | null;
  closing: boolean;
}

/** Keeps the last value for `ms` after it goes away (none when the system asks for reduced motion). */
export function useBandPresence<T>(value: T | null | undefined, ms = BAND_MS): BandPresence<T> {
  const [last, setLast] = useState<T | null>(value ?? null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (value != null) setLast(value);
    else if (reducedMotion() || ms <= 0) setLast(null);
    else timer.current = setTimeout(() => setLast(null), ms);
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [value, ms]);
  if (value != null) return { shown: value, closing: false };
  return { shown: last, closing: last !== null };
}

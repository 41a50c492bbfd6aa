// A figure that counts from the value it shows to its new value (cubic ease-out), in the user's
// locale; with reduced motion it jumps.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { countUpMs } from '../../worklist/threat';

const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

/**
 * The value to show this frame while easing (cubic ease-out) from the shown value to `target`
 * over `duration(from, to)` ms; `round` rounds each frame.
 */
export function useEasedValue(target: number, duration: (from: number, to: number) => number, round = false): number {
  const [shown, setShown] = useState(target);
  const from = useRef(target);
  const ms = useRef(duration);
  ms.current = duration;
  useEffect(() => {
    const start = from.current;
    if (reducedMotion() || start === target || typeof requestAnimationFrame !== 'function') {
      from.current = target;
      setShown(target);
      return undefined;
    }
    const length = ms.current(start, target);
    const t0 = performance.now();
    let raf = 0;
    const step = (now: number) => {
      const k = Math.min(1, (now - t0) / length);
      const v = start + (target - start) * (1 - (1 - k) ** 3);
      from.current = round ? Math.round(v) : v;
      setShown(from.current);
      if (k < 1) raf = requestAnimationFrame(step);
    };
    raf = requestAnimationFrame(step);
    return () => cancelAnimationFrame(raf);
  }, [target, round]);
  return shown;
}

/** A count counting toward `value`. */
export const useAnimatedNumber = (value: number): number => useEasedValue(value, countUpMs, true);

export function AnimatedNumber({ value, className }: { value: number; className?: string }) {
  const { i18n } = useTranslation();
  const shown = useAnimatedNumber(value);
  return <span className={className}>{shown.toLocaleString(i18n.language)}</span>;
}

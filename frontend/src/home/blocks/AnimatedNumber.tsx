// A figure that counts from the value it shows to its new value (cubic ease-out), in the user's
// locale; with reduced motion it jumps.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { countUpMs } from '../../worklist/threat';

const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

/** The value to show this frame while counting toward `value`. */
export function useAnimatedNumber(value: number): number {
  const [shown, setShown] = useState(value);
  const from = useRef(value);
  useEffect(() => {
    const start = from.current;
    if (reducedMotion() || start === value || typeof requestAnimationFrame !== 'function') {
      from.current = value;
      setShown(value);
      return undefined;
    }
    const ms = countUpMs(start, value);
    const t0 = performance.now();
    let raf = 0;
    const step = (now: number) => {
      const k = Math.min(1, (now - t0) / ms);
      const v = Math.round(start + (value - start) * (1 - (1 - k) ** 3));
      from.current = v;
      setShown(v);
      if (k < 1) raf = requestAnimationFrame(step);
    };
    raf = requestAnimationFrame(step);
    return () => cancelAnimationFrame(raf);
  }, [value]);
  return shown;
}

export function AnimatedNumber({ value, className }: { value: number; className?: string }) {
  const { i18n } = useTranslation();
  const shown = useAnimatedNumber(value);
  return <span className={className}>{shown.toLocaleString(i18n.language)}</span>;
}

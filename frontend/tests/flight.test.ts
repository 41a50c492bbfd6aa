import { afterEach, describe, expect, it, vi } from 'vitest';
import { FLIGHT_EASING, flightFrames, flyIntoDone } from '../src/identify/flight';

const rect = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;

function scene() {
  document.body.innerHTML = '<img class="stage-image"><button data-state-card="validated">Done</button>';
  const image = document.querySelector('.stage-image')!;
  const card = document.querySelector('[data-state-card]')!;
  image.getBoundingClientRect = () => rect(100, 100, 400, 300);
  card.getBoundingClientRect = () => rect(20, 40, 80, 30);
  return card;
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (HTMLElement.prototype as { animate?: unknown }).animate;
  document.body.innerHTML = '';
});

describe('flight into the Done card', () => {
  it('moves 55 % across and 45 % down at the middle frame, and lands on the card', () => {
    const [start, middle, end] = flightFrames(rect(100, 100, 400, 300), rect(20, 40, 80, 30));
    expect(start).toMatchObject({ offset: 0, opacity: 1, borderRadius: '10px' });
    expect(middle).toMatchObject({ offset: 0.55, opacity: 0.92, borderRadius: '6px' });
    expect(middle.transform).toBe('translate(-44px, -27px) scale(0.28, 0.045)');
    expect(end).toMatchObject({ offset: 1, opacity: 0, transform: 'translate(-80px, -60px) scale(0.2, 0.1)' });
  });

  it('lays a copy over the stage for 600 ms, then pops the card for 360 ms', async () => {
    vi.useFakeTimers();
    const card = scene();
    let finish = () => undefined as void;
    const animate = vi.fn(() => {
      const run = { onfinish: null as null | (() => void), oncancel: null };
      finish = () => run.onfinish?.();
      return run;
    });
    (HTMLElement.prototype as { animate?: unknown }).animate = animate;
    const flown = flyIntoDone();
    expect(document.querySelector('.flight-copy')).not.toBeNull();
    expect(animate).toHaveBeenCalledWith(expect.any(Array), { duration: 600, easing: FLIGHT_EASING, fill: 'forwards' });
    finish();
    await flown;
    expect(document.querySelector('.flight-copy')).toBeNull();
    expect(card.classList.contains('genie-pop')).toBe(true);
    vi.advanceTimersByTime(360);
    expect(card.classList.contains('genie-pop')).toBe(false);
  });

  it('does not fly when the user prefers reduced motion', async () => {
    scene();
    const animate = vi.fn();
    (HTMLElement.prototype as { animate?: unknown }).animate = animate;
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: q.includes('reduced-motion') }));
    await flyIntoDone();
    expect(animate).not.toHaveBeenCalled();
    expect(document.querySelector('.flight-copy')).toBeNull();
  });
});

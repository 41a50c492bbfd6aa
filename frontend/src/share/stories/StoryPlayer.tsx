// The story player: the slides one after the other with a progress bar each, tap zones at the
// edges, the arrow keys, Space to pause and play, a click on the slide to toggle pause, and Escape
// or the close button to leave. The player stops when the last slide ends.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { pushEscape } from '../../nav/escape';
import type { Story } from './draw';

export interface PlayerProps {
  story: Story;
  /** Draws slide `index` at `elapsedMs` on the player's canvas; null when the canvas cannot draw. */
  drawer: (canvas: HTMLCanvasElement) => ((index: number, elapsedMs: number) => void) | null;
  onClose: () => void;
  /** Inside the studio rather than over the whole window. */
  embedded?: boolean;
  /** Told the slide shown (0-based) when it changes. */
  onSlide?: (index: number) => void;
  /** The clock (tests pass their own). */
  now?: () => number;
  /** More controls beside play and close (the trip player's video). */
  actions?: ReactNode;
}

/** Keys a control handles itself: typing in a field, Space on a button. */
function ownKeys(target: EventTarget | null, key: string): boolean {
  const el = target as HTMLElement | null;
  if (!el?.tagName) return false;
  if (['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) || el.isContentEditable) return true;
  return key === ' ' && el.tagName === 'BUTTON';
}

interface PlayState {
  index: number;
  /** Time into the slide when last paused or changed. */
  at: number;
  paused: boolean;
  ended: boolean;
}

export function StoryPlayer({ story, drawer, onClose, embedded = false, onSlide, now = () => performance.now(), actions }: PlayerProps) {
  const { t } = useTranslation();
  const canvas = useRef<HTMLCanvasElement>(null);
  const draw = useRef<((i: number, t: number) => void) | null>(null);
  const [state, setState] = useState<PlayState>({ index: 0, at: 0, paused: false, ended: false });
  const since = useRef(now());
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  const count = story.slides.length;

  const elapsed = (s: PlayState) => (s.paused || s.ended ? s.at : s.at + now() - since.current);
  const go = (index: number) => {
    since.current = now();
    setState((s) => ({ index: Math.max(0, Math.min(count - 1, index)), at: 0, paused: s.paused, ended: false }));
  };
  const togglePause = () =>
    setState((s) => {
      if (s.ended) {
        since.current = now();
        return { index: 0, at: 0, paused: false, ended: false };
      }
      if (s.paused) {
        since.current = now();
        return { ...s, paused: false };
      }
      return { ...s, at: elapsed(s), paused: true };
    });

  useEffect(() => {
    if (canvas.current) draw.current = drawer(canvas.current);
  }, [drawer]);
  // Over the whole window the player is the top overlay; embedded, Escape leaves as the studio says.
  useEffect(() => (embedded ? undefined : pushEscape(onClose)), [embedded, onClose]);
  useEffect(() => onSlide?.(state.index), [state.index]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (ev.defaultPrevented || ownKeys(ev.target, ev.key)) return;
      if (ev.key === 'ArrowRight') go(state.index + 1);
      else if (ev.key === 'ArrowLeft') go(state.index - 1);
      else if (ev.key === ' ' || ev.code === 'Space') togglePause();
      else return;
      ev.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  // One frame loop: advance the slide when its time is up, draw, repaint the bars.
  useEffect(() => {
    let frame = 0;
    const step = () => {
      const s = state;
      const slide = story.slides[s.index];
      if (!slide) return;
      const t = elapsed(s);
      if (!s.paused && !s.ended && t >= slide.duration) {
        if (s.index + 1 < count) go(s.index + 1);
        else setState({ ...s, at: slide.duration, ended: true });
        return;
      }
      draw.current?.(s.index, Math.min(t, slide.duration));
      // The bars follow the clock without a render per frame.
      bars.current.forEach((bar, i) => {
        if (bar) bar.style.width = `${fill(i, s, t) * 100}%`;
      });
      if (!s.paused && !s.ended) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [state, story]); // eslint-disable-line react-hooks/exhaustive-deps

  const fill = (i: number, s: PlayState, t: number) => {
    const d = story.slides[s.index]?.duration ?? 1;
    return i < s.index ? 1 : i > s.index ? 0 : Math.min(1, t / d);
  };
  return (
    <div className={'story-player' + (embedded ? ' embedded' : '')} role="dialog" aria-modal={!embedded} aria-label={t('share.story.player')} data-slide={state.index + 1} data-paused={state.paused || state.ended ? 'true' : 'false'}>
      <div className="story-bars" aria-hidden="true">
        {story.slides.map((s, i) => (
          <span key={i} className="story-bar">
            <span ref={(el) => void (bars.current[i] = el)} style={{ width: `${fill(i, state, elapsed(state)) * 100}%` }} />
          </span>
        ))}
      </div>
      <canvas ref={canvas} className="story-canvas" onClick={togglePause} aria-label={t('share.story.slideOf', { n: state.index + 1, total: count })} />
      <button type="button" className="story-zone prev" aria-label={t('share.story.previous')} onClick={() => go(state.index - 1)} />
      <button type="button" className="story-zone next" aria-label={t('share.story.next')} onClick={() => go(state.index + 1)} />
      <button type="button" className="story-pause" onClick={togglePause}>
        {state.paused || state.ended ? t('share.story.play') : t('share.story.pause')}
      </button>
      {actions}
      <button type="button" className="story-close" onClick={onClose}>
        {t('share.recap.close')}
      </button>
      <p className="story-live" aria-live="polite">
        {t('share.story.slideOf', { n: state.index + 1, total: count })}
      </p>
    </div>
  );
}

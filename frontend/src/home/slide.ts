// The catalogue slide: wheel movement over the dashboard raises the catalogue from below, and a
// gesture that stops half-way settles on the nearer end.
export const WHEEL_PER_SCREEN = 900;
export const SNAP_AFTER_MS = 140;
export const OPEN_ABOVE = 0.4;
export const OPEN_MS = 650;

export const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The progress after one wheel event over the dashboard. */
export const wheelProgress = (progress: number, deltaY: number) => clamp01(progress + deltaY / WHEEL_PER_SCREEN);

/** Where a progress left between the ends settles once the wheel rests. */
export function snapTarget(progress: number): number {
  if (progress <= 0 || progress >= 1) return progress;
  return progress > OPEN_ABOVE ? 1 : 0;
}

export const easeInOutCubic = (t: number) => (t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2);

/** The rubber band of the catalogue pulled down at its top. */
export const rubberBand = (pulled: number) => 26 * (1 - Math.exp(-pulled / 180));

/** Pulling at the catalogue's top: after 300 px within a gesture of at least 300 ms, the wheel brings the dashboard back. */
export interface PullGesture {
  start: number;
  last: number;
  pulled: number;
}
export const GESTURE_GAP_MS = 420;

export function pull(g: PullGesture | null, deltaY: number, now: number): PullGesture {
  const fresh = !g || now - g.last >= GESTURE_GAP_MS;
  const base = fresh ? { start: now, last: now, pulled: 0 } : g!;
  return { start: base.start, last: now, pulled: base.pulled + Math.max(0, -deltaY) };
}

export const pullReleases = (g: PullGesture) => g.pulled >= 300 && g.last - g.start >= 300;

/** The catalogue counts as open above half-way. */
export const catalogueOpen = (progress: number) => progress > 0.5;

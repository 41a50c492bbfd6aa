// The live strip of analysed photos: while a batch runs, each new photo enters at the left of a
// row under the header, steps right once per beat and fades out after six steps.
export const BEAT_MS = 1100;
export const QUEUE_KEEP = 12;
export const STEPS = 6;
export const FADE_MS = 400;
export const SLOT_PX = 44;

export interface RecentPhoto {
  lrId: string;
  lat?: number | null;
  lon?: number | null;
  group?: string | null;
  species?: string | null;
}

export interface StripState {
  queue: RecentPhoto[];
  seen: Set<string>;
  shown: { photo: RecentPhoto; at: number }[];
  lastEntry: number;
}

export const emptyStrip = (): StripState => ({ queue: [], seen: new Set(), shown: [], lastEntry: -Infinity });

/** Queues the photos not shown yet, keeping the newest twelve. */
export function enqueue(s: StripState, photos: RecentPhoto[]): StripState {
  const fresh = photos.filter((p, i) => p.lrId && !s.seen.has(p.lrId) && photos.findIndex((q) => q.lrId === p.lrId) === i);
  if (!fresh.length) return s;
  const seen = new Set(s.seen);
  fresh.forEach((p) => seen.add(p.lrId));
  return { ...s, seen, queue: [...s.queue, ...fresh].slice(-QUEUE_KEEP) };
}

/** One tick: the next queued photo enters a beat after the last one; photos past their six steps and fade leave. */
export function tick(s: StripState, now: number): StripState {
  const life = STEPS * BEAT_MS + FADE_MS;
  let shown = s.shown.filter((e) => now - e.at < life);
  let { queue, lastEntry } = s;
  if (queue.length && now - lastEntry >= BEAT_MS) {
    shown = [{ photo: queue[0]!, at: now }, ...shown];
    queue = queue.slice(1);
    lastEntry = now;
  }
  return shown.length === s.shown.length && queue === s.queue ? s : { ...s, shown, queue, lastEntry };
}

/** Where a photo stands after `age` ms: its offset (each beat's step eased out), scale and opacity. */
export function tilePose(age: number): { x: number; scale: number; opacity: number } {
  const beats = Math.min(STEPS, age / BEAT_MS);
  const whole = Math.floor(beats);
  const x = SLOT_PX * (whole + (whole < STEPS ? 1 - (1 - (beats - whole)) ** 3 : 0));
  const scale = age < BEAT_MS ? 0.6 + 0.4 * (age / BEAT_MS) : 1;
  const opacity = age < BEAT_MS ? age / BEAT_MS : age > STEPS * BEAT_MS ? Math.max(0, 1 - (age - STEPS * BEAT_MS) / FADE_MS) : 1;
  return { x, scale, opacity };
}

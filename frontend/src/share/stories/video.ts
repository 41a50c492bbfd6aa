// The story as a video: every slide drawn frame by frame on a canvas at 30 frames per second and
// captured by the browser's media recorder at 8 Mbit/s.
import { FPS, framesOf } from './formats';

export const VIDEO_TYPES = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm', 'video/mp4;codecs=avc1', 'video/mp4'] as const;
export const VIDEO_BITS_PER_SECOND = 8_000_000;

/** The first type the recorder supports (else "video/webm") and the file extension it gives. */
export function videoType(supported: (type: string) => boolean): { mime: string; ext: 'webm' | 'mp4' } {
  const mime = VIDEO_TYPES.find((t) => supported(t)) ?? 'video/webm';
  return { mime, ext: mime.startsWith('video/mp4') ? 'mp4' : 'webm' };
}

/** What the loop needs of a recorder (the browser's MediaRecorder, a fake in tests). */
export interface Recorder {
  start(): void;
  stop(): void;
  ondataavailable: ((ev: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  onerror?: ((ev: unknown) => void) | null;
}

export interface RecordInput {
  /** Slide durations in ms. */
  durations: number[];
  /** Draws slide `index` at `elapsedMs` on the recorded canvas. */
  draw: (index: number, elapsedMs: number) => void;
  recorder: Recorder;
  mime: string;
  onProgress?: (percent: number) => void;
  signal?: AbortSignal;
  /** The clock (performance.now) and a wait until a time on it; tests pass their own. */
  now?: () => number;
  waitUntil?: (at: number) => Promise<void>;
}

export interface RecordResult {
  blob: Blob;
  frames: number;
}

const realWait = (now: () => number) => (at: number) =>
  new Promise<void>((resolve) => setTimeout(resolve, Math.max(0, at - now())));

/** Frames the whole story takes in the video. */
export const totalFrames = (durations: number[]) => durations.reduce((n, d) => n + framesOf(d), 0);

/** Draws every frame in turn, each lasting 1/30 s on the clock, and answers the recorded video. */
export async function recordFrames(input: RecordInput): Promise<RecordResult> {
  const now = input.now ?? (() => performance.now());
  const waitUntil = input.waitUntil ?? realWait(now);
  const chunks: Blob[] = [];
  const rec = input.recorder;
  const stopped = new Promise<void>((resolve, reject) => {
    rec.onstop = () => resolve();
    rec.onerror = (ev) => reject(new Error('recorder failed: ' + String((ev as { error?: unknown })?.error ?? ev)));
  });
  // A recorder failing after the loop gave up is already reported by the loop's own error.
  stopped.catch(() => undefined);
  rec.ondataavailable = (ev) => {
    if (ev.data && ev.data.size > 0) chunks.push(ev.data);
  };
  const total = totalFrames(input.durations);
  // The first frame is on the canvas before recording starts.
  if (input.durations.length) input.draw(0, 0);
  rec.start();
  const start = now();
  let frames = 0;
  try {
    for (let i = 0; i < input.durations.length; i++) {
      const n = framesOf(input.durations[i]!);
      for (let f = 0; f < n; f++) {
        if (input.signal?.aborted) throw new DOMException('aborted', 'AbortError');
        input.draw(i, (f * 1000) / FPS);
        frames++;
        input.onProgress?.(Math.round((frames / total) * 100));
        await waitUntil(start + (frames * 1000) / FPS);
      }
    }
  } finally {
    rec.stop();
  }
  await stopped;
  return { blob: new Blob(chunks, { type: input.mime }), frames };
}

/** The browser's recorder on a canvas's stream, in the first supported type. */
export function canvasRecorder(canvas: HTMLCanvasElement): { recorder: Recorder; mime: string; ext: 'webm' | 'mp4' } {
  if (typeof MediaRecorder === 'undefined' || typeof canvas.captureStream !== 'function') throw new Error('video recording unavailable');
  const { mime, ext } = videoType((t) => MediaRecorder.isTypeSupported(t));
  const stream = canvas.captureStream(FPS);
  const recorder = new MediaRecorder(stream, { mimeType: mime, videoBitsPerSecond: VIDEO_BITS_PER_SECOND });
  return { recorder: recorder as unknown as Recorder, mime, ext };
}

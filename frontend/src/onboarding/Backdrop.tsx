// The sheet's moving background: four soft blobs drawn additively under a fine grain, tinted by
// what the onboarding is doing and leaning a little towards the pointer.
import { useEffect, useRef } from 'react';

export type BackdropMood = 'idle' | 'analyzing' | 'complete';
type Rgb = [number, number, number];

export const PALETTES: Record<BackdropMood, Rgb[]> = {
  idle: [[46, 204, 153], [26, 176, 138], [56, 150, 190]],
  analyzing: [[56, 189, 248], [44, 158, 212], [60, 212, 200]],
  complete: [[52, 222, 162], [40, 200, 150], [128, 232, 184]],
};

/** Colour index, base x and y (fractions of the canvas), radius as a fraction of the larger side. */
export const BLOBS: [number, number, number, number][] = [
  [0, 0.1, 0.46, 0.88],
  [1, 0.42, 0.28, 0.7],
  [2, 0.8, 0.62, 0.8],
  [0, 0.62, 0.16, 0.52],
];

const NOISE_SIZE = 128;
const NOISE_ALPHA = 13;

export interface Blob {
  x: number;
  y: number;
  radius: number;
  rgb: Rgb;
}

/** Where each blob sits for a canvas of w × h and a pointer offset (-1…1 on each axis; 0 at rest). */
export function blobLayout(w: number, h: number, mood: BackdropMood, pointer: { x: number; y: number }): Blob[] {
  const side = Math.max(w, h);
  return BLOBS.map(([c, bx, by, r]) => ({
    x: bx * w + pointer.x * 22 * r,
    y: by * h + pointer.y * 16 * r,
    radius: r * side,
    rgb: PALETTES[mood][c],
  }));
}

function noiseTile(): HTMLCanvasElement | null {
  const tile = document.createElement('canvas');
  tile.width = NOISE_SIZE;
  tile.height = NOISE_SIZE;
  const ctx = tile.getContext('2d');
  if (!ctx) return null;
  const img = ctx.createImageData(NOISE_SIZE, NOISE_SIZE);
  for (let i = 0; i < img.data.length; i += 4) {
    const g = Math.floor(Math.random() * 256);
    img.data[i] = img.data[i + 1] = img.data[i + 2] = g;
    img.data[i + 3] = NOISE_ALPHA;
  }
  ctx.putImageData(img, 0, 0);
  return tile;
}

const prefersReducedMotion = () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

export function Backdrop({ mood }: { mood: BackdropMood }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const moodRef = useRef(mood);
  moodRef.current = mood;
  const redraw = useRef<() => void>(() => undefined);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext?.('2d');
    if (!el || !ctx) return;
    const grain = noiseTile();
    const pointer = { x: 0, y: 0 };
    let frame = 0;
    const draw = () => {
      frame = 0;
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      const w = el.clientWidth;
      const h = el.clientHeight;
      if (el.width !== Math.round(w * ratio) || el.height !== Math.round(h * ratio)) {
        el.width = Math.round(w * ratio);
        el.height = Math.round(h * ratio);
      }
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.globalCompositeOperation = 'source-over';
      ctx.clearRect(0, 0, w, h);
      ctx.globalCompositeOperation = 'lighter';
      for (const b of blobLayout(w, h, moodRef.current, pointer)) {
        const g = ctx.createRadialGradient(b.x, b.y, 0, b.x, b.y, b.radius);
        const [r, gr, bl] = b.rgb;
        g.addColorStop(0, `rgba(${r},${gr},${bl},0.34)`);
        g.addColorStop(0.45, `rgba(${r},${gr},${bl},0.10)`);
        g.addColorStop(1, `rgba(${r},${gr},${bl},0)`);
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, w, h);
      }
      ctx.globalCompositeOperation = 'source-over';
      const pattern = grain && ctx.createPattern(grain, 'repeat');
      if (pattern) {
        ctx.fillStyle = pattern;
        ctx.fillRect(0, 0, w, h);
      }
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(draw);
    };
    redraw.current = schedule;
    const onMove = (ev: PointerEvent) => {
      pointer.x = (ev.clientX / Math.max(1, window.innerWidth)) * 2 - 1;
      pointer.y = (ev.clientY / Math.max(1, window.innerHeight)) * 2 - 1;
      schedule();
    };
    const still = prefersReducedMotion();
    if (!still) window.addEventListener('pointermove', onMove);
    window.addEventListener('resize', schedule);
    schedule();
    return () => {
      if (frame) cancelAnimationFrame(frame);
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('resize', schedule);
      redraw.current = () => undefined;
    };
  }, []);

  useEffect(() => redraw.current(), [mood]);
  return <canvas ref={canvas} className="onb-backdrop" aria-hidden="true" />;
}

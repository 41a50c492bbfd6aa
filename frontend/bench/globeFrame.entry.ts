// Runs in headless Chromium: one globe frame of 5,000 places (projection, clustering, pins) and
// the bare reference, 5,000 plain dots on the same canvas.
import { geoOrthographic } from 'd3-geo';
import { drawBubbles, drawPins, pinFrame } from '../src/globe/globeDraw';
import type { Point } from '../src/globe/globeModel';

const W = 1280;
const H = 800;

function places(n: number): Point[] {
  let seed = 7;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  return Array.from({ length: n }, (_, i) => {
    // Clumped like real photo places: around 1,500 centres.
    const c = i % 1500;
    const lon = ((c * 137.5) % 360) - 180 + (rand() - 0.5) * 3;
    const lat = ((c * 61.8) % 140) - 70 + (rand() - 0.5) * 2;
    return { lon, lat, weight: 1 + (i % 17), place: 'Place ' + i, label: 'Place ' + i };
  });
}

export function run(rounds: number) {
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d')!;
  const points = places(5000);
  const view = { proj: geoOrthographic().rotate([-10, -30]).clipAngle(90).scale(880 * 1.5).translate([W / 2, H / 2]), rotate: [-10, -30] as [number, number], x0: -Infinity, x1: Infinity };
  const colours = { edge: '#ffffff', fill: '#2e7d57' };
  const time = (fn: () => void) => {
    const all: number[] = [];
    for (let r = 0; r < rounds; r++) {
      const t0 = performance.now();
      fn();
      ctx.getImageData(0, 0, 1, 1); // waits for the drawing
      all.push(performance.now() - t0);
    }
    all.sort((a, b) => a - b);
    return all[Math.floor(all.length / 2)]!;
  };
  const frame = time(() => {
    ctx.clearRect(0, 0, W, H);
    const frame = pinFrame(points, [view], W, H);
    drawPins(ctx, frame.singles, points, colours);
    drawBubbles(ctx, frame.clusters, points, null, colours);
  });
  // The bare reference: every place as a plain dot at a precomputed position.
  const xy = points.map((p) => view.proj([p.lon, p.lat]) ?? [0, 0]);
  const dots = time(() => {
    ctx.clearRect(0, 0, W, H);
    ctx.fillStyle = colours.fill;
    for (const [x, y] of xy) {
      ctx.beginPath();
      ctx.arc(x, y, 5, 0, 2 * Math.PI);
      ctx.fill();
    }
  });
  const shown = pinFrame(points, [view], W, H);
  return { frame, dots, pins: shown.singles.length, bubbles: shown.clusters.length };
}

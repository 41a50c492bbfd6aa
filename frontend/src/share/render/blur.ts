// The blurred ground: three box blurs per channel approximating a Gaussian, and a saturation lift.

/** Box widths of the three passes for a radius (none at 0.3 or less). */
export function boxWidths(r: number): number[] {
  if (r <= 0.3) return [];
  let w = Math.floor(Math.sqrt(4 * r * r + 1));
  if (w % 2 === 0) w -= 1;
  const m = Math.round((12 * r * r - 3 * w * w - 12 * w - 9) / (-4 * w - 4));
  return [0, 1, 2].map((i) => (i < m ? w : w + 2));
}

function boxPass(src: Float32Array, dst: Float32Array, w: number, h: number, half: number, horizontal: boolean) {
  const n = horizontal ? w : h;
  const lines = horizontal ? h : w;
  const norm = 1 / (2 * half + 1);
  for (let l = 0; l < lines; l++) {
    const at = (i: number) => (horizontal ? l * w + Math.min(n - 1, Math.max(0, i)) : Math.min(n - 1, Math.max(0, i)) * w + l);
    let acc = 0;
    for (let i = -half; i <= half; i++) acc += src[at(i)]!;
    for (let i = 0; i < n; i++) {
      dst[horizontal ? l * w + i : i * w + l] = acc * norm;
      acc += src[at(i + half + 1)]! - src[at(i - half)]!;
    }
  }
}

/** Blurs RGBA pixels in place and raises the saturation by `sat` around the luminance. */
export function blurPixels(data: Uint8ClampedArray, w: number, h: number, r: number, sat = 1.18): void {
  const boxes = boxWidths(r);
  const chan = [new Float32Array(w * h), new Float32Array(w * h), new Float32Array(w * h)];
  for (let i = 0; i < w * h; i++) for (let k = 0; k < 3; k++) chan[k]![i] = data[i * 4 + k]!;
  const tmp = new Float32Array(w * h);
  for (const c of chan)
    for (const b of boxes) {
      const half = (b - 1) / 2;
      boxPass(c, tmp, w, h, half, true);
      boxPass(tmp, c, w, h, half, false);
    }
  for (let i = 0; i < w * h; i++) {
    const R = chan[0]![i]!;
    const G = chan[1]![i]!;
    const B = chan[2]![i]!;
    const L = 0.2126 * R + 0.7152 * G + 0.0722 * B;
    data[i * 4] = L + (R - L) * sat;
    data[i * 4 + 1] = L + (G - L) * sat;
    data[i * 4 + 2] = L + (B - L) * sat;
  }
}

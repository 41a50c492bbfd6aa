// Colour helpers of the cards.

export function rgbOf(hex: string): [number, number, number] {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex);
  if (!m) return [255, 255, 255];
  const n = parseInt(m[1]!, 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** A colour with transparency: its "#" value and an opacity rounded to two decimals. */
export const withAlpha = (hex: string, alpha: number) => {
  const [r, g, b] = rgbOf(hex);
  return `rgba(${r},${g},${b},${Math.round(Math.max(0, Math.min(1, alpha)) * 100) / 100})`;
};

export const luminance = (hex: string) => {
  const [r, g, b] = rgbOf(hex);
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255;
};

/** Ink on a coloured ground: dark on a light ground, else white. */
export const inkOn = (ground: string, dark = '#141414') => (luminance(ground) > 0.55 ? dark : '#FFFFFF');

/** `a` over `b` at `t` (0: b, 1: a). */
export function mix(a: string, b: string, t: number): string {
  const x = rgbOf(a);
  const y = rgbOf(b);
  const h = (v: number) => Math.round(v).toString(16).padStart(2, '0');
  return '#' + [0, 1, 2].map((i) => h(x[i]! * t + y[i]! * (1 - t))).join('').toUpperCase();
}

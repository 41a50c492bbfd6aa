// Colour reading and the arithmetic that keeps a system accent readable (WCAG 2 contrast).

export type Rgb = [number, number, number]; // 0..1 each

const clamp01 = (v: number): number => Math.min(1, Math.max(0, v));

function oklchToRgb(l: number, c: number, hDeg: number): Rgb {
  const h = (hDeg * Math.PI) / 180;
  const a = c * Math.cos(h);
  const b = c * Math.sin(h);
  const l_ = l + 0.3963377774 * a + 0.2158037573 * b;
  const m_ = l - 0.1055613458 * a - 0.0638541728 * b;
  const s_ = l - 0.0894841775 * a - 1.291485548 * b;
  const L = l_ ** 3, M = m_ ** 3, S = s_ ** 3;
  const lin: Rgb = [
    4.0767416621 * L - 3.3077115913 * M + 0.2309699292 * S,
    -1.2684380046 * L + 2.6097574011 * M - 0.3413193965 * S,
    -0.0041960863 * L - 0.7034186147 * M + 1.707614701 * S,
  ];
  const gamma = (x: number): number => (x <= 0.0031308 ? 12.92 * x : 1.055 * Math.pow(x, 1 / 2.4) - 0.055);
  return lin.map((x) => clamp01(gamma(clamp01(x)))) as Rgb;
}

/** "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" or "oklch(L C H[ / A])"; anything else throws. */
export function parseColor(text: string): Rgb {
  const s = text.trim();
  const hex = /^#([0-9a-fA-F]{3,8})$/.exec(s);
  if (hex && [3, 4, 6, 8].includes(hex[1].length)) {
    let digits = hex[1];
    if (digits.length <= 4) digits = [...digits].map((d) => d + d).join('');
    return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16) / 255) as Rgb;
  }
  const num = '([-+]?[0-9]*\\.?[0-9]+)';
  const ok = new RegExp(`^oklch\\(\\s*${num}\\s+${num}\\s+${num}\\s*(?:/\\s*${num}\\s*)?\\)$`, 'i').exec(s);
  if (ok) return oklchToRgb(Number(ok[1]), Number(ok[2]), Number(ok[3]));
  throw new Error('couleur illisible (ni oklch ni hex) : ' + text);
}

export function luminance([r, g, b]: Rgb): number {
  const lin = (c: number): number => (c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4));
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a: Rgb, b: Rgb): number {
  const la = luminance(a), lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function toHex(rgb: Rgb): string {
  return '#' + rgb.map((c) => Math.round(clamp01(c) * 255).toString(16).padStart(2, '0')).join('');
}

function rgbToHsl([r, g, b]: Rgb): [number, number, number] {
  const max = Math.max(r, g, b), min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  h /= 6;
  return [h, s, l];
}

function hslToRgb(h: number, s: number, l: number): Rgb {
  if (s === 0) return [l, l, l];
  const hue = (p: number, q: number, t: number): number => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  return [hue(p, q, h + 1 / 3), hue(p, q, h), hue(p, q, h - 1 / 3)];
}

export interface AccentSet {
  accent: string;
  rgb: string;
  on: string;
  ink: string;
}

/** The accent's variables for a background: on-colour by contrast, ink moved until readable. */
export function accentSet(accentText: string, backgroundText: string): AccentSet {
  const accent = parseColor(accentText);
  const bg = parseColor(backgroundText);
  const white: Rgb = [1, 1, 1], black: Rgb = [0, 0, 0];
  const on = contrast(accent, white) > contrast(accent, black) ? '#ffffff' : '#000000';
  const darkBg = luminance(bg) < 0.5;
  let ink = toHex(accent);
  if (contrast(accent, bg) < 4.5) {
    const [h, s, l0] = rgbToHsl(accent);
    let found: string | null = null;
    let l = l0;
    for (let step = 0; step < 45; step++) {
      l += darkBg ? 0.02 : -0.02;
      if (l <= 0 || l >= 1) break;
      const candidate = toHex(hslToRgb(h, s, l));
      if (contrast(parseColor(candidate), bg) >= 4.5) {
        found = candidate;
        break;
      }
    }
    ink = found ?? (darkBg ? '#ffffff' : '#000000');
  }
  const rgb = accent.map((c) => Math.round(c * 255)).join(',');
  return { accent: toHex(accent), rgb, on, ink };
}

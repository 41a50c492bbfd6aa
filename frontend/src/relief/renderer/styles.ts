// The relief globe's looks: built-in styles, the land colour tables, and the page's own style
// made from the theme's globe colours.
export interface RampStop {
  h: number;
  color: string;
}
export interface ReliefStyle {
  /** 1 relief-like, 2 ink-like, 3 night-like. */
  id: 1 | 2 | 3;
  ramp: RampStop[];
  background: string;
  paper: string;
  sun: string;
  sky: string;
  ground: string;
  border: string;
  halo: string;
  rim: string;
  sunAzimuth: number;
  sunElevation: number;
  sunIntensity: number;
  envIntensity: number;
  aoStrength: number;
  rimStrength: number;
  ice: string;
  lake: string;
  salt: string;
  label: string;
}

const ramp = (pairs: [number, string][]): RampStop[] => pairs.map(([h, color]) => ({ h, color }));

export const COLOUR_TABLES = {
  relief: ramp([[0, '#d6982c'], [250, '#e2b254'], [700, '#eacca0'], [1300, '#e4aab0'], [2000, '#c0628e'], [3000, '#884876'], [4200, '#7a7492'], [5600, '#eceaf2']]),
  red: ramp([[0, '#fdf5ec'], [200, '#fee0d2'], [550, '#fcba9f'], [900, '#fd9271'], [1300, '#fb6a4b'], [2000, '#df1c12'], [3000, '#8a171c'], [4000, '#711317'], [4500, '#d6d6d6'], [5000, '#f4f1f1']]),
  ink: ramp([[0, '#cecece'], [800, '#b4b4b4'], [1800, '#8a8a8a'], [3000, '#555555'], [4300, '#222222'], [5500, '#f6f6f6']]),
};

const common = { sun: '#ffffff', sky: '#ffffff', ground: '#8f8f8f', halo: '#ffffff', rim: '#ffffff', ice: '#eef1f3', lake: '#a9c3d3', salt: '#f3efe6', label: '#4a5560' };

export const STYLES: Record<'relief' | 'ink' | 'inkLight' | 'night', ReliefStyle> = {
  relief: { ...common, id: 1, ramp: COLOUR_TABLES.relief, background: '#b9cdd8', paper: '#b9cdd8', border: '#6a5a4a', sunAzimuth: -50, sunElevation: 22, sunIntensity: 2.2, envIntensity: 0.55, aoStrength: 0.8, rimStrength: 0.1 },
  ink: { ...common, id: 2, ramp: COLOUR_TABLES.ink, background: '#ffffff', paper: '#ffffff', border: '#333333', lake: '#ffffff', sunAzimuth: -45, sunElevation: 28, sunIntensity: 2, envIntensity: 0.65, aoStrength: 1, rimStrength: 0 },
  inkLight: { ...common, id: 2, ramp: ramp([[0, '#e4e4e4'], [1800, '#b0b0b0'], [4300, '#6a6a6a'], [5500, '#fafafa']]), background: '#ffffff', paper: '#ffffff', border: '#555555', lake: '#ffffff', sunAzimuth: -45, sunElevation: 32, sunIntensity: 1.8, envIntensity: 0.75, aoStrength: 0.8, rimStrength: 0 },
  night: { ...common, id: 3, ramp: ramp([[0, '#3a3c42'], [1000, '#55585f'], [2500, '#80848c'], [4000, '#b4b8c0'], [5400, '#eef0f4']]), background: '#0d0f13', paper: '#1a2028', ground: '#242424', border: '#9aa0a8', halo: '#0d0f13', rim: '#bbbbbb', ice: '#d6dae2', lake: '#1a2028', salt: '#ece6d6', label: '#c3ccd8', sunAzimuth: -50, sunElevation: 24, sunIntensity: 2.6, envIntensity: 0.28, aoStrength: 1, rimStrength: 0.55 },
};

export const resolveStyle = (style: ReliefStyle | string | undefined): ReliefStyle =>
  typeof style === 'object' && style ? style : STYLES[(style as keyof typeof STYLES) ?? 'ink'] ?? STYLES.ink;

// Colour arithmetic on "#rrggbb", "#rgb" and "rgb(a)(…)" texts; alpha is ignored.
export function parseColour(text: string): [number, number, number] | null {
  const s = text.trim().toLowerCase();
  let m = /^#([0-9a-f]{3})$/.exec(s);
  if (m) return [...m[1]!].map((c) => parseInt(c + c, 16)) as [number, number, number];
  m = /^#([0-9a-f]{6})([0-9a-f]{2})?$/.exec(s);
  if (m) return [0, 2, 4].map((i) => parseInt(m![1]!.slice(i, i + 2), 16)) as [number, number, number];
  m = /^rgba?\(([^)]*)\)$/.exec(s);
  if (m) {
    const parts = m[1]!.split(/[\s,/]+/).filter(Boolean).slice(0, 3).map(Number);
    if (parts.length === 3 && parts.every(Number.isFinite)) return parts as [number, number, number];
  }
  return null;
}
const hex = (rgb: number[]) => '#' + rgb.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')).join('');
export const mixColour = (a: string, b: string, t: number) => {
  const x = parseColour(a) ?? [0, 0, 0];
  const y = parseColour(b) ?? [0, 0, 0];
  return hex(x.map((v, i) => v + (y[i]! - v) * t));
};
/** The grey of an HSL lightness (0–1). */
export const greyOf = (lightness: number) => hex([lightness * 255, lightness * 255, lightness * 255]);
export const lightnessOf = (colour: string) => {
  const rgb = parseColour(colour) ?? [128, 128, 128];
  return (Math.max(...rgb) + Math.min(...rgb)) / 2 / 255;
};

export type ColourTable = 'wrenlo' | 'relief' | 'red' | 'ink';

function wrenloRamp(dark: boolean): RampStop[] {
  if (dark) return [...[0.36, 0.4, 0.47, 0.56, 0.65, 0.75].map((l, i) => ({ h: [0, 300, 1000, 2000, 3200, 4300][i]!, color: greyOf(l) })), { h: 5400, color: '#f0f0f0' }];
  return [...[0.886, 0.836, 0.768, 0.69, 0.628, 0.68].map((l, i) => ({ h: [0, 500, 1300, 2300, 3400, 4400][i]!, color: greyOf(l) })), { h: 5500, color: '#f5f5f5' }];
}

/** The page's style: night lighting when dark, else relief, always style id 1, land from the colour table. */
export function wrenloStyle(colours: { ocean: string; land: string; stroke: string }, dark: boolean, table: ColourTable = 'wrenlo'): ReliefStyle {
  const base = dark ? STYLES.night : STYLES.relief;
  const water = mixColour(colours.ocean, dark ? '#4f5f69' : '#3f5866', 0.4);
  return {
    ...base,
    id: 1,
    ramp: table === 'wrenlo' ? wrenloRamp(dark) : COLOUR_TABLES[table] ?? wrenloRamp(dark),
    paper: water,
    background: water,
    lake: water,
    halo: water,
    ice: dark ? '#d6dae2' : '#eef1f3',
    salt: dark ? '#ece6d6' : '#f3efe6',
    label: dark ? '#c3ccd8' : '#4a5560',
    border: greyOf(lightnessOf(colours.stroke)),
    ground: dark ? '#242424' : '#8f8f8f',
    rim: dark ? '#bbbbbb' : '#f4f2ff',
    rimStrength: dark ? 0.35 : 0.1,
    envIntensity: dark ? 0.45 : base.envIntensity,
  };
}

/** Land colour at a height: each stop blends into the next with a smoothstep between their heights. */
export function rampColour(stops: RampStop[], h: number): [number, number, number] {
  const rgb = stops.map((s): [number, number, number] => parseColour(s.color) ?? [0, 0, 0]);
  let c = rgb[0]!;
  for (let i = 1; i < stops.length; i++) {
    const a = stops[i - 1]!.h;
    const b = stops[i]!.h;
    const t = Math.min(1, Math.max(0, (h - a) / (b - a)));
    const s = t * t * (3 - 2 * t);
    c = c.map((v, j) => v + (rgb[i]![j]! - v) * s) as [number, number, number];
  }
  return c;
}

// Story formats, speeds, themes, the easing of appearing elements and the names of exported files.

export type StoryFormat = 'story' | 'portrait' | 'square' | 'wide';

export const STORY_FORMATS: Record<StoryFormat, { w: number; h: number; label: string }> = {
  story: { w: 1080, h: 1920, label: '9:16' },
  portrait: { w: 1080, h: 1350, label: '4:5' },
  square: { w: 1080, h: 1080, label: '1:1' },
  wide: { w: 1920, h: 1080, label: '16:9' },
};

export type Speed = 'fast' | 'normal' | 'slow';
export const SPEEDS: Speed[] = ['fast', 'normal', 'slow'];

/** How long each slide of a recap or year story stays on screen. */
export const RECAP_DURATIONS: Record<Speed, number> = { fast: 3000, normal: 4500, slow: 5600 };
/** The trip story's base durations are multiplied by these. */
export const SPEED_FACTORS: Record<Speed, number> = { fast: 0.75, normal: 1, slow: 1.4 };

export type ThemeId = 'forest' | 'dusk' | 'amber' | 'ocean';
export interface StoryTheme {
  ground: string;
  accent: string;
}
export const THEMES: Record<ThemeId, StoryTheme> = {
  forest: { ground: '#0e1512', accent: '#3ddc97' },
  dusk: { ground: '#141019', accent: '#b78bff' },
  amber: { ground: '#16110a', accent: '#f2b14c' },
  ocean: { ground: '#0a1118', accent: '#4cc4f2' },
};
/** Ocean belongs to the trip story only. */
export const RECAP_THEMES: ThemeId[] = ['forest', 'dusk', 'amber'];
export const TRIP_THEMES: ThemeId[] = ['forest', 'dusk', 'amber', 'ocean'];

export const easeOut = (t: number) => 1 - (1 - Math.min(1, Math.max(0, t))) ** 3;

export const FPS = 30;
/** Frames a slide lasts in the video. */
export const framesOf = (ms: number) => Math.max(1, Math.round((ms / 1000) * FPS));

const two = (n: number) => String(n).padStart(2, '0');
const labelPart = (f: StoryFormat) => STORY_FORMATS[f].label.replace(':', 'x');

/** One slide saved alone: "<base>-01-9x16.png". */
export const slideFileName = (base: string, n: number, f: StoryFormat) => `${base}-${two(n)}-${labelPart(f)}.png`;
/** One of all the slides saved at once: "<base>-01.png". */
export const seriesFileName = (base: string, n: number) => `${base}-${two(n)}.png`;
/** The video: "<base>-9x16.webm"; a recap's ends in "-story" (9:16) or "-youtube" (16:9). */
export function videoFileName(base: string, f: StoryFormat, ext: string, recap = false): string {
  const tail = recap ? (f === 'wide' ? '-youtube' : f === 'story' ? '-story' : '') : '';
  return `${base}-${labelPart(f)}${tail}.${ext}`;
}

/** Safe for a file name: no path separators nor characters the desktop refuses. */
export const fileBase = (s: string) => s.replace(/[\\/:*?"<>|\s]+/g, '-').replace(/-+/g, '-').replace(/^-|-$/g, '') || 'wrenlo-story';

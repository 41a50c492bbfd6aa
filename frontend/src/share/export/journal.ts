// The journal picture of a set of photos: up to four photos over a title, in one of the page
// formats, with the look the user last chose (kept for every set).
import { readLocal, writeLocal } from '../../lib/storage';

export const SET_STYLE_KEY = 'wrenlo-set-style';
export const JOURNAL_PHOTOS = 4;
export const JOURNAL_JPEG_QUALITY = 0.92;

/** Drawn size, and the width the file is written at when it differs. */
export const JOURNAL_FORMATS = {
  square: { w: 1080, h: 1080 },
  portrait: { w: 1080, h: 1350 },
  tall: { w: 1080, h: 1440 },
  story: { w: 1080, h: 1920 },
  youtube: { w: 1200, h: 675, out: 1280 },
  banner: { w: 1200, h: 628 },
} as const;
export type JournalFormat = keyof typeof JOURNAL_FORMATS;

export const TITLE_FACES = ['default', 'montserrat', 'anton', 'playfair', 'caveat'] as const;
export type JournalFace = (typeof TITLE_FACES)[number];

export interface SetStyle {
  accent: string;
  face: JournalFace;
  titleColour: 'white' | 'accent' | string;
  format: JournalFormat;
  type: 'jpeg' | 'png';
  made: boolean;
}

export const DEFAULT_STYLE: SetStyle = { accent: '#3DDC97', face: 'default', titleColour: 'white', format: 'portrait', type: 'jpeg', made: true };

const HEX = /^#[0-9a-fA-F]{6}$/;

export function readSetStyle(): SetStyle {
  try {
    const o = JSON.parse(readLocal(SET_STYLE_KEY) ?? '{}') as Record<string, unknown>;
    return {
      accent: typeof o.accent === 'string' && HEX.test(o.accent) ? o.accent : DEFAULT_STYLE.accent,
      face: (TITLE_FACES as readonly unknown[]).includes(o.face) ? (o.face as JournalFace) : DEFAULT_STYLE.face,
      titleColour: o.titleColour === 'white' || o.titleColour === 'accent' || (typeof o.titleColour === 'string' && HEX.test(o.titleColour)) ? o.titleColour : DEFAULT_STYLE.titleColour,
      format: typeof o.format === 'string' && o.format in JOURNAL_FORMATS ? (o.format as JournalFormat) : DEFAULT_STYLE.format,
      type: o.type === 'png' ? 'png' : 'jpeg',
      made: o.made !== false,
    };
  } catch {
    return { ...DEFAULT_STYLE };
  }
}

export const writeSetStyle = (s: SetStyle) => writeLocal(SET_STYLE_KEY, JSON.stringify(s));

export interface Slot {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Where the photos go: the upper part of the picture, split for two to four photos; the rest holds the title. */
export function journalSlots(n: number, W: number, H: number): { slots: Slot[]; title: Slot } {
  const pad = Math.round(Math.min(W, H) * 0.04);
  const gap = Math.round(pad / 2);
  const photoH = Math.round((H - 2 * pad) * (H > W ? 0.74 : 0.7));
  const area = { x: pad, y: pad, w: W - 2 * pad, h: photoH };
  const title = { x: pad, y: pad + photoH + gap, w: W - 2 * pad, h: H - photoH - 2 * pad - gap };
  const count = Math.max(0, Math.min(JOURNAL_PHOTOS, n));
  if (count <= 1) return { slots: count ? [area] : [], title };
  const half = (a: Slot, vertical: boolean): [Slot, Slot] =>
    vertical
      ? [{ ...a, w: (a.w - gap) / 2 }, { ...a, x: a.x + (a.w + gap) / 2, w: (a.w - gap) / 2 }]
      : [{ ...a, h: (a.h - gap) / 2 }, { ...a, y: a.y + (a.h + gap) / 2, h: (a.h - gap) / 2 }];
  const wide = area.w >= area.h;
  const [a, b] = half(area, wide);
  if (count === 2) return { slots: [a, b], title };
  const [b1, b2] = half(b, !wide);
  if (count === 3) return { slots: [a, b1, b2], title };
  const [a1, a2] = half(a, !wide);
  return { slots: [a1, a2, b1, b2], title };
}

/** "<title>_<format>.jpg|png" with runs of non-word characters and underscores as "_". */
export const journalFileName = (title: string, format: JournalFormat, type: 'jpeg' | 'png') => `${title.replace(/[\W_]+/g, '_') || 'journal'}_${format}.${type === 'png' ? 'png' : 'jpg'}`;

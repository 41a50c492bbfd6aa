// The journal picture of a set of photos: up to four photos over a title, in one of the page
// formats, with the look the user last chose (kept for every set). A journal's project keeps its
// title, its look and the photos picked, in their order.
import { readLocal, writeLocal } from '../../lib/storage';
import { EXPORT_EDGES } from '../design';
import type { PageState } from '../history';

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

export const MADE_POSITIONS = ['bottom-left', 'bottom-center', 'bottom-right'] as const;
export type JournalMadePos = (typeof MADE_POSITIONS)[number];

export interface JournalSignature {
  on: boolean;
  text: string;
  /** The user's logo before the text, when the profile has one. */
  logo: boolean;
}

export interface SetStyle {
  accent: string;
  /** The picture's ground (a story theme's, else the default). */
  ground: string;
  face: JournalFace;
  /** "white", "accent" or a custom colour "#rrggbb". */
  titleColour: 'white' | 'accent' | string;
  format: JournalFormat;
  /** The written file's long edge; 0 keeps the format's size. */
  edge: (typeof EXPORT_EDGES)[number];
  type: 'jpeg' | 'png';
  signature: JournalSignature;
  made: boolean;
  madePos: JournalMadePos;
}

export const JOURNAL_GROUND = '#0E1113';

export const DEFAULT_STYLE: SetStyle = {
  accent: '#3DDC97',
  ground: JOURNAL_GROUND,
  face: 'default',
  titleColour: 'white',
  format: 'portrait',
  edge: 0,
  type: 'jpeg',
  signature: { on: false, text: '', logo: false },
  made: true,
  madePos: 'bottom-left',
};

const HEX = /^#[0-9a-fA-F]{6}$/;

/** A look read back (the one kept for every set, or a project's), unknown values as the defaults. */
export function styleOf(v: unknown): SetStyle {
  const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  const sig = (o.signature && typeof o.signature === 'object' ? o.signature : {}) as Record<string, unknown>;
  return {
    accent: typeof o.accent === 'string' && HEX.test(o.accent) ? o.accent : DEFAULT_STYLE.accent,
    ground: typeof o.ground === 'string' && HEX.test(o.ground) ? o.ground : DEFAULT_STYLE.ground,
    face: (TITLE_FACES as readonly unknown[]).includes(o.face) ? (o.face as JournalFace) : DEFAULT_STYLE.face,
    titleColour: o.titleColour === 'white' || o.titleColour === 'accent' || (typeof o.titleColour === 'string' && HEX.test(o.titleColour)) ? o.titleColour : DEFAULT_STYLE.titleColour,
    format: typeof o.format === 'string' && o.format in JOURNAL_FORMATS ? (o.format as JournalFormat) : DEFAULT_STYLE.format,
    edge: (EXPORT_EDGES as readonly unknown[]).includes(o.edge) ? (o.edge as SetStyle['edge']) : DEFAULT_STYLE.edge,
    type: o.type === 'png' ? 'png' : 'jpeg',
    signature: { on: sig.on === true, text: typeof sig.text === 'string' ? sig.text.slice(0, 60) : '', logo: sig.logo === true },
    made: o.made !== false,
    madePos: (MADE_POSITIONS as readonly unknown[]).includes(o.madePos) ? (o.madePos as JournalMadePos) : DEFAULT_STYLE.madePos,
  };
}

export function readSetStyle(): SetStyle {
  try {
    return styleOf(JSON.parse(readLocal(SET_STYLE_KEY) ?? '{}'));
  } catch {
    return { ...DEFAULT_STYLE };
  }
}

export const writeSetStyle = (s: SetStyle) => writeLocal(SET_STYLE_KEY, JSON.stringify(s));

/** The title's colour: white, the accent, or the user's own. */
export const titleColourOf = (s: Pick<SetStyle, 'titleColour' | 'accent'>) => (s.titleColour === 'white' ? '#F2F2F2' : s.titleColour === 'accent' ? s.accent : s.titleColour);

/** A line at the foot of the journal: its text, where it starts and how it aligns, the logo before a signature. */
export interface FootLine {
  kind: 'made' | 'signature';
  text: string;
  x: number;
  align: 'left' | 'center' | 'right';
  logo?: { x: number; size: number };
}

/**
 * The foot of the title area: the made-with line at its position and the signature on the other
 * side (the right, or the left when the made-with line takes the right); the logo, when the user
 * has one and wants it, sits before the signature's text.
 */
export function journalFoot(style: SetStyle, box: Slot, made: string, hasLogo: boolean, size: number, width: (text: string) => number): FootLine[] {
  const out: FootLine[] = [];
  const side = (align: FootLine['align']) => (align === 'left' ? box.x : align === 'right' ? box.x + box.w : box.x + box.w / 2);
  if (style.made && made) {
    const align = style.madePos === 'bottom-left' ? 'left' : style.madePos === 'bottom-right' ? 'right' : 'center';
    out.push({ kind: 'made', text: made, x: side(align), align });
  }
  const text = style.signature.on ? style.signature.text.trim() : '';
  const logo = style.signature.on && style.signature.logo && hasLogo;
  if (text || logo) {
    const right = !(style.made && made && style.madePos === 'bottom-right');
    const logoSize = logo ? Math.round(size * 1.8) : 0;
    const gap = logo && text ? Math.round(size * 0.5) : 0;
    const full = logoSize + gap + (text ? width(text) : 0);
    const start = right ? box.x + box.w - full : box.x;
    out.push({ kind: 'signature', text, x: right ? box.x + box.w : start + logoSize + gap, align: right ? 'right' : 'left', ...(logo ? { logo: { x: start, size: logoSize } } : {}) });
  }
  return out;
}

/** The written size: the format's, or its long edge set to the export edge (a video thumbnail is written 1280 wide). */
export function journalOutSize(format: JournalFormat, edge: SetStyle['edge']): { w: number; h: number } {
  const f = JOURNAL_FORMATS[format];
  const w = 'out' in f ? f.out : f.w;
  const h = Math.round((f.h * w) / f.w);
  if (!edge) return { w, h };
  const k = edge / Math.max(w, h);
  return { w: Math.round(w * k), h: Math.round(h * k) };
}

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

/** The slot under a point of the picture, or -1. */
export function slotAt(slots: Slot[], x: number, y: number): number {
  return slots.findIndex((s) => x >= s.x && x <= s.x + s.w && y >= s.y && y <= s.y + s.h);
}

/**
 * A photo dropped on slot `at` takes that slot: a photo already shown swaps places with the one
 * there, another one replaces it. Dropped beside the slots (or on an empty picture) it joins the
 * picked photos while there is room.
 */
export function dropOnSlot(picked: string[], id: string, at: number): string[] {
  const from = picked.indexOf(id);
  if (at < 0 || at >= picked.length) return from >= 0 || picked.length >= JOURNAL_PHOTOS ? picked : [...picked, id];
  const next = [...picked];
  if (from >= 0) next[from] = next[at]!;
  next[at] = id;
  return next;
}

/** "<title>_<format>.jpg|png" with runs of non-word characters and underscores as "_". */
export const journalFileName = (title: string, format: JournalFormat, type: 'jpeg' | 'png') => `${title.replace(/[\W_]+/g, '_') || 'journal'}_${format}.${type === 'png' ? 'png' : 'jpg'}`;

/** What a journal's project keeps. */
export interface JournalChoice {
  title: string;
  style: SetStyle;
  /** Keys of the photos picked, in slot order. */
  picked: string[];
}

export const journalPage = (c: JournalChoice): PageState => ({ title: c.title, look: c.style, picked: c.picked });

/**
 * A journal opened on `photos` (keys, newest first): as its project kept it — the picked photos
 * still there, in their order, its title and look — else the newest photos under `title` with the
 * look kept for every set.
 */
export function journalOf(saved: PageState | undefined, photos: string[], title: string): JournalChoice {
  const there = new Set(photos);
  const kept = Array.isArray(saved?.picked) ? [...new Set((saved.picked as unknown[]).filter((k): k is string => typeof k === 'string' && there.has(k)))].slice(0, JOURNAL_PHOTOS) : [];
  const look = saved?.look;
  return {
    title: typeof saved?.title === 'string' && saved.title ? saved.title : title,
    style: look && typeof look === 'object' && Object.keys(look).length ? styleOf(look) : readSetStyle(),
    picked: kept.length ? kept : photos.slice(0, JOURNAL_PHOTOS),
  };
}

// Card pictures at their final resolution, from the sharp sources: as PNG or JPEG files, and as
// print pictures with the bleed mirrored around them.
import type { Shot } from '../../collection/shots';
import type { CardDesign, PrintSettings } from '../design';
import type { SetText } from '../layouts';
import { renderCard, type RenderOptions, type RenderResult } from '../render/renderCard';
import { cardPhotosOf, cardWords } from '../render/shotPainter';
import type { PdfImage } from './pdf';
import { JPEG_QUALITY, printPixels, printSize, type Size } from './print';
import { subjectMatte, wantsSubject } from './subject';

/** Below this share of the card's long edge the source photo is called soft. */
export const SOFT_SOURCE = 0.8;

export interface CardSource {
  design: CardDesign;
  shots: Shot[];
  lang: string;
  set?: SetText;
  logo?: string;
  /** The cut-out can be made (the matte model is ready). */
  subject?: boolean;
}

export interface Rendered {
  canvas: HTMLCanvasElement;
  result: RenderResult;
  soft: boolean;
}

/** The card at its export size (the design's edge, else the format's), null without a photo. */
/** `sharp` false draws from the shown pictures only (a quick look at the card's proportions); `aspect` lays it out at another proportion. */
export async function renderFinal(src: CardSource, longSide?: number, sharp = true, aspect?: number): Promise<Rendered | null> {
  if (!src.shots.length) return null;
  const canvas = document.createElement('canvas');
  const photos = await cardPhotosOf(src.shots, false, src.design);
  const opts: RenderOptions = { words: cardWords(src.lang), sharp, edge: src.design.output.edge, longSide, set: src.set, logo: src.logo, ...(aspect ? { aspect } : {}) };
  const matte = sharp && src.subject && wantsSubject(src.design) ? await subjectMatte(photos[0]!.lrId) : null;
  const result = await renderCard(canvas, src.design, photos, { ...opts, matte });
  const soft = result.sourceEdge > 0 && result.sourceEdge < SOFT_SOURCE * Math.max(canvas.width, canvas.height);
  return { canvas, result, soft };
}

export function encodeCanvas(canvas: HTMLCanvasElement, type: 'png' | 'jpeg', quality: number): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => {
        if (!blob) return reject(new Error('the card could not be encoded'));
        void blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
      },
      type === 'png' ? 'image/png' : 'image/jpeg',
      quality,
    );
  });
}

const wordRuns = (s: string) => s.replace(/\W+/g, '_');

/** One card's file name: the photo's file name, else its species (or its place in the list). */
export function cardFileName(shot: Shot | undefined, index: number, ext: string): string {
  const file = shot?.filename?.replace(/\.[^./\\]*$/, '');
  if (file) return `${file}.${ext}`;
  return `${wordRuns(shot?.species || `photo_${index + 1}`)}_card.${ext}`;
}

export const setFileName = (setName: string, format: string, ext: string) => `${setName || 'set'}_${format}.${ext}`;

/** Draws the picture covering the target, centred. */
export function cover(ctx: CanvasRenderingContext2D, src: CanvasImageSource & { width: number; height: number }, x: number, y: number, w: number, h: number): void {
  const k = Math.max(w / src.width, h / src.height);
  const sw = w / k;
  const sh = h / k;
  ctx.drawImage(src, (src.width - sw) / 2, (src.height - sh) / 2, sw, sh, x, y, w, h);
}

/** The card and its eight mirrored copies around it, cut to the bleed. */
export function mirrorBleed(card: HTMLCanvasElement, bleed: number): HTMLCanvasElement {
  const w = card.width;
  const h = card.height;
  const out = document.createElement('canvas');
  out.width = w + 2 * bleed;
  out.height = h + 2 * bleed;
  const ctx = out.getContext('2d')!;
  for (const sx of [-1, 0, 1]) {
    for (const sy of [-1, 0, 1]) {
      ctx.save();
      ctx.translate(bleed + sx * w + (sx ? w : 0), bleed + sy * h + (sy ? h : 0));
      ctx.scale(sx ? -1 : 1, sy ? -1 : 1);
      ctx.drawImage(card, 0, 0);
      ctx.restore();
    }
  }
  return out;
}

export interface PrintPicture {
  image: PdfImage;
  card: Size;
  soft: boolean;
}

/** One card as a print picture: rendered at 300 dpi for the paper, bleed added, JPEG at 0.95. */
export async function printPicture(src: CardSource, print: PrintSettings): Promise<PrintPicture | null> {
  const probe = await renderFinal(src, 64, false);
  if (!probe) return null;
  const card = printSize(print, probe.result.W / probe.result.H);
  const px = printPixels(card, print.bleed);
  const inner = { w: px.w - 2 * px.bleed, h: px.h - 2 * px.bleed };
  // Laid out on the paper's proportion, so that cutting to the paper keeps the card's margins.
  const drawn = await renderFinal(src, Math.max(inner.w, inner.h), true, inner.w / inner.h);
  if (!drawn) return null;
  const trimmed = document.createElement('canvas');
  trimmed.width = inner.w;
  trimmed.height = inner.h;
  cover(trimmed.getContext('2d')!, drawn.canvas, 0, 0, inner.w, inner.h);
  const full = px.bleed ? mirrorBleed(trimmed, px.bleed) : trimmed;
  const soft = drawn.result.sourceEdge > 0 && drawn.result.sourceEdge < SOFT_SOURCE * Math.max(inner.w, inner.h);
  return { image: { jpeg: await encodeCanvas(full, 'jpeg', JPEG_QUALITY), width: full.width, height: full.height }, card, soft };
}

// Card pictures at their final resolution, from the sharp sources: as PNG or JPEG files, and as
// print pictures with the bleed mirrored around them.
import type { Shot } from '../../collection/shots';
import type { CardDesign, PrintSettings } from '../design';
import type { SetText } from '../layouts';
import type { CardPhoto } from '../render/cardPhoto';
import type { Picture } from '../render/paint';
import { loadPicture, renderCard, type RenderOptions, type RenderResult } from '../render/renderCard';
import { sharpSources } from '../render/sharp';
import { cardPhotoOf, cardWords } from '../render/shotPainter';
import type { PdfImage } from './pdf';
import { JPEG_QUALITY, printPixels, printSize, type Size } from './print';
import { subjectMatte, subjectPicture, wantsSubject } from './subject';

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
export async function renderFinal(src: CardSource, longSide?: number): Promise<Rendered | null> {
  if (!src.shots.length) return null;
  const canvas = document.createElement('canvas');
  const photos = src.shots.map((s, i) => cardPhotoOf(s, false, i, src.shots.length));
  const opts: RenderOptions = { words: cardWords(src.lang), sharp: true, edge: src.design.output.edge, longSide, set: src.set, logo: src.logo };
  let result = await renderCard(canvas, src.design, photos, opts);
  if (src.subject && wantsSubject(src.design)) {
    const subject = await cutOutFor(result, photos[0]!, canvas.width / result.W);
    if (subject) result = await renderCard(canvas, src.design, photos, { ...opts, subject });
  }
  const soft = result.sourceEdge > 0 && result.sourceEdge < SOFT_SOURCE * Math.max(canvas.width, canvas.height);
  return { canvas, result, soft };
}

/** The animal of the first photo cut out from its sharp source (else the shown picture); null without a matte. */
async function cutOutFor(first: RenderResult, photo: CardPhoto, scale: number): Promise<HTMLCanvasElement | null> {
  const matte = await subjectMatte(photo.lrId);
  const shown = photo.img ? await loadPicture(photo.img) : null;
  if (!matte || !shown) return null;
  const sharp = await sharpSources(first.ops, [photo.lrId], () => ({ w: shown.naturalWidth, h: shown.naturalHeight }));
  return subjectPicture(first.ops, (sharp[0]?.picture as Picture | undefined) ?? shown, matte, first.W, first.H, scale);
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
function cover(ctx: CanvasRenderingContext2D, src: HTMLCanvasElement, x: number, y: number, w: number, h: number): void {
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
  const probe = await renderFinal(src, 64);
  if (!probe) return null;
  const card = printSize(print, probe.result.W / probe.result.H);
  const px = printPixels(card, print.bleed);
  const inner = { w: px.w - 2 * px.bleed, h: px.h - 2 * px.bleed };
  const drawn = await renderFinal(src, Math.max(inner.w, inner.h));
  if (!drawn) return null;
  const trimmed = document.createElement('canvas');
  trimmed.width = inner.w;
  trimmed.height = inner.h;
  cover(trimmed.getContext('2d')!, drawn.canvas, 0, 0, inner.w, inner.h);
  const full = px.bleed ? mirrorBleed(trimmed, px.bleed) : trimmed;
  const soft = drawn.result.sourceEdge > 0 && drawn.result.sourceEdge < SOFT_SOURCE * Math.max(inner.w, inner.h);
  return { image: { jpeg: await encodeCanvas(full, 'jpeg', JPEG_QUALITY), width: full.width, height: full.height }, card, soft };
}

// Print layout at 300 dots per inch: the card's size on paper, the bleed mirrored around it, one
// card per page or several on an A4 sheet, crop marks, and the PDF pages that place the pictures.
import type { PrintSettings } from '../design';
import type { PdfBox, PdfImage, PdfLine, PdfPage } from './pdf';
import { writePdf } from './pdf';

export type Paper = PrintSettings['paper'];

/** Portrait sizes in millimetres. */
export const PAPER_MM: Record<Paper, { w: number; h: number }> = {
  '10x15': { w: 100, h: 150 },
  '13x18': { w: 130, h: 180 },
  '20x30': { w: 200, h: 300 },
  a5: { w: 148, h: 210 },
  a4: { w: 210, h: 297 },
  card: { w: 63, h: 88 },
};

export const DPI = 300;
export const BLEED_MM = 3;
export const BLEED_PX = 36;
/** Space around the trimmed card on a single page with bleed, where the crop marks go. */
export const PAGE_MARGIN_MM = 10;
export const MARK_MM = 5;
export const JPEG_QUALITY = 0.95;

const A4 = PAPER_MM.a4;
const PT_PER_MM = 72 / 25.4;
const pt = (mm: number) => mm * PT_PER_MM;

export interface Size {
  w: number;
  h: number;
}

/** Pixels for a length on paper, rounded up. */
export const pixelsOf = (mm: number) => Math.ceil((mm / 25.4) * DPI - 0.000001);

/** The card's size on paper; "auto" turns the paper when the card is wider than tall. */
export function printSize(print: PrintSettings, cardAspect: number): Size {
  const p = PAPER_MM[print.paper];
  const landscape = print.orient === 'landscape' || (print.orient === 'auto' && cardAspect - 1 > 0.0001);
  return landscape ? { w: p.h, h: p.w } : { w: p.w, h: p.h };
}

/** The picture to render for one card: the trimmed size plus the bleed on each side. */
export function printPixels(card: Size, bleed: boolean): { w: number; h: number; bleed: number } {
  const b = bleed ? BLEED_PX : 0;
  return { w: pixelsOf(card.w) + 2 * b, h: pixelsOf(card.h) + 2 * b, bleed: b };
}

export interface SheetGrid {
  landscape: boolean;
  cols: number;
  rows: number;
  page: Size;
  margin: number;
  gap: number;
}

const fit = (side: number, card: number, margin: number, gap: number) => Math.max(0, Math.floor((side - 2 * margin + gap + 0.000001) / (card + gap)));

/** The A4 grid for cards of this size: portrait, or landscape when it holds strictly more; null under two cards. */
export function sheetGrid(card: Size, bleed: boolean): SheetGrid | null {
  const margin = 1 + 5 + (bleed ? BLEED_MM : 0);
  const gap = bleed ? 6 : 3;
  const grid = (page: Size, landscape: boolean): SheetGrid => ({ landscape, cols: fit(page.w, card.w, margin, gap), rows: fit(page.h, card.h, margin, gap), page, margin, gap });
  const portrait = grid(A4, false);
  const landscape = grid({ w: A4.h, h: A4.w }, true);
  const best = landscape.cols * landscape.rows > portrait.cols * portrait.rows ? landscape : portrait;
  return best.cols * best.rows >= 2 ? best : null;
}

/** Marks outside the trimmed area: for each vertical line above and below, for each horizontal line left and right. */
export function cropMarks(xs: number[], ys: number[], area: { left: number; right: number; bottom: number; top: number }, bleed: boolean): PdfLine[] {
  const off = (bleed ? BLEED_MM : 0) + 1;
  const marks: PdfLine[] = [];
  for (const x of [...new Set(xs)].sort((a, b) => a - b)) {
    marks.push([pt(x), pt(area.top + off), pt(x), pt(area.top + off + MARK_MM)]);
    marks.push([pt(x), pt(area.bottom - off), pt(x), pt(area.bottom - off - MARK_MM)]);
  }
  for (const y of [...new Set(ys)].sort((a, b) => a - b)) {
    marks.push([pt(area.left - off), pt(y), pt(area.left - off - MARK_MM), pt(y)]);
    marks.push([pt(area.right + off), pt(y), pt(area.right + off + MARK_MM), pt(y)]);
  }
  return marks;
}

const ptBox = (x: number, y: number, w: number, h: number): PdfBox => ({ x: pt(x), y: pt(y), w: pt(w), h: pt(h) });

/** One page per picture: the page is the card, or the card with 10 mm around it, trim and bleed boxes and crop marks. */
export function singlePages(count: number, card: Size, bleed: boolean): PdfPage[] {
  return Array.from({ length: count }, (_, image) => {
    if (!bleed) return { width: pt(card.w), height: pt(card.h), draws: [{ image, ...ptBox(0, 0, card.w, card.h) }], marks: [] };
    const m = PAGE_MARGIN_MM;
    const area = { left: m, right: m + card.w, bottom: m, top: m + card.h };
    return {
      width: pt(card.w + 2 * m),
      height: pt(card.h + 2 * m),
      trimBox: ptBox(m, m, card.w, card.h),
      bleedBox: ptBox(m - BLEED_MM, m - BLEED_MM, card.w + 2 * BLEED_MM, card.h + 2 * BLEED_MM),
      draws: [{ image, ...ptBox(m - BLEED_MM, m - BLEED_MM, card.w + 2 * BLEED_MM, card.h + 2 * BLEED_MM) }],
      marks: cropMarks([area.left, area.right], [area.bottom, area.top], area, true),
    };
  });
}

/** A4 sheets: "this" fills one page with copies of the first picture, "all" places every picture in order. */
export function sheetPages(count: number, card: Size, bleed: boolean, which: PrintSettings['sheetCards']): PdfPage[] {
  const grid = sheetGrid(card, bleed);
  if (!grid || count < 1) return [];
  const per = grid.cols * grid.rows;
  const order = which === 'this' ? Array.from({ length: per }, () => 0) : Array.from({ length: count }, (_, i) => i);
  const gw = grid.cols * card.w + (grid.cols - 1) * grid.gap;
  const gh = grid.rows * card.h + (grid.rows - 1) * grid.gap;
  const left = (grid.page.w - gw) / 2;
  const bottom = (grid.page.h - gh) / 2;
  const b = bleed ? BLEED_MM : 0;
  const pages: PdfPage[] = [];
  for (let start = 0; start < order.length; start += per) {
    const draws = order.slice(start, start + per).map((image, k) => {
      const col = k % grid.cols;
      const row = Math.floor(k / grid.cols);
      const x = left + col * (card.w + grid.gap);
      const y = bottom + gh - (row + 1) * card.h - row * grid.gap;
      return { image, ...ptBox(x - b, y - b, card.w + 2 * b, card.h + 2 * b) };
    });
    const xs = Array.from({ length: grid.cols }, (_, c) => [left + c * (card.w + grid.gap), left + c * (card.w + grid.gap) + card.w]).flat();
    const ys = Array.from({ length: grid.rows }, (_, r) => [bottom + r * (card.h + grid.gap), bottom + r * (card.h + grid.gap) + card.h]).flat();
    const area = { left, right: left + gw, bottom, top: bottom + gh };
    pages.push({ width: pt(grid.page.w), height: pt(grid.page.h), draws, marks: cropMarks(xs, ys, area, bleed) });
  }
  return pages;
}

/** The print file for rendered card pictures; null when no card was rendered (or a sheet cannot hold two). */
export function printPdf(images: PdfImage[], print: PrintSettings, card: Size, title: string): Uint8Array | null {
  if (!images.length) return null;
  const pages = print.sheet ? sheetPages(images.length, card, print.bleed, print.sheetCards) : singlePages(images.length, card, print.bleed);
  if (!pages.length) return null;
  return writePdf({ title: title || undefined, images, pages });
}

/** "<base>_<paper>[_sheet].pdf" from a file or card name. */
export function printFileName(base: string, paper: Paper, sheet: boolean): string {
  const stem = base.replace(/\.[^./\\]*$/, '').replace(/[\W_]+/g, '_').replace(/^_+|_+$/g, '') || 'card';
  return `${stem}_${paper === 'card' ? 'playing-card' : paper}${sheet ? '_sheet' : ''}.pdf`;
}

// Text fitting and wrapping on cards.
import type { CardFont } from './fonts';
import type { Measure } from './ops';
import { SEP } from './content';

/** Shrinks from the nominal size by `factor` (down to a whole pixel) until the text fits `maxW` or reaches `min`. */
export function fitSize(m: Measure, text: string, font: CardFont, maxW: number, min: number, factor = 0.96, tracking = 0): number {
  let size = Math.round(font.size);
  const trackAt = (s: number) => (tracking * s) / font.size;
  while (size > min && m.width(text, { ...font, size }, trackAt(size)) > maxW) size = Math.max(min, Math.floor(size * factor));
  return size;
}

/** Set pictures shrink by 2 pixels at a time. */
export function fitSizeBySteps(m: Measure, text: string, font: CardFont, maxW: number, min: number): number {
  let size = Math.round(font.size);
  while (size > min && m.width(text, { ...font, size }) > maxW) size = Math.max(min, size - 2);
  return size;
}

/** Spaced capitals keep their size and lose a pixel of tracking at a time, down to 0, until they fit. */
export function fitTracking(m: Measure, text: string, font: CardFont, maxW: number, tracking: number): number {
  let t = Math.round(tracking);
  while (t > 0 && m.width(text, font, t) > maxW) t -= 1;
  return Math.max(0, t);
}

/** Cuts a text to the width and ends it with "…". */
export function cutToWidth(m: Measure, text: string, font: CardFont, maxW: number): string {
  if (m.width(text, font) <= maxW) return text;
  const chars = [...text];
  while (chars.length > 1 && m.width(chars.join('').trimEnd() + '…', font) > maxW) chars.pop();
  return chars.join('').trimEnd() + '…';
}

/** Detail lines: items joined by two blanks, a middle dot and two blanks, broken before an item that would overflow. */
export function wrapItems(m: Measure, items: string[], font: CardFont, maxW: number): string[] {
  const lines: string[] = [];
  let line = '';
  for (const item of items) {
    const next = line ? line + SEP + item : item;
    if (line && m.width(next, font) > maxW) {
      lines.push(line);
      line = item;
    } else line = next;
  }
  if (line) lines.push(line);
  return lines;
}

/** Free text wrapped at blanks into at most `maxLines`, the last line taking the rest. */
export function wrapWords(m: Measure, text: string, font: CardFont, maxW: number, maxLines: number): string[] {
  const words = text.trim().split(/\s+/).filter(Boolean);
  const lines: string[] = [];
  let line = '';
  for (let i = 0; i < words.length; i++) {
    const w = words[i]!;
    if (lines.length === maxLines - 1) {
      lines.push([line, ...words.slice(i)].filter(Boolean).join(' '));
      return lines;
    }
    const next = line ? line + ' ' + w : w;
    if (line && m.width(next, font) > maxW) {
      lines.push(line);
      line = w;
    } else line = next;
  }
  if (line) lines.push(line);
  return lines;
}

// The PDF guides that Help ▸ Documentation opens (assets/docs, printed by guide/pdfs.mjs): each
// holds the guide the page serves in its language, every chapter and numbered section in order,
// on A4, with the guide's figures.
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildGuide } from '../vite/guides';

const DOCS = resolve(import.meta.dirname, '..', '..', 'assets', 'docs');
// A chapter ("04 Your sources") or a numbered section ("4.1 The sources pill") on a line of its own.
const HEADING = /^(\d{2}|\d{1,2}\.\d{1,2}) \S/;

const spaced = (text: string) => text.replace(/\s+/g, ' ').trim();
const poppler = (tool: string, ...args: string[]) => execFileSync(tool, args, { encoding: 'utf8', maxBuffer: 64 << 20 });

function guideHeadings(html: string): string[] {
  return [...html.matchAll(/<(h2|h3)(?: [^>]*)?>([^<]*)<\/\1>/g)].map((m) => spaced(m[2]));
}

function pdfHeadings(pdf: string): string[] {
  return poppler('pdftotext', '-enc', 'UTF-8', pdf, '-')
    .split('\n')
    .map((line) => spaced(line.replace(/\f/g, '')))
    .filter((line) => HEADING.test(line));
}

describe('the PDF guides', () => {
  it.each([
    ['en', 'Wrenlo-Guide-EN.pdf'],
    ['fr', 'Wrenlo-Guide-FR.pdf'],
    ['de', 'Wrenlo-Guide-DE.pdf'],
    ['es', 'Wrenlo-Guide-ES.pdf'],
    ['it', 'Wrenlo-Guide-IT.pdf'],
    ['ja', 'Wrenlo-Guide-JA.pdf'],
  ])('the %s guide is %s: its chapters and sections in order, A4, its figures', (lang, file) => {
    const guide = buildGuide(lang);
    const expected = guideHeadings(guide.html);
    expect(expected.length).toBeGreaterThan(13);
    const pdf = join(DOCS, file);
    expect(pdfHeadings(pdf)).toEqual(expected);
    const info = poppler('pdfinfo', pdf);
    expect(info).toMatch(/^Page size: .*\(A4\)$/m);
    const images = poppler('pdfimages', '-list', pdf).split('\n').filter((line) => / image /.test(line));
    expect(images).toHaveLength(guide.figures);
  });

  it('the French guide is the French text', () => {
    expect(pdfHeadings(join(DOCS, 'Wrenlo-Guide-FR.pdf'))[0]).toBe("01 Qu'est-ce que Wrenlo ?");
  });
});

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { PrintSettings } from '../src/share/design';
import { pdfNumber, pdfString, writePdf } from '../src/share/export/pdf';
import { BLEED_PX, printFileName, printPdf, printPixels, printSize, sheetGrid, sheetPages, singlePages } from '../src/share/export/print';

const RED = new Uint8Array(readFileSync(join(__dirname, '../src/share/export/fixtures/red-card.jpg')));
const red = { jpeg: RED, width: 41, height: 56 };
const settings = (p: Partial<PrintSettings>): PrintSettings => ({ paper: 'card', orient: 'auto', bleed: false, sheet: false, sheetCards: 'this', ...p });
const mm = (v: number) => (v * 72) / 25.4;
const work = mkdtempSync(join(tmpdir(), 'wrenlo-print-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

function onDisk(bytes: Uint8Array, name: string): string {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}

/** qpdf's verdict: the exit status is 0 only for a file without errors or warnings. */
function qpdfCheck(path: string): string {
  return execFileSync('qpdf', ['--check', path], { encoding: 'utf8' });
}

/** The page rendered by poppler as RGB rows. */
function rendered(path: string, dpi: number): { w: number; h: number; at: (x: number, y: number) => number[] } {
  const out = join(work, 'page');
  execFileSync('pdftoppm', ['-r', String(dpi), '-singlefile', path, out]);
  const ppm = readFileSync(out + '.ppm');
  const header = ppm.subarray(0, 20).toString('latin1').split(/\s+/);
  const w = Number(header[1]);
  const h = Number(header[2]);
  const start = ppm.length - w * h * 3;
  return { w, h, at: (x, y) => [...ppm.subarray(start + (y * w + x) * 3, start + (y * w + x) * 3 + 3)] };
}

describe('print file', () => {
  it('starts with the version line and the binary marker, and passes qpdf', () => {
    const pdf = printPdf([red], settings({ bleed: true }), printSize(settings({}), 0.7), 'Kingfisher')!;
    expect(new TextDecoder('latin1').decode(pdf.subarray(0, 9))).toBe('%PDF-1.4\n');
    expect([...pdf.subarray(9, 15)]).toEqual([37, 226, 227, 207, 211, 10]);
    expect(qpdfCheck(onDisk(pdf, 'card.pdf'))).toMatch(/No syntax or stream encoding errors/);
  });

  it('lays a playing card with bleed on a page 10 mm larger on every side, its trim box 10 mm inside', () => {
    const card = printSize(settings({}), 1080 / 1350);
    expect(card).toEqual({ w: 63, h: 88 });
    expect(printPixels(card, true)).toEqual({ w: 745 + 2 * BLEED_PX, h: 1040 + 2 * BLEED_PX, bleed: 36 });
    const [page] = singlePages(1, card, true);
    expect(page!.width).toBeCloseTo(mm(83), 6);
    expect(page!.height).toBeCloseTo(mm(108), 6);
    expect(page!.trimBox).toEqual({ x: mm(10), y: mm(10), w: mm(63), h: mm(88) });
    expect(page!.bleedBox).toEqual({ x: mm(7), y: mm(7), w: mm(69), h: mm(94) });
    // The picture covers the bleed box; marks start 4 mm off the trim and run 5 mm.
    expect(page!.draws[0]).toMatchObject({ x: mm(7), y: mm(7), w: mm(69), h: mm(94) });
    expect(page!.marks).toHaveLength(8);
    expect(page!.marks[0]).toEqual([mm(10), mm(98 + 4), mm(10), mm(98 + 9)]);
  });

  it('writes the card where the trim box says, as poppler draws it', () => {
    const pdf = printPdf([red], settings({ bleed: true }), { w: 63, h: 88 }, '')!;
    const text = new TextDecoder('latin1').decode(pdf);
    expect(text).toContain('/TrimBox [28.346 28.346 206.929 277.795]');
    const page = rendered(onDisk(pdf, 'trim.pdf'), 72);
    // 72 dpi: one pixel per point (the page rounded up); 10 mm is 28.3 px, the bleed starts at 19.8 px.
    expect([page.w, page.h]).toEqual([236, 307]);
    const isRed = ([r, g, b]: number[]) => r! > 180 && g! < 80 && b! < 80;
    const isWhite = ([r, g, b]: number[]) => r! > 240 && g! > 240 && b! > 240;
    expect(isRed(page.at(117, 153))).toBe(true); // centre of the card
    expect(isRed(page.at(30, 30))).toBe(true); // just inside the trim
    expect(isRed(page.at(22, 153))).toBe(true); // in the bleed
    expect(isRed(page.at(213, 284))).toBe(true); // in the bleed at the other corner
    expect(isWhite(page.at(8, 153))).toBe(true); // outside the bleed, clear of the marks
    expect(isWhite(page.at(227, 153))).toBe(true);
  });

  it.each([
    ['Été (2026)', '(?t? \\(2026\\))'],
    ['a\\b', '(a\\\\b)'],
    ['Fox 🦊', '(Fox ?)'],
  ])('writes the title %s as %s in the information dictionary', (title, written) => {
    expect(pdfString(title)).toBe(written);
    const pdf = writePdf({ title, images: [red], pages: singlePages(1, { w: 63, h: 88 }, false) });
    expect(new TextDecoder('latin1').decode(pdf)).toContain('3 0 obj\n<< /Producer (Wrenlo) /Title ' + written + ' >>');
  });

  it.each([
    [1.23456, '1.235'],
    [2.5, '2.5'],
    [100, '100'],
    [-0.0001, '0'],
    [-3.1, '-3.1'],
  ])('writes the number %s as %s', (n, text) => expect(pdfNumber(n)).toBe(text));

  it('points every cross-reference entry at its object', () => {
    const pdf = printPdf([red, red], settings({ sheet: true, sheetCards: 'all' }), { w: 63, h: 88 }, 'Two')!;
    const text = new TextDecoder('latin1').decode(pdf);
    const xref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)![1]);
    const rows = text.slice(xref).split('\n');
    expect(rows[1]).toBe('0 8'); // catalogue, pages, info, two pictures, one page and its contents
    for (let n = 1; n < 8; n++) expect(text.slice(Number(rows[2 + n]!.slice(0, 10)))).toMatch(new RegExp('^' + n + ' 0 obj'));
    expect(qpdfCheck(onDisk(pdf, 'sheet.pdf'))).toMatch(/No syntax or stream encoding errors/);
  });
});

describe('print sheets', () => {
  it('turns the A4 sheet for portrait 10 × 15 cm cards: a portrait page holds one, a landscape page two', () => {
    const card = printSize(settings({ paper: '10x15' }), 0.8);
    expect(sheetGrid(card, false)).toMatchObject({ landscape: true, cols: 2, rows: 1 });
    const pages = sheetPages(1, card, false, 'this');
    expect(pages).toHaveLength(1);
    expect(pages[0]!.width).toBeCloseTo(mm(297), 6);
    expect(pages[0]!.draws.map((d) => d.image)).toEqual([0, 0]);
    // The grid is centred: 2 × 100 mm + 3 mm leave 47 mm on each side.
    expect(pages[0]!.draws[0]!.x).toBeCloseTo(mm(47), 6);
  });

  it.each([
    ['a5', false, null],
    ['a4', false, null],
    ['card', false, { landscape: false, cols: 3, rows: 3 }],
    ['card', true, { landscape: true, cols: 4, rows: 2 }],
  ] as const)('fits %s cards (bleed %s) on A4 as %j', (paper, bleed, grid) => {
    const found = sheetGrid(printSize(settings({ paper }), 0.7), bleed);
    if (grid === null) expect(found).toBeNull();
    else expect(found).toMatchObject(grid);
  });

  it('places all the cards in order over as many sheets as needed', () => {
    const pages = sheetPages(3, { w: 100, h: 150 }, false, 'all');
    expect(pages.map((p) => p.draws.map((d) => d.image))).toEqual([[0, 1], [2]]);
  });

  it('writes no file without a rendered card, nor a sheet that holds a single card', () => {
    expect(printPdf([], settings({}), { w: 63, h: 88 }, 'x')).toBeNull();
    expect(printPdf([red], settings({ paper: 'a5', sheet: true }), { w: 148, h: 210 }, 'x')).toBeNull();
  });

  it.each([
    ['IMG_0042.CR3', 'card', false, 'IMG_0042_playing-card.pdf'],
    ['Red fox — dawn.jpg', '10x15', true, 'Red_fox_dawn_10x15_sheet.pdf'],
    ['__', 'a4', false, 'card_a4.pdf'],
  ] as const)('names the print of %s', (base, paper, sheet, name) => expect(printFileName(base, paper, sheet)).toBe(name));
});

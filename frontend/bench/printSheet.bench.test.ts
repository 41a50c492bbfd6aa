// Writing a ten-card A4 sheet PDF against concatenating the same JPEG bytes into one buffer (the
// least any writer must do), measured in the same run; prints both times and the ratio.
import { expect, it } from 'vitest';
import type { PdfImage } from '../src/share/export/pdf';
import { printPdf } from '../src/share/export/print';

const CARDS = 10;
const JPEG_BYTES = 1_500_000; // about a 63 × 88 mm card at 300 dpi with bleed, JPEG 0.95
const ROUNDS = 40;

function pictures(): PdfImage[] {
  return Array.from({ length: CARDS }, (_, i) => {
    const jpeg = new Uint8Array(JPEG_BYTES);
    for (let k = 0; k < jpeg.length; k++) jpeg[k] = (k * 31 + i) & 0xff;
    return { jpeg, width: 817, height: 1112 };
  });
}

function concatenated(images: PdfImage[]): Uint8Array {
  const out = new Uint8Array(images.reduce((n, p) => n + p.jpeg.length, 0));
  let at = 0;
  for (const p of images) {
    out.set(p.jpeg, at);
    at += p.jpeg.length;
  }
  return out;
}

/** Both measured in turns, after a warm-up; the median time of each. */
function timedPair(a: () => Uint8Array, b: () => Uint8Array): [{ ms: number; bytes: number }, { ms: number; bytes: number }] {
  const runs: [number[], number[]] = [[], []];
  const bytes = [a().length, b().length];
  for (let r = 0; r < ROUNDS; r++) {
    [a, b].forEach((fn, k) => {
      const t0 = performance.now();
      fn();
      runs[k]!.push(performance.now() - t0);
    });
  }
  const median = (xs: number[]) => xs.sort((x, y) => x - y)[Math.floor(xs.length / 2)]!;
  return [
    { ms: median(runs[0]), bytes: bytes[0]! },
    { ms: median(runs[1]), bytes: bytes[1]! },
  ];
}

it('writes a ten-card sheet PDF', () => {
  const images = pictures();
  const settings = { paper: 'card', orient: 'portrait', bleed: true, sheet: true, sheetCards: 'all' } as const;
  const [pdf, bare] = timedPair(
    () => printPdf(images, settings, { w: 63, h: 88 }, 'Bench sheet')!,
    () => concatenated(images),
  );
  const ratio = pdf.ms / bare.ms;
  console.log(`sheet PDF of ${CARDS} cards: ${pdf.ms.toFixed(2)} ms (${pdf.bytes} bytes); concatenated JPEGs: ${bare.ms.toFixed(2)} ms (${bare.bytes} bytes); ratio ${ratio.toFixed(2)}`);
  expect(pdf.bytes).toBeGreaterThan(bare.bytes);
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findDesign } from '../src/share/catalogue';
import { cardSize, normaliseDesign, withAspect } from '../src/share/design';
import { printPicture } from '../src/share/export/cardFiles';
import { buildDisplayList } from '../src/share/render/pipeline';
import { ENGLISH_WORDS, type CardPhoto } from '../src/share/render/cardPhoto';
import type { Measure, TextOp } from '../src/share/render/ops';
import { stubApi } from './support/stubApi';

// The page cannot draw here: the renderer notes the proportion it is asked for and sizes the
// canvas as it would; the copy onto the paper is read from the drawing calls.
const asked = vi.hoisted(() => [] as (number | undefined)[]);
vi.mock('../src/share/render/renderCard', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/share/render/renderCard')>();
  const design = await import('../src/share/design');
  return {
    ...real,
    renderCard: async (canvas: HTMLCanvasElement, d: import('../src/share/design').CardDesign, _photos: unknown, opts: { longSide?: number; aspect?: number }) => {
      asked.push(opts.aspect);
      const natural = design.cardSize(d.format, undefined, 0, d.template);
      const { w, h } = opts.aspect ? design.withAspect(natural, opts.aspect) : natural;
      const k = (opts.longSide ?? Math.max(w, h)) / Math.max(w, h);
      canvas.width = Math.round(w * k);
      canvas.height = Math.round(h * k);
      return { W: w, H: h, ops: [], texts: [], sourceEdge: 0 };
    },
  };
});

const copies: number[][] = [];
beforeEach(() => {
  asked.length = 0;
  copies.length = 0;
  stubApi({});
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ({ drawImage: (...a: unknown[]) => void copies.push(a.slice(1) as number[]) }) as unknown as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((cb: BlobCallback) => cb(new Blob([new Uint8Array([0xff, 0xd8])])));
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const m: Measure = { width: (t, f, tr = 0) => [...t].length * f.size * 0.55 + tr * Math.max(0, [...t].length - 1) };
const owl: CardPhoto = { lrId: 'P1', img: 'data:,', name: 'Barn owl', sci: 'Tyto alba' };

describe('a card printed on paper of another proportion', () => {
  it('is laid out on the paper’s proportion and copied whole, not cut at its sides', async () => {
    const design = normaliseDesign({ ...findDesign('builtin:cover-bold')!.spec!, format: 'ig-portrait' });
    expect(cardSize(design.format)).toEqual({ w: 1080, h: 1350 });
    const picture = await printPicture({ design, shots: [{ lrId: 'P1', species: 'Barn owl', thumbVersion: 1 }], lang: 'en' }, { paper: '10x15', orient: 'auto', bleed: false, sheet: false, sheetCards: 'this' });
    expect(picture!.card).toEqual({ w: 100, h: 150 });
    expect(picture!.image).toMatchObject({ width: 1182, height: 1772 });
    expect(asked.at(-1)).toBeCloseTo(1182 / 1772, 6);
    // The copy onto the paper takes the whole drawn card.
    const [sx, sy, sw, sh] = copies.at(-1)!;
    expect([sx, sy]).toEqual([0, 0]);
    expect(sw).toBeCloseTo(1182, 0);
    expect(sh).toBeCloseTo(1772, 0);
  });

  it('keeps a wide title inside the side margins of the paper', () => {
    const design = normaliseDesign({ ...findDesign('builtin:cover-bold')!.spec!, format: 'ig-portrait', cover: { ...findDesign('builtin:cover-bold')!.spec!.cover, title: '4 COUNTRIES' } });
    const { w: W, h: H } = withAspect(cardSize(design.format), 100 / 150);
    expect({ W, H }).toEqual({ W: 1080, H: 1620 });
    const title = buildDisplayList({ design, photos: [owl], words: ENGLISH_WORDS, W, H, locations: [null] }, m).filter((o): o is TextOp => o.kind === 'text' && o.obj === 'title');
    expect(title.length).toBeGreaterThan(0);
    for (const t of title) {
      const width = m.width(t.text, t.font, t.tracking ?? 0);
      const left = t.align === 'center' ? t.x - width / 2 : t.align === 'right' ? t.x - width : t.x;
      expect(left).toBeGreaterThanOrEqual(0.06 * W - 1);
      expect(left + width).toBeLessThanOrEqual(0.94 * W + 1);
    }
  });
});

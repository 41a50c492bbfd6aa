import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CardSource } from '../src/share/export/cardFiles';
import { resetHistoryForTests } from '../src/share/history';
import { registerPainter, type PaintRequest } from '../src/share/painter';
import { registerCardRenderer } from '../src/share/render/shotPainter';
import { closeShare, openShare, type StudioTarget } from '../src/share/shareStore';
import { StudioHost } from '../src/share/StudioHost';
import { mount, settle, stubApi, type Call, type Mounted } from './support/stubApi';

// The page cannot draw here: each card the export renders is noted (its design and photo) and
// stands in as a few bytes; the PDF is written for real from those pictures.
const drawn = vi.hoisted(() => [] as { template: string; lrId: string; figures?: string }[]);
vi.mock('../src/share/export/cardFiles', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/share/export/cardFiles')>();
  const note = (src: CardSource) => drawn.push({ template: src.design.template, lrId: src.shots[0]!.lrId, figures: src.set?.figures });
  return {
    ...real,
    renderFinal: async (src: CardSource, longSide?: number) => {
      if (longSide === undefined) note(src);
      return { canvas: document.createElement('canvas'), result: { W: 1080, H: 1350, sourceEdge: 0 }, soft: false };
    },
    encodeCanvas: async () => new Uint8Array([0x89, 0x50, 0x4e, 0x47]),
    printPicture: async (src: CardSource) => {
      note(src);
      return { image: { jpeg: new Uint8Array([0xff, 0xd8, 0xff, 0xd9]), width: 1181, height: 1772 }, card: { w: 100, h: 150 }, soft: false };
    },
  };
});

const shot = (k: string, n: number) => ({ lrId: k, species: 'Heron ' + k, sci: 'Ardea ' + k, filename: `IMG_${n}.NEF`, focalLength: 85, thumbVersion: 1 });
const SHOTS = [shot('A', 1), shot('B', 2), shot('C', 3)];
const SCOPE: StudioTarget = { kind: 'scope', title: 'Herons', shotsUrl: '/browse-shots?species=Ardea' };

beforeAll(() => import('../src/share/Studio'));
beforeEach(() => {
  localStorage.clear();
  resetHistoryForTests();
  drawn.length = 0;
});
afterEach(() => {
  act(() => closeShare());
  vi.unstubAllGlobals();
});

function desktop(shots: object[] = SHOTS) {
  return stubApi({
    'GET /browse-shots': { shots },
    'POST /shell/invoke': (c: Call) => ((c.body as { cmd: string }).cmd === 'pick_directory' ? { ok: true, value: '/home/u/Slides' } : { ok: false, error: 'not here' }),
    'POST /shell/save-file': (c: Call) => ({ ok: true, value: '/home/u/' + new URL('http://x' + c.path).searchParams.get('filename') }),
  });
}

const saves = (api: ReturnType<typeof desktop>) =>
  api.posts('/shell/save-file').map((c) => {
    const q = new URL('http://x' + c.path).searchParams;
    return { cmd: q.get('cmd'), filename: q.get('filename'), bytes: c.body as Uint8Array };
  });

async function openCarousel(): Promise<Mounted> {
  const m = await mount(<StudioHost />);
  act(() => openShare(SCOPE, 'carousel:classic'));
  await settle(() => m.host.querySelectorAll('.share-slides [role=option]').length === 3, 'the slides');
  return m;
}

describe('carousel export', () => {
  it('saves every slide as its own picture, the cover in the cover design, the others in the slide style', async () => {
    const api = desktop();
    const m = await openCarousel();
    await m.click(m.button('PNG'));
    await m.click(m.button('Save all'));
    await settle(() => saves(api).length === 3, 'three pictures written');
    expect(saves(api).map((s) => [s.cmd, s.filename])).toEqual([
      ['write_png', 'IMG_1.png'],
      ['write_png', 'IMG_2.png'],
      ['write_png', 'IMG_3.png'],
    ]);
    expect(drawn.map((d) => [d.template, d.lrId])).toEqual([
      ['cover-title', 'A'],
      ['classic', 'B'],
      ['classic', 'C'],
    ]);

    // "Save image" saves the slide on the stage.
    drawn.length = 0;
    await m.click(m.host.querySelectorAll('.share-slides [role=option]')[1]!);
    await m.click(m.button('Save image'));
    await settle(() => saves(api).length === 4, 'the current slide saved');
    expect(saves(api)[3]).toMatchObject({ cmd: 'save_share_file', filename: 'IMG_2.png' });
    expect(drawn.map((d) => [d.template, d.lrId])).toEqual([['classic', 'B']]);
    m.unmount();
  });

  it('saves all the slides as one PDF of one page each', async () => {
    const api = desktop();
    const m = await openCarousel();
    await m.click(m.button('PDF for print'));
    await m.click(m.button('Save all'));
    await settle(() => saves(api).length === 1, 'the PDF written');
    const [pdf] = saves(api);
    expect(pdf).toMatchObject({ cmd: 'save_share_file', filename: 'IMG_1_10x15.pdf' });
    const text = new TextDecoder('latin1').decode(pdf!.bytes);
    expect(text.startsWith('%PDF-1.4')).toBe(true);
    expect(text).toContain('/Count 3');
    expect(drawn.map((d) => d.lrId)).toEqual(['A', 'B', 'C']);
    m.unmount();
  });
});

describe('collection cover', () => {
  const painted: PaintRequest[] = [];
  beforeEach(() => {
    painted.length = 0;
    registerPainter(async (_canvas, req) => {
      painted.push(req);
      return { texts: [] };
    });
  });
  afterEach(() => registerCardRenderer());

  // Six photos of four species; the cover shows one of them.
  const SIX = [shot('A', 1), shot('B', 2), { ...shot('A', 3), lrId: 'A2' }, shot('C', 4), shot('D', 5), { ...shot('B', 6), lrId: 'B2' }];
  const cover = (edge: number) => painted.filter((r) => r.design.template === 'set-cover' && r.edge === edge).at(-1);

  it('writes the set’s figures, not those of the photo it shows, on the stage and in the exported file', async () => {
    const api = desktop(SIX);
    const m = await mount(<StudioHost />);
    act(() => openShare(SCOPE));
    await settle(() => !!cover(240), 'the miniature');
    expect(cover(240)!.set!.figures).toBe('6 photos · 4 species');
    act(() => openShare(SCOPE, 'collection:cover'));
    await settle(() => !!cover(1080), 'the stage');
    expect(cover(1080)!.shots).toHaveLength(1);
    expect(cover(1080)!.set!.figures).toBe('6 photos · 4 species');
    expect(cover(1080)!.set!.stats.map((s) => s.value)).toEqual([6, 4]);

    await m.click(m.button('PNG'));
    await m.click(m.button('Save image'));
    await settle(() => saves(api).length === 1, 'the picture saved');
    expect(drawn.map((d) => d.figures)).toEqual(['6 photos · 4 species']);
    m.unmount();
  });
});

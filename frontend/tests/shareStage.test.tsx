import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { findDesign } from '../src/share/catalogue';
import type { CardDesign } from '../src/share/design';
import { resetCardFactsForTests } from '../src/share/export/cardFacts';
import { PointsPanel } from '../src/share/export/PointsPanel';
import { resetMattesForTests } from '../src/share/export/subject';
import { registerPainter, type PaintRequest } from '../src/share/painter';
import { cardWords, paintShots, registerCardRenderer } from '../src/share/render/shotPainter';
import { normaliseDesign } from '../src/share/design';
import { resetNamesForTests } from '../src/names/nameLanguages';
import { DICTIONARIES } from '../src/i18n';
import { resetHistoryForTests } from '../src/share/history';
import { closeShare, openShare } from '../src/share/shareStore';
import { StudioHost } from '../src/share/StudioHost';
import { mount, settle, stubApi, type Routes } from './support/stubApi';

// A 2D context that records what is drawn on it, with a fixed text advance.
interface Drawn {
  op: string;
  args: unknown[];
}
const logs = new WeakMap<object, Drawn[]>();
function recordingContext(canvas: HTMLCanvasElement) {
  const log: Drawn[] = [];
  const state: Record<string | symbol, unknown> = {
    canvas,
    globalAlpha: 1,
    measureText: (text: string) => ({ width: text.length * 10, actualBoundingBoxAscent: 8, actualBoundingBoxDescent: 2 }),
    createLinearGradient: () => ({ addColorStop: () => undefined }),
    createRadialGradient: () => ({ addColorStop: () => undefined }),
    createPattern: () => null,
    getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(Math.max(1, w * h * 4)), width: w, height: h }),
  };
  const ctx = new Proxy(state, {
    get: (target, key) => (key in target ? target[key] : (...args: unknown[]) => void log.push({ op: String(key), args })),
    set: (target, key, value) => ((target[key] = value), true),
  });
  logs.set(canvas, log);
  return ctx;
}

const contexts = new WeakMap<HTMLCanvasElement, unknown>();
function stubCanvas() {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    if (!contexts.has(this)) contexts.set(this, recordingContext(this));
    return contexts.get(this) as RenderingContext;
  } as unknown as HTMLCanvasElement['getContext']);
  vi.spyOn(HTMLImageElement.prototype, 'naturalWidth', 'get').mockReturnValue(1500);
  vi.spyOn(HTMLImageElement.prototype, 'naturalHeight', 'get').mockReturnValue(1000);
  vi.spyOn(HTMLImageElement.prototype, 'width', 'get').mockReturnValue(1500);
  vi.spyOn(HTMLImageElement.prototype, 'height', 'get').mockReturnValue(1000);
}

const png = () => new Response(new Uint8Array([137, 80, 78, 71]), { status: 200, headers: { 'Content-Type': 'image/png' } });
const A = { lrId: 'A', species: 'Kingfisher', sci: 'Alcedo atthis', thumbVersion: 1, iucn: 0.1 };
const spec = (id: string) => findDesign(id)!.spec!;
const texts = (canvas: HTMLCanvasElement) => logs.get(canvas)!.filter((d) => d.op === 'fillText').map((d) => String(d.args[0]));

beforeEach(() => {
  localStorage.clear();
  resetNamesForTests();
  resetCardFactsForTests();
  resetMattesForTests();
  resetHistoryForTests();
  stubCanvas();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

async function paint(design: CardDesign, routes: Routes, extra: Partial<PaintRequest> = {}) {
  const api = stubApi({ 'GET /thumbnail/A': png, ...routes });
  const canvas = document.createElement('canvas');
  const painted = await paintShots(canvas, { design, shots: [A], edge: 540, lang: 'en', ...extra });
  // The card is drawn off-screen and copied: the drawing is on the canvas copied from.
  const copy = logs.get(canvas)!.find((d) => d.op === 'drawImage')!.args[0] as HTMLCanvasElement;
  return { api, painted, work: copy };
}

describe('the cut-out on the stage', () => {
  it('paints the animal, cut out with the matte, after the title', async () => {
    const matte = document.createElement('canvas');
    const { work } = await paint(spec('builtin:cover-behind'), {}, { subject: matte });
    const log = logs.get(work)!;
    const title = log.findIndex((d) => d.op === 'fillText' && /kingfisher/i.test(String(d.args[0])));
    const cut = log.findIndex((d) => d.op === 'drawImage' && d.args[0] instanceof HTMLCanvasElement && logs.get(d.args[0] as HTMLCanvasElement)?.some((e) => e.args[0] === matte));
    expect(title).toBeGreaterThan(-1);
    expect(cut).toBeGreaterThan(title);
    // Matte first, then the photo kept only where it is opaque.
    const cutOut = log[cut]!.args[0] as HTMLCanvasElement;
    expect(logs.get(cutOut)!.filter((d) => d.op === 'drawImage').map((d) => d.args[0] === matte)).toEqual([true, false]);
    expect((cutOut.getContext('2d') as CanvasRenderingContext2D).globalCompositeOperation).toBe('source-in');
  });

  it.each([
    ['no matte', 'builtin:cover-behind', null],
    ['a title in front', 'builtin:cover', 'matte'],
  ])('draws no cut-out with %s', async (_, id, given) => {
    const { work } = await paint(spec(id), {}, { subject: given ? document.createElement('canvas') : null });
    const canvases = logs.get(work)!.filter((d) => d.op === 'drawImage' && d.args[0] instanceof HTMLCanvasElement);
    expect(canvases).toEqual([]);
  });

  describe('in the studio', () => {
    const requests: PaintRequest[] = [];
    beforeAll(() => import('../src/share/Studio'));
    beforeEach(() => {
      requests.length = 0;
      registerPainter(async (_canvas, req) => {
        requests.push(req);
        return { texts: [] };
      });
    });
    afterEach(() => {
      act(() => closeShare());
      registerCardRenderer();
    });

    const stage = () => requests.filter((r) => r.edge === 1080);

    it.each([
      ['ready', { subjectMask: { ready: true, installing: false, sizeBytes: 1, received: 0, total: 0, error: null } }, true],
      ['answering 501', undefined, false],
    ])('with the cut-out %s', async (_, capabilities, cut) => {
      const api = stubApi({
        'POST /browse-shots': { shots: [A] },
        'GET /browse-shots': { shots: [A] },
        ...(capabilities ? { 'GET /share/capabilities': capabilities } : {}),
        'GET /subject-mask/A': png,
      });
      const m = await mount(<StudioHost />);
      act(() => openShare({ kind: 'photo', lrId: 'A' }, 'builtin:cover-behind'));
      await settle(() => stage().length > 0 && api.calls.some((c) => c.path === '/share/capabilities'), 'the stage');
      if (cut) {
        await settle(() => stage().some((r) => r.subject instanceof HTMLImageElement), 'the stage drawn with the matte');
      } else {
        await settle(() => m.text().includes('not available in this build'), 'the unsupported option');
        expect(stage().every((r) => !r.subject)).toBe(true);
        expect(api.calls.some((c) => c.path.startsWith('/subject-mask/'))).toBe(false);
      }
      m.unmount();
    });
  });
});

describe('points on the cards', () => {
  const facts = { points: 120, factors: { iucn: 0.3, library: 0.7 }, parts: { iucn: 50, library: 40 }, why: ['iucn', 'library'], missing: [] };

  it.each([
    ['the facts', { 'GET /share/card-facts': { facts: { A: facts } } }, true],
    ['an entry without points', { 'GET /share/card-facts': { facts: { A: { ...facts, points: 0 } } } }, false],
    ['an entry without factors', { 'GET /share/card-facts': { facts: { A: { ...facts, factors: {} } } } }, false],
    ['a 501', {}, false],
    ['a failed request', { 'GET /share/card-facts': () => Promise.reject(new TypeError('offline')) }, false],
  ])('a full-art collectible card with %s', async (_, routes, shown) => {
    const { api, painted } = await paint(spec('builtin:game-card'), routes);
    expect(api.calls.find((c) => c.path.startsWith('/share/card-facts'))?.path).toBe('/share/card-facts?ids=A&sci=Alcedo%20atthis');
    // The points, and the rarity stars: the greater of the Red List and library factors (0.7, two stars).
    expect(painted.texts.includes('120')).toBe(shown);
    expect(painted.texts.some((t) => t.includes('★'))).toBe(shown);
    if (shown) expect(painted.texts).toContain('★★');
  });

  it('asks once per set of photos and the points panel reads the same facts', async () => {
    const { api } = await paint(spec('builtin:game-card'), { 'GET /share/card-facts': { facts: { A: facts } } });
    // The framed collectible shows the rarity as a gauge.
    const framed = await paintShots(document.createElement('canvas'), { design: spec('builtin:collectible'), shots: [A], edge: 240, lang: 'en' });
    expect(framed.texts).toContain('RARITY');
    const m = await mount(<PointsPanel photo={A} />);
    await settle(() => m.text().includes('Why 120'), 'the points panel');
    expect(api.calls.filter((c) => c.path.startsWith('/share/card-facts'))).toHaveLength(1);
    expect([...m.host.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Base +30', 'Threat status +50', 'Rare in your library +40']);
    m.unmount();
  });
});

describe('names on the cards', () => {
  // The names service answers in the first language asked; "Alcedo atthis" has no Japanese name.
  const names = (call: { body: unknown }) => {
    const { langs, names: asked } = call.body as { langs: string[]; names: string[] };
    const known: Record<string, string> = { de: 'Eisvogel', fr: 'martin-pêcheur d’Europe' };
    return { names: Object.fromEntries(asked.map((n) => [n, known[langs[0]!] ?? null])) };
  };

  it.each([
    ['', 'Kingfisher'],
    ['de', 'Eisvogel'],
    ['fr', 'Martin-pêcheur d’Europe'],
    ['ja', 'Kingfisher'],
  ])('with the name language "%s" the card is named %s', async (nameLang, shown) => {
    const design = normaliseDesign({ ...spec('builtin:legend'), nameLang });
    const { api, painted } = await paint(design, { 'POST /taxonomy/common-names': names });
    expect(painted.texts[0]).toBe(shown);
    const asked = api.calls.filter((c) => c.path === '/taxonomy/common-names').map((c) => (c.body as { langs: string[] }).langs);
    expect(asked).toEqual(nameLang ? [[nameLang]] : []);
  });

  it('writes the card words in the interface language', () => {
    expect(cardWords('en').classWords.aquatic).toBe('Marine animal');
    expect(cardWords('fr').rarity).toBe(DICTIONARIES.fr['share.poster.rarity']);
  });
});

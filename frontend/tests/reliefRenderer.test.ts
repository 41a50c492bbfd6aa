import { afterEach, describe, expect, it, vi } from 'vitest';
import { altitudeFactor, direction, projectIn, tileBounds, unprojectIn, viewAltitudeKm, viewFrame, visualHeight, type OrthoView } from '../src/relief/renderer/geometry';
import { placeLabels, waterOpacity } from '../src/relief/renderer/labels';
import { buildTilePayload, parseTilePayload, payloadLength } from '../src/relief/renderer/payload';
import { errorThreshold, nextLevel, pixelRatio } from '../src/relief/renderer/quality';
import { greyOf, lightnessOf, rampColour, wrenloStyle, COLOUR_TABLES } from '../src/relief/renderer/styles';
import { chooseTiles, MAX_IN_FLIGHT, TileStore } from '../src/relief/renderer/tileStore';
import { deepestLevel } from '../src/relief/renderer/reliefGlobe';
import { WATER_NAMES } from '../src/relief/renderer/waterNames';

afterEach(() => vi.restoreAllMocks());

const flat = (z: number, x: number, y: number) => buildTilePayload(tileBounds({ z, x, y }), () => 500);

describe('tile payload', () => {
  const good = flat(3, 1, 1);
  const header = (grid: number, length: number) => {
    const b = new ArrayBuffer(length);
    const v = new DataView(b);
    v.setUint32(0, grid, true);
    return b;
  };
  it.each([
    ['19 bytes', new ArrayBuffer(19), 19],
    ['the right length with a grid of 64', header(64, payloadLength(128, 0, 0)), payloadLength(128, 0, 0)],
    ['one byte too long', header(128, payloadLength(128, 0, 0) + 1), payloadLength(128, 0, 0) + 1],
    ['one byte too short', header(128, payloadLength(128, 0, 0) - 1), payloadLength(128, 0, 0) - 1],
  ])('%s is refused with its length', (_, buffer, length) => {
    expect(() => parseTilePayload(buffer)).toThrow('bad tile payload (' + length + ' bytes)');
  });

  it('reads heights, occlusion and rasters of a well-formed tile', () => {
    const withRasters = buildTilePayload(tileBounds({ z: 2, x: 0, y: 0 }), (lon) => lon * 10, 16);
    const t = parseTilePayload(withRasters);
    expect(t.grid).toBe(128);
    expect(t.heights).toHaveLength(129 * 129);
    expect(t.heights[0]).toBeCloseTo(-1800);
    expect(t.min).toBeCloseTo(-1800);
    expect(t.max).toBeCloseTo(-1350);
    expect(t.border).toHaveLength(2 * 16 * 16);
    expect(t.water).toHaveLength(2 * 16 * 16);
    expect(parseTilePayload(good).ao[5]).toBe(255);
  });
});

describe('tile choice and loading', () => {
  const view = (pxPerRadius: number, centre: [number, number] = [6, 46]): OrthoView => ({ centre, pxPerRadius, cx: 400, cy: 300 });
  const vis = { width: 800, height: 600, highest: 0 };

  /** A store whose requests are answered at once, so that choice can run to its depth. */
  function instantStore() {
    const asked: string[] = [];
    const store = new TileStore({
      fetchBytes: async (path) => {
        asked.push(path);
        const [z, x, y] = path.split('?')[0]!.split('/').slice(3).map(Number) as [number, number, number];
        return flat(z, x, y);
      },
    });
    return { store, asked };
  }
  const settleStore = async (store: TileStore, v: OrthoView, maxLevel: number, rounds = 40) => {
    for (let i = 0; i < rounds; i++) {
      store.beginFrame();
      chooseTiles(store, v, vis, maxLevel, 2);
      store.pump();
      if (!store.loading) {
        store.beginFrame();
        chooseTiles(store, v, vis, maxLevel, 2);
        if (!(store as unknown as { queue: unknown[] }).queue.length) return;
      }
      await new Promise((r) => setTimeout(r, 0)); // one macrotask turn: settled loads land
    }
  };

  it('with simplified detail asks no tile deeper than level 5 while the packs hold 14', async () => {
    expect(deepestLevel({ ready: true, active: true, maxLevel: 14 }, 'simplified')).toBe(5);
    expect(deepestLevel({ ready: true, active: true, maxLevel: 14 }, 'full')).toBe(14);
    const { store, asked } = instantStore();
    await settleStore(store, view(2_000_000), deepestLevel({ ready: true, active: true, maxLevel: 14 }, 'simplified'));
    const levels = asked.map((p) => Number(p.split('/')[3]));
    expect(Math.max(...levels)).toBe(5);
    expect(asked.every((p) => p.endsWith('?v=2'))).toBe(true);
  });

  it('never has more than 8 requests in flight, coarsest first', async () => {
    let open = 0;
    let most = 0;
    const pending: (() => void)[] = [];
    const order: number[] = [];
    const store = new TileStore({
      fetchBytes: (path) => {
        open += 1;
        most = Math.max(most, open);
        order.push(Number(path.split('/')[3]));
        return new Promise((resolve) => pending.push(() => ((open -= 1), resolve(flat(...(path.split('?')[0]!.split('/').slice(3).map(Number) as [number, number, number]))))));
      },
    });
    const [a, b] = [flat(0, 0, 0), flat(0, 1, 0)];
    store.arrived(store.entry({ z: 0, x: 0, y: 0 }), parseTilePayload(a));
    store.arrived(store.entry({ z: 0, x: 1, y: 0 }), parseTilePayload(b));
    for (let round = 0; round < 30; round++) {
      store.beginFrame();
      chooseTiles(store, view(50_000), vis, 10, 2);
      store.pump();
      expect(store.loading).toBeLessThanOrEqual(MAX_IN_FLIGHT);
      pending.splice(0, 3).forEach((f) => f());
      await new Promise((r) => setTimeout(r, 0)); // one macrotask turn: settled loads land
    }
    expect(most).toBe(MAX_IN_FLIGHT);
    expect(order.slice(0, 4).every((z) => z === 1)).toBe(true);
  });

  it('drops the cache to 560 when the 701st tile is ready, keeping shallow and just-used tiles', () => {
    const released: string[] = [];
    const store = new TileStore({ fetchBytes: async () => new ArrayBuffer(0), onRelease: (e) => released.push(e.key) });
    const payload = parseTilePayload(flat(3, 0, 0));
    store.beginFrame();
    const shallow = store.entry({ z: 1, x: 0, y: 0 });
    store.arrived(shallow, payload);
    for (let i = 0; i < 699; i++) store.arrived(store.entry({ z: 9, x: i, y: 3 }), payload);
    store.beginFrame();
    const used = store.entry({ z: 9, x: 0, y: 3 });
    store.use(used);
    expect(store.ready).toBe(700);
    store.arrived(store.entry({ z: 9, x: 999, y: 3 }), payload);
    expect(store.ready).toBe(560);
    expect(released).toHaveLength(141);
    expect(released).not.toContain(shallow.key);
    expect(released).not.toContain(used.key);
  });

  it('fails a bad answer with a warning and retries it only after 5 s', async () => {
    let now = 0;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const store = new TileStore({ fetchBytes: async () => new ArrayBuffer(19), now: () => now });
    store.beginFrame();
    store.request({ z: 0, x: 0, y: 0 }, 0);
    store.pump();
    await new Promise((r) => setTimeout(r, 0)); // one macrotask turn: the failed load lands
    expect(warn.mock.calls[0]?.[0]).toBe('tuile de relief illisible');
    expect(String(warn.mock.calls[0]?.slice(1))).toContain('bad tile payload (19 bytes)');
    expect(store.hasFailures()).toBe(true);
    now = 4000;
    store.request({ z: 0, x: 0, y: 0 }, 0);
    store.pump();
    expect(store.loading).toBe(0);
    now = 5000;
    store.request({ z: 0, x: 0, y: 0 }, 0);
    store.pump();
    expect(store.loading).toBe(1);
  });

  it('keeps a view with a scissor band to the tiles inside its band', async () => {
    const { store } = instantStore();
    const whole: OrthoView = { centre: [0, 0], pxPerRadius: 300, cx: 400, cy: 300 };
    const eastHalf: OrthoView = { ...whole, scissor: { x0: 400, x1: 800 } };
    await settleStore(store, whole, 2);
    store.beginFrame();
    const all = chooseTiles(store, whole, vis, 2, 2).map((e) => e.tile);
    const banded = chooseTiles(store, eastHalf, vis, 2, 2).map((e) => e.tile);
    // Level 2, x = 2, y = 1 spans 90° W to 45° W north of the equator: left of the band.
    expect(all.some((t) => t.z === 2 && t.x === 2 && t.y === 1)).toBe(true);
    expect(banded.some((t) => t.z === 2 && t.x === 2 && t.y === 1)).toBe(false);
    expect(banded.some((t) => t.z === 2 && t.x === 4)).toBe(true);
  });
});

describe('views and heights', () => {
  it('projects and unprojects a point of the view, and hides the far side', () => {
    const f = viewFrame({ centre: [10, 20], pxPerRadius: 300, cx: 400, cy: 300 });
    expect(projectIn(f, direction(10, 20))).toEqual([400, 300]);
    const xy = projectIn(f, direction(30, 35))!;
    const back = unprojectIn(f, xy[0], xy[1])!;
    expect(back[0]).toBeCloseTo(30);
    expect(back[1]).toBeCloseTo(35);
    expect(projectIn(f, direction(-170, -20))).toBeNull();
  });

  it('keeps the sea flat and raises coasts smoothly except in the night style', () => {
    expect(visualHeight(-3000, 4, false)).toBe(0);
    expect(visualHeight(-3000, 4, true)).toBeLessThan(0);
    expect(visualHeight(10, 1, false)).toBeLessThan(visualHeight(250, 1, false) - 150);
    expect(altitudeFactor(100)).toBeCloseTo(4);
    expect(altitudeFactor(50_000)).toBe(60);
    expect(altitudeFactor(316.23)).toBeCloseTo(Math.sqrt(60), 1);
  });
});

describe('styles', () => {
  it('builds the page style of the dark theme: night lighting, style id 1, grey land, flat water of the paper colour', () => {
    const s = wrenloStyle({ ocean: '#1c2a33', land: '#444', stroke: 'rgba(200, 200, 200, 0.4)' }, true);
    expect(s.id).toBe(1);
    expect(s.sunIntensity).toBe(2.6);
    expect(s.envIntensity).toBe(0.45);
    expect(s.ramp[0]!.color).toBe(greyOf(0.36));
    expect(lightnessOf(s.ramp[0]!.color)).toBeCloseTo(0.36, 2);
    expect(s.paper).toBe(s.lake);
    expect(s.border).toBe(greyOf(200 / 255));
    expect(visualHeight(-50, 10, s.id === 3)).toBe(0);
  });

  it('takes the named colour table and blends ramp stops smoothly', () => {
    const light = wrenloStyle({ ocean: '#a0c0d0', land: '#eee', stroke: '#999' }, false, 'red');
    expect(light.ramp).toBe(COLOUR_TABLES.red);
    expect(light.rimStrength).toBe(0.1);
    expect(rampColour(COLOUR_TABLES.relief, 0)).toEqual([0xd6, 0x98, 0x2c]);
    const mid = rampColour(COLOUR_TABLES.relief, 125);
    expect(mid[1]).toBeGreaterThan(0x98);
    expect(mid[1]).toBeLessThan(0xb2);
  });
});

describe('quality and labels', () => {
  it.each([
    [0, 0.7, false, 2],
    [0, 0.5, false, 1],
    [0, 0.3, false, 0],
    [1, 0.6, false, 1],
    [1, 0.7, false, 2],
    [1, 0.2, false, 0],
    [2, 0.5, false, 1],
    [2, 0.9, true, 0],
  ] as const)('from level %i at coverage %f (interacting %s) goes to %i', (from, cover, user, to) => {
    expect(nextLevel(from, cover, user)).toBe(to);
  });

  it('caps the pixel ratio while moving and raises the threshold by level', () => {
    expect(pixelRatio(0, 2, false, 1920 * 1080, 1)).toBe(2);
    expect(pixelRatio(0, 2, true, 1920 * 1080, 1)).toBe(1);
    expect(pixelRatio(0, 2, true, 1280 * 800, 1)).toBe(1.5);
    expect(pixelRatio(1, 2, false, 1000, 1)).toBe(1.5);
    expect([errorThreshold(0, false, false), errorThreshold(0, true, false), errorThreshold(1, true, false), errorThreshold(2, true, false)]).toEqual([2, 3, 3, 4]);
  });

  it('shows Lake Geneva at 100 km and hides it at 5000 km', () => {
    const geneva = WATER_NAMES.find((n) => n.id === 'geneva')!;
    expect(waterOpacity(geneva, 100)).toBeGreaterThan(0.9);
    expect(waterOpacity(geneva, 5000)).toBe(0);
    expect(viewAltitudeKm(1000, 800)).toBeGreaterThan(0);
  });

  it('places labels by rank, away from obstacles and each other', () => {
    const disc = { cx: 400, cy: 300, r: 280 };
    const kept = placeLabels(
      [
        { id: 'lake', kind: 'lake', x: 400, y: 300, w: 60, h: 20, distance: 0, disc },
        { id: 'ocean', kind: 'ocean', x: 410, y: 305, w: 80, h: 40, distance: 10, disc },
        { id: 'sea', kind: 'sea', x: 300, y: 200, w: 60, h: 20, distance: 140, disc },
        { id: 'outside', kind: 'sea', x: 400, y: 590, w: 60, h: 20, distance: 290, disc },
      ],
      [{ x: 280, y: 190, w: 20, h: 20 }],
      800,
      600,
    );
    expect(kept.map((k) => k.id)).toEqual(['ocean']);
  });
});

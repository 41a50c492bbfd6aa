import { geoOrthographic } from 'd3-geo';
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Globe, type GlobeAnchors } from '../src/globe/Globe';
import { aim, cleanPoints, clusterPoints, cometAt, compressPlaces, dayElapsed, easeToward, facing, hitPoint, nearestPoint, placeLabel, tripAnimationMs, type VisiblePlaces } from '../src/globe/globeModel';
import { bubbleMarks, drawBubbles, rippleOpacity } from '../src/globe/globeDraw';
import { aimAtCells, fitZoom, flatHalves, globeMask, greatCircle, hemisphereAt, planFlight, wheelFactor, wheelStep, type WheelMemory } from '../src/globe/globeCamera';
import { scrubTo, useScrub } from '../src/timeline/scrub';
import { mount, settle, stubApi } from './support/stubApi';
import '../src/i18n';

afterEach(() => (vi.unstubAllGlobals(), vi.restoreAllMocks()));

describe('globe geometry', () => {
  it.each([
    [10, 0, 1],
    [20, 2, 0],
  ])('two places %i px apart: %i pins, %i bubbles', (gap, pins, bubbles) => {
    const { singles, clusters } = clusterPoints([{ i: 0, x: 100, y: 100 }, { i: 1, x: 100 + gap, y: 100 }]);
    expect(singles).toHaveLength(pins);
    expect(clusters).toHaveLength(bubbles);
    if (bubbles) expect(clusters[0]!.members).toHaveLength(2);
  });

  it('joins overlapping points across grid cells and orders bubbles by their heaviest point', () => {
    const { clusters } = clusterPoints([{ i: 0, x: 17, y: 5 }, { i: 1, x: 19, y: 5 }, { i: 2, x: 300, y: 300 }, { i: 3, x: 305, y: 300 }], [1, 2, 50, 1]);
    expect(clusters.map((c) => c.members.sort())).toEqual([[2, 3], [0, 1]]);
  });

  it.each([
    ['a lone pin', [{ i: 0, x: 100, y: 100 }, { i: 1, x: 200, y: 100 }], {}, [0, 1], [true, true], 0],
    ['overlapping pins', [{ i: 0, x: 100, y: 100 }, { i: 1, x: 110, y: 100 }], { k: 4 }, [], [], 1],
    ['overlapping pins at the zoom limit', [{ i: 0, x: 100, y: 100 }, { i: 1, x: 110, y: 100 }], { k: 94 }, [0, 1], [true, true], 0],
    ['the only non-faded place under faded context', [{ i: 0, x: 100, y: 100 }, { i: 1, x: 104, y: 100 }, { i: 2, x: 100, y: 106 }], { k: 4, soleLit: 0 }, [0], [true], 1],
  ])('%s: which points stay final pins', (_, points, opts, pins, final, bubbles) => {
    const { singles, clusters } = clusterPoints(points, [], opts);
    expect(singles.map((p) => p.i)).toEqual(pins);
    expect(singles.map((p) => p.final)).toEqual(final);
    expect(clusters).toHaveLength(bubbles);
  });

  it.each([
    ['every place of a country in view', ['Lyon', 'Paris'], ['France']],
    ['part of a country in view', ['Paris', 'Madrid'], ['Madrid', 'Paris']],
    ['a place without a country', ['Atlantis', 'Lyon', 'Paris'], ['Atlantis', 'France']],
    ['nothing in view', [], []],
  ])('compresses %s', (_, visible, compressed) => {
    const listed = [
      { place: 'Paris', country: 'France' },
      { place: 'Lyon', country: 'France' },
      { place: 'Madrid', country: 'Spain' },
      { place: 'Seville', country: 'Spain' },
      { place: 'Atlantis', country: null },
    ];
    expect(compressPlaces(visible, listed)).toEqual(compressed);
  });

  it('hides the far side and finds pins within 9 pixels', () => {
    expect(facing([0, 0], 10, 10)).toBe(true);
    expect(facing([0, 0], 180, 0)).toBe(false);
    const singles = [{ i: 0, x: 50, y: 50 }];
    expect(hitPoint(singles, 58, 50)?.i).toBe(0);
    expect(hitPoint(singles, 60, 50)).toBeNull();
    expect(cleanPoints([{ lon: 0, lat: 91 }, { lon: NaN, lat: 0 }, { lon: 181, lat: 0 }, { lon: 2, lat: 48 }])).toEqual([{ lon: 2, lat: 48 }]);
  });

  it.each([
    ['a dated 10-day trip', [{ start: '2024-01-01', end: '2024-01-03' }, { start: '2024-01-08', end: '2024-01-11' }], 6000],
    ['a dated 40-day trip', [{ start: '2024-01-01', end: '2024-01-03' }, { start: '2024-02-01', end: '2024-02-10' }], 12000],
    ['stops without dates', [{}, {}, {}], 2500],
  ])('%s animates in its time', (_, stops, ms) => expect(tripAnimationMs(stops)).toBe(ms));

  it('runs the comet along dated stops: staying at each for its dates, travelling in the gaps', () => {
    const stops = [{ start: '2024-01-01', end: '2024-01-03' }, { start: '2024-01-08', end: '2024-01-11' }];
    // 10 days in 6 s: 600 ms a day.
    expect(cometAt(stops, 600)).toEqual({ at: 0, fraction: 0, day: Date.parse('2024-01-02') / 86_400_000, lit: 0 });
    const gap = cometAt(stops, 600 * 4.5);
    expect(gap.at).toBe(0);
    expect(gap.fraction).toBeCloseTo(0.5);
    expect(gap.lit).toBeNull();
    expect(cometAt(stops, 6000).at).toBe(1);
    expect(cometAt([{}, {}, {}], 1250)).toEqual({ at: 1, fraction: 0, day: null, lit: 1 });
  });

  it('places a scrubbed day on the comet run and eases toward it with a 70 ms time constant', () => {
    const stops = [{ start: '2024-01-01', end: '2024-01-03' }, { start: '2024-01-08', end: '2024-01-11' }];
    const first = Date.parse('2024-01-01') / 86_400_000;
    expect(dayElapsed(stops, first + 4)).toBeCloseTo(600 * 4.5);
    expect(cometAt(stops, dayElapsed(stops, first + 4)!).day).toBe(first + 4);
    expect(dayElapsed(stops, first + 40)).toBe(6000);
    expect(dayElapsed([{}, {}], first)).toBeNull();
    expect(easeToward(0, 1000, 70)).toBeCloseTo(1000 * (1 - Math.exp(-1)));
    expect(easeToward(400, 1000, 0)).toBe(400);
  });

  it('aims at the centroid of the points', () => {
    const target = aim([{ lon: 10, lat: 0 }, { lon: 20, lat: 0 }], 800, 800)!;
    expect(target.rotate[0]).toBeCloseTo(-15);
    expect(target.rotate[1]).toBeCloseTo(0);
  });
});

describe('globe', () => {
  it('reads the places and names their count', async () => {
    const api = stubApi({ 'GET /places': { places: [{ lat: 48, lon: 2, photos: 3, place: 'Paris' }, { lat: 95, lon: 0, photos: 1, place: 'Nowhere' }] } });
    const m = await mount(<Globe catalog="Fixture" />);
    await settle(() => m.host.querySelector('canvas.globe-pins')?.getAttribute('aria-label') === 'Globe with 1 place of your photos', 'places');
    expect(api.calls.map((c) => c.path)).toContain('/places?catalog=Fixture');
    m.unmount();
  });
});

describe('globe camera', () => {
  const safe = { x: 0, y: 0, w: 1000, h: 800 };
  const fit = fitZoom(safe);

  it('wheeling out below the fit by less than ×1.25 stays at the fit; further opens the flat view', () => {
    const memory: WheelMemory = { out: 0, at: 0 };
    expect(wheelStep(memory, 1 / 1.2, fit, fit, false, 1000)).toEqual({ kind: 'fit', k: fit });
    expect(wheelStep(memory, 1 / 1.1, fit, fit, false, 1100)).toEqual({ kind: 'open' });
    // Steps more than 400 ms apart do not add up.
    const slow: WheelMemory = { out: 0, at: 0 };
    expect(wheelStep(slow, 1 / 1.2, fit, fit, false, 1000).kind).toBe('fit');
    expect(wheelStep(slow, 1 / 1.1, fit, fit, false, 1500).kind).toBe('fit');
    expect(wheelStep(slow, 1.2, fit, fit, false, 1600)).toEqual({ kind: 'zoom', k: fit * 1.2 });
  });

  it('one wheel step in over the western half of the flat view enters the western hemisphere', () => {
    const step = wheelFactor(-100, 0, false);
    expect(step).toBeGreaterThan(1);
    expect(wheelStep({ out: 0, at: 0 }, step, fit, fit, true, 0)).toEqual({ kind: 'enter' });
    const west = hemisphereAt(200, safe, { rotate: [-10, 0], k: fit });
    expect(west).toEqual({ side: 'west', rotate: [80, 0] });
    expect(hemisphereAt(800, safe, { rotate: [-10, 0], k: fit }).side).toBe('east');
  });

  it('lays the flat view out as two hemispheres side by side, each clipped at the middle', () => {
    const [w, e] = flatHalves({ rotate: [0, 30], k: 1 }, 1, safe, [50, 0]);
    const a = Math.max(40, Math.min((1000 - 28) / 2, 800) * 0.96);
    expect(w.k).toBeCloseTo(a / 1760);
    expect(w.cx).toBeCloseTo(500 - a / 2 - 14);
    expect(e.cx).toBeCloseTo(500 + a / 2 + 14);
    expect(w.rotate).toEqual([90, 0]);
    expect(e.rotate).toEqual([-90, 0]);
    expect(w.x1).toBe(500);
    expect(e.x0).toBe(500);
  });

  it('flies from pose to pose along the great circle within 0.8 to 6 seconds', () => {
    const from = { rotate: [0, 0] as [number, number], k: 1 };
    const to = { rotate: [-90, 0] as [number, number], k: 4 };
    const f = planFlight(from, to, 800);
    expect(f.duration).toBeGreaterThanOrEqual(0.8);
    expect(f.duration).toBeLessThanOrEqual(6);
    expect(f.at(0).k).toBeCloseTo(1);
    expect(f.at(f.duration)).toEqual(to);
    const mid = f.at(f.duration / 2);
    expect(-mid.rotate[0]).toBeGreaterThan(10);
    expect(-mid.rotate[0]).toBeLessThan(80);
    expect(mid.k).toBeLessThan(4); // zooms out on the way
    expect(planFlight(from, { rotate: [0, 0], k: 1.01 }, 800).duration).toBe(0.8);
  });

  it('with no geotagged photo aims at the centroid of the range cells at zoom 0.62', () => {
    const aim = aimAtCells([10, 20, 0, 10, 30, 1, 12, 25, 0])!;
    expect(aim.k).toBe(0.62);
    expect(-aim.rotate[0]).toBeCloseTo(25.5, 0);
    expect(-aim.rotate[1]).toBeCloseTo(11.2, 0);
    expect(aimAtCells([])).toBeNull();
  });

  it('masks the edge with radii that grow with the opening and the relief', () => {
    const base = globeMask(0.5, 0, false, 2000, [500, 400], safe)!;
    expect(base.outer).toBeCloseTo(420);
    expect(base.stops).toEqual([0.55, 0]);
    const relief = globeMask(0.5, 0, true, 2000, [500, 400], safe)!;
    expect(relief.outer).toBeCloseTo(420 * 1.35);
    expect(relief.stops).toEqual([0.7075, 0.35]);
    expect(globeMask(0.5, 0.98, false, 2000, [500, 400], safe)).toBeNull();
  });

  it.each([
    [0, 1],
    [0.25, 0.65],
    [0.375, (0.65 + 0.354) / 2],
    [1, 0],
  ])('a ripple at phase %f has opacity %f', (phase, opacity) => expect(rippleOpacity(phase)).toBeCloseTo(opacity, 3));

  it('samples hops along their great circle and places labels clear of pins', () => {
    expect(greatCircle([0, 0], [0.5, 0])).toHaveLength(3);
    expect(greatCircle([0, 0], [90, 0])).toHaveLength(97);
    const at = placeLabel({ x: 100, y: 100 }, { w: 80, h: 20 }, [{ x: 100, y: 100 }, { x: 130, y: 100 }], [], 400, 300);
    expect(at.side).toBe('left');
  });
});

describe('globe pins by keyboard', () => {
  it('gives each pin on screen a focusable button that shows its label', async () => {
    stubApi({ 'GET /places': { places: [{ lat: 48, lon: 2, photos: 3, place: 'Paris' }, { lat: 40.4, lon: -3.7, photos: 1, place: 'Madrid' }] } });
    const m = await mount(<Globe />);
    await settle(() => m.host.querySelectorAll('button.globe-pin-key').length > 0, 'pin buttons');
    const keys = [...m.host.querySelectorAll('button.globe-pin-key')];
    expect(keys.map((b) => b.getAttribute('aria-label')).sort()).toEqual(['Madrid · 1', 'Paris · 3']);
    await act(async () => (keys[0] as HTMLButtonElement).focus());
    expect(m.host.querySelector('.globe-label')?.textContent).toContain('Paris · 3');
    m.unmount();
  });
});

describe('globe aims and reports', () => {
  it('tells the dashboard the named places in view once the camera rests', async () => {
    stubApi({ 'GET /places': { places: [{ lat: 48, lon: 2, photos: 3, place: 'Paris' }, { lat: 40.4, lon: -3.7, photos: 1, place: 'Madrid' }] } });
    const seen: VisiblePlaces[] = [];
    const m = await mount(<Globe onVisiblePlaces={(p) => seen.push(p)} />);
    await settle(() => seen.length > 0, 'visible places', 600);
    expect(seen[seen.length - 1]!.places).toEqual(['Madrid', 'Paris']);
    m.unmount();
  });

  it('reports the frame places in view beside its own, with totals and whole countries compressed', async () => {
    stubApi({
      'GET /places': {
        places: [
          { lat: 48.9, lon: 2.35, photos: 3, place: 'Paris', country: 'France' },
          { lat: 45.8, lon: 4.8, photos: 2, place: 'Lyon', country: 'France' },
          { lat: 40.4, lon: -3.7, photos: 1, place: 'Madrid', country: 'Spain' },
        ],
      },
    });
    const frame = [
      { place: 'Rome', lon: 12.5, lat: 41.9, country: 'Italy' },
      { place: 'Honolulu', lon: -157.8, lat: 21.3, country: 'United States' },
    ];
    let last: VisiblePlaces | null = null;
    const m = await mount(<Globe framePlaces={frame} onVisiblePlaces={(p) => (last = p)} />);
    await settle(() => last?.frame.length === 1, 'the frame report', 600);
    expect(last).toEqual({ places: ['Lyon', 'Madrid', 'Paris'], total: 3, compressed: ['France', 'Spain'], frame: ['Rome'], frameTotal: 2, frameCompressed: ['Italy'] });
    m.unmount();
  });

  it('picks the named places inside a shift-drawn rectangle', async () => {
    stubApi({ 'GET /places': { places: [{ lat: 48, lon: 2, photos: 3, place: 'Paris' }, { lat: 40.4, lon: -3.7, photos: 1, place: 'Madrid' }] } });
    // Reduced motion: aims land at once, so the pins stay where they were read.
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    let picked: string[] = [];
    const m = await mount(<Globe reframe={1} onRectPick={(list) => (picked = list.map((p) => p.place!).sort())} />);
    await settle(() => m.host.querySelectorAll('button.globe-pin-key').length === 2, 'two pins');
    const at = [...m.host.querySelectorAll<HTMLElement>('button.globe-pin-key')].map((b) => [parseFloat(b.style.left) + 9, parseFloat(b.style.top) + 9] as const);
    const canvas = m.host.querySelector('canvas.globe-pins')!;
    const fire = (type: string, x: number, y: number) =>
      act(async () => void canvas.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, shiftKey: true, buttons: 1, pointerId: 1 })));
    await fire('pointerdown', Math.min(at[0]![0], at[1]![0]) - 15, Math.min(at[0]![1], at[1]![1]) - 15);
    await fire('pointermove', Math.max(at[0]![0], at[1]![0]) + 15, Math.max(at[0]![1], at[1]![1]) + 15);
    await fire('pointerup', Math.max(at[0]![0], at[1]![0]) + 15, Math.max(at[0]![1], at[1]![1]) + 15);
    expect(picked).toEqual(['Madrid', 'Paris']);
    m.unmount();
  });

  it('opens the flat view for places spread across the world, and takes an imposed pose as is', async () => {
    stubApi({ 'GET /places': { places: [{ lat: 48, lon: 2, photos: 3, place: 'Paris' }, { lat: -33.9, lon: 151.2, photos: 1, place: 'Sydney' }] } });
    let pose = { rotate: [0, 0], k: 0, open: 0 };
    const m = await mount(<Globe onPose={(p) => (pose = p)} />);
    await settle(() => pose.open > 0, 'the flat view opening');
    m.unmount();
    const m2 = await mount(<Globe pose={{ rotate: [-30, -10], k: 2 }} onPose={(p) => (pose = p)} />);
    await settle(() => Math.abs(pose.k - 2) < 1e-6 && Math.abs(pose.rotate[0] + 30) < 1e-6, 'the imposed pose', 800);
    m2.unmount();
  });
});

describe('globe points from the host', () => {
  it('shows the given points and reads no "/places" of its own', async () => {
    const api = stubApi({});
    let visible: VisiblePlaces | null = null;
    const points = [{ lon: 2, lat: 48, weight: 3, place: 'Paris', label: 'Paris · 3' }];
    const m = await mount(<Globe points={points} pose={{ rotate: [-2, -48], k: 1 }} onVisiblePlaces={(r) => (visible = r)} />);
    await settle(() => visible !== null, 'the visible places report', 1500);
    expect(visible!.places).toEqual(['Paris']);
    expect(api.calls.some((c) => c.path.startsWith('/places'))).toBe(false);
    m.unmount();
  });
});

describe('globe anchors', () => {
  it('reports its centre, the first point and the chosen points apart from the others', async () => {
    stubApi({});
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    let anchors: GlobeAnchors | null = null;
    const points = [
      { lon: 2, lat: 48, weight: 3, place: 'Paris', label: 'Paris · 3' },
      { lon: 4.8, lat: 45.8, weight: 1, place: 'Lyon', label: 'Lyon · 1' },
    ];
    const m = await mount(<Globe points={points} chosen={new Set(['Lyon'])} pose={{ rotate: [-2, -48], k: 1 }} onAnchors={(a) => (anchors = a)} />);
    await settle(() => anchors !== null && Math.abs(anchors.first!.x - 360) < 1, 'the anchors', 1500);
    expect(anchors!.home).toEqual({ x: 360, y: 260 });
    expect(anchors!.first!.y).toBeCloseTo(260, 0);
    expect(anchors!.chosen).toHaveLength(1);
    expect(anchors!.chosen[0]!.x).toBeGreaterThan(360);
    expect(anchors!.onScreen).toHaveLength(1);
    expect(anchors!.flatBottom).toBeNull();
    m.unmount();
  });
});

describe('globe framing with options', () => {
  it('caps a close trip at its zoom limit and lifts it, where the outline rule stops at 8', async () => {
    stubApi({ 'GET /places': { places: [{ lat: 48, lon: 2, photos: 3, place: 'Paris' }] } });
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    const stops = [
      { lon: 2.0, lat: 48.0 },
      { lon: 2.02, lat: 48.01 },
    ];
    let pose = { rotate: [0, 0] as [number, number], k: 0, open: 0 };
    const m = await mount(<Globe countryFrame={stops} frameOptions={{ limit: 64, margin: 70, lift: 90, zone: { x: 0, y: 0, w: 720, h: 430 } }} onPose={(p) => (pose = p)} />);
    await settle(() => Math.abs(pose.k - 64) < 1e-6, 'the trip zoom limit', 800);
    const lift = (90 / (880 * 64)) * (180 / Math.PI);
    expect(pose.rotate[0]).toBeCloseTo(-2.01, 6);
    expect(pose.rotate[1]).toBeCloseTo(-(48.005 - lift), 6);
    m.unmount();
    const m2 = await mount(<Globe countryFrame={stops} onPose={(p) => (pose = p)} />);
    await settle(() => Math.abs(pose.k - 8) < 1e-6, 'the outline zoom limit', 800);
    m2.unmount();
  });
});

describe('globe micro pins', () => {
  it('shows the photo under a micro pin and leaves it when the pointer goes', async () => {
    const api = stubApi({ 'GET /places': { places: [{ lat: 40.4, lon: -3.7, photos: 1, place: 'Madrid' }] } });
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    // Paris at the centre of the 720 × 520 globe, one photo on it.
    const micro = [{ lrId: 'AB', lon: 2, lat: 48, thumbVersion: 3 }];
    let posed = false;
    const m = await mount(<Globe micro={micro} pose={{ rotate: [-2, -48], k: 1 }} onPose={(p) => (posed = Math.abs(p.k - 1) < 1e-6)} />);
    await settle(() => posed, 'the pose');
    const canvas = m.host.querySelector('canvas.globe-pins')!;
    const move = (x: number, y: number) => act(async () => void canvas.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x, clientY: y, pointerId: 1 })));
    await move(363, 262);
    expect(m.host.querySelector('.globe-micro-preview')?.getAttribute('data-lr-id')).toBe('AB');
    await settle(() => api.calls.some((c) => c.path === '/thumbnail/AB?s=1&v=3'), 'the photo');
    await move(370, 260);
    expect(m.host.querySelector('.globe-micro-preview')).toBeNull();
    m.unmount();
  });
});

describe('globe trip trace and the timeline', () => {
  it('publishes the trace days, follows the hovered day and clears the channel when the trace goes', async () => {
    stubApi({ 'GET /places': { places: [{ lat: 48, lon: 2, photos: 3, place: 'Paris' }] } });
    const trace = [
      { lon: 2, lat: 48, start: '2024-01-01', end: '2024-01-03', photos: 4 },
      { lon: 4.8, lat: 45.8, start: '2024-01-08', end: '2024-01-11', photos: 2 },
    ];
    const first = Date.parse('2024-01-01') / 86_400_000;
    const m = await mount(<Globe trace={trace} />);
    expect(useScrub.getState().traceRange).toEqual([first, first + 10]);
    await act(async () => void scrubTo(first + 7));
    await settle(() => useScrub.getState().traceDay === first + 7, 'the comet on the hovered day', 2000);
    // Leaving resumes the run from there.
    await act(async () => void scrubTo(null));
    await settle(() => (useScrub.getState().traceDay ?? 0) > first + 7, 'the run going on', 4000);
    m.unmount();
    expect(useScrub.getState()).toMatchObject({ traceRange: null, traceDay: null });
  });
});

describe('globe trip stop clicks', () => {
  // Paris at the centre of the 720 × 520 globe at zoom 4: 0.01 radian is 35 pixels.
  const view = geoOrthographic().rotate([-2, -48]).clipAngle(90).scale(880 * 4).translate([360, 260]);
  const paris = { lat: 48, lon: 2, photos: 3, place: 'Paris' };
  const lyon = { lat: 45.8, lon: 4.8, photos: 2, place: 'Lyon' };
  const orly = { lat: 48, lon: 2.2, photos: 1, place: 'Orly' };
  it.each([
    ['a stop 0.3° from its place, clicked at its centre', [paris, lyon], [2, 48.3], [0, 0], 'Paris', []],
    ['a stop on its place, clicked 14 px off the pin', [paris, lyon], [2, 48], [14, 0], 'Paris', []],
    ['a stop on a place inside a bubble, before the bubble', [paris, orly, lyon], [2, 48], [0, 0], 'Paris', ['Orly']],
    ['a stop 1° from any place', [paris, lyon], [2, 47], [0, 0], null, []],
    ['a click 20 px beside a stop', [paris, lyon], [2, 47.6], [20, 0], null, []],
  ])('%s', async (_, places, stop, offset, place, neighbours) => {
    stubApi({ 'GET /places': { places } });
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    const picks: { place: string | null; neighbours: string[]; final: boolean }[] = [];
    let empty = 0;
    let posed = false;
    const trace = [
      { lon: stop[0]!, lat: stop[1]!, photos: 2 },
      { lon: 10, lat: 40, photos: 1 },
    ];
    const m = await mount(
      <Globe
        trace={trace}
        pose={{ rotate: [-2, -48], k: 4 }}
        onPose={(p) => (posed = Math.abs(p.k - 4) < 1e-6)}
        onPick={(p) => picks.push({ place: p.point.place, neighbours: p.neighbours.map((n) => n.place!), final: p.final })}
        onEmptyClick={() => empty++}
      />,
    );
    await settle(() => posed && m.host.querySelectorAll('button.globe-pin-key').length > 0, 'the pose');
    const [x, y] = view(stop as [number, number])!;
    const canvas = m.host.querySelector('canvas.globe-pins')!;
    const fire = (type: string) => act(async () => void canvas.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x + offset[0]!, clientY: y + offset[1]!, buttons: 1, pointerId: 1 })));
    await fire('pointerdown');
    await fire('pointerup');
    if (place) expect(picks).toEqual([{ place, neighbours, final: neighbours.length === 0 }]);
    else expect([picks, empty]).toEqual([[], 1]);
    m.unmount();
  });

  it('finds the nearest point within 0.01 radian of a spot', () => {
    const points = [{ lon: 2, lat: 48 }, { lon: 2, lat: 48.4 }, { lon: 10, lat: 40 }];
    expect(nearestPoint(points, 2, 48.3)).toBe(1);
    expect(nearestPoint(points, 2, 47.3)).toBeNull();
    expect(nearestPoint([], 2, 48)).toBeNull();
  });
});

/** A 2D context that records its calls, each with the alpha it was made under. */
function recordingContext() {
  const state: Record<string | symbol, unknown> = { globalAlpha: 1 };
  const log: { op: string; args: unknown[]; alpha: number }[] = [];
  const ctx = new Proxy(state, {
    get: (target, key) => (key in target ? target[key] : (...args: unknown[]) => void log.push({ op: String(key), args, alpha: target.globalAlpha as number })),
    set: (target, key, value) => ((target[key] = value), true),
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, log };
}

/** Every canvas's 2D context replaced by a recording one, kept per canvas. */
function recordCanvases() {
  const contexts = new WeakMap<HTMLCanvasElement, ReturnType<typeof recordingContext>>();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    if (!contexts.has(this)) contexts.set(this, recordingContext());
    return contexts.get(this)!.ctx as unknown as RenderingContext;
  } as unknown as HTMLCanvasElement['getContext']);
  return contexts;
}

describe('globe bubbles', () => {
  const at = (place: string, faded = false) => ({ lon: 0, lat: 0, weight: 1, place, country: null, label: place, faded });
  it.each([
    ['lit places', [at('Arles'), at('Nîmes')], null, { faded: false, picked: false }],
    ['only context places', [at('Arles', true), at('Nîmes', true)], null, { faded: true, picked: false }],
    ['context beside one lit place', [at('Arles', true), at('Nîmes')], null, { faded: false, picked: false }],
    ['a chosen place', [at('Arles'), at('Nîmes')], new Set(['Nîmes']), { faded: false, picked: true }],
    ['chosen places elsewhere', [at('Arles'), at('Nîmes')], new Set(['Lyon']), { faded: false, picked: false }],
  ])('a bubble of %s', (_, points, chosen, marks) => expect(bubbleMarks({ x: 0, y: 0, members: [0, 1] }, points, chosen)).toEqual(marks));

  it('draws a faded bubble paler and rings a picked one', () => {
    const points = [at('Arles', true), at('Nîmes', true), at('Lyon'), at('Vienne')];
    const { ctx, log } = recordingContext();
    drawBubbles(ctx, [{ x: 10, y: 10, members: [0, 1] }, { x: 60, y: 10, members: [2, 3] }], points, new Set(['Lyon']), { edge: '#fff', fill: '#2e7d57' });
    const arcs = log.filter((c) => c.op === 'arc').map((c) => [c.args[0], c.args[2], c.alpha]);
    expect(arcs).toEqual([[10, 11, 0.38], [60, 11, 1], [60, 14.5, 1]]);
  });

  it('draws bubbles above the rings of chosen pins', async () => {
    stubApi({
      'GET /places': {
        places: [
          { lat: 48, lon: 2, photos: 3, place: 'Paris' },
          { lat: 45.76, lon: 4.84, photos: 2, place: 'Lyon' },
          { lat: 45.77, lon: 4.88, photos: 1, place: 'Villeurbanne' },
        ],
      },
    });
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    const contexts = recordCanvases();
    let posed = false;
    const m = await mount(<Globe chosen={new Set(['Paris', 'Lyon'])} pose={{ rotate: [-2, -48], k: 4 }} onPose={(p) => (posed = Math.abs(p.k - 4) < 1e-6)} />);
    await settle(() => posed && m.host.querySelectorAll('button.globe-pin-key').length === 2, 'a pin and a bubble');
    const log = contexts.get(m.host.querySelector<HTMLCanvasElement>('canvas.globe-pins')!)!.log;
    const frame = log.slice(log.map((c) => c.op).lastIndexOf('clearRect'));
    const arc = (r: number) => frame.findIndex((c) => c.op === 'arc' && c.args[2] === r);
    // The chosen pin's ring, then the bubble, then the bubble's own ring.
    expect(arc(10.5)).toBeGreaterThan(-1);
    expect(arc(11)).toBeGreaterThan(arc(10.5));
    expect(arc(14.5)).toBeGreaterThan(arc(11));
    m.unmount();
  });
});

describe('globe ground', () => {
  it('draws the land in every frame once it has arrived, also in a frame an earlier render asked for', async () => {
    let giveLand: (v: unknown) => void = () => undefined;
    const landArrives = new Promise((r) => (giveLand = r));
    stubApi({
      'GET /places': { places: [{ lat: 0, lon: 0, photos: 3, place: 'Gabon' }] },
      'GET /geo/land': () => landArrives,
    });
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    const contexts = recordCanvases();
    const m = await mount(<Globe pose={{ rotate: [0, 0], k: 1 }} />);
    const log = () => contexts.get(m.host.querySelector<HTMLCanvasElement>('canvas.globe-vector')!)?.log ?? [];
    const frames = () => log().filter((c) => c.op === 'clearRect').length;
    const lastFrameHasLand = () => log().slice(log().map((c) => c.op).lastIndexOf('clearRect')).some((c) => c.op === 'fill' && c.args[0] === 'evenodd');
    await settle(() => frames() > 0 && m.host.querySelectorAll('button.globe-pin-key').length === 1, 'a first frame without land');
    expect(lastFrameHasLand()).toBe(false);
    await act(async () => giveLand({ type: 'Polygon', coordinates: [[[-10, -10], [-10, 10], [10, 10], [10, -10], [-10, -10]]] }));
    await settle(() => lastFrameHasLand(), 'the land drawn');
    // The timeline's hover asks for a frame through the subscription made on the first render.
    const before = frames();
    await act(async () => useScrub.setState({ hoverDay: 42 }));
    await settle(() => frames() > before, 'the frame the hover asked for');
    expect(lastFrameHasLand()).toBe(true);
    m.unmount();
  });
});

describe('globe spin', () => {
  it('draws a spinning globe each time its surface has turned by a pixel, not every animation frame', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] });
    try {
      stubApi({ 'GET /places': { places: [] } });
      vi.stubGlobal('matchMedia', () => ({ matches: false }));
      const contexts = recordCanvases();
      let spinning = false;
      const m = await mount(<Globe onSpin={(on) => (spinning = on)} />);
      await act(async () => vi.advanceTimersByTimeAsync(1100));
      expect(spinning).toBe(true);
      const frames = () => (contexts.get(m.host.querySelector<HTMLCanvasElement>('canvas.globe-vector')!)?.log ?? []).filter((c) => c.op === 'clearRect').length;
      const before = frames();
      await act(async () => vi.advanceTimersByTimeAsync(2000));
      // 720 × 520 px: the spin's zoom puts 4.53 px of surface in a degree; 2 s at 1.5° a second
      // turn it by 13.6 px, so 13 frames are drawn out of the 125 animation frames.
      expect(frames() - before).toBe(13);
      m.unmount();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('globe with relief', () => {
  it('keeps the vector globe and sends the trace when WebGL cannot be created', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const api = stubApi({
      'GET /places': { places: [{ lat: 48, lon: 2, photos: 3, place: 'Paris' }] },
      'GET /geo/relief/status': { ready: true, active: true, maxLevel: 6 },
      'GET /geo/relief/prefs': { engine: 'relief', depth: 1, shadows: true, detail: 'full', lut: 'wrenlo' },
    });
    const m = await mount(<Globe />);
    await settle(() => api.calls.some((c) => c.path === '/debug/client-trace'), 'the trace');
    const trace = api.calls.find((c) => c.path === '/debug/client-trace')!;
    expect(String((trace.body as { line: string }).line)).toMatch(/^\[relief\] création refusée : /);
    expect(warn).toHaveBeenCalledWith('[relief] moteur indisponible, globe standard conservé');
    expect(document.documentElement.hasAttribute('data-globe-relief')).toBe(false);
    expect(m.host.querySelector('canvas.globe-pins')).not.toBeNull();
    m.unmount();
  });
});

describe('globe frames', () => {
  it('while it only spins, wakes the page about as often as the turn moves it by a pixel, not at every display frame', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    let frames = 0;
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
      frames++;
      return setTimeout(() => cb(performance.now()), 16) as unknown as number;
    });
    vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
    stubApi({ 'GET /places': { places: [] } });
    const spins: boolean[] = [];
    const m = await mount(<Globe onSpin={(s) => spins.push(s)} />);
    await act(async () => vi.advanceTimersByTimeAsync(1500));
    expect(spins).toEqual([true]);
    frames = 0;
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    // A spin at its zoom turns the surface by about 8 pixels a second: one frame for each, not 60.
    expect(frames).toBeGreaterThan(0);
    expect(frames).toBeLessThan(20);
    m.unmount();
    vi.useRealTimers();
  });
});

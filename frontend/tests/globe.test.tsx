import { afterEach, describe, expect, it, vi } from 'vitest';
import { Globe } from '../src/globe/Globe';
import { aim, cleanPoints, clusterPoints, facing, hitPoint, tripAnimationMs } from '../src/globe/globeModel';
import { mount, settle, stubApi } from './support/stubApi';
import '../src/i18n';

afterEach(() => vi.unstubAllGlobals());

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
    await settle(() => m.host.querySelector('canvas')?.getAttribute('aria-label') === 'Globe with 1 places of your photos', 'places');
    expect(api.calls.map((c) => c.path)).toContain('/places?catalog=Fixture');
    m.unmount();
  });
});

import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cachedRange, loadRange, RANGE_CACHE_SIZE, resetIgnoredForTests, resetRangesForTests, useRangePanel } from '../src/range/rangeData';
import { RangePanel, type RangePanelProps } from '../src/range/RangePanel';
import { fitView, squareAt, squareExtent, zoomView, WORLD } from '../src/range/view';
import { mount, settle, stubApi } from './support/stubApi';

beforeEach(() => {
  resetRangesForTests();
  resetIgnoredForTests();
  localStorage.clear();
  useRangePanel.setState({ open: true });
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('range view', () => {
  it('frames one observed square in a view 26 units wide centred on it', () => {
    // The square 10–11°N, 20–21°E sits at x 200..201, y 79..80.
    expect(fitView([10, 20, 1], null)).toEqual({ x: 200.5 - 13, y: 79.5 - 6.5, w: 26 });
  });

  it('widens the view to take in a photo far outside the range', () => {
    const v = fitView([10, 20, 1], { lat: -30, lon: 100 });
    expect(v.x).toBeLessThanOrEqual(200);
    expect(v.x + v.w).toBeGreaterThanOrEqual(280);
    expect(v.y + v.w / 2).toBeGreaterThanOrEqual(120);
  });

  it('is the whole world without squares and for a domestic species', () => {
    expect(fitView([], null)).toEqual(WORLD);
    expect(fitView([10, 20, 1], null, true)).toEqual(WORLD);
  });

  it('zooms in no further than 4 units and out no further than the world', () => {
    let v = { x: 100, y: 50, w: 10 };
    for (let i = 0; i < 10; i++) v = zoomView(v, 1 / 1.6);
    expect(v.w).toBe(4);
    for (let i = 0; i < 20; i++) v = zoomView(v, 1.6);
    expect(v).toEqual(WORLD);
  });

  it('keeps the point zoomed about in place', () => {
    const v = zoomView({ x: 100, y: 40, w: 40 }, 0.5, { x: 110, y: 50 });
    expect(v).toEqual({ x: 105, y: 45, w: 20 });
  });

  it.each([
    [179.5, 90.5, '0–1°S  0–1°W'],
    [180.5, 89.5, '0–1°N  0–1°E'],
    [10.2, 30.7, '59–60°N  169–170°W'],
  ])('reads the square under (%d, %d) as %s', (x, y, text) => {
    const sq = squareAt(x, y)!;
    expect(squareExtent(sq.lat, sq.lon)).toBe(text);
  });

  it('reads nothing outside the map', () => expect(squareAt(10, 180.5)).toBeNull());
});

describe('range cache', () => {
  it('drops the least recently shown range past twenty and reads it again when reopened', async () => {
    const api = stubApi({ 'GET /taxonomy/range': (c: { path: string }) => ({ cells: [1, 2, 3], quality: null, source: c.path }) });
    for (let id = 1; id <= RANGE_CACHE_SIZE; id++) await loadRange(String(id));
    cachedRange('1'); // shown again: now the most recent
    await loadRange('21');
    expect(cachedRange('2')).toBeUndefined();
    expect(cachedRange('1')?.cells).toEqual([1, 2, 3]);
    const before = api.calls.length;
    await loadRange('2');
    expect(api.calls.length).toBe(before + 1);
  });

  it('keeps a failed read as no squares and does not ask again', async () => {
    const api = stubApi({});
    expect((await loadRange('form:Parus major major')).cells).toEqual([]);
    await loadRange('form:Parus major major');
    expect(api.calls.map((c) => c.path)).toEqual(['/taxonomy/range?form=Parus%20major%20major']);
  });
});

describe('range panel', () => {
  const props = (detectionId: number): RangePanelProps => ({
    candidate: { nodeId: 77, hasRange: true, geoBadge: 'unlikely', geoKm: 1234.4, domestic: false },
    name: 'Great Tit',
    photo: { lat: -1, lon: -1 },
    locate: { lrIds: ['A'], missing: 0 },
    detectionId,
  });

  it('ignoring the warning for one animal keeps it for another of the same species', async () => {
    stubApi({ 'GET /taxonomy/range': { cells: [50, 10, 2] }, 'GET /geo/land': { type: 'FeatureCollection', features: [] } });
    const one = await mount(<RangePanel {...props(1)} />);
    const two = await mount(<RangePanel {...props(2)} />);
    expect(one.text()).toContain('1,234 km');
    await one.click(one.button('Ignore'));
    expect(one.host.querySelector('.range-warning')).toBeNull();
    expect(two.host.querySelector('.range-warning')).not.toBeNull();
    expect(JSON.parse(localStorage.getItem('wrenlo.rangeIgnored')!)).toEqual(['1:77']);
    one.unmount();
    two.unmount();
  });

  it('without the land outline draws the squares and the pin, and stays usable', async () => {
    const api = stubApi({ 'GET /taxonomy/range': { cells: [-1, -1, 1], quality: 'pre_split', source: 'iNaturalist' } });
    const m = await mount(<RangePanel {...props(1)} />);
    await settle(() => m.host.querySelector('.range-cells rect') !== null, 'squares drawn');
    await settle(() => api.calls.some((c) => c.path === '/geo/land'), 'land asked');
    expect(m.host.querySelector('.range-land')).toBeNull();
    expect(m.host.querySelector('.range-photo .dot')).not.toBeNull();
    expect(m.text()).toContain('iNaturalist');
    const svg = m.host.querySelector('svg')!;
    const before = svg.getAttribute('viewBox');
    await m.click(m.button('Zoom out'));
    expect(svg.getAttribute('viewBox')).not.toBe(before);
    // The pointer over the photo's square (the middle of the canvas) reads it as observed.
    act(() => m.host.querySelector('.range-canvas')!.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: 160, clientY: 80 })));
    expect(m.host.querySelector('.range-readout')!.textContent).toMatch(/°S.*observed/);
    m.unmount();
  });

  it('shows the species map with a note for a form without records of its own', async () => {
    const api = stubApi({ 'GET /taxonomy/range': { cells: [] } });
    const m = await mount(<RangePanel {...props(1)} form={{ trinomial: 'Parus major minor', observations: 0 }} />);
    expect(m.text()).toContain('no records of its own');
    await settle(() => api.calls.some((c) => c.path.startsWith('/taxonomy/range')), 'range asked');
    expect(api.calls.find((c) => c.path.startsWith('/taxonomy/range'))!.path).toBe('/taxonomy/range?nodeId=77');
    m.unmount();
  });
});

import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setPeriod, useTimelinePeriod } from '../src/timeline/period';
import { Timeline } from '../src/timeline/Timeline';
import { useScrub } from '../src/timeline/scrub';
import { barHeight, edgeScrollStep, rectSpan, binsFor, binTitle, binValue, clickSelection, dayNumber, entries, fitSpan, keyMove, padded, periodSpan, PITCH, shownZoom, spacedTicks, ticks, useHours, type Bucket } from '../src/timeline/timelineModel';
import { mount, settle, stubApi } from './support/stubApi';
import '../src/i18n';

afterEach(() => {
  vi.unstubAllGlobals();
  useTimelinePeriod.setState({ dateFrom: '', dateTo: '', months: null, by: 'outside' });
});

const hourly = (days: string[]): Bucket[] => days.flatMap((d) => [{ key: d + ' 00', photos: 1 }, { key: d + ' 23', photos: 2 }]);

describe('timeline model', () => {
  it('turns three days on a 1,200 px chart into 72 hour bins with hour ticks', () => {
    const dayList = entries([{ key: '2024-05-01', photos: 3 }, { key: '2024-05-03', photos: 1 }], null, 1);
    expect(useHours(dayList, 1200)).toBe(true);
    const list = entries(hourly(['2024-05-01', '2024-05-02', '2024-05-03']), null, 24);
    const span = fitSpan(list, 1200, 24);
    expect(span).toBeCloseTo(1 / 24);
    const bins = binsFor(list, shownZoom(null, span), 24);
    expect(bins).toHaveLength(72);
    expect(bins.length * PITCH).toBe(432);
    const marks = ticks(bins, 24, 'en');
    expect(marks.filter((m) => m.major).map((m) => m.label)).toEqual(['May 1', 'May 2', 'May 3']);
    expect(marks.some((m) => !m.major && m.label === '06')).toBe(true);
    expect(binTitle(bins[0]!, 24, 'en')).toBe('May 1, 2024, 0–1 h');
  });

  it('fits a long collection by bisection and pads a short one on both sides', () => {
    const list = entries([{ key: '2000-01-01', photos: 1 }, { key: '2019-12-31', photos: 1 }], null, 1);
    const span = fitSpan(list, 1200, 1);
    expect(binsFor(list, { span }, 1).length * PITCH).toBeLessThanOrEqual(1200);
    expect(binsFor(list, { span: span * 0.99 }, 1).length * PITCH).toBeGreaterThan(1200);
    const short = binsFor(entries([{ key: '2024-01-01', photos: 1 }, { key: '2024-01-10', photos: 1 }], null, 1), { span: 1 }, 1);
    const wide = padded(short, 120);
    expect(wide).toHaveLength(20);
    expect(wide[5]!.t0).toBe(short[0]!.t0);
  });

  it('bins by calendar months and sums the selected families only', () => {
    const list = entries(
      [
        { key: '2023-01-31', photos: 4, byGroup: { bird: 3, mammal: 1 } },
        { key: '2023-02-01', photos: 2, byGroup: { mammal: 2 } },
      ],
      null,
      1,
    );
    const bins = binsFor(list, { unit: 'month' }, 1);
    expect(bins.map((b) => [b.n, binValue(b, ['bird'])])).toEqual([[4, 3], [2, 0]]);
    expect(binTitle(bins[1]!, 1, 'en')).toBe('Feb 2023');
    expect([barHeight(0, 10, 78), barHeight(1, 1000, 78), barHeight(1000, 1000, 78)]).toEqual([0, 8, 78]);
  });

  it('clears on a click on an empty bin and moves to the neighbouring bin even when empty', () => {
    const bins = binsFor(entries([{ key: '2024-01-01', photos: 1 }, { key: '2024-01-03', photos: 1 }], null, 1), { span: 1 }, 1);
    expect(clickSelection(bins[1])).toBeNull();
    expect(clickSelection(bins[0])).toEqual({ a: bins[0]!.t0, b: bins[0]!.t0 });
    const sel = { a: bins[0]!.t0, b: bins[0]!.t1 };
    expect(keyMove(bins, sel, 1, false)).toEqual({ a: bins[1]!.t0, b: bins[1]!.t1 });
    expect(keyMove(bins, sel, 1, true)).toEqual({ a: bins[0]!.t0, b: bins[1]!.t1 });
    expect(keyMove(bins, sel, -1, false)).toEqual(sel);
  });

  it.each([
    [300, 0],
    [27, -2.5],
    [0, -16],
    [-60, -24],
    [590, 11],
    [700, 24],
  ])('scrolls a drag at %i px of a 600 px view by %d px a frame', (x, step) => expect(edgeScrollStep(x, 600)).toBe(step));

  it('zooms a rectangle to fill the chart, never below one bin per day or above the fit', () => {
    expect(rectSpan(0, 364, 600, 1, 10)).toBeCloseTo(3.65, 6);
    expect(rectSpan(0, 29, 600, 1, 10)).toBe(1);
    expect(rectSpan(0, 47, 600, 24, 10)).toBeCloseTo(1 / 24, 6);
    expect(rectSpan(0, 9999, 600, 1, 10)).toBe(10);
  });

  it('frames an outside period with 15 % margins in 94 % of the width', () => {
    const [a, b] = [dayNumber('2023-06-01'), dayNumber('2023-08-31')];
    const { span, margin } = periodSpan(a, b, 400, 1, 100);
    expect(margin).toBeCloseTo(92 * 0.15);
    const shown = ((b - a + 1) / span) * PITCH;
    expect(shown / 400).toBeCloseTo(0.94 / 1.3, 2);
  });
});

describe('timeline', () => {
  const answer = { buckets: [{ key: '2024-01-01', photos: 5, byGroup: { bird: 5 } }, { key: '2024-03-01', photos: 2 }, { key: '2024-06-30', photos: 1 }], undated: 3 };

  it('is a slider whose Right arrow moves the selection one bin and reports the period', async () => {
    stubApi({ 'GET /timeline/days': answer });
    const m = await mount(<Timeline width={600} />);
    await settle(() => m.host.querySelector('[role=slider]') !== null, 'chart');
    expect(m.text()).toContain('3 photos without a date');
    const slider = m.host.querySelector<HTMLElement>('[role=slider]')!;
    await act(async () => slider.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
    const first = Number(m.host.querySelector('.timeline-selection')!.getAttribute('data-from'));
    await act(async () => slider.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
    expect(Number(m.host.querySelector('.timeline-selection')!.getAttribute('data-from'))).toBe(first + 1);
    expect(useTimelinePeriod.getState().by).toBe('timeline');
    expect(useTimelinePeriod.getState().dateFrom > '2024-01-01').toBe(true);
    expect(slider.getAttribute('aria-valuetext')).not.toMatch(/^Jan 1/);
    await act(async () => slider.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(m.host.querySelector('.timeline-selection')).toBeNull();
    expect(useTimelinePeriod.getState().dateFrom).toBe('');
    m.unmount();
  });

  it('follows a period set from outside', async () => {
    stubApi({ 'GET /timeline/days': answer });
    const m = await mount(<Timeline width={600} />);
    await settle(() => m.host.querySelector('[role=slider]') !== null, 'chart');
    await act(async () => setPeriod('2024-03-01', '2024-03-31'));
    await settle(() => m.host.querySelector('.timeline-selection') !== null, 'selection');
    expect(m.host.querySelector('[role=slider]')!.getAttribute('aria-valuetext')).toMatch(/^Mar 1\s–\s31, 2024$/);
    m.unmount();
  });

  it('reports its months with hits and their leading place, the hits following the scope answer', async () => {
    const source = { buckets: [{ key: '2024-01-02', photos: 9 }, { key: '2024-01-20', photos: 4 }, { key: '2024-02-10', photos: 3 }, { key: '2024-05-01', photos: 6 }] };
    const scope = {
      buckets: [
        { key: '2024-01-02', photos: 2, place: 'Kruger', byGroup: { bird: 2 } },
        { key: '2024-01-20', photos: 3, place: 'Etosha', byGroup: { mammal: 3 } },
        { key: '2024-05-01', photos: 1, place: 'Kruger', byGroup: { bird: 1 } },
      ],
    };
    const api = stubApi({ 'GET /timeline/days': (c: { path: string }) => (c.path.includes('places=Kenya') ? scope : source) });
    const seen: unknown[] = [];
    const m = await mount(<Timeline width={600} catalog="Main" scope="catalog=Main&places=Kenya" onMonths={(rows) => seen.push(rows)} />);
    await settle(() => api.calls.some((c) => c.path.startsWith('/timeline/days?catalog=Main&places=Kenya')) && seen.length > 0, 'scoped months');
    await settle(() => JSON.stringify(seen.at(-1)).includes('Etosha'), 'scope answer');
    expect(seen.at(-1)).toEqual([
      { month: '2024-01', photos: 5, place: 'Etosha', byGroup: { bird: 2, mammal: 3 } },
      { month: '2024-05', photos: 1, place: 'Kruger', byGroup: { bird: 1 } },
    ]);
    m.unmount();
  });

  it('asks no scope answer for the catalog alone', async () => {
    const api = stubApi({ 'GET /timeline/days': answer });
    const m = await mount(<Timeline width={600} catalog="Main" scope="catalog=Main" />);
    await settle(() => m.host.querySelector('[role=slider]') !== null, 'chart');
    expect(api.calls.filter((c) => c.path.startsWith('/timeline/days')).every((c) => !c.path.includes('places'))).toBe(true);
    expect(api.calls.filter((c) => c.path.startsWith('/timeline/days')).length).toBe(1);
    m.unmount();
  });

  const pointer = (el: Element, type: string, clientX: number, mods: Record<string, boolean> = {}) =>
    act(async () => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX, button: 0, ...mods })));

  it('zooms to an Alt-drawn rectangle labelled with its dates, and pans with Meta', async () => {
    stubApi({ 'GET /timeline/days': answer });
    const m = await mount(<Timeline width={600} />);
    await settle(() => m.host.querySelector('[role=slider]') !== null, 'chart');
    const chart = m.host.querySelector('[role=slider]')!;
    const before = m.host.querySelectorAll('.timeline-bar').length;
    await pointer(chart, 'pointerdown', 60, { altKey: true });
    await pointer(chart, 'pointermove', 180, { altKey: true });
    expect(m.host.querySelector('.timeline-zoom-rect')?.textContent).toMatch(/2024/);
    await pointer(chart, 'pointerup', 180, { altKey: true });
    expect(m.host.querySelector('.timeline-zoom-rect')).toBeNull();
    expect(m.host.querySelectorAll('.timeline-bar').length).toBeGreaterThan(before);
    expect(m.host.querySelector('.timeline-selection')).toBeNull();
    await act(async () => void chart.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: 3 })));
    expect(m.host.querySelectorAll('.timeline-bar').length).toBe(before);
    await act(async () => void chart.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
    const at = Number(m.host.querySelector('.timeline-selection')!.getAttribute('data-from')) * PITCH + 3;
    await act(async () => void chart.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: at })));
    expect(m.host.querySelectorAll('.timeline-bar').length).toBeGreaterThan(before);
    await act(async () => void chart.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));

    const view = m.host.querySelector<HTMLElement>('.timeline-scroll')!;
    view.scrollLeft = 100;
    await pointer(chart, 'pointerdown', 300, { metaKey: true });
    await pointer(chart, 'pointermove', 250, { metaKey: true });
    await pointer(chart, 'pointerup', 250, { metaKey: true });
    expect(view.scrollLeft).toBe(150);
    expect(m.host.querySelector('.timeline-selection')).toBeNull();
    m.unmount();
  }, 15_000);

  it('scrolls the chart while a selection drag stays near its right edge', async () => {
    stubApi({ 'GET /timeline/days': answer });
    const m = await mount(<Timeline width={300} />);
    await settle(() => m.host.querySelector('[role=slider]') !== null, 'chart');
    const chart = m.host.querySelector('[role=slider]')!;
    const view = m.host.querySelector<HTMLElement>('.timeline-scroll')!;
    await m.click(m.button('Zoom in'));
    const bins = m.host.querySelectorAll('.timeline-bar').length;
    expect(bins * PITCH).toBeGreaterThan(600);
    // A laid-out view of 300 px that can scroll 60 px further.
    let left = 0;
    const max = 60;
    Object.defineProperty(view, 'clientWidth', { value: 300 });
    Object.defineProperty(view, 'scrollLeft', { get: () => left, set: (v: number) => (left = Math.max(0, Math.min(max, v))) });
    m.host.querySelector('canvas')!.getBoundingClientRect = () => ({ left: -left, top: 0, width: 0, height: 0 }) as DOMRect;
    await pointer(chart, 'pointerdown', 100);
    await pointer(chart, 'pointermove', 295);
    await settle(() => left === max, 'scrolled as far as it goes');
    await pointer(chart, 'pointerup', 295);
    const to = Number(m.host.querySelector('.timeline-selection')?.getAttribute('data-to'));
    expect(to).toBe(Math.floor((295 + max) / PITCH));
    m.unmount();
  }, 15_000);

  it('scrubs the globe trace with the day under the pointer and shows its day as a cursor', async () => {
    stubApi({ 'GET /timeline/days': answer });
    const m = await mount(<Timeline width={600} trace />);
    await settle(() => m.host.querySelector('[role=slider]') !== null, 'chart');
    const chart = m.host.querySelector('[role=slider]')!;
    await pointer(chart, 'pointermove', 3);
    expect(useScrub.getState().hoverDay).toBe(dayNumber('2024-01-01'));
    await act(async () => void chart.dispatchEvent(new MouseEvent('pointerout', { bubbles: true, relatedTarget: document.body })));
    await act(async () => void chart.dispatchEvent(new MouseEvent('pointerleave', { bubbles: false })));
    expect(useScrub.getState().hoverDay).toBeNull();
    expect(m.host.querySelector('.timeline-trace-cursor')).toBeNull();
    await act(async () => useScrub.setState({ traceDay: dayNumber('2024-03-01') }));
    expect(m.host.querySelector('.timeline-trace-cursor')).not.toBeNull();
    m.unmount();
    useScrub.setState({ traceDay: null, hoverDay: null });
  }, 15_000);

  it('renders nothing without buckets', async () => {
    stubApi({ 'GET /timeline/days': { buckets: [] } });
    const m = await mount(<Timeline width={600} />);
    await settle(() => !m.text().includes('Loading'), 'loaded');
    expect(m.host.querySelector('.timeline')).toBeNull();
    m.unmount();
  });
});

describe('the axis labels never run into one another', () => {
  const tick = (x: number, label: string, major: boolean) => ({ x, label, major });
  // [what, ticks, labels kept]
  const cases: [string, ReturnType<typeof tick>[], string[]][] = [
    ['a day label keeps its room from the hour after it', [tick(0, 'Apr 29', true), tick(36, '06', false), tick(72, '12', false), tick(144, 'Apr 30', true)], ['Apr 29', '12', 'Apr 30']],
    ['hours far enough apart all show', [tick(0, 'May 1', true), tick(60, '06', false), tick(120, '12', false)], ['May 1', '06', '12']],
    ['a day wins over an hour before it', [tick(0, '18', false), tick(20, 'May 2', true)], ['May 2']],
  ];
  it.each(cases)('%s', (_what, marks, kept) => {
    expect(spacedTicks(marks).map((m) => m.label)).toEqual(kept);
  });

  it('keeps the labels of three days of hours apart on a real axis', () => {
    const list = entries(hourly(['2024-05-01', '2024-05-02', '2024-05-03']), null, 24);
    const bins = binsFor(list, shownZoom(null, fitSpan(list, 1200, 24)), 24);
    const shown = spacedTicks(ticks(bins, 24, 'en'));
    expect(shown.filter((m) => m.major).map((m) => m.label)).toEqual(['May 1', 'May 2', 'May 3']);
    shown.slice(1).forEach((m, i) => expect(m.x).toBeGreaterThanOrEqual(shown[i]!.x + shown[i]!.label.length * 6.4 + 8));
  });
});

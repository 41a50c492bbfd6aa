import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setPeriod, useTimelinePeriod } from '../src/timeline/period';
import { Timeline } from '../src/timeline/Timeline';
import { barHeight, binsFor, binTitle, binValue, clickSelection, dayNumber, entries, fitSpan, keyMove, padded, periodSpan, PITCH, shownZoom, ticks, useHours, type Bucket } from '../src/timeline/timelineModel';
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

  it('renders nothing without buckets', async () => {
    stubApi({ 'GET /timeline/days': { buckets: [] } });
    const m = await mount(<Timeline width={600} />);
    await settle(() => !m.text().includes('Loading'), 'loaded');
    expect(m.host.querySelector('.timeline')).toBeNull();
    m.unmount();
  });
});

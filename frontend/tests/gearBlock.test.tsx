import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GearBlock } from '../src/home/blocks/GearBlock';
import { binLabel, focalFromName, gearCollectionId, gearGlyph, gearLabel, gearShotsPath, lanesOf, monthRange, monthText, sparkBins, type GearCellsAnswer } from '../src/home/blocks/gear';
import { axeFaults } from './support/axe';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** Cells of one lens: photos per month. */
function cells(months: [string, number][], gear = 'EF 100-400mm'): GearCellsAnswer {
  return { gears: [gear], groups: ['bird', 'mammal'], cells: months.map(([m, n]) => [0, m, n, [[0, n]]]) };
}

function monthsBetween(first: string, last: string, n: number): [string, number][] {
  const out: [string, number][] = [];
  const [y0, m0] = first.split('-').map(Number);
  const [y1, m1] = last.split('-').map(Number);
  for (let i = y0 * 12 + m0 - 1; i <= y1 * 12 + m1 - 1; i++) out.push([monthText(i), n]);
  return out;
}

describe('gear usage', () => {
  it('clips an isolated month under a tenth of the photos before continuous use', () => {
    const lanes = lanesOf(cells([['2011-05', 5], ...monthsBetween('2019-01', '2024-12', 10)]));
    const range = monthRange(lanes)!;
    expect([monthText(range.first), monthText(range.last), range.clipped]).toEqual(['2019-01', '2024-12', 5]);
  });

  it('keeps an isolated month that holds a tenth of the photos, and runs longer than a month', () => {
    expect(monthText(monthRange(lanesOf(cells([['2011-05', 80], ...monthsBetween('2019-01', '2019-12', 10)])))!.first)).toBe('2011-05');
    expect(monthText(monthRange(lanesOf(cells([['2011-05', 1], ['2011-06', 1], ...monthsBetween('2019-01', '2024-12', 10)])))!.first)).toBe('2011-05');
  });

  it('widens three months to a nine-month axis, three before and three after', () => {
    const range = monthRange(lanesOf(cells(monthsBetween('2020-03', '2020-05', 4))))!;
    expect([monthText(range.first), monthText(range.last), range.clipped]).toEqual(['2019-12', '2020-08', 0]);
  });

  it('bins twenty years of months by three, in 80 bins', () => {
    const bins = sparkBins(2004 * 12, 2004 * 12 + 239);
    expect(bins).toHaveLength(80);
    expect(bins.every((b) => b.last - b.first === 2)).toBe(true);
    expect(binLabel(bins[0])).toBe('2004-01 – 2004-03');
    expect(sparkBins(2020 * 12, 2020 * 12 + 5)).toHaveLength(6);
  });

  it.each([
    ['100-400mm', null, 'supertele'],
    ['EF 100mm f/2.8 Macro', null, 'macro'],
    ['M.Zuiko 60mm MC', null, 'macro'],
    ['70-200mm F2.8', null, 'tele'],
    ['24-70 mm', null, 'standard'],
    ['16-35mm', null, 'wide'],
    ['Some lens', null, 'standard'],
    ['Some lens', 600, 'supertele'],
  ])('lens "%s" (largest focal %s) gets the %s glyph', (key, max, glyph) => expect(gearGlyph({ key, focal: max ? { max } : null }, 'lens')).toBe(glyph));

  it('names bodies and builds photo lists of a gear and a month span', () => {
    expect(gearGlyph({ key: 'ILCE-1' }, 'cameraModel')).toBe('body');
    expect(gearLabel('ILCE-7RM5', 'cameraModel')).toBe('Sony A7R V');
    expect(focalFromName('RF 5.2mm / 1.4-5.6 x 800mm')).toBe(800);
    const span = { first: 2024 * 12 + 1, last: 2024 * 12 + 3 };
    expect(gearCollectionId('lens', 'RF 800mm', span)).toBe('virtual:gear:lens:RF 800mm:2024-02:2024-04');
    expect(gearShotsPath('lens', 'RF 800mm', 'catalog=Main&groups=x', span, null)).toBe('/browse-shots?lens=RF+800mm&from=2024-02-01&to=2024-04-30T23%3A59%3A59&order=best&catalog=Main&groups=x');
    expect(gearShotsPath('cameraModel', 'ILCE-1', '', null, { from: '2024-01-01', to: '2024-01-31' })).toBe('/browse-shots?camera=ILCE-1&from=2024-01-01&to=2024-01-31T23%3A59%3A59&order=best');
  });
});

describe('gear block', () => {
  const bodies = { rows: [{ key: 'ILCE-1', photos: 40, species: 7, byGroup: { bird: 30, mammal: 10 } }] };

  it('turns to bodies once when the scope has no lenses, and stays on lenses when the user asks for them', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const api = stubApi({
      'GET /gear/summary': (c: { path: string }) => (c.path.includes('axis=lens') ? { rows: [] } : bodies),
      'GET /gear/rows': { gears: [], groups: [], cells: [] },
    });
    const m = await mount(<GearBlock variant="home" catalog="Main" />);
    await settle(() => m.text().includes('Sony A1'), 'the bodies');
    const summaries = () => api.calls.filter((c) => c.path.startsWith('/gear/summary')).map((c) => new URLSearchParams(c.path.split('?')[1]).get('axis'));
    expect(summaries()).toEqual(['lens', 'cameraModel']);
    expect(m.text()).toContain('40 photos · 7 species');
    expect(api.calls[0].path).toContain('catalog=Main');

    await m.click(m.button('Lenses'));
    await settle(() => summaries().length === 3, 'the lenses asked again');
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(summaries()).toEqual(['lens', 'cameraModel', 'lens']);
    m.unmount();
  });

  it('counts clipped photos under the usage chart and shows a nine-month axis at least', async () => {
    stubApi({
      'GET /gear/summary': { rows: [{ key: 'EF 100-400mm', photos: 725, species: 20, byGroup: { bird: 725 } }] },
      'GET /gear/rows': cells([['2011-05', 5], ...monthsBetween('2019-01', '2024-12', 10)]),
    });
    const m = await mount(<GearBlock variant="popup" scope="catalog=Main" />);
    await settle(() => m.text().includes('5 photos with out-of-range dates'), 'the clipped count');
    expect(m.host.querySelector('.gear-usage-grid')?.getAttribute('data-months')).toBe('72');
    expect(m.host.querySelector('[data-glyph]')?.getAttribute('data-glyph')).toBe('supertele');
    expect(m.host.querySelector('.gear-cell:not([disabled])')?.getAttribute('title')).toBe('Open · EF 100-400mm · 2019-01 · 10 photos');
    m.unmount();
  });

  it('fails a read with its address, status number and text', async () => {
    stubApi({ 'GET /gear/summary': new Response('x', { status: 503, statusText: 'Busy' }), 'GET /gear/rows': new Response('x', { status: 503, statusText: 'Busy' }) });
    const { QueryClient } = await import('@tanstack/react-query');
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const m = await mount(<GearBlock variant="home" catalog="Main" />, client);
    await settle(() => client.getQueryCache().findAll({ queryKey: ['gear-summary'] })[0]?.state.status === 'error', 'the failure');
    const err = client.getQueryCache().findAll({ queryKey: ['gear-summary'] })[0].state.error as Error;
    expect(err.message).toMatch(/^\/gear\/summary\?axis=lens&groups=.*&catalog=Main → 503 Busy$/);
    await settle(() => m.text() === '', 'the block gone');
    m.unmount();
  });
});

describe('compact gear block', () => {
  it('picks gear from a row, opens its photos from the count, and bins its use over the timeline domain', async () => {
    const months = monthsBetween('2004-01', '2023-12', 2);
    stubApi({
      'GET /gear/summary': { rows: [{ key: 'RF 800mm', photos: 480, species: 30, byGroup: { bird: 400, mammal: 80 } }, { key: 'RF 24-105mm', photos: 10, species: 3, byGroup: {} }] },
      'GET /gear/rows': cells(months, 'RF 800mm'),
    });
    const { registerPhotoSetOpener } = await import('../src/app/photoSets');
    const sets: { id: string; title: string; shotsPath?: string }[] = [];
    const release = registerPhotoSetOpener((r) => sets.push(r));
    const picks: string[] = [];
    const m = await mount(<GearBlock variant="compact" scope="catalog=Main" browseScope="catalog=Main" picked={['lens:RF 24-105mm']} onPick={(e) => picks.push(e)} rows={2} monthDomain={{ first: '2004-01', last: '2023-12' }} />);
    await settle(() => m.text().includes('RF 800mm'), 'the rows');
    const rows = m.host.querySelectorAll('.gear-row');
    expect([rows[0].classList.contains('dimmed'), rows[1].classList.contains('on')]).toEqual([true, true]);
    expect(rows[0].querySelector('[data-glyph]')?.querySelector('path')?.getAttribute('fill')).toBe('var(--c-birds)');
    await m.click(rows[0].querySelector('.gear-row-main'));
    expect(picks).toEqual(['lens:RF 800mm']);
    await m.click(m.button('480'));
    expect(sets[0].id).toBe('virtual:gear:lens:RF 800mm');

    await settle(() => !!m.host.querySelector('.gear-pages'), 'the usage page arrows');
    await m.click(m.button('Usage'));
    const lane = m.host.querySelector('.gear-spark-lane')!;
    expect(lane.getAttribute('data-bins')).toBe('80');
    await m.click(lane.querySelector('.gear-spark-bins button'));
    expect(sets[1].id).toBe('virtual:gear:lens:RF 800mm:2004-01:2004-03');
    expect(sets[1].title).toBe('RF 800mm · 2004-01 – 2004-03');
    expect(sets[1].shotsPath).toBe('/browse-shots?lens=RF+800mm&from=2004-01-01&to=2004-03-31T23%3A59%3A59&order=best&catalog=Main');
    release();
    m.unmount();
  });

  it('shows skeleton rows with its title until the first answer', async () => {
    stubApi({ 'GET /gear/summary': () => new Promise(() => undefined), 'GET /gear/rows': () => new Promise(() => undefined) });
    const m = await mount(<GearBlock variant="home" catalog="Main" rows={6} />);
    expect(m.text()).toContain('Gear');
    expect(m.host.querySelectorAll('.gear-row--skeleton')).toHaveLength(3);
    m.unmount();
  });
});

describe('gear popup', () => {
  it('opens from the compact block with every row and its legend, and closes on Escape', async () => {
    const { installEscapeKey } = await import('../src/nav/escape');
    const uninstall = installEscapeKey();
    const rows = Array.from({ length: 5 }, (_, i) => ({ key: 'Lens ' + i + ' 50mm', photos: 50 - i, species: 1, byGroup: { bird: 50 - i } }));
    stubApi({ 'GET /gear/summary': { rows }, 'GET /gear/rows': { gears: [], groups: [], cells: [] } });
    const m = await mount(<GearBlock variant="compact" catalog="Main" rows={2} />);
    await settle(() => m.text().includes('Lens 0'), 'the rows');
    expect(m.host.querySelectorAll('.gear-block--compact .gear-row')).toHaveLength(2);
    await m.click(m.button('Expand'));
    const dialog = document.querySelector('[role="dialog"][aria-modal="true"]')!;
    expect(dialog.querySelectorAll('.gear-row')).toHaveLength(5);
    expect(dialog.querySelector('.gear-legend')?.textContent).toContain('Insects & Arachnids');
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    uninstall();
    m.unmount();
  });
});

describe('expanded gear view', () => {
  it('opens over the page, outside the band that holds the block, under one region named Gear', async () => {
    const rows = Array.from({ length: 4 }, (_, i) => ({ key: 'Lens ' + i + ' 50mm', photos: 40 - i, species: 1, byGroup: { bird: 40 - i } }));
    stubApi({ 'GET /gear/summary': { rows }, 'GET /gear/rows': { gears: [], groups: [], cells: [] } });
    // As on home: the block in the band, a stacking layer the family column is drawn over.
    const m = await mount(
      <main>
        <div className="home-band">
          <GearBlock variant="compact" catalog="Main" rows={2} />
        </div>
      </main>,
    );
    await settle(() => m.text().includes('Lens 0'), 'the rows');
    await m.click(m.button('Expand'));
    const dialog = document.querySelector('[role="dialog"][aria-modal="true"]')!;
    expect(dialog.closest('.home-band')).toBeNull();
    expect(dialog.querySelector('button[aria-pressed]')?.textContent).toBe('Lenses');
    expect(await axeFaults(document.body)).toEqual([]);
    const regions = [...document.querySelectorAll('section[aria-label], [role="region"][aria-label]')].map((e) => e.getAttribute('aria-label'));
    expect(regions.filter((r) => r === 'Gear')).toEqual(['Gear']);
    m.unmount();
  });
});

describe('routes missing from the build', () => {
  it('says so in the gear block and the grid view blocks instead of spinning', async () => {
    stubApi({});
    const { RecentSightings } = await import('../src/home/blocks/RecentSightings');
    const { WhereYouveBeen } = await import('../src/home/blocks/WhereYouveBeen');
    const m = await mount(
      <>
        <GearBlock variant="home" catalog="Main" />
        <RecentSightings catalog="Main" ops={{ openPhotos: () => undefined }} />
        <WhereYouveBeen catalog="Main" live={false} ops={{ openPhotos: () => undefined }} />
      </>,
    );
    await settle(() => m.host.querySelectorAll('.not-in-build').length === 3, 'three notices');
    expect(m.host.querySelector('.gear-row--skeleton')).toBeNull();
    expect(m.text()).toContain('No sightings yet');
    expect(m.text()).toContain('No places yet');
    m.unmount();
  }, 60_000); // the block modules load on first use: slow beside the whole suite
});

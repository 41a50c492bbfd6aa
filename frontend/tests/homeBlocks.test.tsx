import { QueryClientProvider } from '@tanstack/react-query';
import { act, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { idleActivity, setActivity } from '../src/data/activity';
import { familyCounts, ringPercent } from '../src/home/families';
import { autoUnfolded, countryEntries, nextTab } from '../src/home/blocks/countries';
import { FamilyColumn } from '../src/home/blocks/FamilyColumn';
import { enterNext, EMPTY_ROW, keepRecent, mergeAnswer, recentPath, useRecentRow, type RecentDetection } from '../src/home/blocks/recent';
import { statusCard } from '../src/home/blocks/StatusCards';
import { coverOpacity, fitStrip, stripSet } from '../src/home/blocks/strips';
import { threatRowCards } from '../src/home/blocks/ThreatRow';
import { confirmedPct, TotalsStrip } from '../src/home/blocks/TotalsStrip';
import { travelFromScope } from '../src/home/blocks/travel';
import { WhereYouveBeen } from '../src/home/blocks/WhereYouveBeen';
import { i18n } from '../src/i18n';
import { readWidgets, WIDGETS_KEY } from '../src/home/blocks/widgets';
import { mount, settle, stubApi, type Mounted } from './support/stubApi';

/** Renders anew inside the mounted tree, so that components keep their state. */
const rerender = (m: Mounted, node: ReactNode) => act(async () => m.root.render(<QueryClientProvider client={m.client}>{node}</QueryClientProvider>));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  setActivity({ ...idleActivity });
  localStorage.clear();
});

const det = (id: number, sim: number | null, lrId = 'p' + id, extra: Partial<RecentDetection> = {}): RecentDetection => ({
  id, lrId, candidates: sim === null ? [{ label: 'Parus major' }] : [{ label: 'Parus major', cosineSimilarity: sim }], ...extra,
});

describe('family cards', () => {
  it.each([
    [3, 200, false, 6], // a few species still show a visible ring
    [50, 100, false, 50],
    [300, 200, false, 100],
    [0, 200, false, 0],
    [5, 0, false, 0],
    [0, 0, true, 100],
  ])('%i species of %i (selected %s) → ring %i percent', (species, reference, selected, pct) => expect(ringPercent(species, reference, selected)).toBe(pct));

  it('draws a 6 % ring for 3 species of 200 and dims the other families at 0 when birds are selected', async () => {
    stubApi({});
    const summary = { species: { bird: 3, mammal: 4, reptile: 2, aquatic: 1, insect: 7 }, photos: { bird: 30, mammal: 9, reptile: 4, aquatic: 2, insect: 11 }, detections: { bird: 31, mammal: 10, reptile: 4, aquatic: 2, insect: 12 } };
    const reference = { species: { bird: 200, mammal: 40, reptile: 10, aquatic: 5, insect: 70 } };
    const m = await mount(<FamilyColumn summary={summary} reference={reference} selected={[]} />);
    expect(m.host.querySelector('[data-family="bird"] circle')?.getAttribute('data-ring')).toBe('6');
    expect(m.host.querySelector('[data-family="mammal"] circle')?.getAttribute('data-ring')).toBe('10');

    await rerender(m, <FamilyColumn summary={summary} reference={reference} selected={['bird']} />);
    await settle(() => m.host.querySelectorAll('.fam-card.dimmed').length === 4, 'four dimmed families');
    const bird = m.host.querySelector('[data-family="bird"]')!;
    expect(bird.classList.contains('on')).toBe(true);
    expect(bird.querySelector('circle')?.getAttribute('data-ring')).toBe('100');
    await settle(() => [...m.host.querySelectorAll('.fam-card.dimmed .fam-fig')].every((f) => f.textContent === '0'), 'zeros on the dimmed families');
    m.unmount();
  });

  it('counts photos in words with their plural', async () => {
    stubApi({});
    const summary = { species: { bird: 1, mammal: 1, reptile: 0, aquatic: 0, insect: 0 }, photos: { bird: 2, mammal: 1, reptile: 0, aquatic: 0, insect: 0 }, detections: { bird: 3, mammal: 1, reptile: 0, aquatic: 0, insect: 0 } };
    const m = await mount(<FamilyColumn summary={summary} reference={null} selected={[]} />);
    const photos = (family: string) => m.host.querySelector(`[data-family="${family}"] .fam-photos`)?.textContent?.trim();
    await settle(() => photos('mammal') === '1 photo', 'one photo');
    expect(photos('bird')).toBe('2 photos');
    m.unmount();
  });

  it('shows the section counts before the summary and a dash with its reason when the counts failed', async () => {
    stubApi({});
    expect(familyCounts(null, { sectionSpecies: { bird: 12 }, sectionImages: { bird: 40 } }, []).bird).toEqual({ species: 12, photos: 40, detections: 0 });
    const m = await mount(<FamilyColumn summary={null} reference={null} selected={[]} failed />);
    const figs = [...m.host.querySelectorAll('[data-family="insect"] .fam-fig')];
    expect(figs.map((f) => f.textContent)).toEqual(['—', '—', '—']);
    expect(figs[0].getAttribute('title')).toBe('Counts unavailable right now');
    m.unmount();
  });

  it.each([
    [3, '3 photos waiting for analysis'],
    [null, null],
  ])('with %s photos waiting says %s over the counts', async (waiting, note) => {
    stubApi({});
    const m = await mount(<FamilyColumn summary={null} reference={null} selected={[]} waiting={waiting} />);
    expect(m.host.querySelector('.fam-waiting')?.textContent ?? null).toBe(note);
    m.unmount();
  });
});

describe('recent sightings', () => {
  it('keeps detections whose best match is absent or above 0.5, the first of each photo', () => {
    const kept = keepRecent([det(1, 0.45), det(2, 0.6), det(3, null), det(4, 0.5), det(5, 0.9, 'p2')]);
    expect(kept.map((d) => d.id)).toEqual([2, 3]);
  });

  it('asks for identified detections of the batch catalog and the recent period', () => {
    expect(recentPath({ catalog: 'Main', identifying: true, period: { from: '2024-01-01', to: '2024-02-01' } })).toBe('/detections?limit=200&compact=1&identified=1&catalog=Main&from=2024-01-01&to=2024-02-01');
    expect(recentPath({ catalog: null, identifying: false })).toBe('/detections?limit=200&compact=1');
  });

  it('lets ten new detections of a batch in one at a time, the surest first', () => {
    const first = mergeAnswer(EMPTY_ROW, [det(1, 0.7)], { queueing: true });
    expect(first.shown.map((d) => d.id)).toEqual([1]); // the first answer shows at once
    const sims = [0.55, 0.91, 0.62, 0.88, 0.7, 0.99, 0.51, 0.8, 0.6, 0.75];
    const fresh = sims.map((s, i) => det(10 + i, s));
    let row = mergeAnswer(first, [...fresh, det(1, 0.7)], { queueing: true, batchCatalog: 'Main' });
    expect(row.shown.map((d) => d.id)).toEqual([1]);
    expect(row.queued).toHaveLength(10);
    const order: number[] = [];
    for (let i = 0; i < 10; i++) {
      row = enterNext(row);
      order.push(topSim(row.shown[0]));
    }
    expect(order).toEqual([...sims].sort((a, b) => b - a));
    expect(row.queued).toHaveLength(0);
  });

  it('queues only the batch catalog and what was created since its start; drops what left the answer', () => {
    const start = Date.parse('2024-05-03T10:00:00Z') / 1000;
    const rule = { queueing: true, batchCatalog: 'Main', batchStartedAt: start };
    const base = mergeAnswer(EMPTY_ROW, [det(1, 0.7), det(2, 0.7)], rule);
    const next = mergeAnswer(base, [
      det(1, 0.7),
      det(3, 0.8, 'p3', { catalog: 'Main', createdAt: '2024-05-03 09:59:57' }),
      det(4, 0.8, 'p4', { catalog: 'Main', createdAt: '2024-05-03 09:50:00' }),
      det(5, 0.8, 'p5', { catalog: 'Other', createdAt: '2024-05-03 10:01:00' }),
    ], rule);
    expect(next.shown.map((d) => d.id)).toEqual([1, 4, 5]);
    expect(next.queued.map((d) => d.id)).toEqual([3]);
  });

  it('moves one queued detection into the row every second', async () => {
    vi.useFakeTimers();
    stubApi({});
    let seen: number[] = [];
    function Probe({ answer }: { answer: RecentDetection[] }) {
      seen = useRecentRow(answer, { queueing: true }).row.shown.map((d) => d.id);
      return null;
    }
    const m = await mount(<Probe answer={[det(1, 0.7)]} />);
    await rerender(m, <Probe answer={[det(2, 0.6), det(3, 0.9), det(1, 0.7)]} />);
    expect(seen).toEqual([1]);
    await act(async () => vi.advanceTimersByTime(999));
    expect(seen).toEqual([1]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(seen).toEqual([3, 1]);
    await act(async () => vi.advanceTimersByTime(1000));
    expect(seen).toEqual([2, 3, 1]);
    m.unmount();
  });
});

describe('recent row on another read', () => {
  it('starts again for another source instead of queueing its detections', async () => {
    stubApi({});
    let seen: number[] = [];
    function Probe({ answer, read }: { answer: RecentDetection[]; read: string }) {
      seen = useRecentRow(answer, { queueing: true }, read).row.shown.map((d) => d.id);
      return null;
    }
    const m = await mount(<Probe answer={[det(1, 0.7)]} read="catalog=Main" />);
    await rerender(m, <Probe answer={[det(2, 0.6), det(3, 0.9)]} read="catalog=Garden" />);
    expect(seen).toEqual([2, 3]);
    m.unmount();
  });
});

const topSim = (d: RecentDetection) => d.candidates![0].cosineSimilarity!;

describe('totals strip', () => {
  it('pairs the source figure with all sources and names the source in the caption', async () => {
    setActivity({ catalog: 'Main' });
    stubApi({
      'GET /stats': { images: 950, validatedPhotos: 475, sessions: 9 },
      'GET /catalog-stats': { images: 120, validatedPhotos: 30, sessions: 2 },
      'GET /catalogs': { catalogs: [{ name: 'Main' }, { name: 'Garden' }] },
    });
    const m = await mount(<TotalsStrip scope={null} catalog="Main" ops={{ openPhotos: () => undefined }} />);
    await settle(() => m.text().includes('120 / 950'), 'the paired figure');
    const tile = m.host.querySelector('.home-tile--withAnimals')!;
    expect(tile.querySelector('.home-tile-caption')?.textContent).toBe('Main / all catalogs');
    expect(m.host.querySelector('.home-tile--toReview .home-tile-value')?.textContent).toBe('90 / 475');
    expect(m.host.querySelector('.home-tile--validated .home-tile-caption')?.textContent).toBe('Main, 50 % of all');
    m.unmount();
  });

  it.each([
    [30, 120, 25],
    [130, 120, 100],
    [0, 120, 0],
    [5, 0, 0],
  ])('%i confirmed of %i photos → %i percent', (v, p, pct) => expect(confirmedPct(v, p)).toBe(pct));

  it('opens a foreign session after switching Lightroom to its catalog, and removes a session after a second click', async () => {
    setActivity({ catalog: 'Main' });
    const opened: number[] = [];
    const api = stubApi({
      'GET /stats': { images: 10, sessions: 2 },
      'GET /catalogs': { catalogs: [{ name: 'Main' }] },
      'GET /sessions': { sessions: [{ id: 4, catalog: 'Other', startedAt: '2024-05-03 14:07:09', analyzed: 12, photos: 5 }, { id: 5, catalog: 'Main', analyzed: 3, photos: 1 }] },
      'POST /catalog/open': { ok: true },
      'POST /session/remove': { ok: true },
    });
    const m = await mount(<TotalsStrip scope={null} catalog={null} ops={{ openPhotos: () => undefined, openSession: (id) => opened.push(id) }} />);
    await m.click(m.host.querySelector('.home-tile--sessions'));
    await settle(() => document.body.textContent!.includes('Session 5'), 'the sessions menu');
    const foreign = document.querySelector('.home-session-open')!;
    expect(foreign.getAttribute('title')).toBe('Load this session and switch Lightroom to Other (relaunches Lightroom)');
    expect(foreign.textContent).toContain('12 photos · 5 with animals');
    await m.click(foreign);
    await settle(() => opened.length === 1, 'the session opened');
    expect(api.posts('/catalog/open')[0].body).toEqual({ name: 'Other' });
    expect(opened).toEqual([4]);

    await m.click(m.host.querySelector('.home-tile--sessions'));
    await settle(() => !!document.querySelector('.home-session-remove'), 'the menu again');
    await m.click(document.querySelectorAll('.home-session-remove')[1]);
    expect(api.posts('/session/remove')).toHaveLength(0);
    await m.click([...document.querySelectorAll('.home-session-confirm button')].find((b) => b.textContent === 'Remove')!);
    await settle(() => api.posts('/session/remove').length === 1, 'the removal');
    expect(api.posts('/session/remove')[0].body).toEqual({ id: 5 });
    m.unmount();
  });
});

describe('band blocks', () => {
  const places = [
    { place: 'Kenya', country: 'Kenya', cc: 'KE', photos: 50 },
    { place: 'Nakuru, Kenya', country: 'Kenya', cc: 'KE', photos: 30 },
    { place: 'Mara, Kenya', country: 'Kenya', cc: 'KE', photos: 20 },
    { place: 'Arusha, Tanzania', country: 'Tanzania', cc: 'TZ', photos: 15 },
    { place: 'Moshi, Tanzania', country: 'Tanzania', cc: 'TZ', photos: 25 },
  ];

  it('counts a country by its whole-country row, else by the sum of its places, and tells whole countries', () => {
    const band = [places[0], places[1], places[2], places[3]];
    const entries = countryEntries(band, places, 'Nakuru, Kenya');
    expect(entries.map((e) => [e.country, e.photos, e.whole])).toEqual([['Kenya', 50, true], ['Tanzania', 15, false]]);
    expect(entries[0].places.map((p) => [p.label, p.on])).toEqual([['Nakuru', true], ['Mara', false]]);
    expect(autoUnfolded(entries, [], 'Arusha, Tanzania')).toBe('Tanzania');
    expect(autoUnfolded(entries, [], null, ['Nakuru, Kenya', 'Mara, Kenya'])).toBe('Kenya');
    expect(autoUnfolded(entries, [], null, null)).toBeNull();
  });

  it('moves the card to trips for a single country and back only when it moved by itself', () => {
    let s = nextTab({ tab: 'countries', auto: false }, 1);
    expect(s).toEqual({ tab: 'trips', auto: true });
    expect(nextTab(s, 3)).toEqual({ tab: 'countries', auto: false });
    expect(nextTab({ tab: 'trips', auto: false }, 3)).toEqual({ tab: 'trips', auto: false });
  });

  it('names a country row of the source\'s places in the page\'s language, as the globe does', async () => {
    stubApi({ 'GET /travel': { countries: 1, hotspots: 2, places: [{ name: 'South Africa', country: 'South Africa', cc: 'ZA', photos: 3, species: 2 }, { name: 'Kruger', country: 'South Africa', cc: 'ZA', photos: 2, species: 1 }] } });
    await act(async () => void (await i18n.changeLanguage('fr')));
    try {
      const m = await mount(<WhereYouveBeen catalog={null} live={false} ops={{ openPhotos: () => undefined }} />);
      await settle(() => m.host.querySelectorAll('.home-travel-name').length === 2, 'the places');
      expect([...m.host.querySelectorAll('.home-travel-name')].map((n) => n.textContent)).toEqual(['Afrique du Sud', 'Kruger']);
      expect(m.host.querySelector('.home-travel-country')?.textContent).toBe('Afrique du Sud');
      m.unmount();
    } finally {
      await act(async () => void (await i18n.changeLanguage('en')));
    }
  });

  it('groups scope places per country for the places list', () => {
    const view = travelFromScope(places.map((p) => ({ ...p, lat: 1, lon: 2 })));
    expect(view.places.map((p) => [p.name, p.photos])).toEqual([['Kenya', 50], ['Tanzania', 40]]);
    expect([view.countries, view.hotspots]).toEqual([2, 4]);
  });

  it('keeps covers of the selected families, fits the row and fades the end when more exist', () => {
    const cards = [
      { sci: 'Parus major', photos: 5, covers: [{ lrId: 'a', v: 2 }], catalogs: ['Main'], groups: [{ cls: 'Aves', n: 5 }] },
      { sci: 'Vulpes vulpes', photos: 9, covers: [{ lrId: 'b' }], catalogs: ['Main'], groups: [{ cls: 'Mammalia', n: 9 }] },
      { sci: 'Pica pica', photos: 7, covers: [], catalogs: ['Main'], groups: [{ cls: 'Aves', n: 7 }] },
      { sci: 'Erithacus rubecula', photos: 8, covers: [{ lrId: 'c' }], catalogs: ['Garden'], groups: [{ cls: 'Aves', n: 8 }] },
    ];
    expect(stripSet(cards, false, 'Main', []).entries.map((e) => e.key)).toEqual(['Vulpes vulpes', 'Parus major']);
    expect(stripSet(cards, true, 'Main', ['bird']).entries.map((e) => [e.key, e.lrId])).toEqual([['Erithacus rubecula', 'c'], ['Parus major', 'a']]);
    // 40 high: 3/2 covers are 60 wide; 200 px hold three (60 + 4 + 60 + 4 + 60), the rest spread over the gaps.
    expect(fitStrip([1.5, 1.5, 1.5, 1.5], 200, 40)).toEqual({ count: 3, gap: 10 });
    expect(fitStrip([1, 1, 1], 400, 40).gap).toBe(12);
    expect([0, 1, 2, 3, 4, 5, 6].map((i) => coverOpacity(i, 7, true))).toEqual([1, 1, 0.82, 0.62, 0.44, 0.28, 0.15]);
    expect(coverOpacity(6, 7, false)).toBe(1);
  });

  it('shows threat levels present, counting species still to confirm', () => {
    const cards = threatRowCards([{ code: 'VU', species: 3, photos: 9, speciesConfirmed: 1 }, { code: 'CR', species: 2, photos: 4, speciesConfirmed: 0 }, { code: 'EN', species: 0, photos: 0 }]);
    expect(cards.map((c) => [c.code, c.toConfirm, c.unconfirmed])).toEqual([['CR', 2, true], ['VU', 2, false]]);
    expect(threatRowCards([{ code: 'EN', species: 4, photos: 5 }])[0].toConfirm).toBe(0);
  });

  it('reads the shown blocks from storage, falling back to the default', () => {
    expect(readWidgets()).toEqual(['fams', 'gear', 'pays']);
    localStorage.setItem(WIDGETS_KEY, '["photos","nope","iucn"]');
    expect(readWidgets()).toEqual(['iucn', 'photos']);
    localStorage.setItem(WIDGETS_KEY, '{"a":1}');
    expect(readWidgets()).toEqual(['fams', 'gear', 'pays']);
  });

  it.each([
    [{ kind: 'lr', recyclingLr: true, status: 'running' }, true, 'recycle'],
    [{ kind: 'lr', recoveringLr: true, status: 'running' }, false, 'relaunch'],
    [{ kind: 'lrcat', status: 'paused' }, false, 'lost'],
    [{ kind: 'lr', status: 'running' }, true, null],
    [{ kind: 'folder', status: 'running' }, false, null],
  ])('status card of %o (Lightroom connected %s) is %s', (batch, connected, card) => expect(statusCard(batch, connected)).toBe(card));
});

describe('block screens', () => {
  it('shows only sure recent detections, opens the species photos on the clicked one and lists the row', async () => {
    const api = stubApi({
      'GET /detections': [
        { id: 1, lrId: 'a', candidates: [{ label: 'Parus major', commonName: 'Great Tit', cosineSimilarity: 0.45 }] },
        { id: 2, lrId: 'b', candidates: [{ label: 'Erithacus rubecula', commonName: 'Robin', cosineSimilarity: 0.6 }] },
        { id: 3, lrId: 'b', candidates: [{ label: 'Pica pica', cosineSimilarity: 0.9 }] },
      ],
      'GET /browse-shots': { shots: [{ lrId: 'x' }, { lrId: 'b' }, { lrId: 'x' }] },
    });
    const opened: [string, string[], string | undefined][] = [];
    const drilled: string[] = [];
    const { RecentSightings } = await import('../src/home/blocks/RecentSightings');
    const m = await mount(<RecentSightings catalog="Main" ops={{ openPhotos: (t, ids, f) => opened.push([t, ids, f]), drill: (target) => drilled.push(target) }} />);
    await settle(() => m.host.querySelectorAll('.home-recent-name').length > 0, 'the row');
    expect([...m.host.querySelectorAll('.home-recent-name')].map((n) => n.textContent)).toEqual(['Robin']);
    expect(api.calls.find((c) => c.path.startsWith('/detections'))?.path).toBe('/detections?limit=200&compact=1&catalog=Main');
    expect(m.host.querySelector('img[src*="/thumbnail"]')).toBeNull();
    await m.click(m.button('Robin · Erithacus rubecula'));
    await settle(() => opened.length === 1, 'the photos opened');
    expect(api.calls.some((c) => c.path === '/browse-shots?species=Erithacus+rubecula&lean=1')).toBe(true);
    expect(opened[0]).toEqual(['Robin', ['x', 'b'], 'b']);
    await m.click(m.button('See all'));
    expect(drilled).toEqual(['q:ids=b']);
    m.unmount();
  });

  it('names each recent card by its common name in the name language, then its scientific name, and a waiting photo by its file', async () => {
    stubApi({
      'GET /detections': [
        { id: 1, lrId: 'fp:40253c2170be', state: 'validated', validatedSpecies: 'Cyanistes caeruleus', candidates: [{ label: 'Cyanistes caeruleus', cosineSimilarity: 0.9 }] },
        { id: 2, lrId: 'fp:9ab77c01d2', filename: 'IMG_0042.NEF', state: 'to_review', candidates: [] },
        { id: 3, lrId: 'c', state: 'to_review', candidates: [{ label: 'Erithacus rubecula', commonName: 'Robin', cosineSimilarity: 0.8 }] },
        { id: 4, lrId: 'd', state: 'overridden', validatedSpecies: 'Pica pica (Magpie)', candidates: [{ label: 'Corvus corone', commonName: 'Carrion Crow', cosineSimilarity: 0.7 }] },
      ],
      'POST /taxonomy/common-names': { names: { 'Cyanistes caeruleus': 'blue tit', 'Erithacus rubecula': 'European robin' } },
    });
    const { RecentSightings } = await import('../src/home/blocks/RecentSightings');
    const m = await mount(<RecentSightings catalog={null} ops={{ openPhotos: () => undefined }} />);
    const shown = () => [...m.host.querySelectorAll('.home-recent-open')].map((b) => [b.querySelector('.home-recent-name')?.textContent, b.querySelector('.home-recent-sci')?.textContent ?? null]);
    await settle(() => shown()[0]?.[0] === 'Blue tit', 'the common names');
    expect(shown()).toEqual([
      ['Blue tit', 'Cyanistes caeruleus'],
      ['IMG_0042.NEF', null],
      ['European robin', 'Erithacus rubecula'],
      ['Magpie', 'Pica pica'],
    ]);
    const spoken = [...m.host.querySelectorAll('.home-recent-card [aria-label]')].map((e) => e.getAttribute('aria-label'));
    expect(spoken).toEqual([
      'Blue tit · Cyanistes caeruleus',
      'Select Blue tit · Cyanistes caeruleus',
      'IMG_0042.NEF',
      'Select IMG_0042.NEF',
      'European robin · Erithacus rubecula',
      'Select European robin · Erithacus rubecula',
      'Magpie · Pica pica',
      'Select Magpie · Pica pica',
    ]);
    m.unmount();
  });

  it('shows ghost cards and the empty text when nothing was spotted, also after a failed read', async () => {
    stubApi({ 'GET /detections': new Response('{}', { status: 500 }) });
    const { RecentSightings } = await import('../src/home/blocks/RecentSightings');
    const m = await mount(<RecentSightings catalog={null} ops={{ openPhotos: () => undefined }} />);
    await settle(() => m.text().includes('No sightings yet'), 'the empty state');
    expect(m.host.querySelectorAll('.home-recent-card--ghost')).toHaveLength(5);
    m.unmount();
  });

  it('lists countries with the selected one unfolded, pins and picks, and carries place hover cards', async () => {
    stubApi({});
    const { CountriesTripsCard } = await import('../src/home/blocks/CountriesTripsCard');
    const band = [
      { place: 'Nakuru, Kenya', country: 'Kenya', cc: 'KE', photos: 30 },
      { place: 'Mara, Kenya', country: 'Kenya', cc: 'KE', photos: 20 },
      { place: 'Moshi, Tanzania', country: 'Tanzania', cc: 'TZ', photos: 25 },
    ];
    const pinned: string[] = [];
    const picked: string[] = [];
    const m = await mount(
      <CountriesTripsCard places={band} allPlaces={band} ctrys={['Kenya']} place={null} catalog="Main" onPinCountry={(e) => pinned.push(e.country)} onPickPlace={(p) => picked.push(p)} trips={<p>trip list</p>} />,
    );
    expect([...m.host.querySelectorAll('.home-country-pin .home-country-name')].map((n) => n.textContent)).toEqual(['Kenya', 'Tanzania']);
    expect([...m.host.querySelectorAll('.home-country-place .home-country-name')].map((n) => n.textContent)).toEqual(['Nakuru', 'Mara']);
    await m.click(m.host.querySelectorAll('.home-country-pin')[1]);
    await m.click(m.host.querySelector('.home-country-place button'));
    expect([pinned, picked]).toEqual([['Tanzania'], ['Nakuru, Kenya']]);
    expect(m.host.querySelector('.home-country-place')?.getAttribute('data-ql-list')).toBe('home-countries');
    await m.click(m.button('Show places'));
    expect(m.text()).toContain('Moshi');
    await m.click(m.button('Trips'));
    expect(m.text()).toContain('trip list');
    m.unmount();
  });

  it('switches to trips by itself when the band holds one country', async () => {
    stubApi({});
    const { CountriesTripsCard } = await import('../src/home/blocks/CountriesTripsCard');
    const one = [{ place: 'Moshi, Tanzania', country: 'Tanzania', cc: 'TZ', photos: 25 }];
    const m = await mount(<CountriesTripsCard places={one} allPlaces={one} ctrys={[]} place={null} catalog={null} onPinCountry={() => undefined} onPickPlace={() => undefined} trips={<p>trip list</p>} />);
    await settle(() => m.text().includes('trip list'), 'the trips tab');
    m.unmount();
  });

  it.each([
    [3, '3 photos waiting for analysis Their places show up once the animals in them are identified.'],
    [null, null],
  ])('with no place and %s photos waiting says %s', async (waiting, note) => {
    stubApi({});
    const { CountriesTripsCard } = await import('../src/home/blocks/CountriesTripsCard');
    const m = await mount(<CountriesTripsCard places={[]} allPlaces={[]} ctrys={[]} place={null} catalog={null} onPinCountry={() => undefined} onPickPlace={() => undefined} waiting={waiting} />);
    expect(m.host.querySelector('.home-countries-waiting')?.textContent ?? null).toBe(note);
    m.unmount();
  });
});

describe('grid view blocks', () => {
  it('opens the scope photos still to confirm from the totals', async () => {
    const api = stubApi({
      'GET /stats': { images: 950 },
      'GET /catalogs': { catalogs: [{ name: 'Main' }] },
      'GET /browse-shots': { shots: [{ lrId: 'a', confirmed: true }, { lrId: 'b', confirmed: false }, { lrId: 'c' }] },
    });
    const opened: [string, string[]][] = [];
    const m = await mount(<TotalsStrip scope="catalog=Main&fams=bird" scopeTotals={{ photos: 12, validated: 3 }} catalog="Main" ops={{ openPhotos: (title, ids) => opened.push([title, ids]) }} />);
    expect(m.host.querySelector('.home-tile--toReview .home-tile-value')?.textContent).toBe('9');
    expect(m.host.querySelector('.home-tile--validated .home-tile-value')?.textContent).toBe('25 %');
    await m.click(m.host.querySelector('.home-tile--toReview'));
    await settle(() => opened.length === 1, 'the photos to confirm');
    expect(api.calls.find((c) => c.path.startsWith('/browse-shots'))?.path).toBe('/browse-shots?catalog=Main&fams=bird&lean=1&stats=0&limit=1000000');
    expect(opened[0]).toEqual(['To Confirm', ['b', 'c']]);
    m.unmount();
  });

  it('lists the places travelled with the small globe, names the hovered one with its threatened species, and drills on a click', async () => {
    const api = stubApi({
      'GET /travel': { countries: 2, hotspots: 3, places: [{ name: 'Nakuru', country: 'Kenya', cc: 'KE', lat: -0.3, lon: 36, species: 12, photos: 40, cr: 1, en: 2, vu: 3 }, { name: 'Somewhere', country: '', lat: 10, lon: 10, species: 1, photos: 2 }] },
      'GET /geo/land': { type: 'FeatureCollection', features: [] },
    });
    const drilled: [string, string][] = [];
    const { WhereYouveBeen } = await import('../src/home/blocks/WhereYouveBeen');
    const m = await mount(<WhereYouveBeen catalog="Main" live={false} ops={{ openPhotos: () => undefined, drill: (a, b) => drilled.push([a, b]) }} />);
    await settle(() => m.text().includes('Nakuru'), 'the places');
    expect(api.calls[0].path).toBe('/travel?catalog=Main');
    expect(m.host.querySelector('.home-travel-caption')?.textContent).toContain('2 countries · 3 wildlife hotspots');
    expect(m.host.querySelectorAll('.home-travel-list li')[1].textContent).toContain('📍');
    const row = m.host.querySelector('.home-travel-list li')!;
    await act(async () => row.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    await settle(() => m.host.querySelector('.home-travel-caption')!.textContent!.includes('1 CR 2 EN 3 VU'), 'the hovered place');
    expect(m.host.querySelector('.home-travel-caption')?.textContent).toContain('Threatened species (IUCN)');
    await m.click(row.querySelector('button'));
    expect(drilled).toEqual([['q:country_code=KE&country=Kenya', 'Nakuru']]);
    m.unmount();
  });

  it('names a place\'s country only when it is not the place itself', async () => {
    stubApi({
      'GET /travel': { countries: 2, hotspots: 2, places: [{ name: 'France', country: 'France', cc: 'FR', lat: 46, lon: 2, species: 2, photos: 4 }, { name: 'Camargue', country: 'France', cc: 'FR', lat: 43.5, lon: 4.5, species: 1, photos: 2 }] },
      'GET /geo/land': { type: 'FeatureCollection', features: [] },
    });
    const { WhereYouveBeen } = await import('../src/home/blocks/WhereYouveBeen');
    const m = await mount(<WhereYouveBeen catalog="Main" live={false} ops={{ openPhotos: () => undefined }} />);
    await settle(() => m.text().includes('Camargue'), 'the places');
    const rows = [...m.host.querySelectorAll('.home-travel-list li')];
    expect(rows.map((r) => r.querySelector('.home-travel-country')?.textContent ?? null)).toEqual([null, 'France']);
    m.unmount();
  });

  it('rewinds rings wound around most of the sphere and eases the globe to a stop', async () => {
    const { smallWinding, easeRotation, coarseLand } = await import('../src/home/blocks/SmallGlobe');
    const { geoArea } = await import('d3-geo');
    const cw: [number, number][] = [[0, 0], [0, 10], [10, 10], [10, 0], [0, 0]];
    const wrong = { type: 'Polygon' as const, coordinates: [[...cw].reverse()] };
    expect(geoArea(wrong)).toBeGreaterThan(2 * Math.PI);
    expect(geoArea(smallWinding(wrong))).toBeLessThan(0.1);
    expect(geoArea(coarseLand())).toBeLessThan(2 * Math.PI);
    expect(easeRotation([0, 0], [0.1, -0.1], 16)).toBeNull();
    const step = easeRotation([0, 0], [-36, 0.3], 1000)!; // dt is capped at 50 ms
    expect(step[0]).toBeCloseTo(-36 * (1 - Math.exp(-0.25)), 6);
  });
});

describe('grid view', () => {
  it('draws its blocks, says when Lightroom restarts, and switches gear and trips with the arrow keys', async () => {
    setActivity({ connected: true, batch: { kind: 'lr', status: 'running', recyclingLr: true } });
    stubApi({
      'GET /detections': [],
      'GET /travel': { places: [] },
      'GET /stats': { images: 4 },
      'GET /catalogs': { catalogs: [] },
      'GET /gear/summary': { rows: [{ key: 'RF 800mm', photos: 4, species: 2, byGroup: { bird: 4 } }] },
      'GET /gear/rows': { gears: [], groups: [], cells: [] },
    });
    const { GridView } = await import('../src/home/blocks/GridView');
    const families = { summary: { species: { bird: 2 }, photos: { bird: 4 } }, reference: { species: { bird: 2 } }, selected: [] as never[] };
    const m = await mount(<GridView catalog={null} families={families} scope={null} tripsPanel={<p>all trips</p>} ops={{}} />);
    await settle(() => m.text().includes('RF 800mm'), 'the gear');
    for (const title of ['Restarting Lightroom', 'Recently Spotted', 'Where you’ve been', 'Your Wild Kingdom', 'With Animals']) expect(m.text()).toContain(title);
    expect(m.host.querySelectorAll('.fam-column--grid .fam-card')).toHaveLength(5);
    const tabs = m.host.querySelector('.home-gear-trips [role="tablist"]')!;
    await act(async () => tabs.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
    expect(m.text()).toContain('all trips');
    expect(m.text()).not.toContain('RF 800mm');
    m.unmount();
  });

  it('leaves the gear panel out when the home gear switch is off', async () => {
    localStorage.setItem('wrenlo-exp-home-gear', 'false');
    const api = stubApi({ 'GET /detections': [], 'GET /travel': { places: [] }, 'GET /gear/summary': { rows: [{ key: 'RF 800mm', photos: 4, species: 2 }] } });
    const { GridView } = await import('../src/home/blocks/GridView');
    const m = await mount(<GridView catalog={null} families={{ summary: null, reference: null, selected: [] }} scope={null} ops={{}} />);
    await settle(() => m.text().includes('No sightings yet'), 'the body');
    expect(m.host.querySelector('.gear-block')).toBeNull();
    expect(api.calls.some((c) => c.path.startsWith('/gear'))).toBe(false);
    m.unmount();
  });
});

describe('band block screens', () => {
  it('splits the band by family with its accessible shares and follows each total with the catalog total', async () => {
    stubApi({});
    const { FamilyBand } = await import('../src/home/blocks/FamilyBand');
    const summary = { photos: { bird: 30, mammal: 10 }, species: { bird: 5, mammal: 2 }, totalPhotos: 40, totalSpecies: 7 };
    const m = await mount(<FamilyBand summary={summary} reference={{ totalPhotos: 100, totalSpecies: 7 }} selected={[]} />);
    expect(m.host.querySelector('.fam-band-bar')?.getAttribute('aria-label')).toBe('Birds 75 %, Mammals 25 %, Reptiles & Amphibians 0 %, Under the Sea 0 %, Insects & Arachnids 0 %');
    expect([...m.host.querySelectorAll('.fam-band-seg')].map((s) => s.getAttribute('title'))).toEqual(['Birds · 30', 'Mammals · 10']);
    expect(m.host.querySelector('.fam-band-totals')?.textContent).toBe('40/100 photos7 species');
    await rerender(m, <FamilyBand summary={{ totalPhotos: 0 }} reference={null} selected={[]} />);
    expect(m.host.textContent).toBe('');
    m.unmount();
  });

  it.each([
    ['fr', 1, '1 espèce'],
    ['fr', 3, '3 espèces'],
    ['de', 1, '1 Art'],
    ['es', 1, '1 especie'],
  ] as const)('in %s, %i species reads "%s" on the band', async (lang, species, want) => {
    const { i18n } = await import('../src/i18n');
    await i18n.changeLanguage(lang);
    try {
      stubApi({});
      const { FamilyBand } = await import('../src/home/blocks/FamilyBand');
      const m = await mount(<FamilyBand summary={{ photos: { bird: 4 }, species: { bird: species }, totalPhotos: 4, totalSpecies: species }} reference={null} selected={[]} />);
      const text = m.host.querySelectorAll('.fam-band-totals button')[1]?.textContent;
      m.unmount();
      expect(text).toBe(want);
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('sets and clears the IUCN level from a threat card, with its three-line tooltip', async () => {
    stubApi({});
    const { ThreatRow } = await import('../src/home/blocks/ThreatRow');
    const picks: (string | null)[] = [];
    const levels = [{ code: 'EN', species: 4, photos: 9, speciesConfirmed: 1 }];
    const m = await mount(<ThreatRow levels={levels} active={null} onPick={(c) => picks.push(c)} />);
    const card = m.host.querySelector('.home-threat')!;
    expect(card.getAttribute('title')).toBe('Endangered\n4 species · 9 photos\n3 still to confirm, 1 confirmed');
    await m.click(card);
    await rerender(m, <ThreatRow levels={levels} active="EN" onPick={(c) => picks.push(c)} />);
    await m.click(m.host.querySelector('.home-threat.on'));
    expect(picks).toEqual(['EN', null]);
    m.unmount();
  });

  it('opens the covers up to the clicked one, focused on it, and the catalogue from the show-all button', async () => {
    stubApi({});
    const { SpeciesStrips } = await import('../src/home/blocks/SpeciesStrips');
    const entries = ['a', 'b', 'a', 'c', 'd'].map((lrId, i) => ({ key: 'sp' + i, name: 'Species ' + i, lrId, version: 1 }));
    const opened: [string, string[], string][] = [];
    let catalogue = 0;
    const m = await mount(<SpeciesStrips set={{ entries, cards: 9, species: 9 }} width={200} onOpenPhotos={(t, ids, f) => opened.push([t, ids, f])} onOpenCatalogue={() => catalogue++} />);
    const covers = m.host.querySelectorAll('.home-strip-cover');
    expect(covers).toHaveLength(3);
    await m.click(covers[2]);
    expect(opened).toEqual([['Species 2', ['a', 'b'], 'a']]);
    expect(catalogue).toBe(0);
    await m.click(m.button('Show all · 9 species'));
    expect(catalogue).toBe(1);
    m.unmount();
  });

  it('toggles blocks in the widgets pop-up and marks the empty ones', async () => {
    stubApi({});
    const { WidgetsBar, emptyWidgets } = await import('../src/home/blocks/WidgetsBar');
    const changes: string[][] = [];
    const empty = emptyWidgets({ familyPhotos: 0, threatLevels: 2, catalogueOpen: false, stripEntries: 3 });
    const m = await mount(<WidgetsBar widgets={['fams', 'gear']} onChange={(n) => changes.push(n)} empty={empty} />);
    await m.click(m.button('Blocks'));
    const items = [...document.querySelectorAll('.home-widgets li')];
    expect(items.map((li) => li.textContent?.trim())).toEqual(['Families', 'Red List', 'Gear', 'Countries / Trips', 'Photos']);
    expect(items[0].getAttribute('title')).toBe('Families: nothing for this selection');
    await m.click(items[4].querySelector('input'));
    expect(changes).toEqual([['fams', 'gear', 'photos']]);
    m.unmount();
  });

  it('opens the band scope photos in the collection browser', async () => {
    stubApi({});
    const { registerPhotoSetOpener } = await import('../src/app/photoSets');
    const { BandTitle } = await import('../src/home/blocks/BandTitle');
    const sets: unknown[] = [];
    const release = registerPhotoSetOpener((r) => sets.push(r));
    const m = await mount(<BandTitle title="Kenya" onReset={() => undefined} resetEnabled={false} bandScope="catalog=Main&places=Kenya" period={{ from: '2024-01-01', to: '2024-01-31' }} totalPhotos={42} widgets={{ widgets: [], onChange: () => undefined }} />);
    await m.click(m.button('See the photos'));
    const set = sets[0] as { id: string; shotsPath: string; counts: unknown };
    expect(set.id).toBe('virtual:contexte:Kenya');
    expect(set.counts).toEqual({ photos: 42 });
    const q = new URLSearchParams(set.shotsPath.split('?')[1]);
    expect([q.get('catalog'), q.get('places'), q.get('order'), q.get('from'), q.get('to'), q.has('groups')]).toEqual(['Main', 'Kenya', 'best', '2024-01-01', '2024-01-31T23:59:59', true]);
    await m.click(m.button('Share'));
    expect(m.text()).toContain('Not available in this build yet');
    release();
    m.unmount();
  });
});

describe('the band share button', () => {
  it.each([
    ['a trip the band shows', { id: 4, name: 'Camargue', place: 'Arles', start: '2024-05-12', end: '2024-05-15' }, { kind: 'trip', trip: { id: 4, name: 'Camargue', place: 'Arles', start: '2024-05-12', end: '2024-05-15' } }],
    ['no trip', null, { kind: 'scope', title: 'Kenya' }],
  ])('with %s opens the studio on it', async (_what, trip, request) => {
    stubApi({});
    const { registerShareDesigner } = await import('../src/app/shareDesigner');
    const { BandTitle } = await import('../src/home/blocks/BandTitle');
    const asked: unknown[] = [];
    const release = registerShareDesigner((r) => void asked.push(r));
    const m = await mount(<BandTitle title="Kenya" onReset={() => undefined} resetEnabled={false} bandScope="places=Kenya" period={null} trip={trip} widgets={{ widgets: [], onChange: () => undefined }} />);
    await m.click(m.button('Share'));
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject(request);
    release();
    m.unmount();
  });
});

describe('grid view without host operations', () => {
  it('opens all photos and the review queue in the workspace itself', async () => {
    const { currentEntry, resetNavigationForTests, startNavigation, stopNavigation } = await import('../src/nav/history');
    resetNavigationForTests();
    startNavigation();
    stubApi({ 'GET /detections': [], 'GET /travel': { places: [] }, 'GET /stats': { images: 8, validatedPhotos: 2 }, 'GET /catalogs': { catalogs: [] } });
    const { GridView } = await import('../src/home/blocks/GridView');
    const m = await mount(<GridView catalog={null} families={{ summary: null, reference: null, selected: [] }} scope={null} ops={{}} />);
    await m.click(m.host.querySelector('.home-tile--toReview'));
    expect(currentEntry()).toMatchObject({ identify: true, identifyReset: true, identifyFilters: { status: 'to_review' } });
    m.unmount();
    stopNavigation();
  });
});

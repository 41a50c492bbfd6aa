import 'fake-indexeddb/auto';
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useTrips } from '../src/geo/trips';
import { installEscapeKey } from '../src/nav/escape';
import { cachedSnap, SNAP_LIMIT, storeSnap, storedSnapKeys } from '../src/trips/reliefSnaps';
import { TripsScreen } from '../src/trips/TripsScreen';
import { CSV_SAMPLE, nextStageStart, sortRows, stageAtScroll, stagePage, stagePlace, tripCountries, tripCovers, tripDays, tripErrorKey, tripSpecies, type SortRow } from '../src/trips/tripFacts';
import { pickedPoint } from '../src/trips/TripForm';
import { currentEntry, resetNavigationForTests } from '../src/nav/history';
import { lookupContextSet } from '../src/nav/contextSets';
import { tripView } from '../src/trips/TripMap';
import { distanceKm, tripTrace, useTripTrace } from '../src/trips/globeTrip';
import type { TraceStop } from '../src/globe/Globe';
import { mount, settle, stubApi } from './support/stubApi';
import '../src/i18n';

afterEach(() => {
  vi.unstubAllGlobals();
  useTrips.setState({ trips: [], loaded: false });
});

describe('trip facts', () => {
  it.each([
    ['2025-12-03', '2025-12-03', 1],
    ['2025-12-03', '', 1],
    ['2025-03-29', '2025-04-02', 5],
  ])('%s to %s counts %i days', (a, b, n) => expect(tripDays(a, b)).toBe(n));

  it('merges species over stops with the cover of the stop where most were seen', () => {
    const stops = [
      { start: 'a', end: 'a', lat: 0, lon: 0, photos: 5, countryCode: 'FR', species: [{ sci: 'A a', photos: 1, cover: 'c1', lrIds: ['1'] }, { sci: 'B b', photos: 4, cover: 'x', lrIds: ['2'] }] },
      { start: 'b', end: 'b', lat: 0, lon: 0, photos: 1, countryCode: 'ES', species: [{ sci: 'A a', common: 'Ay', photos: 3, cover: 'c2', lrIds: ['1', '3'] }] },
      { start: 'c', end: 'c', lat: 0, lon: 0, photos: 20, countryCode: 'PT' },
    ];
    const track = { id: 1, stops, photos: 26, km: 3 };
    expect(tripSpecies(track)).toEqual([
      { sci: 'A a', photos: 4, cover: 'c2', lrIds: ['1', '3'], common: 'Ay' },
      { sci: 'B b', photos: 4, cover: 'x', lrIds: ['2'] },
    ]);
    // The photos the trip placed off its stops count too, each species once.
    expect(tripSpecies({ ...track, placed: { lrIds: ['4', '5'], species: [{ sci: 'C c', photos: 1, cover: '5', lrIds: ['5'] }, { sci: 'B b', photos: 1, cover: '4', lrIds: ['4'] }] } })).toEqual([
      { sci: 'B b', photos: 5, cover: 'x', lrIds: ['2', '4'] },
      { sci: 'A a', photos: 4, cover: 'c2', lrIds: ['1', '3'], common: 'Ay' },
      { sci: 'C c', photos: 1, cover: '5', lrIds: ['5'] },
    ]);
    // ES holds 1 of 26 photos: under a tenth, left out.
    expect(tripCountries({ countryCode: 'FR' }, track)).toEqual(['FR', 'PT']);
  });

  it('sorts unknown species counts last and ties newest first', () => {
    const rows: (SortRow & { id: string })[] = [
      { id: 'a', start: '2020-01-01', name: 'Élan', country: '', photos: 3, species: null },
      { id: 'b', start: '2021-01-01', name: 'alpha', country: 'Spain', photos: 3, species: 2 },
      { id: 'c', start: '2022-01-01', name: '', country: 'France', photos: 9, species: 5 },
    ];
    expect(sortRows(rows, 'species', 'en').map((r) => r.id)).toEqual(['c', 'b', 'a']);
    expect(sortRows(rows, 'name', 'en').map((r) => r.id)).toEqual(['b', 'a', 'c']);
    expect(sortRows(rows, 'photos', 'en').map((r) => r.id)).toEqual(['c', 'b', 'a']);
    expect(sortRows(rows, 'country', 'en').map((r) => r.id)).toEqual(['c', 'b', 'a']);
  });

  it('names error codes and starts new stages after the last', () => {
    expect(tripErrorKey(new Error('stage_outside_trip'))).toBe('trips.error.stage_outside_trip');
    expect(tripErrorKey(new Error('HTTP 500'))).toBe('trips.error.generic');
    expect(nextStageStart({ start: '2025-01-01', end: '2025-01-10' }, [])).toBe('2025-01-01');
    expect(nextStageStart({ start: '2025-01-01', end: '2025-01-10' }, [{ end: '2025-01-04' }])).toBe('2025-01-05');
    expect(nextStageStart({ start: '2025-01-01', end: '2025-01-10' }, [{ end: '2025-01-10' }])).toBe('2025-01-10');
  });

  it('heads the form with species covers first, then stop covers, and none below three', () => {
    const stop = (cover: string, species: { sci: string; photos: number; cover: string }[] = []) => ({ lat: 0, lon: 0, photos: 1, cover, species });
    const track = { id: 1, photos: 9, km: 0, stops: [stop('s1', [{ sci: 'A a', photos: 1, cover: 'a' }, { sci: 'B b', photos: 5, cover: 'b' }]), stop('s2'), stop('b'), stop('s3'), stop('s4')] };
    expect(tripCovers(track)).toEqual(['b', 'a', 's1', 's2', 's3']);
    expect(tripCovers({ ...track, stops: [stop('s1'), stop('s1'), stop('s2')] })).toEqual([]);
    expect(stagePlace('Arles, Bouches-du-Rhône, France')).toBe('Arles, Bouches-du-Rhône');
    expect(stagePlace('France')).toBe('France');
    expect(pickedPoint({ lat: 43.6770123, lon: 4.6300049, label: 'Arles' })).toEqual({ lat: '43.67701', lon: '4.63' });
    expect(pickedPoint({ lat: 46, lon: 2, label: 'France', countryCode: 'FR' })).toBeNull();
    expect(CSV_SAMPLE.split('\n')).toHaveLength(5);
    expect(CSV_SAMPLE.split('\n')[0]).toBe('name,start,end,place,lat,lon,radius_km');
  });

  it('fits a trip view inside the padded map and hides the far side', () => {
    const v = tripView([{ lat: 43, lon: 2 }, { lat: 40, lon: -4 }]);
    for (const [lat, lon] of [[43, 2], [40, -4]] as const) {
      const [x, y] = v.project(lat, lon)!;
      expect(x).toBeGreaterThanOrEqual(33.9);
      expect(x).toBeLessThanOrEqual(526.1);
      expect(y).toBeGreaterThanOrEqual(33.9);
      expect(y).toBeLessThanOrEqual(266.1);
    }
    expect(v.project(-41, 178)).toBeNull();
  });
});

describe('stages strip', () => {
  it.each([
    ['at the start', [0, 120, 240, 360], 0, 0],
    ['a tile in', [0, 120, 240, 360], 120, 1],
    ['part of a tile in', [0, 120, 240, 360], 130, 2],
    ['past the last tile', [0, 120, 240, 360], 500, 3],
  ])('the current stage %s', (_what, lefts, scrollLeft, stage) => expect(stageAtScroll(lefts, scrollLeft)).toBe(stage));

  it.each([
    [370, 120, 360],
    [100, 120, 120],
    [300, 0, 300],
  ])('a strip %i wide with tiles every %i pixels pages by %i', (width, pitch, page) => expect(stagePage(width, pitch)).toBe(page));
});

describe('trip on the globe', () => {
  it.each([
    ['one degree of latitude', { lat: 0, lon: 10 }, { lat: 1, lon: 10 }, 111.2],
    ['Paris to London', { lat: 48.8566, lon: 2.3522 }, { lat: 51.5074, lon: -0.1278 }, 343.6],
    ['across the date line', { lat: 0, lon: 179.5 }, { lat: 0, lon: -179.5 }, 111.2],
  ])('%s is the great-circle distance', (_what, a, b, km) => expect(distanceKm(a, b)).toBeCloseTo(km, 0));

  it('traces the stops, a hop over 600 km marked as a flight', () => {
    const stop = (lat: number, lon: number) => ({ lat, lon, photos: 1, start: '2025-01-01', end: '2025-01-02', cover: 'C' });
    const trace = tripTrace({ id: 1, photos: 3, km: 0, stops: [stop(43.68, 4.63), stop(43.84, 4.36), stop(64.15, -21.94)] });
    expect(trace?.map((s) => s.flight)).toEqual([false, false, true]);
    expect(trace?.[0]).toEqual({ lat: 43.68, lon: 4.63, start: '2025-01-01', end: '2025-01-02', photos: 1, cover: 'C', flight: false });
    expect(tripTrace({ id: 1, photos: 0, km: 0, stops: [] })).toBeNull();
  });

  it('reads the trip and its track for an address naming it', async () => {
    const api = stubApi({
      'GET /trips': { trips: [{ id: 7, start: '2025-12-03', end: '2025-12-04', name: 'Camargue', place: null, lat: null, lon: null, radiusKm: null, parentId: null }] },
      'GET /trips/7/track': { id: 7, photos: 3, km: 1, stops: [{ lat: 43.5, lon: 4.6, photos: 3 }] },
    });
    let seen: TraceStop[] | null = null;
    function Probe() {
      seen = useTripTrace(7);
      return null;
    }
    const m = await mount(<Probe />);
    await settle(() => seen !== null, 'trace');
    expect(seen).toEqual([{ lat: 43.5, lon: 4.6, start: null, end: null, photos: 3, cover: null, flight: false }]);
    expect(api.calls.map((c) => c.path)).toEqual(['/trips', '/trips/7/track']);
    m.unmount();
  });
});

describe('relief snapshots', () => {
  it('keeps the newest 400 in the store and finds them from memory', async () => {
    for (let i = 0; i <= SNAP_LIMIT; i++) await storeSnap('k' + i, 'data:' + i, 1000 + i);
    const keys = await storedSnapKeys();
    expect(keys).toHaveLength(SNAP_LIMIT);
    expect(keys).not.toContain('k0');
    expect(cachedSnap('k0')).toBeNull();
    expect(cachedSnap('k400')).toBe('data:400');
  }, 30_000); // four hundred and one store writes, one after the other: slow on a loaded machine
});

describe('trips screen', () => {
  const trip = { id: 7, start: '2025-12-03', end: '2025-12-03', name: 'Camargue', place: 'France', countryCode: 'FR', lat: 43.5, lon: 4.6, radiusKm: 20, parentId: null };

  it('says the feature is not in this build while the trips answer 501, without a new-trip button', async () => {
    stubApi({});
    const m = await mount(<TripsScreen />);
    await settle(() => m.text().includes('Not available'), 'not in build');
    expect(m.host.textContent).not.toContain('Add a trip');
    m.unmount();
  });

  it.each([
    ['one photo in one country', {}, { id: 7, photos: 1, km: 0, stops: [{ lat: 43.5, lon: 4.6, place: 'Arles', countryCode: 'FR', photos: 1, flight: false, lrIds: [], species: [] }] }, '1 country', ['1 day', '1 photo', '0 species'], null],
    ['no place at all', { place: null, countryCode: null, lat: null, lon: null }, { id: 7, photos: 0, km: 0, stops: [] }, '0 countries', ['1 day', '0 photos', '0 species'], 'No place known for this trip yet.'],
  ])('a trip card with %s: counts in words, facts apart, and a map block that is never blank', async (_what, own, track, countries, facts, mapText) => {
    stubApi({ 'GET /trips': { trips: [{ ...trip, ...own }] }, 'GET /trips/7/track': track, 'GET /geo/outlines': { features: [] } });
    const m = await mount(<TripsScreen />);
    await settle(() => m.host.querySelector('.trip-facts')?.textContent?.includes(facts[1]) === true, 'track facts');
    expect(m.host.querySelector('.trips-head > span')?.textContent).toBe(countries);
    expect([...m.host.querySelectorAll('.trip-card .trip-facts > span')].map((s) => s.textContent)).toEqual(facts);
    const map = m.host.querySelector('.trip-card .trip-map');
    expect(map?.tagName.toLowerCase()).toBe(mapText ? 'p' : 'svg');
    if (mapText) expect(map?.textContent).toBe(mapText);
    m.unmount();
  });

  it('counts the species of a photo the trip placed off its stops, on its card and in its drawer', async () => {
    const tit = { sci: 'Parus major', common: 'Great Tit', photos: 8, cover: 'P1', lrIds: ['P1'], fam: 'bird' };
    const coal = { sci: 'Periparus ater', common: 'Coal Tit', photos: 1, cover: 'C1', lrIds: ['C1'], fam: 'bird' };
    stubApi({
      'GET /trips': { trips: [trip] },
      'GET /trips/7/track': { id: 7, photos: 9, km: 0, stops: [{ lat: 43.5, lon: 4.6, place: 'Arles, France', countryCode: 'FR', photos: 8, flight: false, cover: 'P1', lrIds: ['P1'], species: [tit] }], placed: { lrIds: ['C1', 'P9'], species: [coal, { ...tit, photos: 1, lrIds: ['P9'] }] } },
      'GET /geo/outlines': { features: [] },
    });
    const m = await mount(<TripsScreen />);
    await settle(() => m.text().includes('9 photos'), 'track facts');
    expect([...m.host.querySelectorAll('.trip-card .trip-facts > span')].map((s) => s.textContent)).toEqual(['1 day', '9 photos', '2 species']);
    await m.click(m.host.querySelector('.trip-card'));
    expect([...m.host.querySelectorAll('.trip-drawer .trip-facts > span')].map((s) => s.textContent)).toEqual(['1 day', '9 photos', '2 species']);
    // The stages strip keeps the track's stops: the placed photo is on none.
    expect(m.host.querySelector('.trip-drawer')?.textContent).not.toContain('Coal Tit');
    m.unmount();
  });

  it('lists a trip with one day and one date, and opens its drawer', async () => {
    stubApi({
      'GET /trips': { trips: [trip, { ...trip, id: 8, parentId: 7 }] },
      'GET /trips/7/track': { id: 7, photos: 12, km: 4, stops: [{ lat: 43.5, lon: 4.6, place: 'France', countryCode: 'FR', photos: 12, flight: false, lrIds: [], species: [] }] },
      'GET /geo/outlines': { features: [] },
    });
    const m = await mount(<TripsScreen />);
    await settle(() => m.text().includes('12 photos'), 'track facts');
    expect(m.host.querySelectorAll('.trip-card')).toHaveLength(1);
    expect(m.host.querySelector('.trip-dates')?.textContent).toBe('Dec 3, 2025');
    expect(m.host.querySelector('.trip-facts')?.textContent).toContain('1 day');
    expect(m.host.querySelector('.trip-facts')?.textContent).not.toContain('1 days');
    await m.click(m.host.querySelector('.trip-card'));
    expect(m.text()).toContain('12 photos, no animal detected');
    const uninstall = installEscapeKey();
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    uninstall();
    expect(m.host.querySelector('.trip-drawer')).toBeNull();
    m.unmount();
  });

  const threeStops = {
    id: 7, photos: 6, km: 40,
    stops: ['Arles, France', 'Nîmes, France', 'Sète, France'].map((place, i) => ({ lat: 43.5 + i * 0.2, lon: 4.6 - i * 0.4, place, countryCode: 'FR', photos: 2, lrIds: [], species: [] })),
  };

  it('pages the stages with the arrows, follows the scroll and ignores the scroll it made itself', async () => {
    stubApi({ 'GET /trips': { trips: [trip] }, 'GET /trips/7/track': threeStops, 'GET /geo/outlines': { features: [] } });
    const m = await mount(<TripsScreen />);
    await settle(() => m.host.querySelector('.trip-card') !== null, 'card');
    await m.click(m.host.querySelector('.trip-card'));
    await settle(() => m.host.querySelectorAll('.trip-stages > li').length === 3, 'stages');
    const strip = m.host.querySelector<HTMLOListElement>('.trip-stages')!;
    const scrollBy = vi.fn();
    let scrollLeft = 0;
    Object.defineProperties(strip, { clientWidth: { value: 250 }, scrollLeft: { get: () => scrollLeft }, scrollBy: { value: scrollBy } });
    [...strip.children].forEach((li, i) => Object.defineProperties(li, { offsetLeft: { value: i * 120 }, scrollIntoView: { value: vi.fn() } }));
    const current = () => [...strip.children].findIndex((li) => li.classList.contains('current'));
    const scrollTo = async (x: number) => {
      scrollLeft = x;
      await act(async () => void strip.dispatchEvent(new Event('scroll')));
    };

    await m.click(m.button('Next stages'));
    expect(scrollBy).toHaveBeenLastCalledWith({ left: 240, behavior: 'smooth' });
    await m.click(m.button('Previous stages'));
    expect(scrollBy).toHaveBeenLastCalledWith({ left: -240, behavior: 'smooth' });

    await scrollTo(240);
    expect(current()).toBe(2);
    // A stage chosen by scrolling does not scroll the strip again.
    expect((strip.children[2] as HTMLElement & { scrollIntoView: ReturnType<typeof vi.fn> }).scrollIntoView).not.toHaveBeenCalled();

    // The keyboard moves the stage and scrolls its tile into view; the scroll that follows is not the user's.
    const now = Date.now();
    const clock = vi.spyOn(Date, 'now').mockReturnValue(now);
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' })));
    expect(current()).toBe(1);
    expect((strip.children[1] as HTMLElement & { scrollIntoView: ReturnType<typeof vi.fn> }).scrollIntoView).toHaveBeenCalled();
    await scrollTo(0);
    expect(current()).toBe(1);
    clock.mockReturnValue(now + 601);
    await scrollTo(0);
    expect(current()).toBe(0);
    clock.mockRestore();
    m.unmount();
  });

  it.each([
    ['in another row fold for a moment', { 7: 0, 9: 200 }, false, true],
    ['in the same row go at once', { 7: 0, 9: 0 }, false, false],
    ['with reduced motion go at once', { 7: 0, 9: 200 }, true, false],
  ])('drawers left for a trip %s', async (_what, tops: Record<number, number>, reduced, folds) => {
    const other = { ...trip, id: 9, start: '2024-05-01', end: '2024-05-04', name: 'Doñana', countryCode: 'ES' };
    stubApi({
      'GET /trips': { trips: [trip, other] },
      'GET /trips/7/track': threeStops,
      'GET /trips/9/track': { id: 9, photos: 0, km: 0, stops: [] },
      'GET /geo/outlines': { features: [] },
    });
    const top = vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function (this: HTMLElement) {
      return tops[Number(this.dataset.tripId)] ?? 0;
    });
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: reduced && q.includes('reduce') }));
    const m = await mount(<TripsScreen />);
    await settle(() => m.host.querySelectorAll('.trip-card').length === 2, 'cards');
    const cards = () => [...m.host.querySelectorAll('.trip-card')];
    await m.click(cards()[0]!);
    await m.click(cards()[1]!);
    const drawers = () => [...m.host.querySelectorAll('.trip-drawer')].map((d) => d.getAttribute('aria-label') + (d.classList.contains('folding') ? ' (folding)' : ''));
    expect(drawers()).toEqual(folds ? ['Camargue (folding)', 'Doñana'] : ['Doñana']);
    // Each drawer sits under its own row: the second trip's drawer follows its card.
    expect(m.host.querySelector('.trip-cards > :last-child')?.getAttribute('aria-label')).toBe('Doñana');
    if (folds) {
      await settle(() => drawers().length === 1, 'folded away');
      expect(drawers()).toEqual(['Doñana']);
    }
    top.mockRestore();
    m.unmount();
  });

  it('highlights the hovered stage on the drawer map', async () => {
    stubApi({ 'GET /trips': { trips: [trip] }, 'GET /trips/7/track': threeStops, 'GET /geo/outlines': { features: [] } });
    const m = await mount(<TripsScreen />);
    await settle(() => m.host.querySelector('.trip-card') !== null, 'card');
    await m.click(m.host.querySelector('.trip-card'));
    await settle(() => m.host.querySelectorAll('.trip-stages > li').length === 3, 'stages');
    const map = m.host.querySelector('.trip-drawer .trip-map')!;
    const hoveredBadge = () => map.querySelector('.trip-stop.hovered');
    expect(hoveredBadge()).toBeNull();
    const tile = m.host.querySelectorAll('.trip-stages > li')[1]!;
    await act(async () => void tile.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: document.body })));
    expect(map.querySelectorAll('.trip-stop.hovered')).toHaveLength(1);
    // The hovered marker is the second stop's, drawn last to sit above the others.
    const markers = [...map.querySelectorAll('.trip-stop')];
    expect(markers.at(-1)).toBe(hoveredBadge());
    const second = markers.at(-1)!.getAttribute('transform')!;
    expect(second).toContain('scale(1.25)');
    await act(async () => void tile.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body })));
    expect(hoveredBadge()).toBeNull();
    m.unmount();
  });

  it('opens the photos of a stage and of a species, and answers share honestly', async () => {
    resetNavigationForTests();
    stubApi({
      'GET /trips': { trips: [trip] },
      'GET /trips/7/track': {
        id: 7, photos: 12, km: 4,
        stops: [{ lat: 43.5, lon: 4.6, place: 'Arles, France', countryCode: 'FR', photos: 12, cover: 'P1', lrIds: ['P1', 'P2', 'P3'], species: [{ sci: 'Ardea alba', common: 'Great Egret', photos: 2, cover: 'P2', lrIds: ['P2', 'P3'] }] }],
      },
      'GET /geo/outlines': { features: [] },
      'GET /browse-shots': { shots: [{ lrId: 'P2', species: 'Great Egret', sci: 'Ardea alba', location: 'Arles', countryCode: 'FR', capturedAt: null }] },
      'POST /detections/batch-validate': { ok: true, validated: 1 },
    });
    const m = await mount(<TripsScreen />);
    await settle(() => m.host.querySelector('.trip-card') !== null, 'card');
    await m.click(m.host.querySelector('.trip-card'));
    await settle(() => m.text().includes('Great Egret'), 'drawer species');
    await m.click(m.button('12 photos'));
    expect(lookupContextSet(currentEntry().ctx!)).toMatchObject({ label: 'Arles', lrIds: ['P1', 'P2', 'P3'] });
    await m.click([...m.host.querySelectorAll('.stage-species button')][0]);
    expect(lookupContextSet(currentEntry().ctx!)).toMatchObject({ label: 'Great Egret · Arles', lrIds: ['P2', 'P3'] });

    await m.click(m.button('Share'));
    expect(m.host.querySelector('.trip-drawer')?.textContent).toContain('Not available in this build yet');

    await m.click(m.button('Show on the globe'));
    expect(currentEntry()).toMatchObject({ screen: 'home', homeTrip: 7 });

    m.unmount();
  });

  it('right-click on a species cover opens its quick identify card, which confirms as proposed', async () => {
    const api = stubApi({
      'GET /trips': { trips: [trip] },
      'GET /trips/7/track': {
        id: 7, photos: 2, km: 0,
        stops: [{ lat: 43.5, lon: 4.6, place: 'Arles, France', countryCode: 'FR', photos: 2, lrIds: ['P2'], species: [{ sci: 'Ardea alba', common: 'Great Egret', photos: 2, cover: 'P2', lrIds: ['P2'] }] }],
      },
      'GET /geo/outlines': { features: [] },
      'GET /thumbnail/P2': () => new Response(new Blob(['x'], { type: 'image/jpeg' })),
      'GET /browse-shots': { shots: [{ lrId: 'P2', species: 'Great Egret', sci: 'Ardea alba', location: 'Arles', countryCode: 'FR', capturedAt: null }] },
      'POST /detections/batch-validate': { ok: true, validated: 1 },
    });
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:x', revokeObjectURL: () => undefined }));
    const m = await mount(<TripsScreen />);
    await settle(() => m.host.querySelector('.trip-card') !== null, 'card');
    await m.click(m.host.querySelector('.trip-card'));
    await settle(() => !!m.host.querySelector('.stage-species img'), 'species cover');
    await act(async () => m.host.querySelector('.stage-species img')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    await settle(() => m.host.querySelector('.quick-identify')?.textContent?.includes('Date unknown') === true, 'card facts');
    expect(api.calls.find((c) => c.path.startsWith('/browse-shots'))?.path).toBe('/browse-shots?ids=P2&animals=all&limit=1');
    expect(m.host.querySelector('.quick-identify h4')?.textContent).toBe('Great Egret');
    await m.click(m.button('Confirm'));
    await settle(() => api.posts('/detections/batch-validate').length === 1, 'confirmed');
    expect(api.posts('/detections/batch-validate')[0].body).toMatchObject({ lr_ids: ['P2'], top_candidate: true, state: 'validated' });
    m.unmount();
  });

  it('picks the trip place on the map through the location picker, a country clearing the coordinates', async () => {
    stubApi({
      'GET /trips': { trips: [trip] },
      'GET /trips/7/track': { id: 7, photos: 0, km: 0, stops: [] },
      'GET /geo/outlines': { features: [] },
      'GET /geo/countries': { countries: [{ code: 'ES', name: 'Spain' }] },
      'POST /trips/resolve': { place: { place: 'Spain', country: 'Spain', countryCode: 'ES', accuracyM: null } },
    });
    const m = await mount(<TripsScreen />);
    await settle(() => m.host.querySelector('.trip-card') !== null, 'card');
    await m.click(m.host.querySelector('.trip-card'));
    await m.click(m.button('Edit'));
    expect(m.host.querySelector('.trip-form')?.textContent).toContain('Latitude');
    await m.click(m.button('Choose on the map…'));
    // The form names the place too: wait for the picker's own country button.
    await settle(() => [...m.host.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Spain'), 'picker countries');
    await m.click(m.button('Spain'));
    await m.click(m.button('Use this place'));
    expect(m.host.querySelector('.location-picker')).toBeNull();
    expect((m.host.querySelector('.trip-form input:not([type])') as HTMLInputElement).value).toBe('Spain');
    expect(m.host.querySelector('.trip-form')?.textContent).not.toContain('Latitude');
    m.unmount();
  });

  it('shows the CSV format with a sample to copy', async () => {
    stubApi({ 'GET /trips': { trips: [] } });
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const m = await mount(<TripsScreen />);
    await m.click(m.button('File format'));
    expect(m.host.querySelector('.csv-help-panel pre')?.textContent).toBe(CSV_SAMPLE);
    await m.click(m.button('Copy the sample'));
    expect(writeText).toHaveBeenCalledWith(CSV_SAMPLE);
    await settle(() => m.text().includes('Copied'), 'copied');
    m.unmount();
  });

  it('shows the refused stage in the form and keeps it open', async () => {
    const api = stubApi({
      'GET /trips': { trips: [trip] },
      'GET /trips/7/track': { id: 7, photos: 0, km: 0, stops: [] },
      'GET /geo/outlines': { features: [] },
      'POST /trips/resolve': { place: { place: 'France', country: 'France', countryCode: 'FR', accuracyM: 20000 } },
      'PUT /trips/7': { ok: true },
      'POST /trips': new Response('{"ok":false,"error":"stage_outside_trip"}', { status: 400 }),
    });
    const m = await mount(<TripsScreen />);
    await settle(() => m.host.querySelector('.trip-card') !== null, 'card');
    await m.click(m.host.querySelector('.trip-card'));
    await m.click(m.button('Edit'));
    await m.click(m.button('Add a stage'));
    await m.click(m.button('Save'));
    await settle(() => m.text().includes('A stage must fit within the trip’s dates.'), 'stage error');
    expect(api.calls.some((c) => c.method === 'POST' && c.path === '/trips' && (c.body as { parentId: number }).parentId === 7)).toBe(true);
    expect(m.host.querySelector('.trip-form')).not.toBeNull();
    m.unmount();
  });

  it('imports a Windows-1252 CSV file through its preview', async () => {
    const api = stubApi({
      'GET /trips': { trips: [] },
      'POST /trips/import/preview': {
        ok: true, dateOrder: 'dayFirst',
        rows: [
          { line: 2, ok: true, duplicate: false, start: '2024-06-01', end: '2024-06-03', name: 'Sud', place: { place: "Côte d'Azur", country: 'France', countryCode: 'FR' }, photos: 3 },
          { line: 3, ok: false, error: 'bad_start', raw: 'x' },
        ],
      },
      'POST /trips/import': { ok: true, imported: 1 },
    });
    const m = await mount(<TripsScreen />);
    await settle(() => m.text().includes('No trips yet'), 'empty');
    await m.click(m.button('Import…'));
    const input = m.host.querySelector<HTMLInputElement>('[role=menu] input[type=file]')!;
    const bytes = new Uint8Array([...new TextEncoder().encode('name,start,end,place\nSud,01/06/2024,03/06/2024,C'), 0xf4, ...new TextEncoder().encode("te d'Azur\n")]);
    Object.defineProperty(input, 'files', { value: [new File([bytes], 'trips.csv', { type: 'text/csv' })] });
    await act(async () => void input.dispatchEvent(new Event('change', { bubbles: true })));
    await settle(() => m.text().includes('1 valid trip'), 'preview');
    expect((api.posts('/trips/import/preview')[0].body as { csv: string }).csv).toContain("Côte d'Azur");
    const sheet = m.host.querySelector('.trip-import')!;
    expect(sheet.textContent).toContain('1 line with an error, skipped');
    expect(sheet.textContent).toContain('dates read day first');
    expect(sheet.textContent).toContain("Côte d'Azur");
    await m.click(m.button('Import'));
    const imports = () => api.calls.filter((c) => c.method === 'POST' && c.path === '/trips/import');
    await settle(() => imports().length === 1 && !m.host.querySelector('.trip-import'), 'imported');
    expect(imports()[0].body).toEqual(api.posts('/trips/import/preview')[0].body);
    expect(api.calls.filter((c) => c.path === '/trips').length).toBeGreaterThan(1);
    m.unmount();
  });

  it('names suggestions after their countries and hides those under the photo minimum', async () => {
    stubApi({
      'GET /trips': { trips: [] },
      'GET /trips/suggest': { suggestions: [
        { start: '2024-05-01', end: '2024-05-09', countries: [{ code: 'FR' }, { code: 'ES' }], photos: 40, flightDays: 1, stops: [] },
        { start: '2023-05-01', end: '2023-05-09', countries: [{ code: 'FR' }, { code: 'ES' }, { code: 'PT' }], photos: 4, stops: [] },
      ] },
    });
    const m = await mount(<TripsScreen />);
    await settle(() => m.text().includes('No trips yet'), 'empty');
    await m.click(m.button('Detect my trips'));
    await settle(() => m.text().includes('France & Spain'), 'suggestions');
    expect(m.text()).toContain('France, Spain +1');
    expect(m.text()).toContain('+1 flight day');
    const min = m.host.querySelector<HTMLInputElement>('.trips-suggest-banner input[type=number]')!;
    // Empty means no minimum of its own: the field shows the one every suggestion already meets.
    expect([min.value, min.placeholder]).toEqual(['', '10']);
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(min, '10');
      min.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(m.text()).not.toContain('France, Spain +1');
    m.unmount();
  });
});

describe('trip map framing and walker', () => {
  const stop = (lat: number, lon: number, countryCode: string | null, photos = 1) => ({ lat, lon, countryCode, photos });

  it.each([
    ['the trip country when a stop lies in it', 'FR', ['FR', 'FR']],
    ['else the country with most photos', 'IT', ['ES']],
    ['the country with most photos without a trip country', null, ['ES']],
  ])('centres on the main stops: %s', async (_name, country, want) => {
    const { mainStops } = await import('../src/trips/tripFacts');
    const stops = [stop(43, 4, 'FR', 2), stop(44, 5, 'FR', 1), stop(37, -6, 'ES', 9)];
    expect(mainStops(stops, country).map((s) => s.countryCode)).toEqual(want);
    expect(mainStops([stop(1, 1, null)], 'FR')).toHaveLength(1);
  });

  it('in the drawer takes in the current and next stage and puts the walker on the current one', async () => {
    const { TripMap } = await import('../src/trips/TripMap');
    stubApi({ 'GET /geo/outlines': { features: [] } });
    const stops = [stop(43, 4, 'FR', 5), stop(43.5, 4.5, 'FR', 5), stop(37, -6, 'ES', 1)];
    const m = await mount(<TripMap stops={stops} country="FR" current={1} drawer />);
    const walker = m.host.querySelector('.trip-walker') as SVGCircleElement | null;
    expect(walker).not.toBeNull();
    const moved = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(walker!.style.transform)!;
    const view = tripView([stops[0]!, stops[1]!, stops[2]!]);
    const at = view.project(43.5, 4.5)!;
    expect(Number(moved[1])).toBeCloseTo(at[0], 1);
    expect(Number(moved[2])).toBeCloseTo(at[1], 1);
    m.unmount();
    // The card shows only the main country's stops in its view, and no walker.
    const card = await mount(<TripMap stops={stops} country="FR" />);
    expect(card.host.querySelector('.trip-walker')).toBeNull();
    card.unmount();
  });
});

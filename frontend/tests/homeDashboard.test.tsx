import { geoArea } from 'd3-geo';
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useActivity, idleActivity } from '../src/data/activity';
import { DEFAULT_FILTERS } from '../src/explorer/filters';
import { findOutline, outlineFrame, smallWinding } from '../src/home/countryOutline';
import { bandPlaces } from '../src/home/bandPlaces';
import { EmptySourceNotice } from '../src/home/EmptySourceNotice';
import { emptyNotice } from '../src/home/emptySource';
import { FRAME_BOUND_LIMIT, frameBound, traceOnce } from '../src/home/frameBound';
import { HeldThrottle, useThrottledTick } from '../src/home/gate';
import { clearHistoryForTests, HISTORY_LIMIT, historySize, identity, snapshot, storeSnapshot, type Snapshot } from '../src/home/history';
import { BEAT_MS, emptyStrip, enqueue, tick } from '../src/home/liveStrip';
import { readView } from '../src/home/prefs';
import { familiesRequest } from '../src/home/requests';
import { NO_SPECIES, rackPairs, scopeQuery } from '../src/home/scope';
import { addPlaces, clearPlaces, EMPTY_SELECTION, pickCountry, pickPlace, placeClick, resolve, toggle, type Selection } from '../src/home/selection';
import { snapTarget, wheelProgress } from '../src/home/slide';
import { suggestions, textScope, type PlaceRow } from '../src/home/textSearch';
import { mustSwitchToAll, stopPlace, tripBox, tripFrameStops, tripStep, tripZone } from '../src/home/tripPick';
import { ALL_SOURCES } from '../src/sources/model';
import { mount, stubApi } from './support/stubApi';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  localStorage.clear();
  useActivity.setState({ ...idleActivity });
  document.body.innerHTML = '';
});

const sel = (s: Partial<Selection>): Selection => ({ ...EMPTY_SELECTION, ...s });
const row = (place: string, country: string, photos = 1, byGroup: Record<string, number> = {}): PlaceRow => ({ place, country, lat: 0, lon: 0, photos, byGroup });

describe('dashboard selection rules', () => {
  it.each<[string, Selection, (s: Selection) => Selection, Selection]>([
    ['toggling a country adds it and clears the place', sel({ place: 'Camargue' }), (s) => toggle(s, 'ctrys', 'Spain'), sel({ ctrys: ['Spain'] })],
    ['toggling a family twice removes it', sel({ fams: ['bird'] }), (s) => toggle(s, 'fams', 'bird'), sel({})],
    ['picking the current place lets go of it', sel({ place: 'Camargue' }), (s) => pickPlace(s, 'Camargue'), sel({})],
    ['picking a place clears the countries', sel({ ctrys: ['Spain'] }), (s) => pickPlace(s, 'Camargue'), sel({ place: 'Camargue' })],
    ['a plain click makes the place the only one', sel({ ctrys: ['Spain', 'France'] }), (s) => placeClick(s, 'Donana', false), sel({ place: 'Donana' })],
    ['a modifier click on the only place clears it', sel({ place: 'Camargue' }), (s) => placeClick(s, 'Camargue', true), sel({})],
    ['a modifier click on a second place gives two areas', sel({ place: 'Camargue' }), (s) => placeClick(s, 'Donana', true), sel({ ctrys: ['Camargue', 'Donana'] })],
    ['a modifier click on nothing chosen takes the place', sel({}), (s) => placeClick(s, 'Donana', true), sel({ place: 'Donana' })],
    ['adding places already there changes nothing', sel({ ctrys: ['A', 'B'] }), (s) => addPlaces(s, ['B']), sel({ ctrys: ['A', 'B'] })],
    ['adding places to none gives areas', sel({}), (s) => addPlaces(s, ['A', 'B']), sel({ ctrys: ['A', 'B'] })],
    ['clearing places keeps names outside the places list', sel({ ctrys: ['Spain', 'Other'], place: null }), (s) => clearPlaces(s, ['Spain']), sel({ ctrys: ['Other'] })],
    ['a one-place country picked through search becomes a place', sel({}), (s) => pickCountry(s, 'Kenya', ['Masai Mara, Kenya']), sel({ place: 'Masai Mara, Kenya' })],
    ['a country of several places is added as a country', sel({ ctrys: ['Spain'] }), (s) => pickCountry(s, 'France', ['Camargue', 'Dombes']), sel({ ctrys: ['Spain', 'France'] })],
  ])('%s', (_what, before, rule, after) => {
    const copy = JSON.stringify(before);
    expect(rule(before)).toEqual(after);
    expect(JSON.stringify(before)).toBe(copy);
  });

  it('resolve keeps a single former place, and makes an untouched single name a place only when it was one', () => {
    expect(resolve(sel({ place: 'A' }), ['A'], [])).toEqual(sel({ place: 'A' }));
    expect(resolve(sel({ ctrys: ['A', 'B'] }), ['A'], ['B'])).toEqual(sel({ ctrys: ['A'] }));
    expect(resolve(sel({ fams: ['bird'], ctrys: ['A'] }), [], [])).toEqual(sel({ fams: ['bird'] }));
  });
});

describe('scope query', () => {
  it('orders the parts, sorts and de-duplicates the lists, and leaves out what is omitted', () => {
    const s = sel({ fams: ['mammal', 'bird'], gears: ['lens:B 100mm', 'cameraModel:X1', 'lens:A 50mm', 'lens:A 50mm'], ctrys: ['Spain', 'France'], place: null });
    const q = scopeQuery(s, { from: '2024-01-01', to: '2024-02-01' }, 'Main', [], [['rating', '>=:3']]);
    expect(q).toBe('catalog=Main&from=2024-01-01&to=2024-02-01&places=France%7CSpain&lens=A+50mm%7CB+100mm&camera=X1&fams=bird%7Cmammal&rating=%3E%3D%3A3');
    expect(scopeQuery(s, { from: '2024-01-01', to: '2024-02-01' }, null, ['period', 'fams', 'gears'])).toBe('places=France%7CSpain');
  });

  it('a search text matching no species, breed or place sends species=__aucune__', () => {
    const cards = [{ sci: 'Ardea cinerea', name: 'Grey heron', photos: 3 }];
    const places = [row('Camargue', 'France')];
    const text = textScope('zzqx', [], cards, places);
    expect(text.nothing).toBe(true);
    const q = new URLSearchParams(scopeQuery(EMPTY_SELECTION, null, null, [], rackPairs(DEFAULT_FILTERS, text)));
    expect(q.get('species')).toBe(NO_SPECIES);
    // A text that matches sends what it matched instead.
    const heron = new URLSearchParams(scopeQuery(EMPTY_SELECTION, null, null, [], rackPairs(DEFAULT_FILTERS, textScope('heron', [], cards, places))));
    expect(heron.get('species')).toBe('Ardea cinerea');
    const camargue = new URLSearchParams(scopeQuery(EMPTY_SELECTION, null, null, [], rackPairs(DEFAULT_FILTERS, textScope('camar', [], cards, places))));
    expect([camargue.get('text_places'), camargue.get('species')]).toEqual(['Camargue', null]);
  });

  it('rack pairs: a focal range goes only when its numbers parse and the maximum is not below the minimum', () => {
    const pairs = (f: Partial<typeof DEFAULT_FILTERS>) => rackPairs({ ...DEFAULT_FILTERS, ...f }).map(([k]) => k);
    expect(pairs({ focalOp: 'between', focalMin: '100', focalMax: '50' })).toEqual([]);
    expect(pairs({ focalOp: 'between', focalMin: '100', focalMax: '400' })).toEqual(['focal_op', 'focal_min', 'focal_max']);
    expect(pairs({ focalOp: '>', focalMin: 'abc' })).toEqual([]);
    expect(pairs({ ratingVal: 0, individualsVal: '2', colorSel: ['red', 'blue'] })).toEqual(['colors', 'individuals']);
  });

  it('suggests at most three places and countries and fills up to eight with species first', () => {
    const places = [row('Lac A', 'Laos', 5), row('Lac B', 'Laos', 9), row('Lac C', 'Laos', 1), row('Lac D', 'Laos', 2)];
    const cards = Array.from({ length: 9 }, (_, i) => ({ sci: 'Lacerta ' + i, name: 'Lac lizard ' + i }));
    const list = suggestions('lac', cards, places);
    expect(list).toHaveLength(8);
    expect(list.filter((s) => s.kind !== 'species').map((s) => ('name' in s ? s.name : ''))).toEqual(['Lac B', 'Lac A', 'Lac D']);
    expect(list[0]!.kind).toBe('species');
  });
});

describe('frame bound', () => {
  it('a list under the bound is used and traced with its counts', () => {
    const b = frameBound('widgets frame', 12, 30, ['France', 'Donana, Spain', 'Delta (Ebro)']);
    expect(b.places).toEqual(['France', 'Donana, Spain', 'Delta (Ebro)']);
    expect(b.trace).toBe('[home] widgets frame: 12 places in frame of 30, sent as 3 entries (1 whole countries), ' + encodeURIComponent('France|Donana, Spain|Delta (Ebro)').length + ' chars');
  });

  it('a list over 24,000 encoded characters is not sent and its trace says so', () => {
    const entries = Array.from({ length: 1200 }, (_, i) => 'Place number ' + i + ', Somewhere');
    expect(encodeURIComponent(entries.join('|')).length).toBeGreaterThan(FRAME_BOUND_LIMIT);
    const b = frameBound('timeline frame', 1200, 1500, entries);
    expect(b.places).toBeNull();
    expect(b.trace.endsWith(' — TOO LONG, frame bound dropped')).toBe(true);
  });

  it('a trace line identical to the last one is not sent again', () => {
    const sent: string[] = [];
    const send = traceOnce((l) => sent.push(l));
    ['a', 'a', 'b', 'a'].forEach(send);
    expect(sent).toEqual(['a', 'b', 'a']);
  });
});

describe('catalogue slide', () => {
  const settle = (deltas: number[]) => snapTarget(deltas.reduce((p, d) => wheelProgress(p, d), 0));
  it.each([
    [[114, 114, 114], 0],
    [[126, 126, 126], 1],
    [[-200], 0],
    [[2000], 1],
  ])('wheel deltas %j settle at %d', (deltas, end) => {
    expect(settle(deltas)).toBe(end);
  });
});

describe('trip pick', () => {
  const trip = { id: 7, start: '2024-05-01', end: '2024-05-09', country: 'Spain' };

  it('a context source lacking photos in the trip dates switches to all sources; a failed check or all sources keeps the context', async () => {
    const asked: string[] = [];
    const none = async (q: string) => (asked.push(q), { total: 0 });
    expect(await mustSwitchToAll(trip, 'Folder A', none)).toBe(true);
    expect(new URLSearchParams(asked[0])).toEqual(new URLSearchParams({ from: '2024-05-01', to: '2024-05-09', limit: '1', catalog: 'Folder A' }));
    expect(await mustSwitchToAll(trip, 'Folder A', async () => ({ total: 3 }))).toBe(false);
    expect(await mustSwitchToAll(trip, ALL_SOURCES, none)).toBe(false);
    expect(await mustSwitchToAll(trip, 'Folder A', async () => Promise.reject(new Error('down')))).toBe(false);
    expect(asked).toHaveLength(1);
  });

  it('sets the period, keeps only the trip country places; picking it again clears it and its period', () => {
    const country = (n: string) => ({ Donana: 'Spain', Camargue: 'France' })[n];
    const step = tripStep(trip, null, null, sel({ ctrys: ['Donana', 'Camargue', 'Spain'] }), country);
    expect(step).toEqual({ kind: 'apply', sel: sel({ ctrys: ['Donana', 'Spain'] }), period: { from: '2024-05-01', to: '2024-05-09' }, active: 7 });
    expect(tripStep(trip, 7, { from: '2024-05-01', to: '2024-05-09' }, EMPTY_SELECTION, country)).toEqual({ kind: 'clear', clearPeriod: true });
    expect(tripStep(trip, 7, { from: '2024-05-02', to: '2024-05-09' }, EMPTY_SELECTION, country)).toEqual({ kind: 'clear', clearPeriod: false });
  });

  it('a trip without stops frames a box clamped between 20 and 1500 km', () => {
    const [lo, hi] = tripBox(0, 10, 5_000_000);
    expect(hi!.lat - lo!.lat).toBeCloseTo((2 * 1500) / 111);
    const [a, b] = tripBox(0, 10, null);
    expect(b!.lon - a!.lon).toBeCloseTo((2 * 20) / 111);
  });
});

describe('scoped period hold', () => {
  it('a one-second timeline drag with 400 ms answers never has two requests in flight, and ends on the last period', () => {
    vi.useFakeTimers();
    let inFlight = 0;
    let most = 0;
    const asked: number[] = [];
    // The gate's output starts a request; the request holds the gate until it answers.
    const gate: HeldThrottle<number> = new HeldThrottle(0, 60, (v) => {
      asked.push(v);
      inFlight++;
      most = Math.max(most, inFlight);
      gate.setBusy(true);
      // A request that answers later, on the fake clock this test moves.
      setTimeout(() => {
        inFlight--;
        gate.setBusy(false);
      }, 400);
    });
    for (let ms = 0; ms <= 1000; ms += 16) {
      gate.set(ms);
      vi.advanceTimersByTime(16);
    }
    vi.advanceTimersByTime(2000);
    expect(most).toBe(1);
    expect(asked.length).toBeLessThan(6);
    expect(asked[asked.length - 1]).toBe(992);
  });

  it('changes at most once per interval, the newest value winning after the wait', () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const gate = new HeldThrottle('a', 60, (v) => seen.push(v));
    gate.set('b');
    gate.set('c');
    vi.advanceTimersByTime(30);
    gate.set('d');
    vi.advanceTimersByTime(60);
    expect(seen).toEqual(['b', 'd']);
  });
});

describe('pose tick', () => {
  it('a second of bumps at every animation frame renders ten times a second, not sixty, and ends on the last bump', async () => {
    vi.useFakeTimers();
    let renders = 0;
    let bump = () => undefined as void;
    let shown = 0;
    function Probe() {
      const [tick, bumpTick] = useThrottledTick(100);
      renders++;
      bump = bumpTick;
      shown = tick;
      return null;
    }
    const m = await mount(<Probe />);
    const first = renders;
    for (let frame = 0; frame < 60; frame++) {
      act(() => bump());
      act(() => void vi.advanceTimersByTime(16));
    }
    act(() => void vi.advanceTimersByTime(200));
    // The first bump at once, one each 100 ms of the 0.96 s, the last after the wait.
    expect(renders - first).toBe(11);
    expect(shown).toBe(60);
    m.unmount();
  });
});

describe('families request', () => {
  it('a failed request sends the trace with the query length and the error', async () => {
    const api = stubApi({});
    await expect(familiesRequest('/families/summary?x=1', undefined, 'x=1')).rejects.toThrow();
    const trace = api.posts('/debug/client-trace').map((c) => (c.body as { line: string }).line);
    expect(trace).toEqual([expect.stringMatching(/^\[home\] families request failed \(query 3 chars\): .*501/)]);
  });
});

describe('selection history', () => {
  const snap = (s: Partial<Snapshot>): Snapshot => ({ sel: EMPTY_SELECTION, months: null, filters: DEFAULT_FILTERS, query: '', species: [], ...s });

  it('the identity ignores list order and surrounding blanks of the text', () => {
    expect(identity(snap({ sel: sel({ fams: ['mammal', 'bird'] }), query: ' heron ', species: ['B', 'A'] }))).toBe(
      identity(snap({ sel: sel({ fams: ['bird', 'mammal'] }), query: 'heron', species: ['A', 'B'] })),
    );
    expect(identity(snap({ sel: sel({ place: 'A' }) }))).not.toBe(identity(snap({ sel: sel({ ctrys: ['A'] }) })));
  });

  it('keeps deep copies, and at most 500 entries, dropping the oldest', () => {
    clearHistoryForTests();
    const s = snap({ sel: sel({ ctrys: ['A'] }) });
    const first = storeSnapshot(s);
    s.sel.ctrys.push('B');
    expect(snapshot(first)!.sel.ctrys).toEqual(['A']);
    for (let i = 0; i < HISTORY_LIMIT; i++) storeSnapshot(snap({ query: String(i) }));
    expect(historySize()).toBe(HISTORY_LIMIT);
    expect(snapshot(first)).toBeNull();
    expect(snapshot('h2')!.query).toBe('0');
  });
});

describe('live strip', () => {
  it('queues unseen photos, keeps the newest twelve, and lets one enter per beat', () => {
    const photos = Array.from({ length: 15 }, (_, i) => ({ lrId: 'p' + i }));
    let s = enqueue(emptyStrip(), [...photos, { lrId: 'p3' }]);
    expect(s.queue.map((p) => p.lrId)).toEqual(photos.slice(3).map((p) => p.lrId));
    expect(enqueue(s, [{ lrId: 'p14' }])).toBe(s);
    s = tick(s, 1000);
    s = tick(s, 1000 + BEAT_MS - 1);
    expect(s.shown.map((e) => e.photo.lrId)).toEqual(['p3']);
    s = tick(s, 1000 + BEAT_MS);
    expect(s.shown.map((e) => e.photo.lrId)).toEqual(['p4', 'p3']);
  });
});

describe('stored choices', () => {
  it('anything but "grid" reads as the globe view', () => {
    localStorage.setItem('wrenlo-home-view', 'grid');
    expect(readView()).toBe('grid');
    localStorage.setItem('wrenlo-home-view', 'tiles');
    expect(readView()).toBe('globe');
  });
});

describe('empty-source notice', () => {
  const folder = { name: 'Holiday', kind: 'folder', images: 0 };

  it('shows for an empty source while no batch runs, with the action of its kind', () => {
    expect(emptyNotice(folder, false, [])).toEqual({ name: 'Holiday', action: 'folder' });
    expect(emptyNotice({ ...folder, kind: 'lightroom' }, false, [])!.action).toBe('catalog');
    expect(emptyNotice(folder, true, [])).toBeNull();
    expect(emptyNotice({ ...folder, images: 3 }, false, [])).toBeNull();
  });

  it('"Ignore" switches to all sources and the notice stays away after a reload', async () => {
    stubApi({});
    useActivity.setState({ contextCatalog: 'Holiday' });
    const m = await mount(<EmptySourceNotice name="Holiday" action="folder" />);
    expect(m.text()).toContain('Holiday');
    await m.click(m.button('Ignore'));
    expect(useActivity.getState().contextCatalog).toBe(ALL_SOURCES);
    m.unmount();
    // A reload reads the dismissed list again from local storage.
    expect(JSON.parse(localStorage.getItem('wrenlo-empty-source-ignored')!)).toEqual(['Holiday']);
    expect(emptyNotice(folder, false)).toBeNull();
    await act(async () => undefined);
  });
});

describe('country outline', () => {
  const square = (x: number, y: number, s: number): [number, number][] => [[x, y], [x, y + s], [x + s, y + s], [x + s, y], [x, y]];
  const ring = (x: number, y: number, s: number) => [square(x, y, s)];
  const reversed = (x: number, y: number, s: number) => [[...square(x, y, s)].reverse()];

  it('either winding of a ring comes out as the small area', () => {
    for (const p of [ring(0, 0, 2), reversed(0, 0, 2)]) expect(geoArea({ type: 'Polygon', coordinates: smallWinding(p) })).toBeLessThan(2 * Math.PI);
  });

  it('finds the feature by code or name, and frames the largest polygon and those holding a place', () => {
    const feature = { properties: { ISO_A2: '-99', ISO_A2_EH: 'FR', NAME: 'France' }, geometry: { type: 'MultiPolygon', coordinates: [reversed(0, 40, 8), ring(20, 10, 1), ring(30, 10, 1)] } };
    expect(findOutline([{ properties: { NAME: 'Spain' } }, feature], 'fr', 'Frankreich')).toBe(feature);
    expect(findOutline([feature], null, 'France')).toBe(feature);
    expect(findOutline([feature], 'ES', 'Spain')).toBeNull();
    const pts = outlineFrame(feature, [{ lon: 20.5, lat: 10.5 }])!;
    expect(pts.some((p) => p.lon === 8)).toBe(true);
    expect(pts.some((p) => p.lon === 21)).toBe(true);
    expect(pts.some((p) => p.lon === 31)).toBe(false);
    expect(outlineFrame(null, [])).toBeNull();
  });
});

describe('band places and the month range', () => {
  const row = (place: string, photos: number, byGroup: Record<string, number> = {}): PlaceRow => ({ place, country: 'Kenya', cc: 'KE', lat: 0, lon: 0, photos, byGroup }) as PlaceRow;
  const unscoped = [row('Amboseli', 40, { bird: 40 }), row('Tsavo', 30, { mammal: 30 }), row('Samburu', 20, { bird: 5, mammal: 15 })];
  const months = [
    { month: '2023-11', place: 'Tsavo' },
    { month: '2024-01', place: 'Amboseli' },
    { month: '2024-02', place: 'Samburu' },
    { month: '2024-03', place: null },
  ];
  const names = (l: PlaceRow[]) => l.map((p) => p.place);

  it.each([
    ['no range keeps every place', null, [], ['Amboseli', 'Tsavo', 'Samburu']],
    ['keeps the places leading a month of the range', ['2024-01', '2024-03'], [], ['Amboseli', 'Samburu']],
    ['a range of one month', ['2023-11', '2023-11'], [], ['Tsavo']],
    ['a range without hits leaves nothing', ['2025-01', '2025-06'], [], []],
    ['families narrow after the months', ['2024-01', '2024-02'], ['mammal'], ['Samburu']],
  ] as const)('%s', (_, monthRange, fams, expected) => {
    expect(names(bandPlaces({ unscoped, scoped: null, periodScoped: null, fams: [...fams], monthRange: monthRange as [string, string] | null, months }))).toEqual(expected);
  });

  it('a current period-scoped answer replaces the month narrowing', () => {
    const periodScoped = [row('Tsavo', 3)];
    expect(names(bandPlaces({ unscoped, scoped: null, periodScoped, fams: [], monthRange: ['2024-01', '2024-01'], months }))).toEqual(['Tsavo']);
  });
});

describe('trip framing', () => {
  it.each([
    ['a tall rectangle loses 90 px at the bottom', { x: 0, y: 40, w: 900, h: 600 }, 510],
    ['a short one keeps 200 px', { x: 0, y: 0, w: 900, h: 250 }, 200],
  ])('%s', (_, safe, h) => expect(tripZone(safe)).toEqual({ ...safe, h }));

  const places = [
    { place: 'Lake Nakuru', country: 'Kenya', cc: 'KE', lat: -0.36, lon: 36.08 },
    { place: 'Serengeti', country: 'Tanzania', cc: 'TZ', lat: -2.33, lon: 34.83 },
  ];
  it('matches a stop by name, else the nearest place within 0.01 radian', () => {
    expect(stopPlace({ place: 'Serengeti', lat: 0, lon: 0 }, places)?.place).toBe('Serengeti');
    expect(stopPlace({ lat: -0.3, lon: 36.1 }, places)?.place).toBe('Lake Nakuru');
    expect(stopPlace({ lat: 1.5, lon: 36.08 }, places)).toBeNull();
  });

  it('frames the stops of the main country, all of them when none is placed', () => {
    const stops = [
      { lat: -0.36, lon: 36.08 },
      { lat: -0.35, lon: 36.09 },
      { place: 'Serengeti', lat: -2.33, lon: 34.83 },
      { lat: 10, lon: 10 },
    ];
    expect(tripFrameStops(stops, { country: 'Tanzania' }, places)).toEqual([stops[2]]);
    expect(tripFrameStops(stops, {}, places)).toEqual([stops[0], stops[1]]);
    expect(tripFrameStops(stops, { country: 'Peru' }, places)).toEqual(stops);
    expect(tripFrameStops([{ lat: 10, lon: 10, countryCode: 'ke' }], { countryCode: 'KE' }, places)).toHaveLength(1);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Shot } from '../src/collection/shots';
import { createI18n } from '../src/i18n';
import { routeMapSvg, type LandOutlines } from '../src/share/export/routeMap';
import { tripPageContent, tripPageFileName, type TripPageInput } from '../src/share/export/tripPage';
import { embeddedFontCss, pageAssets, pageFlags } from '../src/share/export/webAssets';
import { withText } from '../src/share/export/pageEdits';
import { contentFlags, contentPictureAddresses, pageHtml } from '../src/share/export/webPage';
import { thumbPath } from '../src/share/targets';
import { MAP_H, MAP_W, tripView } from '../src/trips/TripMap';

afterEach(() => vi.unstubAllGlobals());

const en = createI18n('en');
const words = { t: (k: string, o?: Record<string, unknown>) => en.t(k, o ?? {}) as string, lang: 'en' };

const photo = (lrId: string, sci: string, day: number, extra: Partial<Shot> = {}): Shot => ({
  lrId,
  sci,
  species: sci.split(' ')[1]!,
  group: 'bird',
  capturedAt: `2026-05-0${day}T09:00:00`,
  countryCode: 'ES',
  thumbVersion: 1,
  ...extra,
});
const shots = [
  photo('p1', 'Ardea alba', 1, { aesthetics: 0.2 }),
  photo('p2', 'Ardea alba', 2, { aesthetics: 0.9 }),
  photo('p3', 'Upupa <epops>', 3, { location: 'Coto & "Doñana"' }),
  photo('p4', 'Lynx pardinus', 3, { group: 'mammal', iucn: 0.7 }),
];
const stop = (place: string, lrIds: string[], lat: number, lon: number) => ({ lat, lon, place, countryCode: 'ES', photos: lrIds.length, lrIds });
const track = { id: 3, km: 412.4, photos: 4, stops: [stop('Madrid', ['p1', 'p2'], 40.4, -3.7), stop('Doñana', ['p3', 'p4'], 37.0, -6.4)] };
const input = (over: Partial<TripPageInput> = {}): TripPageInput => ({
  trip: { name: 'Spain in <May>', start: '2026-05-01', end: '2026-05-03' },
  shots,
  track,
  firstSeen: { 'Lynx pardinus': '2026-05-03T09:00:00', 'Ardea alba': '2019-01-01T00:00:00' },
  words,
  accent: '#4cc4f2',
  ground: '#0a1118',
  route: 'flat',
  land: null,
  ...over,
});
const frame = { accent: '#4cc4f2', ground: '#0a1118', words, fontCss: '', generated: new Date('2026-06-01T10:00:00Z') };

describe('trip web page', () => {
  it("fills the page from the story: its title, figures, stages as groups and the first sightings", () => {
    const { content } = tripPageContent(input())!;
    expect(content).toMatchObject({ eyebrow: 'Trip journal', title: 'Spain in <May>', subtitle: 'May 1, 2026 – May 3, 2026 · 3 days · 412 km' });
    expect(content.stats).toEqual({ species: 3, captures: 4, countries: 1, categories: 2 });
    expect(content.groups.map((g) => [g.key, g.heading, g.flag, g.cards.map((c) => c.name)])).toEqual([
      ['Madrid', 'Madrid', 'es', ['alba']],
      ['Doñana', 'Doñana', 'es', ['<epops>', 'pardinus']],
      ['firsts', 'First sightings', undefined, ['pardinus']],
    ]);
    expect(content.groups[1]!.sub).toBe('May 3, 2026 · 2 species');
    // The stage's card shows the species' best photo.
    expect(content.groups[0]!.cards[0]!.photo.lrId).toBe('p2');
    expect(tripPageContent(input({ shots: [], track: null }))).toBeNull();
  });

  it('counts and cards the species of a photo the trip placed off its stops, and every species of a photo', () => {
    // p5 was placed by the trip at its place, a free photo lying near it: on no stop. p4 holds two species.
    const placed = photo('p5', 'Periparus ater', 2, { species: 'Coal Tit', location: 'Arles', countryCode: 'FR' });
    const both = photo('p4', 'Lynx pardinus', 3, {
      group: 'mammal',
      speciesAll: [{ sci: 'Lynx pardinus', name: 'pardinus', ranks: ['Mammalia', 'Carnivora', 'Felidae'] }, { sci: 'Upupa epops', name: 'Hoopoe', ranks: ['Aves', 'Bucerotiformes', 'Upupidae'] }],
    });
    const { content } = tripPageContent(input({ trip: { name: 'Spain', place: 'Arles', country: 'FR', start: '2026-05-01', end: '2026-05-03' }, shots: [...shots.slice(0, 3), both, placed], track: { ...track, placed: { lrIds: ['p5'] } } }))!;
    expect(content.groups.map((g) => [g.key, g.heading, g.flag, g.sub, g.cards.map((c) => [c.name, c.captures])])).toEqual([
      ['Madrid', 'Madrid', 'es', 'May 1, 2026 – May 2, 2026 · 1 species', [['alba', 2]]],
      ['Doñana', 'Doñana', 'es', 'May 3, 2026 · 3 species', [['<epops>', 1], ['Hoopoe', 1], ['pardinus', 1]]],
      ['placed', 'Arles', 'fr', '1 species', [['Coal Tit', 1]]],
      ['firsts', 'First sightings', undefined, undefined, [['pardinus', 1]]],
    ]);
    expect(content.stats).toEqual({ species: 5, captures: 5, countries: 1, categories: 2 });
    const html = pageHtml(content, { ...frame, pictures: new Map() });
    expect(html).toContain('data-block="card:placed/Periparus ater.name">Coal Tit<');
    expect(html).toContain('data-block="stat.species.n">5<');
  });

  it("gives the trip's own dates in the header, not its photos' first and last day", () => {
    const may = (lrId: string, day: number) => photo(lrId, 'Ardea alba', 1, { capturedAt: `2024-05-${day}T09:00:00` });
    const { content } = tripPageContent(input({ trip: { name: 'Kachemak Bay', start: '2024-05-14', end: '2024-05-16' }, shots: [may('p1', 14), may('p2', 15)], track: null }))!;
    expect(content.subtitle).toBe('May 14, 2024 – May 16, 2024 · 3 days');
  });

  it('is the page document: escaped texts, the route block, the trip eyebrow, pictures as data addresses', () => {
    const { content } = tripPageContent(input())!;
    const pictures = new Map(contentPictureAddresses(content).map((a) => [a, 'data:image/jpeg;base64,' + btoa(a)]));
    const html = pageHtml(content, { ...frame, pictures });
    expect(html).toContain('<title>Spain in &lt;May&gt;</title>');
    expect(html).toContain('<p class="eyebrow" data-block="header.eyebrow">• Trip journal</p>');
    expect(html).toContain('data-block="group:Madrid.flag">ES<');
    expect(html).toContain('data-block="card:Doñana/Upupa &lt;epops&gt;.name">&lt;epops&gt;<');
    expect(html).toContain('Coto &amp; &quot;Doñana&quot;');
    expect(html).toMatch(/<section class="map" data-block="map"><svg viewBox="0 0 560 300"/);
    expect(html).toContain(`url('data:image/jpeg;base64,${btoa(thumbPath(shots[1]!))}')`);
    expect(html).not.toMatch(/url\('\/thumbnail/);
    expect(html).not.toMatch(/https?:\/\//);
    // Twelve mosaic tiles drawn from the trip's best pictures.
    expect(html.match(/data-block="hero\.\d+"/g)).toHaveLength(12);
    expect(pageHtml(tripPageContent(input({ route: null }))!.content, { ...frame, pictures })).not.toContain('data-block="map"');
  });

  it("shows the countries' flags as embedded pictures, or their codes where the user wrote one or none could be read", async () => {
    vi.stubGlobal('fetch', vi.fn(async (url: string) => (/\bes\b/.test(url) ? new Response('<svg width="1" height="1"><rect/></svg>') : new Response('', { status: 404 }))));
    const withSwift = { ...track, stops: [track.stops[0]!, stop('Doñana', ['p3', 'p4', 'p5'], 37.0, -6.4)] };
    const { content } = tripPageContent(input({ shots: [...shots, photo('p5', 'Apus apus', 3, { countryCode: 'PT' })], track: withSwift }))!;
    expect(contentFlags(content)).toEqual(['es', 'pt']);
    const flags = await pageFlags(contentFlags(content));
    expect([...flags.keys()]).toEqual(['es']);
    expect(flags.get('es')).toMatch(/^data:image\/svg\+xml;charset=utf-8,%3Csvg%20width%3D%22640%22/);
    const html = pageHtml(content, { ...frame, pictures: new Map(), flags, edits: withText({ text: {}, img: {}, hide: {} }, 'group:Madrid.flag', 'España', 'ES') });
    expect(html).toContain('<img class="flag" data-block="group:Doñana.flag" src="data:image/svg+xml;');
    expect(html).toContain('<span class="flag" data-block="group:Madrid.flag">España</span>');
    expect(html).toMatch(/<span class="flag" data-block="card:Doñana\/Apus apus\.flag">PT<\/span>/);
  });

  it('turns readable pictures into data addresses and leaves an unreadable one as it was', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
    const assets = await pageAssets(['/thumbnail/a?s=1', '/thumbnail/b?s=1', 'data:image/png;base64,AA'], [], async (path) => (path.includes('/a') ? 'data:image/jpeg;base64,QQ' : null));
    expect([...assets.pictures]).toEqual([
      ['/thumbnail/a?s=1', 'data:image/jpeg;base64,QQ'],
      ['/thumbnail/b?s=1', '/thumbnail/b?s=1'],
      ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ]);
    expect(assets.icon).toBeUndefined();
  });

  it('gives each embedded face file its subset range, so that the Latin file still serves Latin text', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(new Uint8Array([0x77, 0x4f, 0x46, 0x32]))));
    const css = await embeddedFontCss({ '/x/inter-tight-latin-700-normal.woff2': '/f/l.woff2', '/x/inter-tight-latin-ext-700-normal.woff2': '/f/e.woff2' });
    const ranges = css.split('\n').map((rule) => /unicode-range:([^;]+);/.exec(rule)?.[1]);
    expect(ranges).toHaveLength(2);
    expect(ranges[0]).toMatch(/^U\+0000-00FF,/);
    expect(ranges[1]).toMatch(/^U\+0100-02BA,/);
  });

  it.each([
    ['Spain in May', 'Spain_in_May.html'],
    ['Été à Doñana (2026)!', 'Ete_a_Donana_2026.html'],
    ['  --Alps--  ', '--Alps--.html'],
    ['a / b \\ c', 'a_b_c.html'],
    ['北海道 2026', '北海道_2026.html'],
    ['', 'wrenlo-trip.html'],
    ['?!', 'wrenlo-trip.html'],
  ])('names the page of "%s" %s', (title, name) => expect(tripPageFileName(title)).toBe(name));
});

describe('trip route map', () => {
  const points = [
    { lat: 40.4, lon: -3.7, number: 1 },
    { lat: 39.9, lon: -4.0, number: 2 },
    { lat: 37.0, lon: -6.4, number: 3 },
  ];
  const look = { accent: '#4cc4f2', ground: '#0a1118', label: 'Route <1>' };
  const square = (w: number, s: number, e: number, n: number) => ({ bbox: [w, s, e, n], geometry: { type: 'Polygon', coordinates: [[[w, s], [e, s], [e, n], [w, n], [w, s]]] } });
  const land: LandOutlines = { features: [square(-9, 36, 3, 43), square(140, 35, 141, 36)] };
  const markers = (svg: string) => [...svg.matchAll(/<g transform="translate\(([\d.-]+),([\d.-]+)\)">.*?>(\d+)<\/text><\/g>/g)].map((m) => [Number(m[1]), Number(m[2]), Number(m[3])]);

  it("puts the numbered stages where the trips screen's map view puts them", () => {
    const svg = routeMapSvg(points, 'flat', look, land)!;
    const view = tripView(points);
    const placed = markers(svg);
    expect(placed.map((m) => m[2])).toEqual([1, 2, 3]);
    placed.forEach(([x, y], i) => {
      const [px, py] = view.project(points[i]!.lat, points[i]!.lon)!;
      expect(x).toBeCloseTo(px, 0);
      expect(y).toBeCloseTo(py, 0);
      expect(x).toBeGreaterThanOrEqual(0);
      expect(x).toBeLessThanOrEqual(MAP_W);
      expect(y).toBeLessThanOrEqual(MAP_H);
    });
    expect(svg).toContain('aria-label="Route &lt;1&gt;"');
    // Only the land in view is drawn.
    const paths = [...svg.matchAll(/<path d="([^"]*)" fill="#2c3e3f"/g)].map((m) => m[1]!);
    expect(paths[0]!.match(/M/g)).toHaveLength(1);
  });

  it.each(['flat', 'globe'] as const)('draws land the same whichever way its outline winds (%s)', (form) => {
    const ring = square(-9, 36, 3, 43).geometry.coordinates[0]!;
    const landOf = (coordinates: number[][]) => /<path d="([^"]*)" fill="#2c3e3f"/.exec(routeMapSvg(points, form, look, { features: [{ geometry: { type: 'Polygon', coordinates: [coordinates] } }] })!)![1]!;
    const drawn = landOf(ring);
    expect(drawn).not.toBe('');
    expect(landOf([...ring].reverse())).toBe(drawn);
    // Not the rest of the world: the frame's corners stay sea.
    expect(drawn).not.toContain('M0,0');
  });

  it('draws the route on a globe turned to it, or nothing with fewer than two placed stages', () => {
    const globe = routeMapSvg(points, 'globe', look, land)!;
    expect(globe).toMatch(/<path d="M[^"]+" fill="#1f2c35"\/>/);
    const placed = markers(globe);
    expect(placed.map((m) => m[2])).toEqual([1, 2, 3]);
    for (const [x, y] of placed) expect(Math.hypot(x! - MAP_W / 2, y! - MAP_H / 2)).toBeLessThan(0.46 * MAP_H);
    expect(routeMapSvg(points.slice(0, 1), 'flat', look, land)).toBeUndefined();
    expect(routeMapSvg([points[0]!, { lat: Number.NaN, lon: 0, number: 2 }], 'globe', look, null)).toBeUndefined();
  });
});

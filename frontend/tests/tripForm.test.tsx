import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { tripBody, useTrips } from '../src/geo/trips';
import { TripForm } from '../src/trips/TripForm';
import type { ListedTrip } from '../src/trips/tripFacts';
import { mount, settle, stubApi, type Call } from './support/stubApi';
import '../src/i18n';

afterEach(() => {
  vi.unstubAllGlobals();
  useTrips.setState({ trips: [], loaded: false });
});

/** A trip body as the trips client sends it. */
type Body = ReturnType<typeof tripBody>;

// The list never sends `radiusKm`: a trip's radius is its `accuracyM`.
// The trips store as the form meets it: coordinates kept as 32-bit floats, the radius in metres,
// a place typed without coordinates put at its city (25 km) or its country's centre (500 km).
const COUNTRIES: Record<string, { lat: number; lon: number; code: string }> = { France: { lat: 46.2, lon: 2.2, code: 'FR' }, Thailand: { lat: 15.1, lon: 101.0, code: 'TH' } };
const CITIES: Record<string, { lat: number; lon: number; country: string }> = { Arles: { lat: 43.6766, lon: 4.6278, country: 'France' } };
const countryAt = (lon: number) => (lon > 60 ? 'Thailand' : 'France');

// Members in byte order of their keys, as the back-end writes them.
const sorted = <T extends object>(t: T): T => Object.fromEntries(Object.entries(t).sort(([a], [b]) => (a < b ? -1 : 1))) as T;

function fakeTrips(first: ListedTrip[] = []) {
  const trips: ListedTrip[] = first.map(sorted);
  let next = 40;
  const place = (b: Body) => {
    const radius = b.radiusKm === null ? null : Math.round(b.radiusKm * 1000);
    if (b.lat !== null && b.lon !== null) {
      const country = countryAt(b.lon);
      return { place: b.place.trim() || country, lat: Math.fround(b.lat), lon: Math.fround(b.lon), accuracyM: radius ?? 25_000, country, countryCode: COUNTRIES[country]!.code };
    }
    const land = COUNTRIES[b.place.trim()];
    if (land) return { place: b.place.trim(), lat: Math.fround(land.lat), lon: Math.fround(land.lon), accuracyM: radius ?? 500_000, country: b.place.trim(), countryCode: land.code };
    const city = CITIES[b.place.trim()];
    if (city) return { place: b.place.trim(), lat: Math.fround(city.lat), lon: Math.fround(city.lon), accuracyM: radius ?? 25_000, country: city.country, countryCode: COUNTRIES[city.country]!.code };
    return null;
  };
  const refused = (error: string) => new Response(JSON.stringify({ ok: false, error }), { status: 400 });
  const record = (id: number, b: Body): ListedTrip | Response => {
    const at = place(b);
    if (!at) return refused('unknown_place');
    return sorted({ id, start: b.start, end: b.end || b.start, name: b.name, ...at, overlaps: [], parentId: b.parentId }) as ListedTrip;
  };
  return {
    trips,
    routes: {
      'GET /trips': () => ({ ok: true, trips }),
      'POST /trips': (c: Call) => {
        const made = record(next, c.body as Body);
        if (made instanceof Response) return made;
        trips.push(made);
        return { ok: true, id: next++ };
      },
      'PUT /trips': (c: Call) => {
        const id = Number(c.path.split('/')[2]);
        const i = trips.findIndex((t) => t.id === id);
        const made = record(id, { ...(c.body as Body), parentId: trips[i]!.parentId });
        if (made instanceof Response) return made;
        trips[i] = made;
        return { ok: true, id };
      },
      'POST /trips/resolve': (c: Call) => ({ ok: true, place: place(c.body as Body) }),
    },
  };
}

/** The PUT route of one trip, which the stub finds by its full path. */
const withPut = (fake: ReturnType<typeof fakeTrips>, ...ids: number[]) => ({ ...fake.routes, ...Object.fromEntries(ids.map((id) => ['PUT /trips/' + id, fake.routes['PUT /trips']])) });

const listed = (own: Partial<ListedTrip>): ListedTrip => ({ id: 7, start: '2026-05-14', end: '2026-05-16', name: '', place: '', lat: null, lon: null, parentId: null, country: null, countryCode: null, accuracyM: null, overlaps: [], ...own });
const field = (host: HTMLElement, label: string) => [...host.querySelectorAll('label')].find((l) => l.textContent?.trim().startsWith(label))?.querySelector('input') ?? null;

async function openForm(trip: ListedTrip | null) {
  const closed = vi.fn();
  const m = await mount(<TripForm trip={trip} track={null} stages={[]} onClose={closed} loadStages={async () => []} />);
  return { m, closed };
}

async function type(input: Element | null, value: string) {
  if (!input) throw new Error('no field to type in');
  const el = input as HTMLInputElement;
  // React follows the value through the element's own setter.
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('trip form', () => {
  // A longitude whose 32-bit float moves when rounded to 5 decimals and stored again.
  const lon = Math.fround(100.10004425);
  it.each([
    ['a place picked on the map, 10 km', { name: 'Khao Yai', place: 'Khao Yai', lat: Math.fround(13.7563), lon, accuracyM: 10_000, country: 'Thailand', countryCode: 'TH' }, { lat: '13.7563', lon: '100.10004', radius: '10' }],
    ['a city typed', { name: 'Arles', place: 'Arles', lat: Math.fround(43.6766), lon: Math.fround(4.6278), accuracyM: 25_000, country: 'France', countryCode: 'FR' }, { lat: '43.6766', lon: '4.6278', radius: '25' }],
    ['a country', { name: 'France in May', place: 'France', lat: Math.fround(46.2), lon: Math.fround(2.2), accuracyM: 500_000, country: 'France', countryCode: 'FR' }, null],
  ])('opens %s with its own radius and short coordinates, and saves it untouched as it was', async (_what, own, shown) => {
    expect(Math.fround(Math.round(lon * 1e5) / 1e5)).not.toBe(lon);
    const fake = fakeTrips([listed(own)]);
    stubApi(withPut(fake, 7));
    const before = JSON.stringify(fake.trips);
    const { m, closed } = await openForm(fake.trips[0]!);
    expect((field(m.host, 'Place') as HTMLInputElement).value).toBe(own.place);
    if (shown) {
      expect((field(m.host, 'Latitude') as HTMLInputElement).value).toBe(shown.lat);
      expect((field(m.host, 'Longitude') as HTMLInputElement).value).toBe(shown.lon);
      expect((field(m.host, 'Radius (km)') as HTMLInputElement).value).toBe(shown.radius);
    } else expect(m.text()).not.toContain('Latitude');
    await m.click(m.button('Save'));
    await settle(() => closed.mock.calls.length === 1, 'saved');
    expect(JSON.stringify(fake.trips)).toBe(before);
    m.unmount();
  });

  it('saves what the user changed as typed, and keeps the rest as stored', async () => {
    const fake = fakeTrips([listed({ name: 'Khao Yai', place: 'Khao Yai', lat: Math.fround(13.7563), lon, accuracyM: 10_500, country: 'Thailand', countryCode: 'TH' })]);
    const api = stubApi(withPut(fake, 7));
    const { m, closed } = await openForm(fake.trips[0]!);
    expect((field(m.host, 'Radius (km)') as HTMLInputElement).value).toBe('11');
    await type(field(m.host, 'Latitude'), '13.8');
    await m.click(m.button('Save'));
    await settle(() => closed.mock.calls.length === 1, 'saved');
    expect(api.calls.find((c) => c.method === 'PUT')?.body).toMatchObject({ lat: 13.8, lon, radiusKm: 10.5, place: 'Khao Yai' });
    m.unmount();
  });

  it('creates the trip once: after a refused stage is corrected, a second click saves only that stage', async () => {
    const fake = fakeTrips();
    const api = stubApi(withPut(fake, 40, 41, 42, 43));
    const { m, closed } = await openForm(null);
    await type(field(m.host, 'Start'), '2026-05-14');
    await type(field(m.host, 'End'), '2026-05-16');
    await type(field(m.host, 'Place'), 'France');
    await m.click(m.button('Add a stage'));
    await m.click(m.button('Add a stage'));
    const places = () => [...m.host.querySelectorAll('.trip-stage-row input:not([type])')];
    await type(places()[0]!, 'Arles');
    await type(places()[1]!, 'Atlantis');
    const submit = () => m.host.querySelector('button[type="submit"]') as HTMLButtonElement;
    expect(submit().textContent).toBe('Create trip');
    await m.click(submit());
    await settle(() => m.text().includes('This place is unknown.'), 'the refused stage');
    expect(closed).not.toHaveBeenCalled();
    // The sheet now edits the trip it created.
    expect(submit().textContent).toBe('Save');
    await type(places()[1]!, 'France');
    await m.click(submit());
    await settle(() => closed.mock.calls.length === 1, 'saved');
    expect(fake.trips.map((t) => [t.id, t.parentId, t.place])).toEqual([
      [40, null, 'France'],
      [41, 40, 'Arles'],
      [42, 40, 'France'],
    ]);
    expect(api.calls.filter((c) => c.method === 'POST' && c.path === '/trips').map((c) => (c.body as Body).place)).toEqual(['France', 'Arles', 'Atlantis', 'France']);
    expect(closed).toHaveBeenCalledWith(40);
    m.unmount();
  });

  // Stops as the track route answers them: one made from a place holds no photo.
  const placeStop = (lat: number, lon: number, countryCode: string) => ({ lat, lon, place: null, countryCode, flight: false, photos: 0, cover: null, lrIds: [], species: [] });
  const photoStop = { start: '2026-05-15 09:00:00', end: '2026-05-16 10:00:00', lat: 43.68, lon: 4.63, place: 'FR', countryCode: 'FR', photos: 2, cover: 'p1', lrIds: ['p1', 'p2'] };
  it.each([
    ['a trip with no photos and a place', [placeStop(43.68, 4.63, 'FR')], []],
    ['a trip with no photos and two stages with places', [placeStop(43.68, 4.63, 'FR'), placeStop(48.85, 2.35, 'FR')], []],
    ['a trip with a stage of its photos and one of a place', [placeStop(48.85, 2.35, 'FR'), photoStop], ['France · 2026-05-15 – 2026-05-16 · 2 photos']],
  ])('lists as found in the photos only the stops that hold one, numbered by the list: %s', async (_what, stops, shown) => {
    stubApi(fakeTrips().routes);
    const track = { id: 7, km: 0, photos: 2, stops };
    const m = await mount(<TripForm trip={listed({ place: 'Arles' })} track={track} stages={[]} onClose={() => undefined} loadStages={async () => []} />);
    const found = [...m.host.querySelectorAll('section')].find((s) => s.querySelector('h3')?.textContent === 'Found in your photos');
    expect([...(found?.querySelectorAll('ol > li') ?? [])].map((li) => li.textContent)).toEqual(shown);
    expect(!!found).toBe(shown.length > 0);
    m.unmount();
  });

  it.each([
    ['Start', 0],
    ['End', 1],
  ])("the calendar button beside %s opens the picker of that date", async (_label, index) => {
    stubApi(fakeTrips().routes);
    const { m } = await openForm(listed({}));
    const dates = [field(m.host, 'Start'), field(m.host, 'End')] as HTMLInputElement[];
    const opened = dates.map((d) => (d.showPicker = vi.fn()));
    const buttons = [...m.host.querySelectorAll('button')].filter((b) => b.getAttribute('aria-label') === 'Open the calendar');
    expect(buttons).toHaveLength(2);
    await m.click(buttons[index]!);
    expect(opened.map((f) => f.mock.calls.length)).toEqual(index === 0 ? [1, 0] : [0, 1]);
    m.unmount();
  });
});

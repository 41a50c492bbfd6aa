import { describe, expect, it } from 'vitest';
import type { Shot } from '../src/collection/shots';
import type { DrawOp } from '../src/share/render/ops';
import {
  dropOnSlot,
  dropOnTrip,
  emptyChoice,
  moveBy,
  readChoice,
  resetChoice,
  shownKeys,
  slotAt,
  toggleTripOut,
  togglePick,
  tripCard,
  type SetChoice,
} from '../src/share/setPhotos';
import { setText, tripSetText, type TripWords } from '../src/share/setText';
import type { Track } from '../src/trips/tripFacts';

const POOL = ['a', 'b', 'c', 'd', 'e'];
const choice = (chosen: string[] = [], more: Partial<SetChoice> = {}): SetChoice => ({ ...emptyChoice(), chosen, ...more });

describe('set photos: picking and order', () => {
  it('shows the set’s first photos by default, and the picked ones once chosen', () => {
    expect(shownKeys(POOL, emptyChoice(), 3)).toEqual(['a', 'b', 'c']);
    // A picked photo that is no longer in the set is skipped.
    expect(shownKeys(POOL, choice(['d', 'gone', 'a']), 3)).toEqual(['d', 'a']);
  });

  it.each([
    ['unpicks a shown photo', emptyChoice(), 'b', ['a', 'c']],
    ['picks another while there is room', choice(['a']), 'e', ['a', 'e']],
    ['refuses a photo past the photo count', emptyChoice(), 'e', ['a', 'b', 'c']],
    ['keeps the last photo', choice(['c']), 'c', ['c']],
    ['ignores a photo outside the set', choice(['a']), 'zz', ['a']],
  ])('a click %s', (_, start, key, shown) => {
    expect(shownKeys(POOL, togglePick(start, POOL, key, 3), 3)).toEqual(shown);
  });

  it.each([
    ['a shown photo changes places with the slot’s', 'c', 0, ['c', 'b', 'a'], []],
    ['a photo of the set not shown replaces the slot’s', 'e', 1, ['a', 'e', 'c'], []],
    ['a library photo replaces the slot’s and joins the extras', 'lib', 2, ['a', 'b', 'lib'], ['lib']],
  ])('a drop onto a slot: %s', (_, key, slot, shown, extra) => {
    const next = dropOnSlot(emptyChoice(), POOL, key, slot, 3);
    const pool = [...POOL, ...next.extra];
    expect(shownKeys(pool, next, 3)).toEqual(shown);
    expect(next.extra).toEqual(extra);
  });

  it('a drop past the last photo appends it while there is room', () => {
    const next = dropOnSlot(choice(['a', 'b']), POOL, 'a', 4, 3);
    expect(shownKeys(POOL, next, 3)).toEqual(['b', 'a']);
    expect(shownKeys(POOL, dropOnSlot(choice(['a', 'b']), POOL, 'd', 2, 3), 3)).toEqual(['a', 'b', 'd']);
  });

  it('moves a photo by one place from the keyboard, not past either end', () => {
    expect(shownKeys(POOL, moveBy(emptyChoice(), POOL, 'b', 1, 3), 3)).toEqual(['a', 'c', 'b']);
    expect(shownKeys(POOL, moveBy(emptyChoice(), POOL, 'a', -1, 3), 3)).toEqual(['a', 'b', 'c']);
    expect(shownKeys(POOL, moveBy(emptyChoice(), POOL, 'c', 1, 3), 3)).toEqual(['a', 'b', 'c']);
  });

  it('resets to the set’s first photos, keeping the photos left out of the trip', () => {
    const start = choice(['e', 'd'], { heroes: { '1': 'e' }, rarest: 'd', tripOut: ['a'], extra: ['lib'] });
    const reset = resetChoice(start);
    expect(reset).toEqual({ chosen: [], extra: ['lib'], heroes: {}, rarest: null, tripOut: ['a'] });
    expect(shownKeys(POOL, reset, 3)).toEqual(['b', 'c', 'd']);
  });

  it('reads a stored choice back, dropping what is not a photo key', () => {
    expect(readChoice({ chosen: ['a', 3, '', 'a', 'b'], heroes: { 1: 'a', 2: null }, rarest: '', tripOut: 'x' })).toEqual({ chosen: ['a', 'b'], extra: [], heroes: { '1': 'a' }, rarest: null, tripOut: [] });
    expect(readChoice(undefined)).toEqual(emptyChoice());
  });
});

describe('set photos: drop places on the drawn card', () => {
  const photo = (obj: string, index: number, x: number, y: number, w: number, h: number): DrawOp => ({ kind: 'photo', obj, pic: { kind: 'photo', index }, x, y, w, h });
  const ops: DrawOp[] = [
    { kind: 'rect', obj: 'panel', x: 0, y: 0, w: 100, h: 100, fill: '#000000' },
    photo('photo', 0, 0, 0, 100, 50),
    photo('slot1', 1, 0, 50, 50, 50),
    photo('slot7', 2, 50, 50, 50, 50),
    photo('inset', 3, 40, 40, 20, 20),
  ];
  it.each([
    [10, 10, 0],
    [10, 80, 1],
    // A band that repeats a photo names the photo it draws, not its own number.
    [80, 80, 2],
    // The inset lies over the slots.
    [50, 45, 'inset'],
    [150, 10, null],
  ])('at (%d, %d) → %s', (x, y, want) => {
    expect(slotAt(ops, x, y)).toBe(want);
  });
});

// A trip: stops at three places (the track's order), one rare species.
const shot = (lrId: string, place: string, day: number, extra: Partial<Shot> = {}): Shot => ({ lrId, location: place, capturedAt: `2026-05-0${day}T10:00:00`, species: 'Heron', sci: 'Ardea ' + lrId, ...extra }) as Shot;
const TRIP: Shot[] = [
  shot('p1', 'Delta', 1, { aesthetics: 0.9 }),
  shot('p2', 'Delta', 1, { aesthetics: 0.2 }),
  shot('q1', 'Marsh', 2),
  shot('r1', 'Coast', 3, { species: 'Bittern', sci: 'Botaurus stellaris', iucn: 0.8, aesthetics: 0.1 }),
  shot('r2', 'Coast', 3, { aesthetics: 0.7 }),
];

describe('trip card', () => {
  it('leads each stage with its best photo, then the rarest species’ picture on the inset', () => {
    const card = tripCard(TRIP, null, emptyChoice());
    expect(card.stages.map((s) => [s.index, s.place, s.photo])).toEqual([
      [1, 'Delta', 0],
      [2, 'Marsh', 1],
      [3, 'Coast', 2],
    ]);
    expect(card.photos.map((s) => s.lrId)).toEqual(['p1', 'q1', 'r2', 'r1']);
    expect(card.rarest).toEqual({ name: 'Bittern', photo: 3 });
  });

  it('a photo dropped on a stage becomes its hero; one dropped on the inset the rarest species’ picture', () => {
    const pool = TRIP.map((s) => s.lrId);
    let c = dropOnTrip(emptyChoice(), tripCard(TRIP, null, emptyChoice()), pool, 'p2', 2);
    expect(c.heroes).toEqual({ '3': 'p2' });
    c = dropOnTrip(c, tripCard(TRIP, null, c), pool, 'q1', 'inset');
    expect(c.rarest).toBe('q1');
    expect(tripCard(TRIP, null, c).photos.map((s) => s.lrId)).toEqual(['p1', 'q1', 'p2', 'q1']);
    // Nothing to drop on past the stages shown.
    expect(dropOnTrip(c, tripCard(TRIP, null, c), pool, 'p1', 7)).toBe(c);
  });

  it('photos left out of the trip lead no stage, and the inset goes without a rare species', () => {
    let c = dropOnTrip(emptyChoice(), tripCard(TRIP, null, emptyChoice()), TRIP.map((s) => s.lrId), 'q1', 0);
    c = toggleTripOut(c, 'q1');
    expect(c.heroes).toEqual({});
    c = toggleTripOut(c, 'r1');
    const card = tripCard(TRIP, null, c);
    expect(card.stages.map((s) => s.place)).toEqual(['Delta', 'Coast']);
    expect(card.photos.map((s) => s.lrId)).toEqual(['p1', 'r2']);
    expect(card.rarest).toBeUndefined();
    expect(dropOnTrip(c, card, [], 'p2', 'inset')).toBe(c);
    expect(toggleTripOut(c, 'r1').tripOut).toEqual(['q1']);
  });

  it('without stages (no dates, no track) shows the trip’s first photos', () => {
    const undated = TRIP.map((s) => ({ ...s, capturedAt: null }));
    expect(tripCard(undated, null, toggleTripOut(emptyChoice(), 'p1'))).toEqual({ photos: undated.slice(1), stages: [] });
  });

  it('shows the six stages with most photos, in stage order', () => {
    const many = Array.from({ length: 8 }, (_, i) => Array.from({ length: i === 2 || i === 5 ? 1 : 2 }, (_, k) => shot(`s${i}-${k}`, 'Place ' + i, 1 + (i % 9)))).flat();
    many.sort((a, b) => (a.location! < b.location! ? -1 : 1));
    const card = tripCard(many, null, emptyChoice());
    expect(card.stages.map((s) => s.place)).toEqual(['Place 0', 'Place 1', 'Place 3', 'Place 4', 'Place 6', 'Place 7']);
  });
});

describe('trip card texts', () => {
  const words: TripWords = {
    days: (n) => `${n} ${n === 1 ? 'day' : 'days'}`,
    km: 'km',
    species: (n) => `${n} species`,
    photos: (n) => `${n} ${n === 1 ? 'photo' : 'photos'}`,
    brand: 'WRENLO',
  };
  const track: Track = {
    id: 4,
    photos: 5,
    km: 212.4,
    stops: [
      { lat: 43.5, lon: 4.5, place: 'Delta', countryCode: 'FR', photos: 2, lrIds: ['p1', 'p2'] },
      { lat: 43.6, lon: 4.7, place: 'Marsh', countryCode: 'FR', photos: 1, lrIds: ['q1'] },
      { lat: 43.4, lon: 4.9, place: 'Coast', countryCode: 'FR', photos: 2, lrIds: ['r1', 'r2'] },
    ],
  };
  // "Ardea p2" (not on the card) and the bittern were first seen during the trip, "Ardea q1" a year before.
  const seen = { 'Ardea p2': '2026-05-01T09:00:00', 'Botaurus stellaris': '2026-05-03T10:00:00', 'Ardea q1': '2025-04-01T10:00:00' };
  const text = (c: SetChoice, withTrack: Track | null) => {
    const card = tripCard(TRIP, withTrack, c);
    const shots = TRIP.filter((s) => !c.tripOut.includes(s.lrId));
    return { card, set: tripSetText({ title: '', trip: { name: 'Camargue', start: '2026-05-01', end: '2026-05-03' }, shots, track: withTrack, card, firstSeen: seen, words, lang: 'en' }) };
  };

  it.each([
    // choice, track → figures, first sightings
    ['the whole trip', emptyChoice(), track, [[3, 'days'], [212, 'km'], [5, 'species'], [5, 'photos']], ['Heron', 'Bittern']],
    ['no kilometres without a track', emptyChoice(), null, [[3, 'days'], [5, 'species'], [5, 'photos']], ['Heron', 'Bittern']],
    ['the trip without a photo left out of it', toggleTripOut(emptyChoice(), 'r1'), track, [[3, 'days'], [212, 'km'], [4, 'species'], [4, 'photos']], ['Heron']],
  ])('writes the figures of %s, not of the photos shown', (_, c, withTrack, figures, firsts) => {
    // The card shows a hero per stage and the inset (p2 is on none of them), yet counts every photo.
    const { set } = text(c, withTrack);
    expect(set.stats.map((s) => [s.value, s.label])).toEqual(figures);
    expect(set.firsts).toEqual(firsts);
  });

  it.each([
    ['a place and no track', null, [{ lat: 43.45, lon: 4.43 }]],
    ['its track', track, [{ lat: 43.5, lon: 4.5 }, { lat: 43.6, lon: 4.7 }, { lat: 43.4, lon: 4.9 }]],
  ])('maps a trip with %s', (_, withTrack, route) => {
    const card = tripCard(TRIP, withTrack, emptyChoice());
    const set = tripSetText({ title: '', trip: { name: 'Camargue', start: '2026-05-01', end: '2026-05-03', lat: 43.45, lon: 4.43 }, shots: TRIP, track: withTrack, card, firstSeen: seen, words, lang: 'en' });
    expect(set.route).toEqual(route);
  });

  it('writes the trip’s own dates under its title and dates the card across them', () => {
    const card = tripCard(TRIP, track, emptyChoice());
    const set = tripSetText({ title: '', trip: { name: 'Camargue', start: '2025-11-01', end: '2026-05-31' }, shots: TRIP, track, card, firstSeen: seen, words, lang: 'en' });
    expect(set.subtitle?.replace(/\s+/g, ' ')).toBe('Nov 1, 2025 – May 31, 2026');
    expect(set.dateLabel).toBe('Nov 2025 – May 2026');
  });

  it('takes the trip’s name, flags, route and the card’s stages and inset', () => {
    const { card, set } = text(emptyChoice(), track);
    expect(set.title).toBe('Camargue');
    expect(set.flags).toEqual(['fr']);
    expect(set.route).toHaveLength(3);
    expect(set.stages).toEqual(card.stages);
    expect(set.rarest).toEqual({ name: 'Bittern', photo: 3 });
  });
});

describe('set card texts', () => {
  const words = { photos: (n: number) => `${n} photos`, species: (n: number) => `${n} species`, brand: 'WRENLO' };
  const may = [shot('m1', 'Delta', 3, { capturedAt: '2024-05-03T10:00:00' })];

  it.each([
    // the set's span read apart, or none → the date label
    ['the whole set, oldest to newest', ['2023-11-15', '2024-05-03'] as [string, string], 'Nov 2023 – May 2024'],
    ['the photos shown when the set’s span is unknown', null, 'May 2024'],
  ])('dates a card by %s', (_, span, label) => {
    expect(setText(may, 'Set', words, 'en', undefined, null, span).dateLabel).toBe(label);
  });
});

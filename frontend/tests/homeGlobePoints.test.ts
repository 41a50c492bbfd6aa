import { describe, expect, it } from 'vitest';
import { globePoints } from '../src/home/globePoints';
import { EMPTY_SELECTION } from '../src/home/selection';
import type { PlaceRow } from '../src/home/textSearch';

const row = (place: string, country: string, photos: number, byGroup: Record<string, number>): PlaceRow => ({ place, country, cc: '', lat: 1, lon: 2, photos, byGroup }) as PlaceRow;
const nakuru = row('Lake Nakuru, Kenya', 'Kenya', 10, { bird: 2, mammal: 8 });
const mara = row('Masai Mara, Kenya', 'Kenya', 30, { mammal: 30 });
const nosy = row('Nosy Be, Madagascar', 'Madagascar', 5.4, { reptile: 5.4 });
const all = [nakuru, mara, nosy];
const summary = (list: ReturnType<typeof globePoints>) => list.map((p) => [p.place, p.weight, !!p.faded, p.color ?? null, p.country]);

describe('home globe points', () => {
  it('without band places every place shows faded, labelled by short name and rounded photos', () => {
    const pts = globePoints([], all, EMPTY_SELECTION);
    expect(pts.every((p) => p.faded)).toBe(true);
    expect(pts[2]!.label).toBe('Nosy Be · 5');
  });

  it.each([
    ['all families: by photos, no colour', EMPTY_SELECTION, [[mara.place, 30, false, null, 'Kenya'], [nakuru.place, 10, false, null, 'Kenya'], [nosy.place, 5.4, false, null, '']]],
    ['one family: by its photos, in its colour', { ...EMPTY_SELECTION, fams: ['bird'] }, [[nakuru.place, 2, false, 'var(--c-birds)', 'Kenya'], [mara.place, 0, false, 'var(--c-birds)', 'Kenya'], [nosy.place, 0, false, 'var(--c-birds)', '']]],
  ])('%s', (_, sel, expected) => expect(summary(globePoints(all, all, sel))).toEqual(expected));

  it('a selected place puts the other places faded behind the band', () => {
    const pts = globePoints([mara], all, { ...EMPTY_SELECTION, place: mara.place });
    expect(summary(pts)).toEqual([
      [mara.place, 30, false, null, 'Kenya'],
      [nakuru.place, 10, true, null, 'Kenya'],
      [nosy.place, 5.4, true, null, ''],
    ]);
  });

  it('each point carries the photos of the selected families, or of all', () => {
    expect(globePoints(all, all, EMPTY_SELECTION)[1]!.band).toEqual([
      { colour: 'var(--c-birds)', n: 2 },
      { colour: 'var(--c-mammals)', n: 8 },
    ]);
    expect(globePoints(all, all, { ...EMPTY_SELECTION, fams: ['mammal', 'reptile'] })[0]!.band).toEqual([{ colour: 'var(--c-mammals)', n: 30 }]);
  });
});

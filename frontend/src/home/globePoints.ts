// The points the home globe shows: the band's places by weight, in the colour of a single selected
// family, with the other places faded behind them when places are selected.
import type { Point } from '../globe/globeModel';
import { shortName } from './bandPlaces';
import { HOME_FAMILIES, homeFamily, isFamilyKey } from './families';
import type { Selection } from './selection';
import type { PlaceRow } from './textSearch';

const weightOf = (p: PlaceRow, fams: string[]) => (fams.length ? fams.reduce((s, f) => s + (p.byGroup?.[f] ?? 0), 0) : p.photos);

export function globePoints(band: PlaceRow[], unscoped: PlaceRow[], sel: Selection): Point[] {
  // A country of a single place is not repeated in the label.
  const perCountry = new Map<string, number>();
  for (const p of unscoped) if (p.country) perCountry.set(p.country, (perCountry.get(p.country) ?? 0) + 1);
  const bandFams = sel.fams.length ? HOME_FAMILIES.filter((f) => sel.fams.includes(f.key)) : HOME_FAMILIES;
  const point = (p: PlaceRow, weight: number, faded: boolean, color?: string): Point => ({
    lon: p.lon,
    lat: p.lat,
    weight,
    place: p.place,
    country: p.country && (perCountry.get(p.country) ?? 0) > 1 ? p.country : '',
    label: shortName(p.place) + ' · ' + Math.round(weight),
    band: bandFams.map((f) => ({ colour: f.colour, n: p.byGroup?.[f.key] ?? 0 })).filter((b) => b.n > 0),
    ...(faded ? { faded: true } : {}),
    ...(color ? { color } : {}),
  });
  if (!band.length) return unscoped.map((p) => point(p, p.photos, true));
  const single = sel.fams.length === 1 && isFamilyKey(sel.fams[0]) ? homeFamily(sel.fams[0]).colour : undefined;
  const lit = [...band].sort((a, b) => weightOf(b, sel.fams) - weightOf(a, sel.fams)).map((p) => point(p, weightOf(p, sel.fams), false, single));
  if (sel.place === null && !sel.ctrys.length) return lit;
  const shown = new Set(band.map((p) => p.place));
  return lit.concat(unscoped.filter((p) => !shown.has(p.place)).map((p) => point(p, p.photos, true)));
}

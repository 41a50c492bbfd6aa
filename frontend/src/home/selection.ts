// The dashboard selection: families, gear, whole areas and one place, and the rules that change it.
// Every rule returns a new selection and leaves its input alone.

export interface Selection {
  fams: string[];
  gears: string[];
  ctrys: string[];
  place: string | null;
}

export const EMPTY_SELECTION: Selection = { fams: [], gears: [], ctrys: [], place: null };

export const selectionFilters = (s: Selection): boolean => s.fams.length > 0 || s.gears.length > 0 || s.ctrys.length > 0 || s.place !== null;

const flip = (list: string[], value: string) => (list.includes(value) ? list.filter((v) => v !== value) : [...list, value]);

export function toggle(s: Selection, field: 'fams' | 'gears' | 'ctrys', value: string): Selection {
  const next = { ...s, [field]: flip(s[field], value) };
  return field === 'ctrys' ? { ...next, place: null } : next;
}

export function pickPlace(s: Selection, p: string): Selection {
  return { ...s, ctrys: [], place: s.place === p ? null : p };
}

/** The names of a set of places: a single place or, with two or more, whole areas. */
export function resolve(s: Selection, set: string[], touched: string[]): Selection {
  if (!set.length) return { ...s, place: null, ctrys: [] };
  if (set.length === 1 && (touched.includes(set[0]!) || set[0] === s.place)) return { ...s, place: set[0]!, ctrys: [] };
  return { ...s, place: null, ctrys: set };
}

export function placeClick(s: Selection, p: string, modifier: boolean): Selection {
  if (!modifier) return s.ctrys.length === 0 && s.place === p ? s : { ...s, ctrys: [], place: p };
  const current = s.place !== null ? [s.place] : s.ctrys;
  return resolve(s, flip(current, p), [p]);
}

export function addPlaces(s: Selection, names: string[]): Selection {
  const current = s.place !== null ? [s.place] : s.ctrys;
  const added = names.filter((n, i) => !current.includes(n) && names.indexOf(n) === i);
  if (!added.length) return s;
  return resolve(s, [...current, ...added], names);
}

/** Takes every name of the places list out of the selection, and the place with them. */
export function clearPlaces(s: Selection, places: string[]): Selection {
  const drop = new Set(places);
  return { ...s, ctrys: s.ctrys.filter((c) => !drop.has(c)), place: null };
}

/** A country picked through search: a country with exactly one place selects that place. */
export function pickCountry(s: Selection, country: string, placesOfCountry: string[]): Selection {
  if (placesOfCountry.length === 1) return { ...s, ctrys: [], place: placesOfCountry[0]! };
  const current = s.place !== null ? [s.place] : s.ctrys;
  return current.includes(country) ? s : { ...s, ctrys: [...current, country], place: null };
}

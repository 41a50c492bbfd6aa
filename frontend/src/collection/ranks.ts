// The ranks of a list entry's species, in either form the back-end sends them, and the family
// group of a photo they give.
import { photoGroup, type DisplayGroup } from '../tables/groups';
import type { Shot } from './shots';

export interface SpeciesRanks {
  class?: string;
  order?: string;
  family?: string;
}

/** Ranks of a list entry: [class, order, family] as the list sends them, or named members. */
export function ranksOf(raw: unknown): SpeciesRanks {
  if (Array.isArray(raw)) {
    const [cls, order, family] = raw.map((v) => (typeof v === 'string' && v.trim() ? v.trim() : undefined));
    return { class: cls, order, family };
  }
  const o = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const pick = (...keys: string[]) => keys.map((k) => o[k]).find((v): v is string => typeof v === 'string' && v.trim() !== '');
  return { class: pick('class', 'cls'), order: pick('order'), family: pick('family') };
}

/** The family group of a photo: its shown species' class and family when the list names them (a
 *  species confirmed by hand has no top candidate's class), else its top candidate's class, else
 *  the class the detector gave its box (no species model named it), as home files it. */
export function shotGroup(s: Shot): DisplayGroup | null {
  const main = s.speciesAll?.find((x) => x.sci === s.sci) ?? s.speciesAll?.[0];
  const ranks = ranksOf(main?.ranks);
  return photoGroup(s.group || s.animalClass, ranks.class, ranks.family);
}

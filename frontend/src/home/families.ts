// The five home families: their order, names, colours, how many species each is known to hold,
// and the figures the home blocks show per family.

export type FamilyKey = 'bird' | 'mammal' | 'reptile' | 'aquatic' | 'insect';

export interface HomeFamily {
  key: FamilyKey;
  /** Dictionary key of the name. */
  label: string;
  /** Dictionary key of the name at the family column's two smallest sizes. */
  shortLabel: string;
  colour: string;
  /** The ring's stroke colour. */
  ring: string;
  /** Species known to science, shown as "n+". */
  known: number;
  /** Horizontal position of the card's art. */
  artX: string;
  /** Class suffix of the card's art ("fam-card--birds" ...). */
  art: 'birds' | 'mammals' | 'reptiles' | 'sea' | 'insects';
}

export const HOME_FAMILIES: readonly HomeFamily[] = [
  { key: 'bird', label: 'home.cat.birds', shortLabel: 'home.cat.birds', colour: 'var(--c-birds)', ring: '#e8952f', known: 11000, artX: '48%', art: 'birds' },
  { key: 'mammal', label: 'home.cat.mammals', shortLabel: 'home.cat.mammals', colour: 'var(--c-mammals)', ring: '#ea4f3f', known: 5900, artX: '35%', art: 'mammals' },
  { key: 'reptile', label: 'home.cat.reptilesAmphibians', shortLabel: 'home.cat.reptilesShort', colour: 'var(--c-reptiles)', ring: '#2e9e3a', known: 14000, artX: '20%', art: 'reptiles' },
  { key: 'aquatic', label: 'home.cat.underTheSea', shortLabel: 'home.cat.seaShort', colour: 'var(--c-aquatic)', ring: '#2a8fd4', known: 130000, artX: '80%', art: 'sea' },
  { key: 'insect', label: 'home.cat.insectsArachnids', shortLabel: 'home.cat.insectsShort', colour: 'var(--c-insects)', ring: '#a63cc9', known: 280000, artX: '70%', art: 'insects' },
];

export const FAMILY_KEYS: readonly FamilyKey[] = HOME_FAMILIES.map((f) => f.key);

export function isFamilyKey(value: unknown): value is FamilyKey {
  return typeof value === 'string' && (FAMILY_KEYS as readonly string[]).includes(value);
}

export function homeFamily(key: FamilyKey): HomeFamily {
  return HOME_FAMILIES.find((f) => f.key === key)!;
}

/** GET "/families/summary": maps from family key to a count, and the scope's totals. */
export interface FamiliesSummary {
  photos?: Partial<Record<string, number>>;
  species?: Partial<Record<string, number>>;
  detections?: Partial<Record<string, number>>;
  totalPhotos?: number;
  totalSpecies?: number;
}

/** The section counts of "/stats" and "/catalog-stats", keyed by family. */
export interface SectionCounts {
  sectionImages?: Partial<Record<string, number>>;
  sectionSpecies?: Partial<Record<string, number>>;
  sectionDetections?: Partial<Record<string, number>>;
}

export interface FamilyFigures {
  species: number;
  photos: number;
  detections: number;
}

export type FamilyCounts = Record<FamilyKey, FamilyFigures>;

const count = (map: Partial<Record<string, number>> | undefined, key: string): number => {
  const v = map?.[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
};

/**
 * The figures per family: from the scoped summary, else (before it arrives) from the section
 * counts; a family outside the selected ones counts 0.
 */
export function familyCounts(summary: FamiliesSummary | null | undefined, sections: SectionCounts | null | undefined, selected: readonly FamilyKey[]): FamilyCounts {
  const out = {} as FamilyCounts;
  for (const { key } of HOME_FAMILIES) {
    const off = selected.length > 0 && !selected.includes(key);
    if (off) out[key] = { species: 0, photos: 0, detections: 0 };
    else if (summary) out[key] = { species: count(summary.species, key), photos: count(summary.photos, key), detections: count(summary.detections, key) };
    else out[key] = { species: count(sections?.sectionSpecies, key), photos: count(sections?.sectionImages, key), detections: count(sections?.sectionDetections, key) };
  }
  return out;
}

/**
 * The ring's share (percent) of the family's species in the collection that the scope holds:
 * full for a selected family, none without figures, else at least 6 so that a few species still show.
 */
export function ringPercent(species: number, reference: number, selected: boolean): number {
  if (selected) return 100;
  if (species <= 0 || reference <= 0) return 0;
  return Math.min(100, Math.max(6, Math.round((100 * species) / Math.max(1, reference))));
}

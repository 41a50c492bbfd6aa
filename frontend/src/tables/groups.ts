// Animal classes grouped into the page's display families.

export type DisplayGroup = 'bird' | 'mammal' | 'reptiles' | 'amphibian' | 'insect' | 'marine animals';

const CLASS_GROUPS: Record<string, DisplayGroup> = {};
const add = (group: DisplayGroup, keys: string) => keys.split(' ').forEach((k) => (CLASS_GROUPS[k] = group));
add('bird', 'aves');
add('mammal', 'mammalia');
add('reptiles', 'reptilia squamata testudines crocodylia lepidosauria sauropsida archelosauria rhynchocephalia');
add('amphibian', 'amphibia anura caudata urodela gymnophiona');
add('insect', 'insecta arachnida myriapoda chilopoda diplopoda entognatha collembola');

export const MARINE_FAMILIES: Record<string, DisplayGroup> = { halacaridae: 'marine animals' };

export const GROUP_COLOURS: Record<DisplayGroup, string> = {
  bird: 'var(--c-birds)',
  mammal: 'var(--c-mammals)',
  insect: 'var(--c-insects)',
  reptiles: 'var(--c-reptiles)',
  amphibian: 'var(--c-reptiles)',
  'marine animals': 'var(--c-aquatic)',
};
export const NO_GROUP_COLOUR = 'var(--ink-4)';

/** Badge names, which are also the five home families. */
export const GROUP_BADGES: Record<DisplayGroup, string> = {
  bird: 'bird',
  mammal: 'mammal',
  reptiles: 'reptile',
  amphibian: 'reptile',
  'marine animals': 'aquatic',
  insect: 'insect',
};

/** Names of the family pictures ("fam-bw-birds" ...) each group is drawn by. */
export const GROUP_ART: Record<DisplayGroup, 'birds' | 'mammals' | 'reptiles' | 'insects' | 'sea'> = {
  bird: 'birds',
  mammal: 'mammals',
  reptiles: 'reptiles',
  amphibian: 'reptiles',
  'marine animals': 'sea',
  insect: 'insects',
};

export const GROUP_LABELS: Record<DisplayGroup, string> = {
  bird: 'tree.catBirds',
  mammal: 'tree.catMammals',
  reptiles: 'tree.grpReptiles',
  amphibian: 'tree.grpAmphibians',
  insect: 'tree.catInsectsArachnids',
  'marine animals': 'tree.catUnderTheSea',
};

/** The group of a class (and family); any other class is a marine animal. */
export function groupOfClass(cls: string | null | undefined, family?: string | null): DisplayGroup {
  if (family && MARINE_FAMILIES[family.toLowerCase()]) return MARINE_FAMILIES[family.toLowerCase()];
  return CLASS_GROUPS[(cls ?? '').toLowerCase()] ?? 'marine animals';
}

/**
 * A photo's group as home counts it: from its species' class (and family), else from the group or
 * top class the back-end sent with it; null when neither is known.
 */
export function photoGroup(group: string | null | undefined, cls?: string | null, family?: string | null): DisplayGroup | null {
  if (cls) return groupOfClass(cls, family);
  if (!group) return null;
  return group in GROUP_LABELS ? (group as DisplayGroup) : groupOfClass(group);
}

/** The `groups` parameter of requests that count by family. */
export const GROUPS_PARAM = JSON.stringify({ cls: CLASS_GROUPS, fam: MARINE_FAMILIES, raw: GROUP_BADGES, other: 'marine animals' });

export interface Taxonomy {
  class?: string | null;
  order?: string | null;
  family?: string | null;
  genus?: string | null;
  species?: string | null;
  [rank: string]: unknown;
}

export interface GroupedDetection {
  state?: string;
  animalClass?: string | null;
  validatedSpecies?: string | null;
  validatedTaxonomy?: unknown;
  candidates?: { label?: string; taxonomy?: Taxonomy | null }[] | null;
}

function parseTaxonomy(value: unknown): Taxonomy | null {
  if (!value) return null;
  if (typeof value === 'object') return value as Taxonomy;
  try {
    const t = JSON.parse(String(value)) as unknown;
    return t && typeof t === 'object' ? (t as Taxonomy) : null;
  } catch {
    return null;
  }
}

/** The taxonomy of a confirmed detection's species: its validated one, else its candidate of that species; null otherwise. */
export function confirmedTaxonomy(d: GroupedDetection): Taxonomy | null {
  if (d.state !== 'validated' && d.state !== 'overridden') return null;
  const own = parseTaxonomy(d.validatedTaxonomy);
  if (own) return own;
  const sci = (d.validatedSpecies ?? '').replace(/\s*\(.*$/, '').trim().toLowerCase();
  const match = d.candidates?.find((c) => {
    const t = c.taxonomy;
    const name = t?.species?.includes(' ') ? t.species : [t?.genus, t?.species].filter(Boolean).join(' ');
    return !!t && (name ?? '').toLowerCase() === sci;
  });
  return match?.taxonomy ?? null;
}

/** The taxonomy a detection is grouped by: its confirmed one, else the matching or first candidate's. */
export function detectionTaxonomy(d: GroupedDetection): Taxonomy | null {
  return confirmedTaxonomy(d) ?? d.candidates?.[0]?.taxonomy ?? null;
}

/** The display group of a detection; without a class it keeps its own `animalClass`. */
export function groupOfDetection(d: GroupedDetection): string | null {
  const t = detectionTaxonomy(d);
  if (!t?.class) return d.animalClass ?? null;
  return groupOfClass(t.class, t.family ?? null);
}

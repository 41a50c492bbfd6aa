// Species cards of the explorer: made from the back-end's aggregated cards or from the detection
// feed, grouped by display group, matched against the search and filters, sorted and counted.
import { matchesFilters, speciesFacets, type FilterPhoto, type Filters } from '../explorer/filters';
import { isCanisLupus, isRealBreed, breedDisplayName, breedSearchAliases } from '../tables/breeds';
import { groupOfClass, type DisplayGroup } from '../tables/groups';
import { searchSpecies } from '../explorer/search';

export type ExplorerGroup = 'bird' | 'mammal' | 'reptile' | 'aquatic' | 'insect';

export const EXPLORER_GROUPS: { key: ExplorerGroup; label: string; colour: string; classes: DisplayGroup[] }[] = [
  { key: 'bird', label: 'identify.catBirds', colour: 'var(--c-birds)', classes: ['bird'] },
  { key: 'mammal', label: 'identify.catMammals', colour: 'var(--c-mammals)', classes: ['mammal'] },
  { key: 'reptile', label: 'identify.catReptiles', colour: 'var(--c-reptiles)', classes: ['reptiles', 'amphibian'] },
  { key: 'aquatic', label: 'identify.catAquatic', colour: 'var(--c-aquatic)', classes: ['marine animals'] },
  { key: 'insect', label: 'identify.catInsects', colour: 'var(--c-insects)', classes: ['insect'] },
];

export function explorerGroupOf(g: string | null | undefined): ExplorerGroup {
  return EXPLORER_GROUPS.find((x) => (x.classes as string[]).includes(g ?? ''))?.key ?? 'aquatic';
}

export interface FeedCandidate {
  label?: string | null;
  commonName?: string | null;
  confidence?: number | null;
  taxonomy?: Record<string, string | null | undefined> | null;
}

/** A detection of the full feed, as far as the explorer reads it. */
export interface FeedDetection {
  id: number;
  lrId: string;
  state: string;
  animalClass?: string | null;
  validatedSpecies?: string | null;
  validatedForm?: string | null;
  candidates?: FeedCandidate[] | null;
  breed?: string | null;
  rating?: number | null;
  colorLabel?: string | null;
  capturedAt?: string | null;
  country?: string | null;
  location?: string | null;
  catalog?: string | null;
  relDir?: string | null;
  sessionId?: number | null;
  lens?: string | null;
  cameraModel?: string | null;
  focalLength?: number | null;
  lrPath?: string | null;
  filename?: string | null;
  iucnRarityScore?: number | null;
  aesthetics?: number | null;
  edited?: boolean | null;
  thumbVersion?: number | null;
  focusLabelAdvanced?: string | null;
  bboxX?: number;
  bboxY?: number;
  bboxW?: number;
  bboxH?: number;
}

const confirmed = (s: string) => s === 'validated' || s === 'overridden';

/** What the catalogue filters read of a feed detection; `groups` are the display groups it counts under. */
export function feedFilterPhoto(d: FeedDetection, groups: string[]): FilterPhoto {
  return {
    groups, rating: d.rating, colorLabel: d.colorLabel, country: d.country, place: d.location, catalog: d.catalog, folder: d.relDir, sessionId: d.sessionId,
    lens: d.lens, camera: d.cameraModel, path: d.lrPath ?? d.filename, focal: d.focalLength, capturedAt: d.capturedAt, rarity: d.iucnRarityScore,
    focusLabel: d.focusLabelAdvanced,
  };
}

/** The species a detection counts under and its common name; null when it has none. */
export function detectionSpecies(d: FeedDetection): { sci: string; common: string } | null {
  const vs = d.validatedSpecies?.trim();
  let sci: string | null = null;
  if (confirmed(d.state) && vs) sci = d.validatedForm?.trim() || vs.replace(/\s*\(.*$/, '').trim();
  else {
    const c = d.candidates?.[0];
    const t = c?.taxonomy;
    if (t?.genus && t?.species) sci = t.species.includes(' ') ? t.species : t.genus + ' ' + t.species;
    else if (c?.label) sci = c.label.replace(/\s*\(.*$/, '').trim();
  }
  if (!sci) return null;
  const paren = confirmed(d.state) && vs ? /\(([^)]*)\)/.exec(vs)?.[1]?.trim() : undefined;
  const common = paren || d.candidates?.[0]?.commonName?.trim() || sci;
  return { sci, common };
}

/** Card key: the scientific name, or with "#" and the breed for a dog with a real breed. */
export function cardKey(sci: string, breed: string | null | undefined, breedNaming = true): string {
  return breedNaming && isCanisLupus(sci) && isRealBreed(breed) ? sci + '#' + breed!.trim().toLowerCase() : sci;
}

/** Rating × 100, ten more for an edited photo, plus its aesthetics score. */
export const coverScore = (p: { rating?: number | null; edited?: boolean | null; aesthetics?: number | null }): number =>
  (p.rating ?? 0) * 100 + (p.edited ? 10 : 0) + (p.aesthetics ?? 0);

export interface CoverInfo {
  lrId: string;
  score: number;
  thumbVersion: number;
  bbox: [number, number, number, number] | null;
}

export interface SpeciesCard {
  key: string;
  sci: string;
  breed: string | null;
  name: string;
  common: string | null;
  group: ExplorerGroup;
  covers: CoverInfo[];
  /** Photo ids (from the feed) or only a count (from the back-end's cards). */
  photos: Set<string> | null;
  photoCount: number;
  maxRating: number;
  colour: string | null;
  lastDate: string | null;
  families: string[];
  altNames: string[];
  fileNames: string[];
  maxRarity: number | null;
  topScore: number | null;
  detTotal: number;
  detValidated: number;
  confAvg: number | null;
  /** Each photo's facets for the filters, from the feed. */
  facets: Map<string, FilterPhoto> | null;
}

const bareFile = (d: FeedDetection): string[] => {
  const path = d.lrPath ?? d.filename ?? '';
  const last = path.split(/[\\/]/).pop() ?? '';
  return [last.toLowerCase(), d.lrId.replace(/^(fs|ap|gp):/, '').toLowerCase()].filter(Boolean);
};

function bestCovers(scores: Map<string, CoverInfo>): CoverInfo[] {
  return [...scores.values()].sort((a, b) => b.score - a.score || (a.lrId < b.lrId ? -1 : a.lrId > b.lrId ? 1 : 0)).slice(0, 3);
}

export interface Naming {
  /** Common name in the chosen languages, when known. */
  common: (sci: string) => string | null | undefined;
  lang?: string;
  breedNaming?: boolean;
}

/** Cards from the detection feed, one per species key (dog breeds apart), sorted by name within their group. */
export function aggregateFeed(dets: FeedDetection[], naming: Naming, keep: (d: FeedDetection) => boolean = () => true): SpeciesCard[] {
  interface Acc {
    card: SpeciesCard;
    groups: Map<ExplorerGroup, number>;
    scores: Map<string, CoverInfo>;
    confSum: number;
    confN: number;
    bestRating: number;
  }
  const byKey = new Map<string, Acc>();
  for (const d of dets) {
    const sp = detectionSpecies(d);
    if (!sp || !keep(d)) continue;
    const key = cardKey(sp.sci, d.breed, naming.breedNaming ?? true);
    let acc = byKey.get(key);
    if (!acc) {
      const breed = key.includes('#') ? key.slice(key.indexOf('#') + 1) : null;
      acc = {
        card: {
          key, sci: sp.sci, breed, name: '', common: sp.common === sp.sci ? null : sp.common, group: 'aquatic', covers: [], photos: new Set(), photoCount: 0,
          maxRating: 0, colour: null, lastDate: null, families: [], altNames: [], fileNames: [], maxRarity: null, topScore: null,
          detTotal: 0, detValidated: 0, confAvg: null, facets: new Map(),
        },
        groups: new Map(), scores: new Map(), confSum: 0, confN: 0, bestRating: -1,
      };
      byKey.set(key, acc);
    }
    const c = acc.card;
    const tax = d.candidates?.[0]?.taxonomy ?? null;
    const g = explorerGroupOf(groupOfClass(tax?.class ?? d.animalClass, tax?.family ?? null));
    acc.groups.set(g, (acc.groups.get(g) ?? 0) + 1);
    c.photos!.add(d.lrId);
    c.detTotal++;
    if (confirmed(d.state)) c.detValidated++;
    const conf = d.candidates?.[0]?.confidence;
    if (typeof conf === 'number') (acc.confSum += conf), acc.confN++;
    const rating = d.rating ?? 0;
    if (rating > c.maxRating) c.maxRating = rating;
    if (rating > acc.bestRating) {
      acc.bestRating = rating;
      c.colour = d.colorLabel ?? null;
    }
    const day = d.capturedAt?.slice(0, 10) ?? null;
    if (day && (!c.lastDate || day > c.lastDate)) c.lastDate = day;
    if (tax?.family && !c.families.includes(tax.family)) c.families.push(tax.family);
    for (const f of bareFile(d)) if (!c.fileNames.includes(f)) c.fileNames.push(f);
    if (typeof d.iucnRarityScore === 'number') c.maxRarity = Math.max(c.maxRarity ?? 0, d.iucnRarityScore);
    if (typeof d.aesthetics === 'number') c.topScore = Math.max(c.topScore ?? -Infinity, d.aesthetics);
    const score = coverScore(d);
    const had = acc.scores.get(d.lrId);
    if (!had || score > had.score)
      acc.scores.set(d.lrId, { lrId: d.lrId, score, thumbVersion: d.thumbVersion ?? 0, bbox: d.bboxW ? [d.bboxX ?? 0, d.bboxY ?? 0, d.bboxW ?? 0, d.bboxH ?? 0] : null });
    c.facets!.set(d.lrId, feedFilterPhoto(d, [...(c.facets!.get(d.lrId)?.groups ?? []), g]));
  }
  const out: SpeciesCard[] = [];
  for (const acc of byKey.values()) {
    const c = acc.card;
    c.group = [...acc.groups].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1))[0][0];
    c.photoCount = c.photos!.size;
    c.covers = bestCovers(acc.scores);
    c.confAvg = acc.confN ? acc.confSum / acc.confN : null;
    nameCard(c, naming);
    out.push(c);
  }
  return out;
}

function nameCard(c: SpeciesCard, naming: Naming): void {
  const chosen = naming.common(c.sci);
  if (c.breed) c.name = breedDisplayName(c.breed, naming.lang);
  else c.name = chosen || c.common || c.sci;
  for (const n of [c.common, chosen]) if (n && !c.altNames.includes(n)) c.altNames.push(n);
}

/** One card of GET "/species-cards". */
export interface BackendCard {
  sci: string;
  breed?: string | null;
  name?: string | null;
  photos?: number;
  covers?: { lrId: string; thumbVersion?: number; bbox?: { x?: number; y?: number; w?: number; h?: number } | null }[];
  groups?: { cls?: string | null; animalClass?: string | null; n?: number }[];
  maxRating?: number;
  colorLabel?: string | null;
  lastDate?: string | null;
  family?: string | null;
  families?: string[];
  maxRarity?: number | null;
  topScore?: number | null;
  detTotal?: number;
  detValidated?: number;
  confAvg?: number | null;
}

/** Cards of the back-end: each to the group holding most of its detections, else "aquatic". */
export function fromBackendCards(cards: BackendCard[], naming: Naming): SpeciesCard[] {
  return cards.map((b) => {
    const counts = new Map<ExplorerGroup, number>();
    for (const g of b.groups ?? []) {
      const k = explorerGroupOf(groupOfClass(g.cls ?? g.animalClass ?? null));
      counts.set(k, (counts.get(k) ?? 0) + (g.n ?? 0));
    }
    const group = [...counts].sort((a, c) => c[1] - a[1] || (a[0] < c[0] ? -1 : 1))[0]?.[0] ?? 'aquatic';
    const breed = b.breed && isRealBreed(b.breed) ? b.breed.toLowerCase() : null;
    const card: SpeciesCard = {
      key: breed ? b.sci + '#' + breed : b.sci, sci: b.sci, breed, name: '', common: b.name ?? null, group,
      covers: (b.covers ?? []).slice(0, 3).map((c) => ({ lrId: c.lrId, score: 0, thumbVersion: c.thumbVersion ?? 0, bbox: c.bbox?.w ? [c.bbox.x ?? 0, c.bbox.y ?? 0, c.bbox.w, c.bbox.h ?? 0] : null })),
      photos: null, photoCount: b.photos ?? 0, maxRating: b.maxRating ?? 0, colour: b.colorLabel ?? null, lastDate: b.lastDate ?? null,
      families: b.families ?? (b.family ? [b.family] : []), altNames: [], fileNames: [], maxRarity: b.maxRarity ?? null, topScore: b.topScore ?? null,
      detTotal: b.detTotal ?? 0, detValidated: b.detValidated ?? 0, confAvg: b.confAvg ?? null, facets: null,
    };
    nameCard(card, naming);
    return card;
  });
}

export type ConfirmFilter = 'all' | 'confirmed' | 'unconfirmed';

export interface MatchInput {
  chips: string[];
  query: string;
  filters: Filters;
  filtersActive: boolean;
  confirm: ConfirmFilter;
}

/** The cards kept by chips, search, filters and the status filter; narrowed cards get their matching photos. */
export function matchCards(cards: SpeciesCard[], m: MatchInput): SpeciesCard[] {
  let out = cards.filter((c) => m.chips.length === 0 || m.chips.includes(c.sci) || m.chips.includes(c.key));
  if (m.confirm === 'confirmed') out = out.filter((c) => c.detTotal > 0 && c.detValidated === c.detTotal);
  else if (m.confirm === 'unconfirmed') out = out.filter((c) => c.detValidated < c.detTotal);
  if (m.query.trim()) {
    const wrapped = out.map((c) => ({
      card: c,
      displayName: c.name,
      sci: c.sci,
      breedNames: c.breed ? breedSearchAliases(c.breed) : [],
      otherNames: c.altNames,
      photos: [...c.fileNames.map((f) => ({ filename: f })), ...[...(c.facets?.values() ?? [])].map((f) => ({ place: f.place, country: f.country }))],
    }));
    out = searchSpecies(wrapped, m.query).map((w) => w.card);
  }
  if (!m.filtersActive) return out;
  const narrowed: SpeciesCard[] = [];
  for (const c of out) {
    if (!c.facets) {
      narrowed.push(c);
      continue;
    }
    const kept = [...c.facets].filter(([, f]) => matchesFilters(m.filters, speciesFacets([f])));
    if (kept.length === 0 || !matchesFilters(m.filters, speciesFacets(kept.map(([, f]) => f)))) continue;
    const ids = new Set(kept.map(([id]) => id));
    narrowed.push({ ...c, photos: ids, photoCount: ids.size, covers: c.covers.filter((x) => ids.has(x.lrId)) });
  }
  return narrowed;
}

export type ExplorerSort = 'name' | 'count' | 'recent' | 'rarity' | 'aesthetic' | 'conf_desc' | 'conf_asc';
export const EXPLORER_SORTS: ExplorerSort[] = ['name', 'count', 'recent', 'rarity', 'aesthetic', 'conf_desc', 'conf_asc'];

export function sortCards(cards: SpeciesCard[], sort: ExplorerSort, collator: Intl.Collator = new Intl.Collator()): SpeciesCard[] {
  const byName = (a: SpeciesCard, b: SpeciesCard) => collator.compare(a.name, b.name);
  const desc = (f: (c: SpeciesCard) => number | null) => (a: SpeciesCard, b: SpeciesCard) => (f(b) ?? -Infinity) - (f(a) ?? -Infinity) || byName(a, b);
  const out = [...cards];
  switch (sort) {
    case 'name':
      return out.sort(byName);
    case 'count':
      return out.sort(desc((c) => c.photoCount));
    case 'recent':
      return out.sort((a, b) => (b.lastDate ?? '').localeCompare(a.lastDate ?? '') || byName(a, b));
    case 'rarity':
      return out.sort(desc((c) => c.maxRarity));
    case 'aesthetic':
      return out.sort(desc((c) => c.topScore));
    default: {
      const sign = sort === 'conf_desc' ? -1 : 1;
      return out.sort((a, b) => {
        if (a.confAvg === null || b.confAvg === null) return (a.confAvg === null ? 1 : 0) - (b.confAvg === null ? 1 : 0) || byName(a, b);
        return sign * (a.confAvg - b.confAvg) || byName(a, b);
      });
    }
  }
}

export const SECTION_FIRST = 10;

export interface Section {
  group: (typeof EXPLORER_GROUPS)[number];
  cards: SpeciesCard[];
  shown: SpeciesCard[];
  more: number;
}

/** Groups in their order with their cards; empty groups dropped; a folded group shows its first ten. */
export function sections(cards: SpeciesCard[], unfolded: (g: ExplorerGroup) => boolean): Section[] {
  return EXPLORER_GROUPS.flatMap((group) => {
    const list = cards.filter((c) => c.group === group.key);
    if (list.length === 0) return [];
    const shown = unfolded(group.key) ? list : list.slice(0, SECTION_FIRST);
    return [{ group, cards: list, shown, more: list.length - shown.length }];
  });
}

/** Distinct species (genus placeholders apart), placeholders, and families of the shown cards. */
export function headerCounts(cards: SpeciesCard[], isPlaceholder: (sci: string) => boolean) {
  const species = new Set<string>();
  const placeholders = new Set<string>();
  const families = new Set<string>();
  for (const c of cards) {
    (isPlaceholder(c.sci) ? placeholders : species).add(c.sci);
    c.families.forEach((f) => families.add(f));
  }
  return { species: species.size, placeholders: placeholders.size, families: families.size };
}

/** Distinct photos of the cards that carry their photo sets. */
export function distinctPhotos(cards: SpeciesCard[]): number {
  const all = new Set<string>();
  for (const c of cards) c.photos?.forEach((p) => all.add(p));
  return all.size;
}

/**
 * A section head's photo count: its cards' distinct photos when they carry their photo sets, else
 * the group's photos as the statistics count them (a photo holding two species counts once), else
 * the sum of the cards' counts.
 */
export function sectionPhotos(cards: SpeciesCard[], groupPhotos: number | undefined): number {
  const distinct = distinctPhotos(cards);
  if (distinct > 0) return distinct;
  if (typeof groupPhotos === 'number') return groupPhotos;
  return cards.reduce((n, c) => n + c.photoCount, 0);
}

/** Scroll duration back to the top. */
export const backToTopMs = (distance: number): number => Math.min(650, Math.max(280, 0.35 * distance));

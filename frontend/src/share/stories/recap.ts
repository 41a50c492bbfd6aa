// Recap and year stories: the figures drawn from the photos, the photos the slides show and the
// list of slides a story has.
import { perSpecies, type Shot } from '../../collection/shots';
import { shotGroup } from '../../collection/ranks';

export type RecapSlideKind = 'intro' | 'captures' | 'species' | 'top' | 'category' | 'place' | 'rarest' | 'outro';
export const RECAP_SLIDES: RecapSlideKind[] = ['intro', 'captures', 'species', 'top', 'category', 'place', 'rarest', 'outro'];

/** Species scoring at least this on the IUCN rarity scale can be the story's rarest. */
export const RARE_SCORE = 0.45;
export const STORY_PHOTO_LIMIT = 12;

export interface SpeciesFigure {
  sci: string;
  name: string;
  photos: number;
  score: number | null;
}

export interface RecapStats {
  captures: number;
  species: number;
  countries: number;
  /** Photos per family group, the five largest. */
  categories: { group: string; count: number }[];
  top: SpeciesFigure | null;
  spot: { place: string; photos: number } | null;
  rarest: SpeciesFigure | null;
}

/** Figures the scope knows better than its loaded photos (a capped list). */
export interface ScopeFigures {
  total?: number;
  species?: number;
}

/** The family group of a photo, as the saved web page groups it. */
export const groupOf = (s: Shot): string | null => shotGroup(s);

export const sciOf = (s: Shot) => s.sci ?? s.speciesAll?.[0]?.sci ?? null;
export const nameOf = (s: Shot) => s.species ?? s.speciesAll?.[0]?.name ?? sciOf(s) ?? '';

function bySpecies(shots: Shot[]): Map<string, SpeciesFigure> {
  const out = new Map<string, SpeciesFigure>();
  for (const s of perSpecies(shots)) {
    const sci = sciOf(s);
    if (!sci) continue;
    const known = out.get(sci);
    const score = typeof s.iucn === 'number' ? s.iucn : null;
    if (known) {
      known.photos++;
      if (score !== null && (known.score === null || score > known.score)) known.score = score;
    } else out.set(sci, { sci, name: nameOf(s), photos: 1, score });
  }
  return out;
}

const cmpSci = (a: SpeciesFigure, b: SpeciesFigure) => (a.sci < b.sci ? -1 : a.sci > b.sci ? 1 : 0);

/** The story's figures, or null when the photos name no species (no story then). */
export function recapStats(shots: Shot[], scope: ScopeFigures = {}): RecapStats | null {
  const species = bySpecies(shots);
  if (species.size === 0) return null;
  const all = [...species.values()];
  const top = [...all].sort((a, b) => b.photos - a.photos || cmpSci(a, b))[0] ?? null;
  const rare = all.filter((f) => f.score !== null && f.score >= RARE_SCORE).sort((a, b) => b.score! - a.score! || b.photos - a.photos || cmpSci(a, b));
  const groups = new Map<string, number>();
  const places = new Map<string, number>();
  const countries = new Set<string>();
  for (const s of shots) {
    const group = groupOf(s);
    if (group) groups.set(group, (groups.get(group) ?? 0) + 1);
    const place = s.location?.trim();
    if (place) places.set(place, (places.get(place) ?? 0) + 1);
    const country = s.countryCode ?? s.country;
    if (country) countries.add(country.toLowerCase());
  }
  const categories = [...groups].map(([group, count]) => ({ group, count })).sort((a, b) => b.count - a.count || (a.group < b.group ? -1 : 1)).slice(0, 5);
  let spot: RecapStats['spot'] = null;
  for (const [place, photos] of places) if (!spot || photos > spot.photos) spot = { place, photos };
  return {
    captures: scope.total ?? shots.length,
    species: scope.species ?? species.size,
    countries: countries.size,
    categories,
    top,
    spot,
    rarest: rare[0] ?? null,
  };
}

/**
 * The photos the story draws on: one per species first, in the given order, then the others, at
 * most twelve; a photo of the top and of the rarest species comes second when missing.
 */
export function storyPhotos(shots: Shot[], stats: RecapStats): Shot[] {
  const seen = new Set<string>();
  const first: Shot[] = [];
  const rest: Shot[] = [];
  for (const s of shots) {
    const sci = sciOf(s);
    if (sci && !seen.has(sci)) {
      seen.add(sci);
      first.push(s);
    } else rest.push(s);
  }
  const out = [...first, ...rest].slice(0, STORY_PHOTO_LIMIT);
  for (const want of [stats.rarest, stats.top]) {
    if (!want || out.some((s) => sciOf(s) === want.sci)) continue;
    const photo = shots.find((s) => sciOf(s) === want.sci);
    if (photo) out.splice(Math.min(1, out.length), 0, photo);
  }
  return out.slice(0, STORY_PHOTO_LIMIT);
}

/** The slides this story can have, in order. */
export function availableSlides(stats: RecapStats): RecapSlideKind[] {
  return RECAP_SLIDES.filter((k) => {
    if (k === 'top') return !!stats.top;
    if (k === 'rarest') return !!stats.rarest;
    if (k === 'place') return !!stats.spot;
    if (k === 'category') return stats.categories.length >= 2;
    return true;
  });
}

/** The slides shown: the available ones the user did not hide; at least one always stays. */
export function shownSlides(stats: RecapStats, hidden: ReadonlySet<RecapSlideKind>): RecapSlideKind[] {
  const all = availableSlides(stats);
  const shown = all.filter((k) => !hidden.has(k));
  return shown.length ? shown : all.slice(0, 1);
}

/** Photo slots a slide offers for swapping. */
export const PHOTO_SLOTS: Partial<Record<RecapSlideKind, number>> = { intro: 6, captures: 5, species: 5, top: 1, rarest: 1, place: 1 };

/** Texts each slide lets the user edit. */
export const TEXT_FIELDS: Record<RecapSlideKind, string[]> = {
  intro: ['title', 'line2', 'subtitle'],
  captures: ['kicker', 'text'],
  species: ['kicker', 'text'],
  top: ['kicker', 'name', 'tag'],
  rarest: ['kicker', 'name'],
  place: ['kicker', 'place'],
  category: ['title', 'line2'],
  outro: ['title', 'line2'],
};

/** The period a story covers as a base-name suffix ("2025", "2024-2026"), from capture dates. */
export function periodOf(shots: Shot[]): string {
  const years = shots.map((s) => s.capturedAt?.slice(0, 4)).filter((y): y is string => !!y && /^\d{4}$/.test(y)).sort();
  if (!years.length) return 'all';
  return years[0] === years[years.length - 1] ? years[0]! : years[0] + '-' + years[years.length - 1];
}

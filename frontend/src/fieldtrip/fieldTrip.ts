// The field trip report's figures, worked out of the statistics and the latest validated detections.
import { localisedCountryName } from '../tables/countries';

export interface TripStats {
  images?: number;
  detections?: number;
  validated?: number;
  topSpecies?: { species: string; count: number }[];
}

export interface ValidatedDetection {
  animalClass?: string | null;
  country?: string | null;
  iucnRarityScore?: number | null;
  validatedSpecies?: string | null;
}

export const CLASS_ICONS: Record<string, string> = {
  mammal: '🦁',
  bird: '🦅',
  reptile: '🦎',
  amphibian: '🐸',
  insect: '🦋',
  'marine animals': '🐳',
};

export type RarityBand = 'rare' | 'near' | 'least';
export const RARITY_COLOURS: Record<RarityBand, string> = { rare: '#ef4444', near: '#f59e0b', least: '#22c55e' };

// "Panthera sp." or "Panthera sp. (cf. leo)": a genus, not a species.
const GENUS_LEVEL = /^[A-Z][a-z-]*\s+sp\.(\s*\(.*\))?$/;

export function uniqueSpecies(dets: ValidatedDetection[]): number {
  const seen = new Set<string>();
  for (const d of dets) {
    const s = (d.validatedSpecies ?? '').trim();
    if (s && !GENUS_LEVEL.test(s)) seen.add(s);
  }
  return seen.size;
}

export interface CountRow {
  key: string;
  count: number;
}

function countBy(values: string[]): CountRow[] {
  const m = new Map<string, number>();
  for (const v of values) m.set(v, (m.get(v) ?? 0) + 1);
  return [...m].map(([key, count]) => ({ key, count })).sort((a, b) => b.count - a.count);
}

export function byClass(dets: ValidatedDetection[]): CountRow[] {
  return countBy(dets.map((d) => d.animalClass ?? '').filter((c) => c !== ''));
}

/** The five countries with most detections; `unknown` stands for a detection without one. */
export function byCountry(dets: ValidatedDetection[], unknown: string, lang: string): CountRow[] {
  return countBy(dets.map((d) => (d.country?.trim() ? localisedCountryName(d.country.trim(), lang) : unknown))).slice(0, 5);
}

export function rarityBand(score: number): RarityBand {
  return score >= 0.45 ? 'rare' : score >= 0.15 ? 'near' : 'least';
}

/** Counts per band and each band's whole percentage of all loaded detections, scored or not. */
export function rarityShares(dets: ValidatedDetection[]): { band: RarityBand; count: number; percent: number | null }[] {
  const counts: Record<RarityBand, number> = { rare: 0, near: 0, least: 0 };
  for (const d of dets) if (typeof d.iucnRarityScore === 'number') counts[rarityBand(d.iucnRarityScore)]++;
  return (['rare', 'near', 'least'] as const).map((band) => ({
    band,
    count: counts[band],
    percent: dets.length ? Math.round((counts[band] / dets.length) * 100) : null,
  }));
}

// The species strips: which species show a cover, and how many covers fit the row.
import { explorerGroupOf } from '../../species/cards';
import { photoGroup } from '../../tables/groups';
import type { FamilyKey } from '../families';
import type { HomeSpeciesCard } from './types';

export interface StripEntry {
  key: string;
  name: string;
  lrId: string;
  version: number;
}

export interface StripSet {
  entries: StripEntry[];
  /** Cards that qualify (with a cover, of the selected families). */
  cards: number;
  /** Distinct species among them. */
  species: number;
}

export const STRIP_LIMIT = 20;

/** The family holding most of a card's detections. */
export function cardFamily(card: HomeSpeciesCard): FamilyKey {
  const counts = new Map<FamilyKey, number>();
  const groups = Array.isArray(card.groups) ? (card.groups as { cls?: string | null; animalClass?: string | null; n?: number }[]) : [];
  for (const g of groups) {
    // The detector's class ("bird" ...) names a group itself when no species list gave a class.
    const k = explorerGroupOf(photoGroup(g.animalClass, g.cls));
    counts.set(k, (counts.get(k) ?? 0) + (g.n ?? 0));
  }
  return [...counts].sort((a, b) => b[1] - a[1])[0]?.[0] ?? 'aquatic';
}

/**
 * The scoped cards when a scope is active, else the unscoped ones of the context source; only
 * cards with a cover and of the selected families; most photos first, at most 20.
 */
export function stripSet(cards: readonly HomeSpeciesCard[] | null | undefined, scoped: boolean, catalog: string | null, fams: readonly FamilyKey[]): StripSet {
  const kept = (cards ?? []).filter(
    (c) => (c.covers?.length ?? 0) > 0 && (scoped || !catalog || (c.catalogs ?? []).includes(catalog)) && (fams.length === 0 || fams.includes(cardFamily(c))),
  );
  const sorted = [...kept].sort((a, b) => (b.photos ?? 0) - (a.photos ?? 0));
  return {
    entries: sorted.slice(0, STRIP_LIMIT).map((c) => ({ key: c.sci, name: c.name || c.sci, lrId: c.covers![0].lrId, version: c.covers![0].v ?? c.covers![0].thumbVersion ?? 0 })),
    cards: kept.length,
    species: new Set(kept.map((c) => c.sci)).size,
  };
}

export const MIN_RATIO = 2 / 3;
export const MAX_RATIO = 3 / 2;
export const STRIP_GAP = 4;
export const STRIP_MAX_GAP = 12;
export const FADES = [0.82, 0.62, 0.44, 0.28, 0.15];

export const clampRatio = (r: number | undefined): number => (r && Number.isFinite(r) ? Math.min(MAX_RATIO, Math.max(MIN_RATIO, r)) : MAX_RATIO);

/** How many covers fit a row of `width` (height `height`), and the gap once the rest is spread. */
export function fitStrip(ratios: readonly number[], width: number, height: number): { count: number; gap: number } {
  let used = 0;
  let count = 0;
  for (const r of ratios) {
    const w = clampRatio(r) * height;
    const next = used + (count > 0 ? STRIP_GAP : 0) + w;
    if (next > width) break;
    used = next;
    count += 1;
  }
  if (count < 2) return { count, gap: STRIP_GAP };
  const spare = width - used;
  return { count, gap: Math.min(STRIP_MAX_GAP, STRIP_GAP + spare / (count - 1)) };
}

/** The opacity of the i-th of `count` shown covers: the last five fade when more exist than fit. */
export function coverOpacity(i: number, count: number, more: boolean): number {
  if (!more) return 1;
  const fromEnd = count - 1 - i;
  return fromEnd < FADES.length ? FADES[FADES.length - 1 - fromEnd] : 1;
}

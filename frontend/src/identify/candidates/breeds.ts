// The dog's breed as the candidates panel shows it: the breed row, the picker's search and the
// sizes of the add-on models.
import { breedSearchAliases, isRealBreed } from '../../tables/breeds';

export const WOLF = 'wolf';
export const DEFAULT_BREED_COUNT = 346;
export const BREED_SEARCH_LIMIT = 40;

export interface BreedAlt {
  label: string;
  p: number;
}

export interface BreedState {
  loaded?: boolean;
  backfilling?: boolean;
  dogsWaiting?: number;
  installing?: boolean;
  phase?: string | null;
  received?: number;
  total?: number;
  sizeBytes?: number | null;
  breeds?: number;
}

export type BreedLine = { kind: 'manual' } | { kind: 'likely'; pct: number } | { kind: 'pct'; pct: number } | null;
export type BreedRowShape = { kind: 'breed'; label: string; line: BreedLine } | { kind: 'wolf'; manual: boolean } | { kind: 'none' };

/** What the breed row of a dog shows: below 0.3 the model's breed is only "likely". */
export function breedRow(breed: string | null | undefined, probability: number | null | undefined, manual: boolean): BreedRowShape {
  const b = (breed ?? '').trim();
  if (b.toLowerCase() === WOLF) return { kind: 'wolf', manual };
  if (!isRealBreed(b)) return { kind: 'none' };
  if (manual) return { kind: 'breed', label: b, line: { kind: 'manual' } };
  if (typeof probability !== 'number') return { kind: 'breed', label: b, line: null };
  const pct = Math.round(probability * 100);
  return { kind: 'breed', label: b, line: probability < 0.3 ? { kind: 'likely', pct } : { kind: 'pct', pct } };
}

/** The model's alternatives other than the wolf, in its order. */
export function modelAlternatives(alts: unknown): BreedAlt[] {
  if (!Array.isArray(alts)) return [];
  return alts.filter((a): a is BreedAlt => !!a && typeof a.label === 'string' && typeof a.p === 'number' && a.label.toLowerCase() !== WOLF);
}

/** Breeds one of whose search names has a word that starts with the typed text; at most 40. */
export function searchBreeds(labels: readonly string[], typed: string, lang: string): string[] {
  const q = typed.trim().toLowerCase();
  if (!q) return [];
  const out: string[] = [];
  for (const label of labels) {
    if (label.toLowerCase() === WOLF) continue;
    const names = breedSearchAliases(label, lang);
    if (names.some((n) => n.split(/[^\p{L}\p{N}']+/u).some((w) => w.startsWith(q)))) out.push(label);
    if (out.length >= BREED_SEARCH_LIMIT) break;
  }
  return out;
}

/** Whole MB below 1024 MB, GB with one decimal from there; an unknown size is "—". */
export function addonSize(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !(bytes > 0)) return '—';
  const mb = bytes / 1_048_576;
  return mb < 1024 ? Math.round(mb) + ' MB' : (mb / 1024).toFixed(1) + ' GB';
}

/** Received over total in whole percent, at most 100. */
export function progressPercent(received: number | undefined, total: number | undefined): number {
  return total && total > 0 ? Math.min(100, Math.round(((received ?? 0) / total) * 100)) : 0;
}

// Confidence bands of the work list, the thresholds' sliders, the tab counts and the sorts.
import type { WorkDetection } from './triage';

export type Band = 'ready' | 'closer' | 'hard';
export type Tab = 'pending' | Band;

export const TABS: { tab: Tab; key: string; colour: string }[] = [
  { tab: 'pending', key: 'idnwork.awaitingReview', colour: 'var(--st-pending)' },
  { tab: 'ready', key: 'idnwork.readyToValidate', colour: 'var(--st-ready)' },
  { tab: 'closer', key: 'idnwork.closerLook', colour: 'var(--st-closer)' },
  { tab: 'hard', key: 'idnwork.hardTime', colour: 'var(--st-hard)' },
];

export const DEFAULT_HIGH = 90;
export const DEFAULT_LOW = 10;

/** First-candidate confidence in percent. */
export const confidencePct = (d: WorkDetection): number => Math.round((d.candidates[0]?.confidence ?? 0) * 100);

/**
 * The box has no species candidate yet: it waits for the species model. Its 0 % is no confidence,
 * so it is in no band, and no bulk action takes it.
 */
export const waitsForName = (d: WorkDetection): boolean => d.candidates.length === 0 && !d.validatedSpecies;

export function bandOf(confPct: number, high: number, low: number): Band {
  if (confPct >= high) return 'ready';
  if (confPct <= low) return 'hard';
  return 'closer';
}

/** The ready slider (≥ h) and the hard slider (≤ l), each kept clear of the other threshold. */
export const readyRange = (low: number) => ({ min: Math.max(50, low + 5), max: 100, step: 5 });
export const hardRange = (high: number) => ({ min: 5, max: Math.min(60, high - 5), step: 5 });

/** Each photo's best detection: a named one before a waiting one, then the highest first-candidate confidence, in answer order. */
export function bestPerPhoto(dets: WorkDetection[]): WorkDetection[] {
  const best = new Map<string, WorkDetection>();
  const rank = (d: WorkDetection) => (waitsForName(d) ? -1 : (d.candidates[0]?.confidence ?? 0));
  for (const d of dets) {
    const cur = best.get(d.lrId);
    if (!cur || rank(d) > rank(cur)) best.set(d.lrId, d);
  }
  return [...best.values()];
}

export function tabCounts(best: WorkDetection[], high: number, low: number): Record<Tab, number> {
  const out: Record<Tab, number> = { pending: best.length, ready: 0, closer: 0, hard: 0 };
  for (const d of best) if (!waitsForName(d)) out[bandOf(confidencePct(d), high, low)]++;
  return out;
}

export const inTab = (d: WorkDetection, tab: Tab, high: number, low: number): boolean =>
  tab === 'pending' || (!waitsForName(d) && bandOf(confidencePct(d), high, low) === tab);

/** The name a detection sorts and shows by: confirmed species, else genus and species, else label. */
export function speciesName(d: WorkDetection): string {
  if (d.validatedSpecies) return d.validatedSpecies.replace(/\s*\(.*$/, '').trim();
  const c = d.candidates[0];
  if (!c) return '';
  if (c.taxonomy.genus && c.taxonomy.species) return c.taxonomy.genus + ' ' + c.taxonomy.species;
  return c.label;
}

export type WorkSort = 'default' | 'conf_desc' | 'conf_asc' | 'species';

export function sortCards(cards: WorkDetection[], sort: WorkSort): WorkDetection[] {
  if (sort === 'default') return cards;
  const byKey = (a: WorkDetection, b: WorkDetection) => (a.lrId < b.lrId ? -1 : a.lrId > b.lrId ? 1 : 0);
  const conf = (d: WorkDetection) => d.candidates[0]?.confidence ?? 0;
  const out = [...cards];
  if (sort === 'species') out.sort((a, b) => speciesName(a).localeCompare(speciesName(b)) || byKey(a, b));
  else out.sort((a, b) => (sort === 'conf_desc' ? conf(b) - conf(a) : conf(a) - conf(b)) || byKey(a, b));
  return out;
}

/** The species a confirmation sends: the first candidate's label, else the confirmed species. */
export const confirmSpecies = (d: WorkDetection): string | null => d.candidates[0]?.label || d.validatedSpecies || null;

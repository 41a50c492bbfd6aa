// The recent sightings: the newest detections of a source, those whose best match is weak left
// out, one per photo; during an analysis the new ones enter one at a time, the surest first.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { apiQuery } from '../../api/http';
import { adaptivePolling } from '../../data/queryClient';
import { bareLabel, speciesLabel, type ShownName, type SpeciesLabel } from '../../names/nameLanguages';
import type { Period } from './types';

export interface RecentCandidate {
  label?: string | null;
  commonName?: string | null;
  cosineSimilarity?: number | null;
  taxonomy?: Record<string, string | null | undefined> | null;
}

/** A detection of GET "/detections?compact=1" as the row reads it. */
export interface RecentDetection {
  id: number;
  lrId: string;
  filename?: string | null;
  thumbVersion?: number | null;
  bboxX?: number;
  bboxY?: number;
  bboxW?: number;
  bboxH?: number;
  state?: string;
  validatedSpecies?: string | null;
  candidates?: RecentCandidate[] | null;
  createdAt?: string | null;
  catalog?: string | null;
}

/** A top candidate at or under this cosine similarity is too unsure for the row. */
export const RECENT_MIN_SIMILARITY = 0.5;
/** One queued detection enters the row this often. */
export const RECENT_ENTRY_MS = 1000;
/** Detections created this long before the batch started still count as the batch's. */
export const BATCH_START_SLACK_S = 5;
const LIVE_BASE_MS = 4000;
const IDLE_MS = 15_000;

export function topSimilarity(d: RecentDetection): number | null {
  const s = d.candidates?.[0]?.cosineSimilarity;
  return typeof s === 'number' && Number.isFinite(s) ? s : null;
}

/** The detections the row may show: similarity absent or above the floor, the first of each photo. */
export function keepRecent(list: readonly RecentDetection[]): RecentDetection[] {
  const seen = new Set<string>();
  const out: RecentDetection[] = [];
  for (const d of list) {
    const s = topSimilarity(d);
    if (s !== null && !(s > RECENT_MIN_SIMILARITY)) continue;
    if (seen.has(d.lrId)) continue;
    seen.add(d.lrId);
    out.push(d);
  }
  return out;
}

export interface RecentReadInput {
  /** The running or paused batch's catalog, else the context source; null for all sources. */
  catalog: string | null;
  /** A batch runs or species identification is still pending for some detections. */
  identifying: boolean;
  /** The recent period while a dashboard scope is active. */
  period?: Period | null;
}

export function recentPath({ catalog, identifying, period }: RecentReadInput): string {
  const p = new URLSearchParams({ limit: '200', compact: '1' });
  if (identifying) p.set('identified', '1');
  if (catalog) p.set('catalog', catalog);
  if (period) {
    p.set('from', period.from);
    p.set('to', period.to);
  }
  return '/detections?' + p.toString();
}

/** The read itself, refetched at the live interval while a processing run is active, else every 15 s. */
export function useRecentDetections(input: RecentReadInput & { live: boolean }) {
  const path = recentPath(input);
  return useQuery({
    queryKey: ['detections-recent', path],
    queryFn: async ({ signal }) => {
      const answer = await apiQuery<RecentDetection[] | { detections?: RecentDetection[] }>('recent detections', path, signal);
      return keepRecent(Array.isArray(answer) ? answer : answer?.detections ?? []);
    },
    refetchInterval: (q) => adaptivePolling(LIVE_BASE_MS, IDLE_MS, input.live)(q as never),
    refetchIntervalInBackground: true,
    placeholderData: input.period ? (prev) => prev : undefined,
  });
}

/** The row shown and the detections waiting to enter it. */
export interface RecentRow {
  shown: RecentDetection[];
  queued: RecentDetection[];
  loaded: boolean;
}

export const EMPTY_ROW: RecentRow = { shown: [], queued: [], loaded: false };

export interface QueueRule {
  /** New detections queue instead of showing at once. */
  queueing: boolean;
  /** Only the batch's catalog queues (null: any). */
  batchCatalog?: string | null;
  /** The batch's start (unix seconds): earlier detections, less the slack, do not queue. */
  batchStartedAt?: number | null;
}

function createdSeconds(d: RecentDetection): number | null {
  if (!d.createdAt) return null;
  const text = d.createdAt.includes('T') ? d.createdAt : d.createdAt.replace(' ', 'T');
  const ms = Date.parse(/[zZ]|[+-]\d\d:?\d\d$/.test(text) ? text : text + 'Z');
  return Number.isNaN(ms) ? null : ms / 1000;
}

function queues(d: RecentDetection, rule: QueueRule): boolean {
  if (rule.batchCatalog && d.catalog && d.catalog !== rule.batchCatalog) return false;
  if (rule.batchStartedAt) {
    const at = createdSeconds(d);
    if (at !== null && at < rule.batchStartedAt - BATCH_START_SLACK_S) return false;
  }
  return true;
}

/**
 * A new answer: detections gone from it leave the row and the queue; the first answer and new
 * ones outside a batch show at once, in the answer's order; new ones of the batch queue.
 */
export function mergeAnswer(row: RecentRow, answer: readonly RecentDetection[], rule: QueueRule): RecentRow {
  const byId = new Map(answer.map((d) => [d.id, d]));
  const shown = row.shown.filter((d) => byId.has(d.id)).map((d) => byId.get(d.id)!);
  const queued = row.queued.filter((d) => byId.has(d.id)).map((d) => byId.get(d.id)!);
  if (!row.loaded) return { shown: [...answer], queued: [], loaded: true };
  const known = new Set([...shown, ...queued].map((d) => d.id));
  for (const d of answer) {
    if (known.has(d.id)) continue;
    if (rule.queueing && queues(d, rule)) queued.push(d);
    else shown.push(d);
  }
  return { shown, queued, loaded: true };
}

/** One entry step: the queued detection with the highest similarity moves to the front of the row. */
export function enterNext(row: RecentRow): RecentRow {
  if (row.queued.length === 0) return row;
  let best = 0;
  for (let i = 1; i < row.queued.length; i++) if ((topSimilarity(row.queued[i]) ?? 0) > (topSimilarity(row.queued[best]) ?? 0)) best = i;
  const next = row.queued[best];
  return { shown: [next, ...row.shown], queued: row.queued.filter((_, i) => i !== best), loaded: row.loaded };
}

/**
 * The row for the answers as they come: merged on each answer, one queued detection entering
 * every second. `arrivals` counts the entries, so the view can make room for each; a new
 * `readKey` (the read's address) starts the row again.
 */
export function useRecentRow(answer: readonly RecentDetection[] | undefined, rule: QueueRule, readKey = ''): { row: RecentRow; arrivals: number } {
  const [row, setRow] = useState<RecentRow>(EMPTY_ROW);
  const [arrivals, setArrivals] = useState(0);
  const ruleRef = useRef(rule);
  ruleRef.current = rule;
  // Another read (source, period) starts a new row rather than queueing everything it holds.
  const lastKey = useRef(readKey);
  useEffect(() => {
    const fresh = lastKey.current !== readKey;
    lastKey.current = readKey;
    if (answer) setRow((r) => mergeAnswer(fresh ? EMPTY_ROW : r, answer, ruleRef.current));
    else if (fresh) setRow(EMPTY_ROW);
  }, [answer, readKey]);
  const waiting = row.queued.length > 0;
  useEffect(() => {
    if (!waiting) return undefined;
    const timer = setInterval(() => {
      setRow((r) => enterNext(r));
      setArrivals((n) => n + 1);
    }, RECENT_ENTRY_MS);
    return () => clearInterval(timer);
  }, [waiting]);
  return { row, arrivals };
}

/** The scientific name the row names a detection by: the confirmed species, else the top candidate's. */
export function recentSci(d: RecentDetection): string | null {
  const confirmed = (d.state === 'validated' || d.state === 'overridden') && d.validatedSpecies;
  if (confirmed) return bareLabel(String(d.validatedSpecies)) || null;
  const top = d.candidates?.[0];
  const t = top?.taxonomy;
  const fromTax = t?.genus && t?.species ? (t.species.includes(' ') ? t.species : t.genus + ' ' + t.species) : null;
  return fromTax ?? (top?.label ? bareLabel(top.label) : null);
}

/**
 * The photo's name in the row: the species' common name as the naming knows it, then its
 * scientific name when different; a photo without a species yet goes by its file name.
 */
export function recentNames(d: RecentDetection, names: Map<string, ShownName> = new Map()): SpeciesLabel {
  const sci = recentSci(d);
  if (!sci) return { common: d.filename?.trim() || '', sci: null };
  const confirmed = (d.state === 'validated' || d.state === 'overridden') && d.validatedSpecies;
  const top = d.candidates?.[0];
  // The answer's common name belongs to the top candidate: it names a confirmed box only when both agree.
  const answerCommon = top && (!confirmed || (top.label && bareLabel(top.label) === sci)) ? top.commonName : null;
  const label = confirmed ? String(d.validatedSpecies) : sci;
  return speciesLabel(label, answerCommon, names);
}

// Comparing one species between Wrenlo and Lightroom: start the plug-in's inventory, follow it
// every second, and read the species' differences from its result.
import { apiCommand, apiQuery } from '../api/http';

export interface CompareResult {
  catalog: string | null;
  inWrenlo: number;
  inLr: number;
  onlyWrenlo: string[];
  onlyLr: string[];
  onlyLrUnknown: string[];
}

export type CompareState =
  | { kind: 'starting' }
  | { kind: 'running'; scanned: number; total: number }
  | { kind: 'no-lr' }
  | { kind: 'failed'; reason: string }
  | { kind: 'done'; result: CompareResult };

interface Entry {
  species?: string;
  wrenlo?: number;
  lr?: number;
  only_wrenlo?: string[];
  only_lr?: string[];
  only_lr_unknown_to_wrenlo?: string[];
}

export interface Inventory {
  id?: unknown;
  failed?: string | null;
  done?: boolean;
  scanned?: number;
  total?: number;
  catalog?: string | null;
  divergent?: Entry[];
  counts?: Entry[];
}

export interface CompareIo {
  start: (species: string) => Promise<{ status: number; id?: unknown; error?: string }>;
  poll: () => Promise<Inventory | null>;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
}

export const defaultCompareIo: CompareIo = {
  start: async (species) => {
    const a = await apiCommand<{ id?: unknown }>('/audit/counts/start', { species });
    return { status: a.status, id: a.id, error: a.status === 0 ? a.error : undefined };
  },
  poll: () => apiQuery<Inventory>('audit counts', '/audit/counts').catch(() => null),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  now: Date.now,
};

export const POLL_MS = 1000;
export const STALL_MS = 90_000;

/** The species' entry of a finished inventory: from `divergent`, else from `counts`. */
export function resultOf(inv: Inventory, species: string): CompareResult {
  const find = (list?: Entry[]) => list?.find((e) => e.species === species);
  const e = find(inv.divergent) ?? find(inv.counts) ?? {};
  return {
    catalog: inv.catalog ?? null,
    inWrenlo: e.wrenlo ?? 0,
    inLr: e.lr ?? 0,
    onlyWrenlo: e.only_wrenlo ?? [],
    onlyLr: e.only_lr ?? [],
    onlyLrUnknown: e.only_lr_unknown_to_wrenlo ?? [],
  };
}

/** Runs one comparison, reporting each state, until it ends or `closed` says the dialog went. */
export async function runComparison(species: string, report: (s: CompareState) => void, closed: () => boolean, io: CompareIo = defaultCompareIo): Promise<CompareState> {
  const end = (s: CompareState) => (report(s), s);
  report({ kind: 'starting' });
  let started: { status: number; id?: unknown; error?: string };
  try {
    started = await io.start(species);
  } catch (e) {
    return end({ kind: 'failed', reason: e instanceof Error ? e.message : String(e) });
  }
  if (started.status === 409) return end({ kind: 'no-lr' });
  if (started.status === 0) return end({ kind: 'failed', reason: started.error ?? 'unreachable' });
  if (started.status < 200 || started.status >= 300) return end({ kind: 'failed', reason: 'HTTP ' + started.status });
  const id = started.id;
  let lastScanned: number | null = null;
  let since = io.now();
  for (;;) {
    await io.sleep(POLL_MS);
    if (closed()) return { kind: 'failed', reason: 'closed' };
    const inv = await io.poll();
    if (!inv) continue;
    if (inv.id !== id) return end({ kind: 'failed', reason: 'superseded' });
    if (inv.failed) return end({ kind: 'failed', reason: inv.failed });
    if (inv.done) return end({ kind: 'done', result: resultOf(inv, species) });
    const scanned = inv.scanned ?? 0;
    if (scanned !== lastScanned) {
      lastScanned = scanned;
      since = io.now();
    } else if (io.now() - since >= STALL_MS) return end({ kind: 'failed', reason: 'stalled' });
    report({ kind: 'running', scanned, total: inv.total ?? 0 });
  }
}

export const MAX_TILES = 120;

/** The tiles drawn of a difference list and the count left for the "more" line. */
export const tilesOf = (keys: string[]): { tiles: string[]; more: number } => ({ tiles: keys.slice(0, MAX_TILES), more: Math.max(0, keys.length - MAX_TILES) });

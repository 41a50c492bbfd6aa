// Delivering queued keywords to Lightroom, one catalog after the other: open it, wait until the
// plug-in reports it, flush its queue and follow the flush until Lightroom settles it.
import { apiCommand, apiQuery } from '../api/http';
import { defaultIo as lrIo, waitForCatalog, WAIT_MS } from '../lr/openInLr';

export interface PendingCatalog {
  name: string;
  path?: string | null;
  reachable?: boolean;
  photos?: number;
  ops?: number;
}
export interface PendingSummary {
  totalPhotos?: number;
  catalogs?: PendingCatalog[];
}

export type RowState = 'pending' | 'active' | 'paused' | 'done' | 'skipped' | 'failed';
export type Phase = 'opening' | 'waiting' | 'writing';
export interface RowResult {
  written: number;
  missing: number;
  left: number;
}
export interface DeliveryRow {
  catalog: PendingCatalog;
  state: RowState;
  phase?: Phase;
  result?: RowResult;
}
export interface DeliveryState {
  rows: DeliveryRow[];
  running: boolean;
  finished: boolean;
}

interface FlushStatus {
  catalog?: string;
  settled?: boolean;
  confirmed?: number;
  missing?: number;
  parked?: number;
  replayed?: number;
}

export interface DeliveryIo {
  command: typeof apiCommand;
  read: <T>(path: string) => Promise<T>;
  waitForCatalog: (name: string, limit: number, cancelled: () => boolean) => Promise<boolean>;
  sleep: (ms: number) => Promise<void>;
  /** The summary and the catalog list are read again after each catalog. */
  refresh: () => void;
}

export const defaultDeliveryIo = (refresh: () => void): DeliveryIo => ({
  command: apiCommand,
  read: (path) => apiQuery(path, path),
  waitForCatalog: (name, limit, cancelled) => waitForCatalog(name, limit, cancelled, lrIo),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  refresh,
});

export const FLUSH_POLLS = 30;
export const FLUSH_POLL_MS = 1000;

/** What a catalog's flush wrote, missed and left, from its settled status when there is one. */
export function flushResult(ops: number, status: FlushStatus | null): RowResult {
  if (!status) return { written: ops, missing: 0, left: 0 };
  const confirmed = status.confirmed ?? 0;
  const missing = status.missing ?? 0;
  const parked = status.parked ?? 0;
  return { written: confirmed, missing, left: parked + Math.max(0, (status.replayed ?? 0) - confirmed - missing - parked) };
}

export function incomplete(rows: DeliveryRow[]): boolean {
  return rows.some((r) => r.state === 'skipped' || r.state === 'failed' || (r.result?.left ?? 0) > 0);
}

/** One run over a snapshot of the pending catalogs; the dialog owns it and stops it on close. */
export function createDelivery(catalogs: PendingCatalog[], io: DeliveryIo, onChange: (s: DeliveryState) => void) {
  const state: DeliveryState = { rows: catalogs.map((catalog) => ({ catalog, state: 'pending' })), running: false, finished: false };
  let index = 0;
  let stopped = false;
  const emit = () => onChange({ ...state, rows: state.rows.map((r) => ({ ...r })) });
  const set = (i: number, patch: Partial<DeliveryRow>) => {
    state.rows[i] = { ...state.rows[i], ...patch };
    emit();
  };
  const cancelled = () => stopped;

  async function deliver(i: number): Promise<void> {
    const name = state.rows[i].catalog.name;
    set(i, { state: 'active', phase: 'opening' });
    const opened = await io.command('/catalog/open', { name });
    if (stopped) return;
    if (!opened.ok) return set(i, { state: 'failed', phase: undefined });
    set(i, { phase: 'waiting' });
    if (!(await io.waitForCatalog(name, WAIT_MS, cancelled))) {
      if (!stopped) set(i, { state: 'failed', phase: undefined });
      return;
    }
    if (stopped) return;
    set(i, { phase: 'writing' });
    const flush = await io.command<{ ops?: number; photos?: number }>('/pending-keywords/flush', { catalog: name });
    if (stopped) return;
    if (!flush.ok) return set(i, { state: 'failed', phase: undefined });
    const ops = Number(flush.ops) || 0;
    let status: FlushStatus | null = null;
    for (let n = 0; ops > 0 && n < FLUSH_POLLS && !stopped; n++) {
      await io.sleep(FLUSH_POLL_MS);
      if (stopped) return;
      const read = await io.read<FlushStatus>('/pending-keywords/flush-status').catch(() => null);
      if (read?.catalog === name) {
        status = read;
        if (read.settled) break;
      }
    }
    if (stopped) return;
    set(i, { state: 'done', phase: undefined, result: flushResult(ops, status) });
    io.refresh();
  }

  async function run(): Promise<void> {
    state.running = true;
    emit();
    while (index < state.rows.length && !stopped) {
      const row = state.rows[index];
      if (row.state === 'pending' || row.state === 'paused') {
        if (row.catalog.reachable === false) {
          set(index, { state: 'paused' });
          state.running = false;
          emit();
          return;
        }
        await deliver(index);
      }
      index++;
    }
    if (stopped) return;
    state.running = false;
    state.finished = true;
    emit();
  }

  return {
    start: () => void run(),
    stop: () => void (stopped = true),
    /** The paused catalog is left out; the run goes on. */
    skip: () => {
      if (state.rows[index]?.state !== 'paused') return;
      set(index, { state: 'skipped' });
      index++;
      void run();
    },
    /** The summary read again: a catalog that is back resumes the run under its new path. */
    retry: async () => {
      const row = state.rows[index];
      if (row?.state !== 'paused') return;
      const summary = await io.read<PendingSummary>('/pending-keywords').catch(() => null);
      const now = summary?.catalogs?.find((c) => c.name === row.catalog.name);
      if (stopped || !now || now.reachable === false) return;
      set(index, { catalog: { ...row.catalog, path: now.path, reachable: true } });
      void run();
    },
    /** The relink dialog was closed: the catalog counts as reachable again. */
    relinked: () => {
      const row = state.rows[index];
      if (row?.state !== 'paused') return;
      set(index, { catalog: { ...row.catalog, reachable: true } });
      void run();
    },
    current: () => state.rows[index],
  };
}

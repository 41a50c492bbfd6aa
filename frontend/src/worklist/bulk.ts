// Bulk confirmations and rejections of the work list: strictly one request at a time, so that
// Stop takes effect between requests and the history holds exactly what was saved.
import { History } from '../identify/history';
import type { WorkDetection } from './triage';
import { confirmSpecies, inTab, waitsForName, type Tab } from './bands';

/** One user action: a card, or a whole bulk run, so that a long stopped run stays undoable as one step. */
export interface WorkEntry {
  items: BulkItem[];
  state: 'validated' | 'rejected';
}

export const WORK_HISTORY_LIMIT = 100;
export const workHistory = new History<WorkEntry>(WORK_HISTORY_LIMIT);

export interface BulkItem {
  id: number;
  lrId: string;
  species: string | null;
}

export type BulkAction = { kind: 'confirm' } | { kind: 'reject' } | { kind: 'species'; species: string };

/**
 * The detections a bulk action sends. Targets are the given cards (else the whole list) minus the
 * excluded ones; confirm and reject take every detection of the target photo in the band, a change
 * of species only the card's own detection; a confirmation without a species is dropped.
 */
export function bulkItems(
  targets: WorkDetection[],
  all: WorkDetection[],
  action: BulkAction,
  band: { tab: Tab; high: number; low: number },
  excluded: ReadonlySet<number>,
): BulkItem[] {
  // A box waiting for the species model is never rejected, renamed or confirmed in bulk.
  const kept = targets.filter((d) => !excluded.has(d.id) && !waitsForName(d));
  if (action.kind === 'species') return kept.map((d) => ({ id: d.id, lrId: d.lrId, species: action.species }));
  const photos = new Set(kept.map((d) => d.lrId));
  const out: BulkItem[] = [];
  for (const d of all) {
    if (!photos.has(d.lrId) || excluded.has(d.id) || waitsForName(d) || !inTab(d, band.tab, band.high, band.low)) continue;
    if (action.kind === 'reject') out.push({ id: d.id, lrId: d.lrId, species: null });
    else {
      const species = confirmSpecies(d);
      if (species) out.push({ id: d.id, lrId: d.lrId, species });
    }
  }
  return out;
}

export interface RunControl {
  stopped: () => boolean;
  progress: (done: number, total: number) => void;
}

/** Sends the items one after another; a failed one stays undone and the run goes on. Returns the done ones. */
export async function runBulk(items: BulkItem[], state: 'validated' | 'rejected', send: (item: BulkItem) => Promise<boolean>, ctl: RunControl): Promise<BulkItem[]> {
  const done: BulkItem[] = [];
  ctl.progress(0, items.length);
  for (let i = 0; i < items.length; i++) {
    if (ctl.stopped()) break;
    if (await send({ ...items[i], species: state === 'rejected' ? null : items[i].species })) done.push(items[i]);
    ctl.progress(i + 1, items.length);
  }
  return done;
}

/** Records a finished run as one entry of what was saved; the redo stack is cleared. */
export function recordRun(history: History<WorkEntry>, done: BulkItem[], state: 'validated' | 'rejected'): void {
  if (done.length > 0) history.push({ items: done, state });
}

/**
 * Undoes (back to review) or redoes (the saved state again) the latest entry, one detection at a
 * time. What was sent moves to the other stack; what failed stays on its stack to try again.
 */
export async function undoRedoEntry(history: History<WorkEntry>, redo: boolean, send: (item: BulkItem, state: string) => Promise<boolean>): Promise<{ entry: WorkEntry; done: BulkItem[] } | null> {
  const from = redo ? history.redo : history.undo;
  const to = redo ? history.undo : history.redo;
  const entry = from.pop();
  if (!entry) return null;
  const done: BulkItem[] = [];
  const failed: BulkItem[] = [];
  for (const item of entry.items) {
    const ok = redo ? await send({ ...item, species: entry.state === 'rejected' ? null : item.species }, entry.state) : await send({ ...item, species: null }, 'to_review');
    (ok ? done : failed).push(item);
  }
  if (done.length) {
    to.push({ ...entry, items: done });
    if (to.length > history.limit) to.splice(0, to.length - history.limit);
  }
  if (failed.length) from.push({ ...entry, items: failed });
  return { entry, done };
}

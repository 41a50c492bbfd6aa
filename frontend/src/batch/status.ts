// What the analysis status line shows: derived flags and the first matching of its thirteen cases.
import type { Activity, Batch, Chain, QueuedBatch } from '../data/activity';
import { isLocalKind } from '../sources/model';

export interface Derived {
  cancelled: boolean;
  analysing: boolean;
  batchActive: boolean;
  batchTerminal: boolean;
  showBatch: boolean;
  speciesRunning: boolean;
  speciesOff: boolean;
}

export function derive(a: Pick<Activity, 'batch' | 'processing' | 'bioclipEnabled' | 'bioclipPending' | 'pendingArm'>, dismissed: boolean): Derived {
  const status = a.batch?.status;
  const cancelled = status === 'cancelled';
  const analysing = !!a.processing?.active && !cancelled;
  const batchActive = status === 'running' || status === 'paused';
  const batchTerminal = status === 'done' || status === 'cancelled';
  const showBatch = batchActive || (batchTerminal && !dismissed && !a.pendingArm);
  const speciesRunning = a.bioclipEnabled && a.bioclipPending > 0 && !batchActive && (batchTerminal || !analysing) && !cancelled;
  const speciesOff = !a.bioclipEnabled && a.bioclipPending > 0 && !batchActive && !cancelled;
  return { cancelled, analysing, batchActive, batchTerminal, showBatch, speciesRunning, speciesOff };
}

export interface Halt {
  label: string;
  hint: string;
  detail: string | null;
  code: string;
}

const HALTS: [string[], string][] = [
  [['species_id_off'], 'SpeciesOff'],
  [['source_permission_denied', 'source_not_found', 'source_io_error'], 'SourceUnreadable'],
  [['source_vanished', 'source_mass_loss'], 'RetireRefused'],
  [['lrcloud_reauth_required'], 'LrCloudReauth'],
  [['lrcloud_unreachable'], 'LrCloudUnreachable'],
];

/** The halt text's code (before the first ":") picks the label and hint; the rest is the detail. */
export function haltOf(text: string): Halt {
  const cut = text.indexOf(':');
  const code = (cut < 0 ? text : text.slice(0, cut)).trim();
  const detail = cut < 0 ? null : text.slice(cut + 1).trim() || null;
  const found = HALTS.find(([codes]) => codes.includes(code))?.[1];
  if (found === 'SpeciesOff') return { code, detail, label: 'home.batch.haltedSpeciesOff', hint: 'home.batch.haltedHint' };
  const name = found ?? 'Generic';
  return { code, detail, label: 'home.batch.halted' + name, hint: 'home.batch.halted' + name + 'Hint' };
}

export interface Stall {
  key: string;
  count: number;
  hint: string | null;
}

/** A batch without progress for two minutes or more; minutes below an hour, else whole hours. */
export function stallOf(b: Batch): Stall | null {
  const idle = b.idleFor ?? 0;
  if (b.halted || b.recoveringLr || b.recyclingLr || !((b.total ?? 0) > 0) || idle < 120) return null;
  const hours = idle >= 3600;
  const count = hours ? Math.floor(idle / 3600) : Math.max(1, Math.floor(idle / 60));
  const unit = hours ? 'Hour' : 'Min';
  if (b.waiting === 'icloud') return { key: 'home.batch.stalledIcloud' + unit, count, hint: null };
  if (b.waiting === 'source') return { key: 'home.batch.stalledSource' + unit, count, hint: 'home.batch.stalledSourceHint' };
  return { key: 'home.batch.stalled' + unit, count, hint: 'home.batch.stalledHint' };
}

/** The nature of a batch kind, for chain labels. */
export function natureOf(kind: string | undefined): string {
  if (kind === 'metadata') return 'batch.nature.metadata';
  if (kind === 'rerun') return 'batch.nature.rerun';
  if (kind === 'reacquire') return 'batch.nature.reacquire';
  if (kind === 'lr' || kind === 'lrcat') return 'batch.nature.lightroom';
  if (isLocalKind(kind)) return 'batch.nature.scan';
  return 'batch.nature.analysis';
}

export interface ChainLabel {
  key: 'batch.stepDoneNext' | 'batch.step';
  step: number;
  of: number;
  nature: string;
}

export function chainLabel(b: Batch, queue: QueuedBatch[]): ChainLabel | null {
  const c = b.chain as Chain | null | undefined;
  if (!c) return null;
  const allSent = b.status === 'done' || ((b.total ?? 0) > 0 && (b.done ?? 0) >= (b.total ?? 0));
  const next = queue.find((q) => q.chain?.id === c.id && q.chain.step === c.step + 1);
  if (allSent && next) return { key: 'batch.stepDoneNext', step: c.step, of: c.of, nature: natureOf(next.kind) };
  return { key: 'batch.step', step: c.step, of: c.of, nature: natureOf(b.kind) };
}

/** The preview warning is due for 2000 photos or more with fewer than 30 % previews built. */
export function previewWarningDue(coverage: { available?: boolean; total?: number; pct?: number } | null): boolean {
  if (!coverage || coverage.available !== true) return false;
  return (coverage.total ?? 0) >= 2000 && (coverage.pct ?? 100) < 30;
}

export type LineCase =
  | 'scanning'
  | 'enumerating'
  | 'active'
  | 'terminal'
  | 'regate'
  | 'places'
  | 'speciesOff'
  | 'speciesRunning'
  | 'preparing'
  | 'processing'
  | 'metadata'
  | 'background'
  | 'none';

export interface LineInput {
  activity: Pick<Activity, 'batch' | 'processing' | 'bioclipEnabled' | 'bioclipPending' | 'pendingArm' | 'insectRegate' | 'metadataSync' | 'backgroundPasses' | 'syncingSince'>;
  derived: Derived;
  scanningNote: boolean;
  geoCityTodo?: number;
  geoCityDone?: number;
}

export function lineCase({ activity: a, derived: d, scanningNote, geoCityTodo = 0, geoCityDone = 0 }: LineInput): LineCase {
  const b = a.batch;
  if (b && d.showBatch && d.batchActive && !b.halted && b.kind === 'folder' && (b.total ?? 0) === 0) return 'scanning';
  if (scanningNote && !d.batchActive) return 'scanning';
  if (b && d.showBatch && d.batchActive && !b.halted && b.kind === 'lr' && ((b.total ?? 0) === 0 || (b.done ?? 0) === 0) && (b.scanTotal ?? 0) > 0) return 'enumerating';
  if (b && d.batchActive) return 'active';
  if (b && d.showBatch && d.batchTerminal && !d.speciesRunning) return 'terminal';
  if ((a.insectRegate?.remaining ?? 0) > 0) return 'regate';
  if (geoCityTodo >= 1000 && Math.min(geoCityDone, geoCityTodo) < geoCityTodo) return 'places';
  if (d.speciesOff) return 'speciesOff';
  if (d.speciesRunning) return 'speciesRunning';
  if (!d.showBatch && a.pendingArm && !d.analysing) return 'preparing';
  if (!d.showBatch && d.analysing) return 'processing';
  if (a.metadataSync?.active || a.syncingSince) return 'metadata';
  if (a.backgroundPasses.length > 0) return 'background';
  return 'none';
}

export const pct = (done: number, total: number): number => (total > 0 ? Math.round((done / total) * 100) : 0);

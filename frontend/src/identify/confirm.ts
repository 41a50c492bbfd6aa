// Confirming, changing and reopening detections: optimistic patches of the cached answers with
// rollback, batch requests with their progress, the messages of their outcome, and the grid undo.
import type { QueryClient } from '@tanstack/react-query';
import { apiCommand, apiQuery } from '../api/http';
import {
  generationBeforeChange,
  optimisticDetectionPatch,
  QUEUE_KEY,
  refreshAfterValidation,
  snapshotDetections,
  type Detection,
} from '../data/detectionQueue';
import { refreshAfterDetectionChange } from '../data/invalidate';
import { beginOperation, endOperation, updateOperation } from '../data/operations';
import { labelFallback } from '../names/nameLanguages';
import type { DetectionSnapshotRecord, GridEntry, History } from './history';
import { undoBurstOp, type BurstOp } from '../bursts/operations';
import { noteWriteSkips } from '../keywords/writeSkips';

export const PROGRESS_FROM = 20;

export interface FileSync {
  target?: string;
  status?: string;
  done?: number;
  pending?: number;
  /** The file kind ("jpeg", "psd") left unwritten because of its switch; a list for a batch. */
  skipped?: string | string[];
}

export interface ValidateAnswer {
  ok: boolean;
  validatedTaxonomy?: string | null;
  fileSync?: FileSync;
}

const nextFrame = () => new Promise<void>((r) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => r()) : setTimeout(r, 16)));

/**
 * One detection to a new state and species. The per-photo answer changes at once, the queue on
 * the next frame; a failure puts both back as they were.
 */
export async function confirmDetection(
  client: QueryClient,
  d: { id: number; lrId: string },
  species: string | null,
  state: string,
  form?: string | null,
  queueNow = false,
): Promise<ValidateAnswer> {
  const snapshot = snapshotDetections(client, [d.id]);
  const gen = generationBeforeChange(client);
  const patch = new Map<number, Partial<Detection>>([[d.id, { state, validatedSpecies: species, ...(species === null ? { validatedTaxonomy: null } : {}) }]]);
  optimisticDetectionPatch(client, patch, ['image-dets']);
  let queuePatched = false;
  const patchQueue = () => {
    if (queuePatched) return;
    queuePatched = true;
    optimisticDetectionPatch(client, patch, [QUEUE_KEY]);
  };
  // An undo reopens its photo at once, so the queue must already show it as it will be.
  if (queueNow) patchQueue();
  else void nextFrame().then(patchQueue);
  const answer = await apiCommand<ValidateAnswer>('/detections/' + d.id + '/validate', { species, state, ...(form ? { form } : {}) });
  if (!answer.ok) {
    queuePatched = true;
    optimisticDetectionPatch(client, snapshot as Map<number, Partial<Detection>>);
    return { ok: false };
  }
  if (queueNow) {
    // A queue read sent before this change (the refresh of an earlier confirmation) must not
    // land after it and hide the photo the undo is about to reopen: drop it, patch again.
    await client.cancelQueries({ queryKey: [QUEUE_KEY] });
    optimisticDetectionPatch(client, patch, [QUEUE_KEY]);
  } else patchQueue();
  if (answer.validatedTaxonomy !== undefined) optimisticDetectionPatch(client, new Map([[d.id, { validatedTaxonomy: answer.validatedTaxonomy }]]), ['image-dets']);
  noteWriteSkips(answer.fileSync?.skipped);
  // The refresh runs behind: the next confirmation or an undo need not wait for it.
  void (async () => {
    await refreshAfterValidation(client, [d.lrId], [d.id], gen);
    await client.invalidateQueries({ queryKey: ['file-sync'] });
    await client.invalidateQueries({ queryKey: ['regional-forms'] });
  })().catch(() => undefined);
  return { ok: true, validatedTaxonomy: answer.validatedTaxonomy, fileSync: answer.fileSync };
}

export interface BatchBody {
  lr_ids?: string[];
  detection_ids?: number[];
  species?: string | null;
  state?: string;
  top_candidate?: boolean;
  all_boxes?: boolean;
  expand_stacks?: boolean;
  min_conf_by_photo?: Record<string, number>;
  scope_species?: string;
  scope_breed?: string;
  scope_invert?: boolean;
  reopen?: boolean;
  dry_run?: boolean;
}

export interface BatchAnswer {
  ok: boolean;
  error?: string;
  /** The boxes written. */
  affected?: number[];
  /** The boxes whose write failed: they kept their state. */
  notSaved?: number[];
  validated?: number;
  skippedAmbiguous?: number;
  untouched?: number;
  keywordsHeld?: number;
  validatedTaxonomy?: string | null;
  stackExpanded?: number;
  reopened?: { id: number; state: string; species: string | null }[];
  fileSync?: FileSync;
  boxes?: number;
  photos?: number;
  bySpecies?: { species: string | null; n: number }[];
}

/** Polls the confirmation progress into the operation until `stop` is called. */
export function followProgress(op: number): () => void {
  let live = true;
  const tick = async () => {
    while (live) {
      try {
        const p = await apiQuery<{ active?: boolean; done?: number; total?: number }>('validate progress', '/validate-progress');
        if (live && p?.active) updateOperation(op, { done: p.done ?? 0, total: p.total ?? 0 });
      } catch {
        /* the next poll */
      }
      await new Promise((r) => setTimeout(r, 250));
    }
  };
  void tick();
  return () => {
    live = false;
  };
}

/** A batch request; twenty items or more run under an operation with progress. */
export async function runBatch(body: BatchBody, items: number, labelKey = 'grid.confirming'): Promise<BatchAnswer> {
  const big = items >= PROGRESS_FROM;
  const op = big ? beginOperation(labelKey, items) : 0;
  const stop = big ? followProgress(op) : () => undefined;
  try {
    const answer = await apiCommand<BatchAnswer>('/detections/batch-validate', body);
    if (answer.ok) noteWriteSkips(answer.fileSync?.skipped);
    return answer;
  } finally {
    stop();
    if (big) endOperation(op);
  }
}

export interface Outcome {
  key: string;
  values: Record<string, unknown>;
  acknowledge: boolean;
  clearSelection: boolean;
}

/** What a batch confirmation tells the user, and whether the selection is cleared. */
export function resultRule(a: BatchAnswer, species: string | null): Outcome {
  const confirmed = a.validated ?? a.affected?.length ?? 0;
  const skipped = a.skippedAmbiguous ?? 0;
  const untouched = a.untouched ?? 0;
  const held = a.keywordsHeld ?? 0;
  const notSaved = a.notSaved?.length ?? 0;
  if (notSaved > 0) return { key: 'grid.confirmNotSaved', values: { count: notSaved }, acknowledge: true, clearSelection: false };
  if (confirmed === 0 && skipped === 0) return { key: 'grid.confirmNothing', values: {}, acknowledge: true, clearSelection: false };
  if (species !== null && skipped > 0) {
    if (confirmed === 0) return { key: 'grid.confirmAmbiguous', values: { count: skipped, species }, acknowledge: true, clearSelection: false };
    return { key: 'grid.confirmedAmbiguous', values: { count: confirmed, skipped, species }, acknowledge: true, clearSelection: true };
  }
  if (species !== null && confirmed > 0 && untouched > 0)
    return { key: 'grid.confirmedPartial', values: { count: untouched, n: confirmed, species }, acknowledge: true, clearSelection: true };
  if (confirmed > 0 && held > 0) return { key: 'grid.confirmedKeywordsHeld', values: { count: held }, acknowledge: true, clearSelection: true };
  if (species !== null) return { key: 'grid.confirmedAs', values: { count: confirmed, species }, acknowledge: false, clearSelection: true };
  return { key: 'identify.batchValidated', values: { count: confirmed }, acknowledge: false, clearSelection: true };
}

const SUFFIX: Record<string, string> = { sidecar: 'Xmp', image: 'Image', lightroom: 'Lr' };
// What reached its destination: the back end answers "written" for a file, "sent" for Lightroom.
const REACHED = ['synced', 'written', 'sent'];

/** The file line of a single confirmation: a text key and whether it is drawn as pending. */
export function fileLine(sync: FileSync | undefined): { key: string; pending: boolean } | null {
  const target = sync?.target ?? 'none';
  const status = sync?.status ?? 'none';
  if (target === 'none' || status === 'none') return null;
  if (status === 'consent') return { key: 'identify.consentImage', pending: true };
  const suffix = SUFFIX[target];
  if (!suffix) return null;
  if (REACHED.includes(status)) return { key: 'identify.synced' + suffix, pending: false };
  if (status !== 'failed' && status !== 'pending') return null;
  return { key: 'identify.' + status + suffix, pending: true };
}

/** The file line of a batch: pending files, else updated files; nothing for no target. */
export function batchFileLine(sync: FileSync | undefined): { key: string; values: Record<string, number> } | null {
  if (!sync || sync.target === 'none') return null;
  const done = sync.done ?? 0;
  const pending = sync.pending ?? 0;
  if (pending > 0) return { key: 'identify.batchFilesPending', values: { count: pending, done } };
  if (done > 0) return { key: 'identify.batchFilesUpdated', values: { count: done } };
  return null;
}

/** The form of a batch written to its boxes; the number of boxes it could not be saved on. */
export async function saveBatchForm(detectionIds: number[], form: string): Promise<number> {
  const a = await apiCommand<{ failed?: number }>('/detections/batch-form', { detectionIds, form });
  if (!a.ok) return detectionIds.length;
  return typeof a.failed === 'number' && a.failed > 0 ? a.failed : 0;
}

/** The species as messages show it: the chosen name, the common name, the parenthesis, the text. */
export function speciesForMessage(species: string, chosenName?: string | null): string {
  return chosenName && chosenName.trim() ? chosenName : labelFallback(species);
}

/** Confirmation of a set from a photo grid, with its history entry and outcome. */
export async function confirmFromGrid(
  client: QueryClient,
  history: History<GridEntry>,
  sel: { lrIds: string[]; detectionIds: number[]; species: string | null; allBoxes?: boolean; scopeSpecies?: string; scopeBreed?: string },
): Promise<Outcome | { key: 'grid.confirmFailed'; values: Record<string, never>; acknowledge: false; clearSelection: false }> {
  const body: BatchBody = {
    lr_ids: sel.detectionIds.length ? [] : sel.lrIds,
    detection_ids: sel.detectionIds,
    species: sel.species,
    state: 'validated',
    top_candidate: sel.species === null,
    all_boxes: sel.allBoxes ?? false,
  };
  if (sel.scopeSpecies && !sel.allBoxes) {
    body.scope_species = sel.scopeSpecies;
    if (sel.scopeBreed) body.scope_breed = sel.scopeBreed;
  }
  const answer = await runBatch(body, Math.max(sel.lrIds.length, sel.detectionIds.length));
  if (!answer.ok) return { key: 'grid.confirmFailed', values: {}, acknowledge: false, clearSelection: false };
  const affected = answer.affected ?? [];
  if (sel.species !== null && affected.length)
    optimisticDetectionPatch(client, new Map(affected.map((id) => [id, { state: 'validated', validatedSpecies: sel.species, validatedTaxonomy: answer.validatedTaxonomy ?? null }])));
  await refreshAfterValidation(client, sel.lrIds, affected);
  history.push({ lrIds: sel.lrIds, detectionIds: affected, species: sel.species });
  return resultRule(answer, sel.species === null ? null : speciesForMessage(sel.species));
}

/** The reopen request of a selection, as a dry run or for real. */
export function reopenBody(lrIds: string[], dryRun: boolean, scope?: { species?: string; breed?: string; invert?: boolean }): BatchBody {
  const body: BatchBody = { lr_ids: lrIds, detection_ids: [], species: null, state: 'to_review', reopen: true, dry_run: dryRun };
  if (scope?.species) {
    body.scope_species = scope.species;
    if (scope.breed) body.scope_breed = scope.breed;
    body.scope_invert = scope.invert === true;
  }
  return body;
}

export async function reopen(client: QueryClient, history: History<GridEntry>, lrIds: string[], scope?: Parameters<typeof reopenBody>[2]): Promise<BatchAnswer> {
  const answer = await runBatch(reopenBody(lrIds, false, scope), lrIds.length, 'grid.reopening');
  if (!answer.ok) return answer;
  const affected = answer.affected ?? [];
  optimisticDetectionPatch(client, new Map(affected.map((id) => [id, { state: 'to_review', validatedSpecies: null, validatedTaxonomy: null }])));
  await refreshAfterValidation(client, lrIds, affected);
  history.push({ lrIds, detectionIds: affected, species: null, reopened: answer.reopened ?? [] });
  return answer;
}

export function restoreBody(s: DetectionSnapshotRecord) {
  return {
    lr_id: s.lrId,
    bbox_x: s.bboxX,
    bbox_y: s.bboxY,
    bbox_w: s.bboxW,
    bbox_h: s.bboxH,
    animal_class: s.animalClass,
    state: s.state,
    validated_species: s.validatedSpecies,
    candidates: s.candidates,
    manual: s.manual,
    rtdetr_confidence: s.rtdetrConfidence,
  };
}

/** One grid undo or redo; false when it failed (the entry is then back where it was). */
export async function gridUndoRedo(client: QueryClient, history: History<GridEntry>, redo: boolean): Promise<{ ok: boolean; key: string; count: number; n?: number } | null> {
  const entry = history.take(redo);
  if (!entry) return null;
  const count = entry.stackOp ? 1 : entry.detectionIds.length || entry.deleted?.length || 0;
  const op = beginOperation(redo ? 'identify.redoing' : 'identify.undoing', entry.stackOp ? undefined : count);
  // Every failure below leaves the stores and the entry as they were.
  const failed = redo ? 'grid.redoFailed' : 'grid.undoFailed';
  try {
    if (entry.stackOp) {
      const key = await undoBurstOp(client, entry.stackOp as BurstOp, redo);
      if (key) return { ok: true, key, count };
      history.putBack(entry, redo);
      return { ok: false, key: 'stacks.changeFailed', count: 0 };
    }
    if (entry.deleted) {
      if (!redo) {
        const back: number[] = [];
        for (const s of entry.deleted) {
          const a = await apiCommand<{ id?: number }>('/detections/restore', restoreBody(s));
          if (a.ok && typeof a.id === 'number') back.push(a.id);
        }
        if (!back.length) {
          history.putBack(entry, redo);
          return { ok: false, key: failed, count: 0 };
        }
        history.replace(entry, { ...entry, detectionIds: back });
      } else {
        const gone: DetectionSnapshotRecord[] = [];
        for (const [i, id] of entry.detectionIds.entries()) {
          const a = await apiCommand('/detections/' + id + '/delete', {});
          if (a.ok && entry.deleted[i]) gone.push(entry.deleted[i]);
        }
        if (!gone.length) {
          history.putBack(entry, redo);
          return { ok: false, key: failed, count: 0 };
        }
        history.replace(entry, { ...entry, deleted: gone });
      }
      await refreshAfterDetectionChange(client);
      return { ok: true, key: redo ? 'grid.confirmRedone' : 'grid.confirmUndone', count };
    }
    let bodies: BatchBody[];
    if (entry.reopened && !redo) {
      const groups = new Map<string, { state: string; species: string | null; ids: number[] }>();
      for (const r of entry.reopened) {
        const k = r.state + '\u0000' + (r.species ?? '');
        if (!groups.has(k)) groups.set(k, { state: r.state, species: r.species, ids: [] });
        groups.get(k)!.ids.push(r.id);
      }
      bodies = [...groups.values()].map((g) => ({ lr_ids: [], detection_ids: g.ids, species: g.species, state: g.state }));
    } else if (!redo || entry.reopened) bodies = [{ lr_ids: [], detection_ids: entry.detectionIds, species: null, state: 'to_review' }];
    else if (entry.species !== null) bodies = [{ lr_ids: [], detection_ids: entry.detectionIds, species: entry.species, state: 'validated' }];
    else bodies = [{ lr_ids: entry.lrIds, top_candidate: true, state: 'validated' }];
    const affected: number[] = [];
    const notSaved: number[] = [];
    for (const body of bodies) {
      const a = await apiCommand<BatchAnswer>('/detections/batch-validate', body);
      const asked = body.detection_ids?.length ? body.detection_ids : entry.detectionIds;
      if (!a.ok) notSaved.push(...asked);
      else {
        affected.push(...(a.affected ?? asked.filter((id) => !a.notSaved?.includes(id))));
        notSaved.push(...(a.notSaved ?? []));
      }
    }
    // Boxes left as they were stay on their stack, to be tried again; the written ones move on.
    const withIds = (ids: number[]): GridEntry => ({ ...entry, detectionIds: ids, ...(entry.reopened && { reopened: entry.reopened.filter((r) => ids.includes(r.id)) }) });
    const settled = history.settleBatch(entry, entry.detectionIds, { affected, notSaved }, withIds, redo);
    if (!settled) {
      history.putBack(entry, redo);
      return { ok: false, key: failed, count: 0 };
    }
    await refreshAfterValidation(client, entry.lrIds, settled.written);
    const confirming = redo !== !!entry.reopened;
    if (settled.notSaved.length) return { ok: true, key: confirming ? 'grid.confirmNotSaved' : 'grid.reopenNotSaved', count: settled.notSaved.length, n: settled.written.length };
    const key = entry.reopened ? (redo ? 'grid.reopenDone' : 'grid.reopenUndone') : redo ? 'grid.confirmRedone' : 'grid.confirmUndone';
    return { ok: true, key, count };
  } finally {
    endOperation(op);
  }
}

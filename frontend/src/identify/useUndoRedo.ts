// The workspace's undo and redo: each kind of history entry played back or forward through its routes.
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { confirmDetection, restoreBody, runBatch, saveBatchForm, speciesForMessage } from './confirm';
import { workspaceHistory, type WorkspaceEntry } from './history';
import type { QueuePhoto } from './queue';
import { undoBurstOp, type BurstOp } from '../bursts/operations';
import { redoCaptureDate, redoLocation, undoCaptureDate, undoLocation } from '../geo/writes';
import { refreshAfterLocationChange } from '../data/invalidate';
import { showToast } from './toast';
import { sendBreed } from './candidates/Breeds';
import { openPhoto, useWorkspace } from './workspaceStore';
import type { QueryClient } from '@tanstack/react-query';
import type { Dispatch, RefObject, SetStateAction } from 'react';
import { bboxBody } from './useBoxEdits';

/** What a failed undo or redo says, by the kind of entry; the others say the species is back as it was. */
const FAILED: Partial<Record<WorkspaceEntry['kind'], string>> = { location: 'identify.locationSaveFailed', captureDate: 'captureDate.error', stack: 'stacks.changeFailed' };

export interface UndoRedoInput {
  client: QueryClient;
  inFlight: RefObject<boolean>;
  byId: Map<string, QueuePhoto>;
  setRunning: Dispatch<SetStateAction<'undo' | 'redo' | null>>;
  setEditSerial: Dispatch<SetStateAction<number>>;
  refreshPhoto: () => Promise<void>;
}

export function useUndoRedo({ client, inFlight, byId, setRunning, setEditSerial, refreshPhoto }: UndoRedoInput) {
  const { t } = useTranslation();
  const undoRedo = async (redo: boolean) => {
    if (inFlight.current) return;
    const entryH = workspaceHistory.take(redo);
    if (!entryH) return;
    inFlight.current = true;
    setRunning(redo ? 'redo' : 'undo');
    try {
      const ok = await applyHistory(entryH, redo);
      if (!ok) {
        workspaceHistory.putBack(entryH, redo);
        showToast(t(FAILED[entryH.kind] ?? 'identify.validateFailed'));
      }
    } finally {
      inFlight.current = false;
      setRunning(null);
    }
  };

  const applyHistory = async (e: WorkspaceEntry, redo: boolean): Promise<boolean> => {
    if (e.kind === 'stack') {
      const key = await undoBurstOp(client, e.op as BurstOp, redo);
      if (key) showToast(t(key));
      return key !== null;
    }
    if (e.kind === 'validate') {
      const target = redo ? e.next : e.prev;
      const a = await confirmDetection(client, { id: e.detectionId, lrId: e.lrId }, target.species, target.state, null, true);
      if (!a.ok) return false;
      const p = byId.get(e.lrId);
      const idx = p ? Math.max(0, p.detections.findIndex((d) => d.id === e.detectionId)) : 0;
      openPhoto(e.lrId, idx);
      useWorkspace.setState((s) => {
        const done = new Set(s.doneThisVisit);
        done.delete(e.detectionId);
        const skip = new Set(s.skipAuto);
        skip.delete(e.lrId);
        return { doneThisVisit: done, skipAuto: skip };
      });
      if (!redo) {
        if (target.state === 'to_review') showToast(t('identify.validationUndone'));
        else showToast(t('identify.revertedTo'), speciesForMessage(target.species ?? ''));
      } else if (target.state === 'to_review') showToast(t('identify.reopenedForReview'));
      else showToast(t('identify.revalidatedAs'), speciesForMessage(target.species ?? ''));
      return true;
    }
    if (e.kind === 'bbox') {
      const a = await apiCommand('/detections/' + e.detectionId + '/bbox', bboxBody(redo ? e.next : e.prev));
      if (!a.ok) return false;
      setEditSerial((n) => n + 1);
      await refreshPhoto();
      return true;
    }
    if (e.kind === 'breed') {
      // Undo goes back to the model's own breed unless the previous one was the user's.
      const breed = redo ? e.next : e.prev.manual ? e.prev.breed : null;
      if (!(await sendBreed(client, e.detectionId, e.lrId, breed))) return false;
      showToast(t(redo ? 'breed.redone' : 'breed.undone'));
      return true;
    }
    if (e.kind === 'location') {
      const ids = e.undo.previous.map((p) => p.lrId);
      const ok = redo ? (await redoLocation(e.undo)).written > 0 : (await undoLocation(e.undo.previous)) > 0;
      if (ok) await refreshAfterLocationChange(client, ids);
      return ok;
    }
    if (e.kind === 'captureDate') {
      const ok = redo ? await redoCaptureDate(e.undo) : await undoCaptureDate(e.undo);
      if (!ok) return false;
      for (const key of ['trips', 'trip-track', 'capture-facts']) void client.invalidateQueries({ queryKey: [key] });
      await refreshAfterLocationChange(client, e.undo.lrIds);
      return true;
    }
    if (e.kind === 'delete') {
      if (redo) return (await apiCommand('/detections/' + e.currentId + '/delete', {})).ok === true;
      const a = await apiCommand<{ id?: number }>('/detections/restore', restoreBody(e.snapshot));
      if (!a.ok || typeof a.id !== 'number') return false;
      workspaceHistory.replace(e, { ...e, currentId: a.id });
      // The box comes back on its own photo, even when the queue dropped that photo with its last box.
      if (useWorkspace.getState().current !== e.lrId) openPhoto(e.lrId, 0);
      useWorkspace.setState({ held: e.lrId });
      await refreshPhoto();
      showToast(t('identify.detectionRestored'));
      return true;
    }
    const ids = e.detectionIds;
    const body =
      !redo
        ? { lr_ids: [], detection_ids: ids, species: null, state: 'to_review' }
        : e.kind === 'batch'
          ? { lr_ids: [], detection_ids: ids, species: e.species, state: 'validated' }
          : { lr_ids: e.lrIds, detection_ids: [], species: null, state: 'validated', top_candidate: true };
    const a = await runBatch(body, ids.length, redo ? 'identify.redoing' : 'identify.undoing');
    if (!a.ok) return false;
    const settled = workspaceHistory.settleBatch(e, ids, a, (detectionIds) => ({ ...e, detectionIds }), redo);
    if (!settled) return false;
    const { written, notSaved } = settled;
    const formNotSaved = e.kind === 'batch' && redo && e.form && written.length ? await saveBatchForm(written, e.form) : 0;
    await client.invalidateQueries({ queryKey: ['detections-all'] });
    await client.invalidateQueries({ queryKey: ['image-dets'] });
    const lines: string[] = [];
    if (notSaved.length) lines.push(t(redo ? 'grid.confirmNotSaved' : 'grid.reopenNotSaved', { count: notSaved.length, n: written.length }));
    if (formNotSaved) lines.push(t('forms.batchNotSaved', { count: formNotSaved }));
    if (lines.length) showToast(lines.join(' '));
    else if (!redo) showToast(t('identify.validationUndone'));
    return true;
  };
  return { undoRedo };
}

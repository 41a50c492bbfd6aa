// The boxes of the open photo edited on the stage: deleted (hidden until the answer drops it), moved,
// or drawn by hand (current once the photo lists it).
import { useEffect, type Dispatch, type SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { workspaceHistory } from './history';
import type { DetectionRow } from './queue';
import { showToast } from './toast';
import { boxOf, sameBox, indexAfterDelete, type Box } from './stage/boxes';
import { openPhoto, type WorkspaceState } from './workspaceStore';

/** The box as the detection routes take it. */
export const bboxBody = (b: Box) => ({ bbox_x: b.x, bbox_y: b.y, bbox_w: b.w, bbox_h: b.h });

type PendingBox = { lrId: string; box: Box; id: number | null; until: number } | null;

export interface BoxEditsInput {
  ws: WorkspaceState;
  dets: DetectionRow[];
  pendingBox: PendingBox;
  setPendingBox: Dispatch<SetStateAction<PendingBox>>;
  setHidden: Dispatch<SetStateAction<Set<number>>>;
  setDrawBusy: Dispatch<SetStateAction<boolean>>;
  refreshPhoto: () => Promise<void>;
}

export function useBoxEdits({ ws, dets, pendingBox, setPendingBox, setHidden, setDrawBusy, refreshPhoto }: BoxEditsInput) {
  const { t } = useTranslation();
  // A drawn box waits for its detection: it becomes current once the photo lists it.
  useEffect(() => {
    if (!pendingBox) return undefined;
    if (pendingBox.lrId !== ws.current) return setPendingBox(null);
    const i = dets.findIndex((d) => d.id === pendingBox.id || (d.manual && sameBox(boxOf(d), pendingBox.box, 0.03)));
    if (i >= 0) {
      openPhoto(pendingBox.lrId, i);
      return setPendingBox(null);
    }
    // The wait for the list starts once the store has answered: a slow answer does not lose the box.
    if (pendingBox.id === null) return undefined;
    const timer = setTimeout(() => setPendingBox(null), Math.max(0, pendingBox.until - Date.now()));
    return () => clearTimeout(timer);
  }, [pendingBox, dets, ws.current]);

  const deleteDetection = async (d: DetectionRow) => {
    if (!ws.current) return;
    const lrId = ws.current;
    const idx = dets.indexOf(d);
    workspaceHistory.push({ kind: 'delete', lrId, snapshot: { ...d, lrId }, currentId: d.id });
    setHidden((h) => new Set(h).add(d.id));
    openPhoto(lrId, indexAfterDelete(idx < 0 ? ws.detIndex : idx, dets.length));
    const a = await apiCommand('/detections/' + d.id + '/delete', {});
    if (!a.ok) {
      setHidden((h) => {
        const n = new Set(h);
        n.delete(d.id);
        return n;
      });
      showToast(t('identify.deleteFailed'));
    }
    await refreshPhoto();
  };

  const boxEdited = async (d: DetectionRow, before: Box, after: Box) => {
    if (!ws.current) return;
    workspaceHistory.push({ kind: 'bbox', detectionId: d.id, lrId: ws.current, prev: before, next: after });
    const a = await apiCommand('/detections/' + d.id + '/bbox', bboxBody(after));
    if (a.ok) await refreshPhoto();
  };

  const boxDrawn = async (b: Box) => {
    if (!ws.current) return;
    const lrId = ws.current;
    setPendingBox({ lrId, box: b, id: null, until: 0 });
    setDrawBusy(true);
    const a = await apiCommand<{ id?: number }>('/detections/manual', { lr_id: lrId, ...bboxBody(b) });
    setDrawBusy(false);
    if (a.ok && typeof a.id === 'number') {
      const id = a.id;
      // A busy machine may take seconds to list it again; a box never listed stops waiting after 30 s.
      setPendingBox((pb) => (pb && pb.lrId === lrId ? { ...pb, id, until: Date.now() + 30_000 } : pb));
      await refreshPhoto();
    } else setPendingBox((pb) => (pb && pb.lrId === lrId && pb.id === null ? null : pb));
  };
  return { deleteDetection, boxEdited, boxDrawn };
}

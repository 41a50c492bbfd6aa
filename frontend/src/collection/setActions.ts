// Actions of the collection browser on its photos: removing the unconfirmed boxes ("no animal"),
// the loading plan of a large set, and the choices offered when a confirmation meets several animals.
import type { QueryClient } from '@tanstack/react-query';
import { apiCommand, apiQuery } from '../api/http';
import { refreshAfterDetectionChange } from '../data/invalidate';
import type { DetectionSnapshotRecord, GridEntry, History } from '../identify/history';
import { isConfirmed } from '../identify/queue';

interface DetectionRecord {
  id: number;
  lrId?: string;
  state?: string;
  bboxX?: number;
  bboxY?: number;
  bboxW?: number;
  bboxH?: number;
  animalClass?: string | null;
  validatedSpecies?: string | null;
  candidates?: unknown[];
  manual?: boolean;
  rtdetrConfidence?: number | null;
}

const listOf = (raw: unknown): DetectionRecord[] =>
  (Array.isArray(raw) ? raw : ((raw as { detections?: unknown[] })?.detections ?? [])).filter((d): d is DetectionRecord => !!d && typeof (d as DetectionRecord).id === 'number');

/** The unconfirmed boxes of the photos are deleted and kept in the grid history for undo. */
export async function removeUnconfirmed(client: QueryClient, history: History<GridEntry>, lrIds: string[]): Promise<{ removed: number; failed: boolean }> {
  const snapshots: { id: number; snap: DetectionSnapshotRecord }[] = [];
  let failed = false;
  for (const lrId of lrIds) {
    try {
      const dets = listOf(await apiQuery<unknown>('detections', '/detections?lr_id=' + encodeURIComponent(lrId)));
      for (const d of dets) {
        if (isConfirmed(d.state)) continue;
        const { id, ...rest } = d;
        snapshots.push({ id, snap: { ...rest, lrId } });
      }
    } catch {
      failed = true;
    }
  }
  const gone: { id: number; snap: DetectionSnapshotRecord }[] = [];
  for (const s of snapshots) {
    const a = await apiCommand('/detections/' + s.id + '/delete', {});
    if (a.ok) gone.push(s);
    else failed = true;
  }
  if (gone.length) history.push({ lrIds, detectionIds: gone.map((g) => g.id), species: null, deleted: gone.map((g) => g.snap) });
  await refreshAfterDetectionChange(client);
  return { removed: gone.length, failed };
}

export const LARGE_SET = 1500;
export const FIRST_PAGE = 300;

/** The first-page address of a large browse, or null when the whole list is asked at once. */
export function firstPageAddress(address: string, photos: number, opts: { body?: unknown; order?: unknown; viewerOnly?: boolean }): string | null {
  if (photos <= LARGE_SET || !address.startsWith('/browse-shots') || opts.body !== undefined || opts.order || opts.viewerOnly) return null;
  return address + (address.includes('?') ? '&' : '?') + 'limit=' + FIRST_PAGE + '&stats=0';
}

export type ConfirmChoice = { kind: 'only'; detectionId: number } | { kind: 'all'; count: number };

/**
 * After a confirmation that confirmed nothing because the photo holds several animals: confirm
 * the shot's own detection alone (when it has one) or every box, counted at least two.
 */
export function ambiguityChoices(boxes: number, detectionId: number | null | undefined): ConfirmChoice[] {
  const out: ConfirmChoice[] = [];
  if (typeof detectionId === 'number') out.push({ kind: 'only', detectionId });
  out.push({ kind: 'all', count: Math.max(boxes, 2) });
  return out;
}

/** How the viewer follows up a confirmation's outcome: choose among the animals, say how many are left, or the usual message. */
export function viewerFollowUp(outcome: { key: string; values: Record<string, unknown> }): { kind: 'ambiguous' } | { kind: 'left'; count: number } | { kind: 'plain' } {
  if (outcome.key === 'grid.confirmAmbiguous') return { kind: 'ambiguous' };
  if (outcome.key === 'grid.confirmedAmbiguous') return { kind: 'left', count: Number(outcome.values.skipped) || 0 };
  if (outcome.key === 'grid.confirmedPartial') return { kind: 'left', count: Number(outcome.values.count) || 0 };
  return { kind: 'plain' };
}

// The workspace's confirmations of many at once: from the photo menu, the other animals of the open
// photo, and the selection; each with its history entry and its report.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNotice } from '../app/NoticeProvider';
import { batchFileLine, resultRule, runBatch, saveBatchForm, speciesForMessage, type BatchBody } from './confirm';
import { workspaceHistory } from './history';
import { photoStatus, type DetectionRow, type QueuePhoto } from './queue';
import type { ConfirmRequest } from '../actions/WorkspaceMenu';
import { useLendConfirm } from '../quicklook/lentConfirm';
import { showToast } from './toast';
import { clearSelection, useWorkspace, type WorkspaceState } from './workspaceStore';
import type { QueryClient } from '@tanstack/react-query';

export interface BatchConfirmInput {
  ws: WorkspaceState;
  client: QueryClient;
  notice: ReturnType<typeof useNotice>;
  photoThresholds: Map<string, number>;
  threshold: number;
  det: DetectionRow | undefined;
  order: string[];
  byId: Map<string, QueuePhoto>;
  refreshPhoto: () => Promise<void>;
  open: (lrId: string | null) => void;
}

export function useBatchConfirm({ ws, client, notice, photoThresholds, threshold, det, order, byId, refreshPhoto, open }: BatchConfirmInput) {
  const { t } = useTranslation();
  const [menu, setMenu] = useState<{ x: number; y: number; lrIds: string[] } | null>(null);
  const openMenu = (lrId: string, x: number, y: number) => {
    const keys = ws.selection.keys.has(lrId) && ws.selection.keys.size > 1 ? [...ws.selection.keys] : [lrId];
    setMenu({ x, y, lrIds: keys });
  };
  const confirmFromMenu = async (r: ConfirmRequest) => {
    const body = { lr_ids: r.lrIds, detection_ids: [], species: r.species, state: 'validated', top_candidate: r.species === null, all_boxes: r.allBoxes, expand_stacks: r.expandBursts };
    const answer = await runBatch(body, r.lrIds.length);
    if (!answer.ok) return showToast(t('grid.confirmFailed'));
    const affected = answer.affected ?? [];
    if (affected.length) workspaceHistory.push(r.species ? { kind: 'batch', detectionIds: affected, species: r.species } : { kind: 'confirm', detectionIds: affected, lrIds: r.lrIds });
    await client.invalidateQueries({ queryKey: ['detections-all'] });
    await client.invalidateQueries({ queryKey: ['image-dets'] });
    const outcome = resultRule(answer, r.species === null ? null : speciesForMessage(r.species));
    const text = t(outcome.key, outcome.values);
    if (outcome.acknowledge) notice(text);
    else showToast(text);
  };

  // Photos of a request whose threshold was changed on the stage carry it.
  const thresholdsOf = (lrIds: string[]) => {
    const out: Record<string, number> = {};
    for (const k of lrIds) {
      const v = photoThresholds.get(k);
      if (v !== undefined && v !== threshold) out[k] = v / 100;
    }
    return Object.keys(out).length ? { min_conf_by_photo: out } : {};
  };

  // One batch confirmation of the workspace: the request, the form, the history entry, the report
  // (left to the caller when `quiet`).
  const batchConfirm = async (body: BatchBody, items: number, species: string | null, form: string | null, quiet = false) => {
    const answer = await runBatch({ detection_ids: [], lr_ids: [], state: 'validated', top_candidate: species === null, all_boxes: false, expand_stacks: true, ...body, species }, items);
    if (!answer.ok) {
      if (!quiet) showToast(t('grid.confirmFailed'));
      return null;
    }
    const affected = answer.affected ?? [];
    const formNotSaved = form && affected.length ? await saveBatchForm(affected, form) : 0;
    if (affected.length) workspaceHistory.push(species ? { kind: 'batch', detectionIds: affected, species, form } : { kind: 'confirm', detectionIds: affected, lrIds: body.lr_ids ?? [] });
    await refreshPhoto();
    await client.invalidateQueries({ queryKey: ['file-sync'] });
    const outcome = resultRule(answer, species);
    const files = batchFileLine(answer.fileSync);
    const text = t(outcome.key, outcome.values) + (files ? ' ' + t(files.key, files.values) : '') + (formNotSaved ? ' ' + t('forms.batchNotSaved', { count: formNotSaved }) : '');
    if (quiet) return outcome;
    if (outcome.acknowledge || formNotSaved) notice(text);
    else showToast(text);
    return outcome;
  };

  // The quick look over the workspace confirms the photos of its list as the workspace does:
  // with the threshold the stage holds for the photo, into the workspace's history.
  useLendConfirm(
    (lrId) => order.includes(lrId),
    async (lrId, species) => {
      const outcome = await batchConfirm({ lr_ids: [lrId], ...thresholdsOf([lrId]) }, 1, species, null, true);
      return outcome ?? { key: 'grid.confirmFailed', values: {}, clearSelection: false };
    },
  );

  // The other animals of the open photo confirmed with the species (and form) of the current one.
  const confirmOthers = (ids: number[], species: string) =>
    void batchConfirm({ detection_ids: ids }, ids.length, species, det?.validatedForm ? String(det.validatedForm) : null);

  // The selection confirmed with each photo's first candidate, or with one species (and form).
  const confirmSelection = async (species: string | null = null, form: string | null = null) => {
    const lrIds = [...ws.selection.keys];
    const outcome = await batchConfirm({ lr_ids: lrIds, ...thresholdsOf(lrIds) }, lrIds.length, species, form);
    if (!outcome) return;
    if (outcome.clearSelection) {
      const last = lrIds[lrIds.length - 1];
      const i = order.indexOf(last);
      const after = [...order.slice(i + 1), ...order.slice(0, Math.max(0, i)).reverse()].find((k) => !ws.selection.keys.has(k) && photoStatus(byId.get(k)!) !== 'validated');
      clearSelection();
      if (after) open(after);
      else useWorkspace.setState((s) => ({ skipAuto: new Set([...s.skipAuto, ...lrIds]) }));
    }
  };
  return { menu, setMenu, openMenu, confirmFromMenu, confirmOthers, confirmSelection };
}

// The identification workspace's state: the queue in its committed order, the open photo and its
// detections, the pick, the confirmations, and the handlers the columns and keys call.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { useNotice } from '../app/NoticeProvider';
import { useActivity } from '../data/activity';
import type { NavEntry } from '../nav/entry';
import { useCatalogs } from '../sources/api';
import { kindOf, type Source } from '../sources/model';
import { confirmDetection, fileLine, speciesForMessage } from './confirm';
import { workspaceHistory } from './history';
import { usePanels } from './layout';
import {
  byState,
  clickSelect,
  commitNew,
  DEFAULT_SORT,
  EMPTY_PHOTO,
  filterQueue,
  firstDetectionIndex,
  groupPhotos,
  inGroups,
  isConfirmed,
  newPhotos,
  nextDetectionIndex,
  nextToReview,
  sortQueue,
  stateCounts,
  type DetectionRow,
  type QueuePhoto,
} from './queue';
import { useBandPresence } from '../bursts/band';
import { closeDrawer, openDrawer } from '../bursts/drawer';
import { useBurstIndex } from '../bursts/operations';
import { burstBadge, foldList } from '../bursts/stacks';
import { showToast, useWorkspaceToast } from './toast';
import { visibleAtThreshold, type Box } from './stage/boxes';
import { reclassifyTrigger } from './stage/reclassify';
import { chosenSpecies, selectionCandidates } from './candidates/candidates';
import { pickedForm } from './candidates/forms';
import { useOpenInLr } from '../lr/useOpenInLr';
import { useRerankedCandidates } from '../lists/api';
import { useHires } from './stage/useHires';
import { flyIntoDone } from './flight';
import { useBioclipReady, useImageDetections, useQueue, useWorkspaceSettings } from './useQueueData';
import { openPhoto, useWorkspace } from './workspaceStore';
import { useAddressIntent } from './useAddressIntent';
import { useBatchConfirm } from './useBatchConfirm';
import { useBoxEdits } from './useBoxEdits';
import { useQueueDivider } from './useQueueDivider';
import { useUndoRedo } from './useUndoRedo';
import { useWorkspaceKeys } from './useWorkspaceKeys';

/** Which "analyse" wording an empty queue offers: Lightroom's only for Lightroom sources, the folder one for the others. */
export function analyzeWording(sources: Pick<Source, 'name' | 'kind'>[], catalog: string | null): { lightroom: boolean; folder: boolean } {
  const inScope = catalog ? sources.filter((s) => s.name === catalog) : sources;
  const lightroom = inScope.some((s) => kindOf(s) === 'lightroom');
  return { lightroom, folder: inScope.some((s) => kindOf(s) !== 'lightroom') };
}

/** Everything the workspace's columns draw from and call. */
export function useIdentifyWorkspace(entry: NavEntry) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const notice = useNotice();
  const ws = useWorkspace();
  const panels = usePanels();
  const processing = useActivity((a) => a.processing?.active === true);
  // While renderings are being prepared the queue is read every 2.5 s to pick them up.
  const [hiresWaiting, setHiresWaiting] = useState(0);
  const queue = useQueue(ws.catalog, ws.sessionId, hiresWaiting > 0);
  const allCatalogs = useCatalogs();
  const settings = useWorkspaceSettings();
  // The candidates' gates tell "not identified yet" from "still loading" by this answer.
  useBioclipReady();
  const threshold = settings.data?.threshold ?? 50;
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [pulse, setPulse] = useState(false);
  const [reopening, setReopening] = useState<string[] | null>(null);
  const toast = useWorkspaceToast((s) => s.toast);
  const inFlight = useRef(false);
  const [running, setRunning] = useState<'undo' | 'redo' | null>(null);

  const photos = useMemo(() => groupPhotos(queue.data?.detections ?? []), [queue.data]);
  const byId = useMemo(() => new Map(photos.map((p) => [p.lrId, p])), [photos]);

  useAddressIntent(entry);

  // Committed order: the first answer whole, new photos on request or once processing stops.
  useEffect(() => {
    if (!queue.data) return;
    if (ws.committed === null || !processing) {
      const next = commitNew(ws.committed, photos);
      if (next !== ws.committed) useWorkspace.setState({ committed: next });
    }
  }, [queue.data, photos, processing, ws.committed]);

  const scoped = useCallback(
    (list: QueuePhoto[]) => {
      if (!ws.scope) return list;
      const rank = new Map(ws.scope.map((k, i) => [k, i]));
      return list.filter((p) => rank.has(p.lrId)).sort((a, b) => rank.get(a.lrId)! - rank.get(b.lrId)!);
    },
    [ws.scope],
  );

  const fresh = ws.committed ? scoped(inGroups(newPhotos(ws.committed, photos), ws.filters.classes)) : [];
  const prevFresh = useRef(0);
  useEffect(() => {
    if (fresh.length > prevFresh.current) {
      setPulse(true);
      const id = setTimeout(() => setPulse(false), 1800);
      prevFresh.current = fresh.length;
      return () => clearTimeout(id);
    }
    prevFresh.current = fresh.length;
  }, [fresh.length]);

  const lang = i18n.language;
  const emptyWording = analyzeWording(allCatalogs.data ?? [], ws.catalog);
  // Photos of the scope that the queue does not hold are shown as photos without detections.
  const missing = useMemo(() => (ws.scope && queue.data ? ws.scope.filter((k) => !byId.has(k)) : []), [ws.scope, queue.data, byId]);
  const empties = useQuery({
    queryKey: ['no-detections', missing.join(',')],
    queryFn: async () => {
      const a = await apiCommand<{ images?: Partial<QueuePhoto>[] }>('/images/no-detections', { ids: missing });
      return (a.ok ? (a.images ?? []) : []).filter((p) => typeof p.lrId === 'string').map((p) => ({ ...EMPTY_PHOTO, ...p, detections: [] }) as QueuePhoto);
    },
    enabled: missing.length > 0,
    staleTime: 30_000,
  });
  const committedPhotos = useMemo(() => {
    const list = (ws.committed ?? []).map((k) => byId.get(k)).filter((p): p is QueuePhoto => !!p);
    return ws.scope ? [...list, ...(empties.data ?? [])] : list;
  }, [ws.committed, byId, ws.scope, empties.data]);
  const filtered = useMemo(
    () => sortQueue(filterQueue(scoped(inGroups(committedPhotos, ws.filters.classes, ws.current)), ws.filters, { lang }), ws.sort),
    [committedPhotos, ws.filters, ws.current, ws.sort, scoped, lang],
  );
  const counts = stateCounts(filtered);
  // "No detections yet" only when nothing at all is listed: not beside scoped photos without boxes.
  const noRows = photos.length === 0 && !empties.data?.length;
  const shown = useMemo(() => byState(filtered, ws.filters.state), [filtered, ws.filters.state]);
  const order = shown.map((p) => p.lrId);
  const burstIndex = useBurstIndex();
  const folded = useMemo(() => foldList(shown, (p) => p.lrId, burstIndex), [shown, burstIndex]);
  const queueTiles = useMemo(() => folded.map((i) => (i.kind === 'photo' ? i.photo : i.shown)), [folded]);
  const queueBadges = useMemo(() => new Map(folded.flatMap((i) => (i.kind === 'burst' ? [[i.shown.lrId, burstBadge(i).text] as const] : []))), [folded]);
  const currentBurst = ws.current ? burstIndex.byPhoto.get(ws.current) : undefined;
  const band = useBandPresence(currentBurst);
  useEffect(() => {
    if (currentBurst) openDrawer('queue', currentBurst.key);
    else closeDrawer('queue');
  }, [currentBurst]);

  const imageDets = useImageDetections(ws.current);
  const currentPhoto = ws.current ? (byId.get(ws.current) ?? empties.data?.find((p) => p.lrId === ws.current)) : undefined;
  const allDets: DetectionRow[] = imageDets.data?.detections?.length ? imageDets.data.detections : (currentPhoto?.detections ?? []);
  const [photoThresholds, setPhotoThresholds] = useState<Map<string, number>>(new Map());
  const [hidden, setHidden] = useState<Set<number>>(new Set());
  const [pendingBox, setPendingBox] = useState<{ lrId: string; box: Box; id: number | null; until: number } | null>(null);
  const [drawBusy, setDrawBusy] = useState(false);
  const [editSerial, setEditSerial] = useState(0);
  const shownThreshold = (ws.current ? photoThresholds.get(ws.current) : undefined) ?? threshold;
  const dets = visibleAtThreshold(
    allDets.filter((d) => !hidden.has(d.id)),
    shownThreshold,
  );
  const det = dets[Math.min(ws.detIndex, dets.length - 1)] as DetectionRow | undefined;
  const reranked = useRerankedCandidates(ws.current, det?.candidates ?? [], det?.breed ?? null);
  // With several photos selected the panel (and keys 1–9) work on their pooled first candidates.
  const selecting = ws.selection.keys.size >= 2;
  const selectedPhotos = useMemo(
    () => (selecting ? [...ws.selection.keys].map((k) => byId.get(k)).filter((x): x is QueuePhoto => !!x) : []),
    [selecting, ws.selection.keys, byId],
  );
  const selectionPool = useMemo(() => (selecting ? selectionCandidates(selectedPhotos) : []), [selecting, selectedPhotos]);
  const shownCandidates = selecting ? selectionPool : reranked;
  // The user's pick holds for the visit of one detection.
  const [pick, setPick] = useState<{ id: number; species: string } | null>(null);
  const picked = pick && det && pick.id === det.id ? pick.species : null;

  // A hidden (deleted) id is forgotten once the photo's answer no longer lists it.
  useEffect(() => {
    if (!hidden.size || !imageDets.data) return;
    const listed = new Set(imageDets.data.detections.map((d) => d.id));
    const still = [...hidden].filter((id) => listed.has(id));
    if (still.length !== hidden.size) setHidden(new Set(still));
  }, [imageDets.data, hidden]);

  const refreshPhoto = useCallback(async () => {
    await client.invalidateQueries({ queryKey: ['image-dets'] });
    await client.invalidateQueries({ queryKey: ['detections-all'] });
  }, [client]);

  // Boxes shown by a lowered threshold get their candidates asked once.
  const reclassify = useMemo(
    () =>
      reclassifyTrigger((lrId, minConf) => {
        void apiCommand('/detections/reclassify', { lr_id: lrId, min_conf: minConf }).then(() => refreshPhoto());
      }),
    [refreshPhoto],
  );
  useEffect(() => {
    if (!ws.current || !photoThresholds.has(ws.current)) return reclassify.update(null, [], 100);
    reclassify.update(ws.current, allDets, shownThreshold);
  }, [ws.current, allDets, shownThreshold, photoThresholds, reclassify]);
  useEffect(() => () => reclassify.stop(), [reclassify]);

  const { deleteDetection, boxEdited, boxDrawn } = useBoxEdits({ ws, dets, pendingBox, setPendingBox, setHidden, setDrawBusy, refreshPhoto });

  const hires = useHires(order, ws.current, byId);
  useEffect(() => setHiresWaiting(hires.waiting), [hires.waiting]);

  // Nothing open (or the open photo filtered away): the first visible photo, skipping those just confirmed.
  useEffect(() => {
    if (!shown.length) return;
    if (ws.current && (order.includes(ws.current) || !ws.committed || ws.current === ws.held)) return;
    const first = shown.find((p) => !ws.skipAuto.has(p.lrId)) ?? null;
    if (first) openPhoto(first.lrId, firstDetectionIndex(first.detections, ws.doneThisVisit));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, ws.current]);

  const open = (lrId: string | null) => {
    if (!lrId) return;
    const p = byId.get(lrId);
    openPhoto(lrId, p ? firstDetectionIndex(p.detections) : 0);
  };

  const commitNow = () => useWorkspace.setState((s) => ({ committed: commitNew(s.committed, photos) }));

  const confirmCurrent = async (as?: string) => {
    if (!det || !ws.current || inFlight.current) return;
    const species = as ?? chosenSpecies(picked, det, reranked) ?? det.validatedSpecies ?? null;
    if (!species) return;
    if (isConfirmed(det.state) && species === det.validatedSpecies && !as && !picked) return;
    const wasConfirmed = isConfirmed(det.state);
    const lrId = ws.current;
    const before = { state: det.state, species: det.validatedSpecies ?? null };
    inFlight.current = true;
    let answer: Awaited<ReturnType<typeof confirmDetection>>;
    try {
      answer = await confirmDetection(client, { id: det.id, lrId }, species, 'validated', pickedForm(det.id, species) ?? null);
    } catch {
      answer = { ok: false };
    } finally {
      inFlight.current = false;
    }
    if (!answer.ok) {
      showToast(t('identify.validateFailed'));
      return;
    }
    workspaceHistory.push({ kind: 'validate', detectionId: det.id, lrId, prev: before, next: { state: 'validated', species } });
    const line = fileLine(answer.fileSync);
    showToast(t('identify.confirmedAs'), speciesForMessage(species), line ? { text: t(line.key), pending: line.pending } : undefined);
    if (wasConfirmed) return;
    const done = new Set(ws.doneThisVisit).add(det.id);
    useWorkspace.setState({ doneThisVisit: done });
    const k = nextDetectionIndex(dets, dets.indexOf(det), done);
    if (k >= 0) return openPhoto(lrId, k);
    const patched = filtered.map((p) => (p.lrId === lrId ? { ...p, detections: p.detections.map((d) => (d.id === det.id ? { ...d, state: 'validated' } : d)) } : p));
    useWorkspace.setState((s) => ({ skipAuto: new Set(s.skipAuto).add(lrId) }));
    void flyIntoDone();
    open(nextToReview(patched, lrId));
  };

  const { undoRedo } = useUndoRedo({ client, inFlight, byId, setRunning, setEditSerial, refreshPhoto });

  const { menu, setMenu, openMenu, confirmFromMenu, confirmOthers, confirmSelection } = useBatchConfirm({ ws, client, notice, photoThresholds, threshold, det, order, byId, refreshPhoto, open });

  useWorkspaceKeys({ confirmCurrent, undoRedo, order, det, dets, ws, shown, panels, deleteDetection, shownCandidates }, open, setPick);

  const onTile = (p: QueuePhoto, e: MouseEvent) => {
    const mac = /Mac/.test(navigator.platform);
    if (e.shiftKey || e.metaKey || (e.ctrlKey && !mac)) {
      useWorkspace.setState((s) => ({ selection: clickSelect(s.selection, p.lrId, order, e.shiftKey) }));
      return;
    }
    if (e.ctrlKey && mac) return;
    useWorkspace.setState({ selection: { keys: new Set([p.lrId]), anchor: p.lrId } });
    open(p.lrId);
  };

  const { widths, onDividerDown, onDividerMove, onDividerUp } = useQueueDivider(panels);

  const selectedCount = ws.selection.keys.size;
  const openLr = useOpenInLr();
  const openCurrentInLr = () => (ws.current ? openLr([{ lrId: ws.current, catalog: currentPhoto?.detections[0]?.catalog ?? null }], ws.current) : Promise.resolve());
  const sortIsDefault = ws.sort.key === DEFAULT_SORT.key && ws.sort.dir === DEFAULT_SORT.dir;

  return {
    allDets, band, boxDrawn, boxEdited, burstIndex, byId, commitNow, confirmCurrent,
    confirmFromMenu, confirmOthers, confirmSelection, counts, currentPhoto, deleteDetection, det,
    dets, drawBusy, editSerial, emptyWording, filtersOpen, fresh, hires, menu, noRows, onDividerDown,
    onDividerMove, onDividerUp, onTile, open, openCurrentInLr, openMenu, order, panels, pendingBox,
    photos, picked, pulse, queue, queueBadges, queueTiles, reopening, running, selectedCount,
    selectedPhotos, selectionPool, setFiltersOpen, setMenu, setPhotoThresholds, setPick,
    setReopening, settings, shownThreshold, sortIsDefault, t, toast, undoRedo, widths, ws,
  };
}

export type IdentifyWorkspaceState = ReturnType<typeof useIdentifyWorkspace>;

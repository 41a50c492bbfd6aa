// The identification workspace: the queue, the stage and candidates columns (shown by their own
// screens), the keyboard walk, the selection and confirmations with their undo.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery, queryString } from '../api/http';
import { ReadFailure } from '../app/ReadFailure';
import { useNotice } from '../app/NoticeProvider';
import { useActivity } from '../data/activity';
import { useEscape } from '../nav/escape';
import type { NavEntry } from '../nav/entry';
import { lookupContextSet } from '../nav/contextSets';
import { subscribe } from '../shell/commands';
import { useCatalogs, useSessions } from '../sources/api';
import { kindOf, type Source } from '../sources/model';
import { useSettled } from '../lib/useSettled';
import { textScaleAtLeastOne } from '../theme/theme';
import { batchFileLine, confirmDetection, fileLine, resultRule, restoreBody, runBatch, speciesForMessage, type BatchBody } from './confirm';
import { workspaceHistory, type WorkspaceEntry } from './history';
import { setPanels, shownWidths, usePanels } from './layout';
import {
  byState,
  clickSelect,
  commitNew,
  DEFAULT_QUEUE_FILTERS,
  DEFAULT_SORT,
  EMPTY_PHOTO,
  filterQueue,
  firstDetectionIndex,
  groupPhotos,
  inGroups,
  isConfirmed,
  newCountLabel,
  newPhotos,
  nextDetectionIndex,
  nextToReview,
  photoStatus,
  QUEUE_GROUPS,
  setConfidence,
  sortQueue,
  stateCounts,
  stepDetection,
  stepPhoto,
  type DetectionRow,
  type QueuePhoto,
  type SortKey,
  type StateFilter,
} from './queue';
import { QueueGrid } from './QueueGrid';
import { BurstDrawer } from '../bursts/BurstDrawer';
import { useBandPresence } from '../bursts/band';
import { WorkspaceMenu, type ConfirmRequest } from '../actions/WorkspaceMenu';
import { closeDrawer, openDrawer } from '../bursts/drawer';
import { undoBurstOp, useBurstIndex, type BurstOp } from '../bursts/operations';
import { burstBadge, foldList } from '../bursts/stacks';
import { ReopenDialog } from './ReopenDialog';
import { LocationPickerHost } from '../geo/LocationPicker';
import { CaptureDateHost } from '../geo/CaptureDateDialog';
import { redoCaptureDate, redoLocation, undoCaptureDate, undoLocation } from '../geo/writes';
import { refreshAfterLocationChange } from '../data/invalidate';
import { showToast, useWorkspaceToast } from './toast';
import { boxOf, sameBox, visibleAtThreshold, indexAfterDelete, type Box } from './stage/boxes';
import { reclassifyTrigger } from './stage/reclassify';
import { StageColumn } from './stage/StageColumn';
import { CandidatesPanel } from './candidates/CandidatesPanel';
import type { Taxon } from './candidates/SpeciesPicker';
import { chosenSpecies, keyIndex, selectionCandidates } from './candidates/candidates';
import { sendBreed } from './candidates/Breeds';
import { pickedForm } from './candidates/forms';
import { InfoPanel } from './info/InfoPanel';
import { paletteOrder, SelectionPalette } from './stage/SelectionPalette';
import { useOpenInLr } from '../lr/useOpenInLr';
import { useRerankedCandidates } from '../lists/api';
import { useHires } from './stage/useHires';
import { flyIntoDone } from './flight';
import { useBioclipReady, useImageDetections, useQueue, useWorkspaceSettings } from './useQueueData';
import { clearSelection, openPhoto, setQueueFilters, setQueueSort, useWorkspace } from './workspaceStore';
import './workspace.css';

const bboxBody = (b: Box) => ({ bbox_x: b.x, bbox_y: b.y, bbox_w: b.w, bbox_h: b.h });

/** Whether a queue photo has a place: its boxes carry the photo's position. */
const hasPlace = (q: QueuePhoto) => q.detections.some((d) => typeof d.lat === 'number' && typeof d.lon === 'number');

function typingIn(el: Element | null): boolean {
  const h = el as HTMLElement | null;
  return !!h && (['INPUT', 'TEXTAREA', 'SELECT'].includes(h.tagName) || h.isContentEditable);
}

const SORT_KEYS: SortKey[] = ['captureDate', 'confidence', 'animalCount', 'burstSize'];
const SORT_TEXT: Record<SortKey, string> = {
  captureDate: 'identify.sortCaptureDate',
  confidence: 'identify.sortConfidence',
  animalCount: 'identify.sortAnimalCount',
  burstSize: 'identify.sortBurstSize',
};
const STATE_TEXT: Record<StateFilter, string> = { all: 'identify.stateAll', to_review: 'identify.stateToReview', validated: 'identify.stateDone' };

function TaxonSearch({ onPick }: { onPick: (name: string) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const q = useSettled(text.trim(), 220);
  const found = useQuery({
    queryKey: ['taxonomy-search', q],
    queryFn: ({ signal }) =>
      apiQuery<{ taxa?: Taxon[] }>('taxonomy search', '/taxonomy/search' + queryString({ q, limit: 8, rank: 'species' }), signal),
    enabled: q.length >= 2,
    retry: false,
  });
  return (
    <div className="taxon-search">
      <input type="search" aria-label={t('identify.taxon')} placeholder={t('identify.taxon')} value={text} onChange={(e) => setText(e.target.value)} />
      {found.error && <ReadFailure error={found.error} />}
      {q.length >= 2 && found.data && (
        <ul className="taxon-results" style={{ maxHeight: 240 }}>
          {(found.data.taxa ?? []).map((r) => {
            const sci = r.name;
            return (
              <li key={r.id + sci}>
                <button type="button" onClick={() => (onPick(sci), setText(''))}>
                  {r.common ? r.common + ' · ' : ''}
                  <i>{sci}</i>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function QueueFiltersPopover({ close }: { close: () => void }) {
  const { t, i18n } = useTranslation();
  const { filters, catalog, sessionId } = useWorkspace();
  const catalogs = useCatalogs();
  const sessions = useSessions(catalog, true);
  const active = useActivity((a) => a.catalog);
  useEscape(close);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && close();
    window.addEventListener('pointerdown', onDown);
    return () => window.removeEventListener('pointerdown', onDown);
  }, [close]);
  return (
    <div className="queue-filters" ref={ref} role="dialog" aria-label={t('identify.filters')} style={{ width: 290 }}>
      <TaxonSearch onPick={(taxon) => setQueueFilters({ taxon })} />
      <label>
        {t('identify.dateFrom')}
        <input type="date" value={filters.dateFrom} onChange={(e) => setQueueFilters({ dateFrom: e.target.value })} />
      </label>
      <label>
        {t('identify.dateTo')}
        <input type="date" value={filters.dateTo} onChange={(e) => setQueueFilters({ dateTo: e.target.value })} />
      </label>
      <label>
        {t('identify.minConf')} {filters.minConf} %
        <input type="range" min={0} max={100} step={5} value={filters.minConf} onChange={(e) => useWorkspace.setState((s) => ({ filters: setConfidence(s.filters, 'min', Number(e.target.value)) }))} />
      </label>
      <label>
        {t('identify.maxConf')} {filters.maxConf} %
        <input type="range" min={0} max={100} step={5} value={filters.maxConf} onChange={(e) => useWorkspace.setState((s) => ({ filters: setConfidence(s.filters, 'max', Number(e.target.value)) }))} />
      </label>
      <label>
        {t('identify.catalog')}
        <select value={catalog ?? ''} onChange={(e) => useWorkspace.setState({ catalog: e.target.value || null, sessionId: null })}>
          <option value="">{t('identify.catalogAll')}</option>
          {(catalogs.data ?? []).map((c) => (
            <option key={c.name} value={c.name}>
              {c.name}
              {c.name === active ? ' ' + t('identify.currentSuffix') : ''}
              {typeof c.images === 'number' ? ' · ' + c.images : ''}
            </option>
          ))}
        </select>
      </label>
      {catalogs.error && <ReadFailure error={catalogs.error} />}
      <label>
        {t('identify.sessionLabel')}
        <select value={sessionId ?? ''} onChange={(e) => useWorkspace.setState({ sessionId: e.target.value ? Number(e.target.value) : null })}>
          <option value="">{t('identify.sessionAll')}</option>
          {(sessions.data ?? []).map((s) => {
            const when = s.startedAt
              ? new Date(s.startedAt.replace(' ', 'T')).toLocaleString(i18n.language, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })
              : t('identify.session', { id: s.id });
            return (
              <option key={s.id} value={s.id}>
                {when}
                {s.photos ? ' · ' + t('identify.photoCount', { count: s.photos }) : ''}
              </option>
            );
          })}
        </select>
      </label>
      {sessions.error && <ReadFailure error={sessions.error} />}
      <div className="group-chips">
        {QUEUE_GROUPS.map((g) => {
          const on = g.classes.every((c) => filters.classes.includes(c));
          return (
            <button
              key={g.id}
              type="button"
              className={'chip' + (on ? ' on' : '')}
              aria-pressed={on}
              onClick={() =>
                setQueueFilters({ classes: on ? filters.classes.filter((c) => !(g.classes as readonly string[]).includes(c)) : [...filters.classes, ...g.classes] })
              }
            >
              {t(g.key)}
            </button>
          );
        })}
      </div>
    </div>
  );
}

function FilterChips() {
  const { t } = useTranslation();
  const { filters } = useWorkspace();
  const chips: { label: string; clear: () => void }[] = [];
  if (filters.search) chips.push({ label: '“' + filters.search + '”', clear: () => setQueueFilters({ search: '' }) });
  if (filters.taxon) chips.push({ label: filters.taxon, clear: () => setQueueFilters({ taxon: '' }) });
  if (filters.dateFrom || filters.dateTo)
    chips.push({ label: (filters.dateFrom || '…') + ' → ' + (filters.dateTo || '…'), clear: () => setQueueFilters({ dateFrom: '', dateTo: '' }) });
  if (filters.minConf > 0) chips.push({ label: '≥ ' + filters.minConf + ' %', clear: () => setQueueFilters({ minConf: 0 }) });
  if (filters.maxConf < 100) chips.push({ label: '≤ ' + filters.maxConf + ' %', clear: () => setQueueFilters({ maxConf: 100 }) });
  for (const g of QUEUE_GROUPS)
    if (g.classes.every((c) => filters.classes.includes(c)))
      chips.push({ label: t(g.key), clear: () => setQueueFilters({ classes: filters.classes.filter((c) => !(g.classes as readonly string[]).includes(c)) }) });
  if (!chips.length) return null;
  return (
    <div className="queue-chips">
      {chips.map((c) => (
        <button key={c.label} type="button" className="chip on" aria-label={t('identify.removeFilter', { name: c.label })} onClick={c.clear}>
          {c.label} ×
        </button>
      ))}
      <button type="button" onClick={() => useWorkspace.setState((s) => ({ filters: { ...DEFAULT_QUEUE_FILTERS, state: s.filters.state } }))}>
        {t('identify.clearFilters')}
      </button>
    </div>
  );
}

/** Which "analyse" wording an empty queue offers: Lightroom's only for Lightroom sources, the folder one for the others. */
export function analyzeWording(sources: Pick<Source, 'name' | 'kind'>[], catalog: string | null): { lightroom: boolean; folder: boolean } {
  const inScope = catalog ? sources.filter((s) => s.name === catalog) : sources;
  const lightroom = inScope.some((s) => kindOf(s) === 'lightroom');
  return { lightroom, folder: inScope.some((s) => kindOf(s) !== 'lightroom') };
}

export function IdentifyWorkspace({ entry }: { entry: NavEntry }) {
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

  // Intents from the address: each new one re-applies.
  const intentKey = JSON.stringify([entry.identifyFocus, entry.identifySession, entry.identifyFilters, entry.identifyCatalog, entry.identifyReset, entry.classFilter, entry.ctx, entry.ctxSelect, entry.ctxFocusLrId]);
  useEffect(() => {
    const patch: Partial<ReturnType<typeof useWorkspace.getState>> = {};
    if (entry.identifyReset) Object.assign(patch, { filters: DEFAULT_QUEUE_FILTERS, scope: null, sessionId: null, catalog: null });
    if (entry.classFilter) patch.filters = { ...(patch.filters ?? useWorkspace.getState().filters), classes: entry.classFilter, taxon: '' };
    if (entry.identifySession) Object.assign(patch, { sessionId: entry.identifySession.id, filters: { ...DEFAULT_QUEUE_FILTERS, state: 'all' as StateFilter } });
    if (entry.identifyCatalog) patch.catalog = entry.identifyCatalog.name;
    const f = entry.identifyFilters;
    if (f) {
      const base = patch.filters ?? useWorkspace.getState().filters;
      patch.filters = {
        ...base,
        state: f.status === 'validated' || f.status === 'all' || f.status === 'to_review' ? (f.status as StateFilter) : base.state,
        minConf: f.minConf ?? base.minConf,
        maxConf: f.maxConf ?? base.maxConf,
      };
      if (f.sort === 'high') setQueueSort({ key: 'confidence', dir: 'desc' });
      else if (f.sort === 'low') setQueueSort({ key: 'confidence', dir: 'asc' });
    }
    if (entry.identifyFocus) {
      const st = entry.identifyFocus.state;
      patch.filters = { ...DEFAULT_QUEUE_FILTERS, state: st ? (isConfirmed(st) ? 'validated' : 'to_review') : 'all' };
    }
    // A context set (a taxon, a selection, a collection) scopes the queue to its photos.
    const set = entry.ctx ? lookupContextSet(entry.ctx) : undefined;
    if (set) {
      Object.assign(patch, { scope: set.lrIds, sessionId: null, filters: { ...DEFAULT_QUEUE_FILTERS, state: 'all' as StateFilter } });
      if (entry.ctxSelect && set.lrIds.length >= 2) patch.selection = { keys: new Set(set.lrIds), anchor: set.lrIds[0] };
    } else if (entry.identifyReset || entry.classFilter || entry.identifySession) patch.scope = null;
    useWorkspace.setState(patch);
    const focus = entry.identifyFocus?.lrId ?? f?.focusLrId ?? entry.ctxFocusLrId ?? (set && entry.ctxSelect ? set.lrIds[0] : undefined);
    if (focus) openPhoto(focus);
    void client.invalidateQueries({ queryKey: ['detections-all'] });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [intentKey]);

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
  const currentPhoto = ws.current ? byId.get(ws.current) : undefined;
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

  // A drawn box waits for its detection: it becomes current once the photo lists it.
  useEffect(() => {
    if (!pendingBox) return undefined;
    if (pendingBox.lrId !== ws.current) return setPendingBox(null);
    const i = dets.findIndex((d) => d.id === pendingBox.id || (d.manual && sameBox(boxOf(d), pendingBox.box, 0.03)));
    if (i >= 0) {
      openPhoto(pendingBox.lrId, i);
      return setPendingBox(null);
    }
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
    setPendingBox({ lrId, box: b, id: null, until: Date.now() + 4000 });
    setDrawBusy(true);
    const a = await apiCommand<{ id?: number }>('/detections/manual', { lr_id: lrId, ...bboxBody(b) });
    setDrawBusy(false);
    if (a.ok && typeof a.id === 'number') {
      const id = a.id;
      setPendingBox((pb) => (pb && pb.lrId === lrId ? { ...pb, id } : pb));
      await refreshPhoto();
    }
  };

  const hires = useHires(order, ws.current, byId);
  useEffect(() => setHiresWaiting(hires.waiting), [hires.waiting]);

  // Nothing open (or the open photo filtered away): the first visible photo, skipping those just confirmed.
  useEffect(() => {
    if (!shown.length) return;
    if (ws.current && (order.includes(ws.current) || !ws.committed)) return;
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
    showToast(t('identify.confirmedAs'), speciesForMessage(species), line ? t(line.key) : undefined);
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
        showToast(t(entryH.kind === 'location' ? 'identify.locationSaveFailed' : entryH.kind === 'captureDate' ? 'captureDate.error' : 'identify.validateFailed'));
      }
    } finally {
      inFlight.current = false;
      setRunning(null);
    }
  };

  const applyHistory = async (e: WorkspaceEntry, redo: boolean): Promise<boolean> => {
    if (e.kind === 'stack') {
      showToast(t(await undoBurstOp(client, e.op as BurstOp, redo)));
      return true;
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
    if (e.kind === 'batch' && redo && e.form) void apiCommand('/detections/batch-form', { detectionIds: a.affected ?? ids, form: e.form });
    await client.invalidateQueries({ queryKey: ['detections-all'] });
    await client.invalidateQueries({ queryKey: ['image-dets'] });
    if (!redo) showToast(t('identify.validationUndone'));
    return true;
  };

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

  // One batch confirmation of the workspace: the request, the form, the history entry, the report.
  const batchConfirm = async (body: BatchBody, items: number, species: string | null, form: string | null) => {
    const answer = await runBatch({ detection_ids: [], lr_ids: [], state: 'validated', top_candidate: species === null, all_boxes: false, expand_stacks: true, ...body, species }, items);
    if (!answer.ok) {
      showToast(t('grid.confirmFailed'));
      return null;
    }
    const affected = answer.affected ?? [];
    if (form && affected.length) void apiCommand('/detections/batch-form', { detectionIds: affected, form });
    if (affected.length) workspaceHistory.push(species ? { kind: 'batch', detectionIds: affected, species, form } : { kind: 'confirm', detectionIds: affected, lrIds: body.lr_ids ?? [] });
    await refreshPhoto();
    await client.invalidateQueries({ queryKey: ['file-sync'] });
    const outcome = resultRule(answer, species);
    const files = batchFileLine(answer.fileSync);
    const text = t(outcome.key, outcome.values) + (files ? ' ' + t(files.key, files.values) : '');
    if (outcome.acknowledge) notice(text);
    else showToast(text);
    return outcome;
  };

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

  // The keyboard, while no text field has focus and no dialog is open.
  const latest = useRef({ confirmCurrent, undoRedo, order, det, dets, ws, shown, panels, deleteDetection, shownCandidates });
  latest.current = { confirmCurrent, undoRedo, order, det, dets, ws, shown, panels, deleteDetection, shownCandidates };
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (ev.defaultPrevented || typingIn(document.activeElement) || document.querySelector('[aria-modal="true"]')) return;
      const L = latest.current;
      const mod = ev.ctrlKey || ev.metaKey;
      const key = ev.key;
      const take = () => ev.preventDefault();
      if (mod && (key === 'z' || key === 'Z')) return take(), void L.undoRedo(ev.shiftKey);
      if (mod && (key === 'y' || key === 'Y')) return take(), void L.undoRedo(true);
      if (mod && key === '1') return take(), setPanels({ queue: !L.panels.queue });
      if (mod && key === '2') return take(), setPanels({ info: !L.panels.info });
      if (mod && (key === 'a' || key === 'A')) {
        take();
        if (ev.shiftKey) return clearSelection();
        return useWorkspace.setState({ selection: { keys: new Set(L.order), anchor: L.order[0] ?? null } });
      }
      if (mod && (key === 'd' || key === 'D')) return take(), clearSelection();
      if (mod || ev.altKey) return;
      const cur = L.ws.current;
      if (key === 'ArrowUp' || key === 'ArrowDown' || ((key === 'ArrowLeft' || key === 'ArrowRight') && !(L.panels.zones && L.det))) {
        take();
        return open(stepPhoto(L.order, cur, key === 'ArrowDown' || key === 'ArrowRight' ? 1 : -1));
      }
      if (key === 'ArrowLeft' || key === 'ArrowRight') {
        take();
        const walk = L.shown.map((p) => ({ lrId: p.lrId, count: p.lrId === cur ? L.dets.length : p.detections.length }));
        const step = stepDetection(walk, { lrId: cur!, index: L.ws.detIndex }, key === 'ArrowRight' ? 1 : -1);
        return openPhoto(step.lrId, step.index);
      }
      if (key === 'Enter') return take(), void L.confirmCurrent();
      const k = keyIndex(key, L.shownCandidates.length);
      if (k >= 0 && L.det && L.panels.mode === 'identify') return take(), setPick({ id: L.det.id, species: L.shownCandidates[k].label });
      if ((key === 'Delete' || key === 'Backspace') && L.det && L.panels.mode === 'identify') return take(), void L.deleteDetection(L.det);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The shell's menu: select all / deselect all, or the text of a focused field.
  useEffect(() => {
    const all = subscribe('menu-select-all', () => {
      const el = document.activeElement as HTMLInputElement | null;
      if (typingIn(el)) return el?.select?.();
      useWorkspace.setState({ selection: { keys: new Set(latest.current.order), anchor: latest.current.order[0] ?? null } });
    });
    const none = subscribe('menu-deselect-all', () => {
      const el = document.activeElement as HTMLInputElement | null;
      if (typingIn(el)) {
        const n = el?.value?.length ?? 0;
        return el?.setSelectionRange?.(n, n);
      }
      clearSelection();
    });
    return () => (all(), none());
  }, []);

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

  // Dragging the divider changes the stored queue width.
  const drag = useRef<{ x: number; w: number } | null>(null);
  const scale = textScaleAtLeastOne();
  const widths = shownWidths(panels, scale);
  const onDividerDown = (e: React.PointerEvent) => {
    drag.current = { x: e.clientX, w: panels.stripW };
    (e.target as Element).setPointerCapture?.(e.pointerId);
  };
  const onDividerMove = (e: React.PointerEvent) => {
    if (!drag.current) return;
    usePanels.setState({ stripW: Math.max(140, drag.current.w + (e.clientX - drag.current.x) / Math.min(1.4, scale)) });
  };
  const onDividerUp = () => {
    if (!drag.current) return;
    drag.current = null;
    setPanels({ stripW: usePanels.getState().stripW });
  };

  const selectedCount = ws.selection.keys.size;
  const openLr = useOpenInLr();
  const openCurrentInLr = () => (ws.current ? openLr([{ lrId: ws.current, catalog: currentPhoto?.detections[0]?.catalog ?? null }], ws.current) : Promise.resolve());
  const sortIsDefault = ws.sort.key === DEFAULT_SORT.key && ws.sort.dir === DEFAULT_SORT.dir;

  return (
    <div className="identify-workspace" data-mode={panels.mode}>
      {panels.queue && (
        <aside className="queue-panel" style={{ width: widths.queue }} aria-label={t('identify.queue')}>
          <div className="queue-head">
            <button type="button" className={'refresh' + (pulse ? ' pulse' : '')} title={t('identify.newPhotosHint')} aria-label={t('identify.refresh')} onClick={commitNow}>
              ↻{fresh.length > 0 && <span className="badge">{newCountLabel(fresh.length)}</span>}
            </button>
            <select aria-label={t('identify.sortLabel')} value={ws.sort.key} onChange={(e) => setQueueSort({ ...ws.sort, key: e.target.value as SortKey })}>
              {SORT_KEYS.map((k) => (
                <option key={k} value={k}>
                  {t(SORT_TEXT[k])}
                </option>
              ))}
            </select>
            <button type="button" aria-label={t(ws.sort.dir === 'asc' ? 'identify.sortAsc' : 'identify.sortDesc')} onClick={() => setQueueSort({ ...ws.sort, dir: ws.sort.dir === 'asc' ? 'desc' : 'asc' })}>
              {ws.sort.dir === 'asc' ? '↑' : '↓'}
            </button>
            {!sortIsDefault && (
              <button type="button" className="chip" onClick={() => setQueueSort(DEFAULT_SORT)}>
                {t('identify.resetSort')}
              </button>
            )}
            <button type="button" aria-expanded={filtersOpen} onClick={() => setFiltersOpen((o) => !o)}>
              {t('identify.filters')}
            </button>
          </div>
          {filtersOpen && <QueueFiltersPopover close={() => setFiltersOpen(false)} />}
          <div className="state-cards" role="tablist">
            {(['all', 'to_review', 'validated'] as StateFilter[]).map((s) => (
              <button key={s} type="button" role="tab" aria-selected={ws.filters.state === s} data-state-card={s} onClick={() => setQueueFilters({ state: s })}>
                {t(STATE_TEXT[s])} <b>{counts[s]}</b>
              </button>
            ))}
          </div>
          <input type="search" className="queue-search" aria-label={t('identify.search')} placeholder={t('identify.search')} value={ws.filters.search} onChange={(e) => setQueueFilters({ search: e.target.value })} />
          <FilterChips />
          {hires.waiting > 0 && (
            <p className="queue-hires" role="status" title={t('identify.prefetchHint')}>
              <span className="spinner" aria-hidden="true" /> {t('identify.preparingHires', { count: hires.waiting })}
            </p>
          )}
          {queue.error && !queue.data ? (
            <ReadFailure error={queue.error} />
          ) : !queue.data ? (
            <p className="queue-empty" role="status">
              <span className="spinner" aria-hidden="true" /> {t('identify.loadingQueue')}
            </p>
          ) : photos.length === 0 ? (
            <div className="queue-empty">
              <p>{t('identify.noDetections')}</p>
              {emptyWording.lightroom && <p>{t('identify.analyzeInLr')}</p>}
              {emptyWording.folder && <p>{t('localScope.how.analyzeSub.folder')}</p>}
            </div>
          ) : (
            <>
              {band.shown && (
                <div className={'queue-band' + (band.closing ? ' closing' : '')} key={band.shown.key}>
                <BurstDrawer
                  scope="queue"
                  burst={band.shown}
                  frames={band.shown.members.map((k) => byId.get(k)).filter((p): p is QueuePhoto => !!p).map((p) => ({ lrId: p.lrId, thumbVersion: p.thumbVersion, confirmed: photoStatus(p) === 'validated', rating: p.rating }))}
                  coverSpecies={coverSpeciesOf(byId.get(band.shown.cover))}
                  variant={widths.queue < 260 ? 'plate' : 'grid'}
                  columns={widths.queue < 260 ? 1 : 3}
                  keys={false}
                  compact={widths.queue < 260}
                  withProgress
                  say={(text) => showToast(text)}
                  record={{
                    op: (op) => workspaceHistory.push({ kind: 'stack', op }),
                    applied: (ids, members) => workspaceHistory.push({ kind: 'confirm', detectionIds: ids, lrIds: members }),
                  }}
                  onOpen={(k) => open(k)}
                />
                </div>
              )}
              <QueueGrid photos={queueTiles} current={ws.current} selected={ws.selection.keys} onTile={onTile} badges={queueBadges} onMenu={(q, x, y) => openMenu(q.lrId, x, y)} />
            </>
          )}
        </aside>
      )}
      {panels.queue && (
        <div className="divider" role="separator" aria-orientation="vertical" aria-label={t('identify.resizeQueue')} onPointerDown={onDividerDown} onPointerMove={onDividerMove} onPointerUp={onDividerUp} />
      )}
      <section className="stage-column" aria-label={t('identify.stage')}>
        {selectedCount >= 2 ? (
          <SelectionPalette
            keys={paletteOrder(ws.selection.keys, order, ws.current)}
            byId={byId}
            onOpen={(k) => {
              useWorkspace.setState({ selection: { keys: new Set([k]), anchor: k } });
              open(k);
            }}
          />
        ) : !ws.current ? (
          <p className="stage-empty">{t('identify.selectPhotoToReview')}</p>
        ) : (
          <StageColumn
            lrId={ws.current}
            photo={allDets[0] ?? currentPhoto?.detections[0]}
            dets={dets}
            allCount={dets.length}
            index={Math.min(ws.detIndex, Math.max(0, dets.length - 1))}
            threshold={shownThreshold}
            onThreshold={(v) => setPhotoThresholds((m) => new Map(m).set(ws.current!, v))}
            onSelect={(i) => openPhoto(ws.current!, i)}
            onDelete={(d) => void deleteDetection(d)}
            onBoxEdited={(d, a, b) => void boxEdited(d, a, b)}
            onDrawn={(b) => void boxDrawn(b)}
            onCatalog={(name) => useWorkspace.setState({ catalog: name, sessionId: null })}
            onScrollToPhoto={() => document.querySelector('[data-lr-id="' + CSS.escape(ws.current!) + '"]')?.scrollIntoView({ block: 'nearest' })}
            editSerial={editSerial}
            pending={pendingBox?.lrId === ws.current ? pendingBox.box : null}
            busy={drawBusy}
            hires={hires.stateOf(ws.current)}
            history={{ canUndo: workspaceHistory.undo.length > 0, canRedo: workspaceHistory.redo.length > 0, running, run: (redo) => void undoRedo(redo) }}
            onMenu={(x, y) => openMenu(ws.current!, x, y)}
          />
        )}
      </section>
      {panels.info && ws.current && selectedCount < 2 && <InfoPanel lrId={ws.current} onOpenInLr={() => void openCurrentInLr()} />}
      {panels.mode === 'identify' && (
        <aside className="candidates-column" style={{ width: widths.candidates }} aria-label={t('identify.candidates')}>
          {det && ws.current ? (
            <CandidatesPanel
              lrId={ws.current}
              det={det}
              photoDets={dets}
              pick={picked}
              onPick={(species) => setPick(species ? { id: det.id, species } : null)}
              onConfirm={(species, form) => void (selectedCount >= 2 ? confirmSelection(species, form ?? null) : confirmCurrent(species))}
              onConfirmOthers={confirmOthers}
              selection={selectedCount >= 2 ? { count: selectedCount, candidates: selectionPool, lrIds: selectedPhotos.map((q) => q.lrId), missing: selectedPhotos.filter((q) => !hasPlace(q)).length } : null}
              autoWrite={settings.data?.autoWrite === true}
              onNotice={(text) => showToast(text)}
            />          ) : (
            <p>{t('identify.selectDetectionToReview')}</p>
          )}
        </aside>
      )}
      {selectedCount >= 2 && (
        <div className="selection-bar" role="toolbar" aria-label={t('identify.selection')}>
          <button type="button" onClick={clearSelection} title={t('identify.clearSelection')}>
            {t('identify.selectedCount', { count: selectedCount })}
          </button>
          <button type="button" className="primary" onClick={() => void confirmSelection(null)}>
            {t('identify.validateSelection', { count: selectedCount })}
          </button>
          <button type="button" onClick={() => setReopening([...ws.selection.keys])}>
            {t('grid.menuReopen')}
          </button>
        </div>
      )}
      {menu && (
        <WorkspaceMenu
          x={menu.x}
          y={menu.y}
          photos={menu.lrIds.map((k) => byId.get(k)).filter((q): q is QueuePhoto => !!q)}
          index={burstIndex}
          onConfirm={(r) => void confirmFromMenu(r)}
          say={(text) => showToast(text)}
          onClose={() => setMenu(null)}
        />
      )}
      <LocationPickerHost onDone={(_label, undo) => undo && workspaceHistory.push({ kind: 'location', undo })} />
      <CaptureDateHost
        onDone={(message, undo) => {
          showToast(message);
          if (undo) workspaceHistory.push({ kind: 'captureDate', undo });
        }}
      />
      {reopening && (
        <ReopenDialog
          lrIds={reopening}
          onClose={() => setReopening(null)}
          onDone={(message) => {
            setReopening(null);
            showToast(message);
          }}
        />
      )}
      {toast && (
        <div className="workspace-toast" role="status" key={toast.serial}>
          {toast.text} {toast.bold && <b>{toast.bold}</b>}
          {toast.line && <div className="toast-line">{toast.line}</div>}
        </div>
      )}
    </div>
  );
}

/** The species a burst's cover carries; null when its detections are known to name none. */
function coverSpeciesOf(p: QueuePhoto | undefined): string | null | undefined {
  if (!p) return undefined;
  for (const d of p.detections) {
    const species = d.validatedSpecies || d.candidates?.[0]?.label;
    if (species) return species;
  }
  return null;
}

// The work list: every photo with a detection to review, as cards in confidence bands, with
// sequential bulk confirmation or rejection, Stop, undo and redo.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';
import { ApiImage } from '../api/ApiImage';
import { apiCommand, apiQuery } from '../api/http';
import { ReadFailure } from '../app/ReadFailure';
import { openInIdentify } from '../app/photoSets';
import { useActivity, analysisRunning } from '../data/activity';
import { useHoldUnnamed } from '../models/speciesState';
import { adaptivePolling } from '../data/queryClient';
import { refreshAfterValidation } from '../data/detectionQueue';
import { useExplorer } from '../explorer/store';
import { useQuickLookTile } from '../quicklook/registry';
import { scopeQuery } from '../explorer/filters';
import { clickSelect, type Selection } from '../identify/queue';
import {

  confidencePct,
  bestPerPhoto,
  waitsForName,
  confirmSpecies,
  DEFAULT_HIGH,
  DEFAULT_LOW,
  hardRange,
  inTab,
  readyRange,
  sortCards,
  speciesName,
  tabCounts,
  TABS,
  type Tab,
  type WorkSort,
} from './bands';
import { bulkItems, recordRun, runBulk, undoRedoEntry, workHistory, type BulkAction, type BulkItem } from './bulk';
import { filterDetections } from './filtering';
import { ThreatCards } from './ThreatCards';
import { onGridKey } from '../lib/gridKeys';
import { WorkMenu } from './WorkMenu';
import { SpeciesPicker } from '../identify/candidates/SpeciesPicker';
import { useGridUndoKeys } from '../identify/useGridUndoKeys';
import { groupOfClass } from '../tables/groups';
import { decodeWorkList, type WorkDetection } from './triage';
import { ExplorerSearchBar } from '../explorer/FilterPanel';
import { modeSpecies, useFilterOptions } from '../species/filterOptions';
import './worklist.css';

export const WORK_KEY = 'idn-work-dets';

interface WorkState {
  tab: Tab;
  high: number;
  low: number;
  sort: WorkSort;
  rejected: number;
}
export const useWorkState = create<WorkState>(() => ({ tab: 'pending', high: DEFAULT_HIGH, low: DEFAULT_LOW, sort: 'default', rejected: 0 }));

const CARD_MIN = 220;
const GAP = 13;

const shownConfidence = (d: WorkDetection) => Math.min(95, confidencePct(d));
const chipBand = (pct: number) => (pct >= 70 ? 'high' : pct >= 45 ? 'mid' : 'low');

async function sendState(id: number, species: string | null, state: string): Promise<boolean> {
  const a = await apiCommand('/detections/' + id + '/validate', { species, state });
  return a.ok === true;
}

function WorkCard({
  d,
  tab,
  selected,
  excluded,
  onClick,
  onConfirm,
  onReject,
  onPreviewReject,
  onExclude,
  onOpen,
  onMenu,
}: {
  d: WorkDetection;
  tab: Tab;
  selected: boolean;
  excluded: boolean;
  onClick: (e: MouseEvent) => void;
  onConfirm: () => void;
  onReject: () => void;
  /** The quick look's reject (ready and hard tabs): false when nothing was rejected. */
  onPreviewReject?: () => Promise<boolean>;
  onExclude: () => void;
  onOpen: () => void;
  onMenu: (e: MouseEvent) => void;
}) {
  const { t } = useTranslation();
  const pct = shownConfidence(d);
  const waiting = waitsForName(d);
  const c = d.candidates[0];
  const name = c?.commonName || c?.label || d.validatedSpecies || d.animalClass || '';
  const sci = speciesName(d);
  // The preview's Open and Reject act as the card's own, with the handlers of the latest render.
  const latest = useRef({ onOpen, onPreviewReject });
  latest.current = { onOpen, onPreviewReject };
  const rejects = !!onPreviewReject;
  const preview = useMemo(
    () => ({ kind: 'photo' as const, lrId: d.lrId, onOpen: () => latest.current.onOpen(), onReject: rejects ? () => latest.current.onPreviewReject?.() ?? false : undefined }),
    [d.lrId, rejects],
  );
  const tile = useQuickLookTile('worklist', preview, selected);
  return (
    <div
      {...tile}
      className={'work-card' + (selected ? ' selected' : '') + (excluded ? ' excluded' : '')}
      data-lr-id={d.lrId}
      role="gridcell"
      tabIndex={0}
      data-grid-item=""
      aria-selected={selected}
      onClick={onClick}
      onDoubleClick={onOpen}
      onContextMenu={onMenu}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === 'Enter') (e.preventDefault(), onOpen());
        else if (e.key === ' ') (e.preventDefault(), onClick(e as unknown as MouseEvent));
      }}
    >
      <div className="work-thumb">
        <ApiImage
          path={'/thumbnail/' + encodeURIComponent(d.lrId) + '?s=1&v=' + d.thumbVersion}
          style={{ objectPosition: `${Math.round(d.focusX * 100)}% ${Math.round(d.focusY * 100)}%` }}
          draggable={false}
          decoding="async"
        />
        {waiting ? <span className="conf-chip waiting">{t('catalogue.tile.waitingSpecies')}</span> : <span className={'conf-chip ' + chipBand(pct)}>{pct} %</span>}
        <button type="button" className="work-tag" title={t('idnwork.tagInIdentify')} aria-label={t('idnwork.tagInIdentify')} onClick={(e) => (e.stopPropagation(), onOpen())}>
          ⤢
        </button>
      </div>
      <div className="work-name">{name}</div>
      {sci && sci !== name && <div className="work-sci">{sci}</div>}
      {(tab === 'ready' || tab === 'hard') && (
        <div className="work-actions" onClick={(e) => e.stopPropagation()}>
          {tab === 'ready' ? (
            <button type="button" className="primary" onClick={onConfirm}>
              {t('idnwork.confirm')}
            </button>
          ) : (
            <button type="button" className="danger" onClick={onReject}>
              {t('idnwork.reject')}
            </button>
          )}
          <label className="work-exclude" title={t(excluded ? 'idnwork.includeInBatch' : 'idnwork.excludeFromBatch')}>
            <input type="checkbox" checked={!excluded} onChange={onExclude} aria-label={t(excluded ? 'idnwork.includeInBatch' : 'idnwork.excludeFromBatch')} />
          </label>
        </div>
      )}
    </div>
  );
}

/** The rows of a virtual grid that are in view, with two rows to spare each side. */
function useGridWindow(count: number, rowHeight: number, shown: boolean) {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(900);
  const [view, setView] = useState({ top: 0, height: 800 });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      if (el.clientWidth > 0) setWidth(el.clientWidth);
      setView({ top: el.scrollTop, height: el.clientHeight || 800 });
    };
    measure();
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    watch?.observe(el);
    return () => watch?.disconnect();
  }, [shown]);
  const columns = Math.max(1, Math.floor((width + GAP) / (CARD_MIN + GAP)));
  const rows = Math.ceil(count / columns);
  const first = Math.max(0, Math.floor(view.top / rowHeight) - 2);
  const last = Math.min(rows - 1, Math.ceil((view.top + view.height) / rowHeight) + 2);
  const onScroll = () => {
    const el = box.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight || 800 });
  };
  return { box, columns, rows, first, last, width, onScroll };
}

/** `searchBar`: draws the catalogue's search bar itself (a catalogue frame that has its own passes false). */
export function WorkList({ searchBar = true }: { searchBar?: boolean }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const { tab, high, low, sort, rejected } = useWorkState();
  const query = useExplorer((s) => s.query);
  const filters = useExplorer((s) => s.filters);
  const chips = useExplorer((s) => s.species);
  const analysing = useActivity((a) => analysisRunning(a));
  const holdUnnamed = useHoldUnnamed(analysing);
  const active = analysing || holdUnnamed;
  const path = '/detections?state=to_review&fields=triage' + (holdUnnamed ? '&identified=1' : '');
  const list = useQuery({
    queryKey: [WORK_KEY, holdUnnamed],
    queryFn: async ({ signal }) => decodeWorkList(await apiQuery('work list', path, signal)),
    staleTime: 5 * 60_000,
    gcTime: 30 * 60_000,
    refetchInterval: (q) => adaptivePolling(10_000, false, active)(q as never),
    placeholderData: (prev) => prev,
  });
  const all = useMemo(() => list.data ?? [], [list.data]);
  const filtered = useMemo(() => filterDetections(all, query, filters), [all, query, filters]);
  const best = useMemo(() => bestPerPhoto(filtered), [filtered]);
  const counts = useMemo(() => tabCounts(best, high, low), [best, high, low]);
  const cards = useMemo(() => sortCards(best.filter((d) => inTab(d, tab, high, low)), sort), [best, tab, high, low, sort]);
  const keys = useMemo(() => cards.map((d) => d.lrId), [cards]);
  const src = filters.sourceFilter;
  const options = useFilterOptions(src && !src.dir && src.sessionId === null ? src.catalog : null);
  const barSpecies = useMemo(() => {
    const byName = new Map<string, { name: string; sci: string }>();
    for (const d of all) {
      const sci = speciesName(d);
      if (sci && !byName.has(sci)) byName.set(sci, { sci, name: d.candidates[0]?.commonName || sci });
    }
    return modeSpecies([...byName.values()]);
  }, [all]);

  const [selection, setSelection] = useState<Selection>({ keys: new Set(), anchor: null });
  const [excluded, setExcluded] = useState<Set<number>>(new Set());
  const [run, setRun] = useState<{ done: number; total: number } | null>(null);
  const [historyVersion, setHistoryVersion] = useState(0);
  const stop = useRef(false);
  const running = useRef(false);
  const [picking, setPicking] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);

  // Detections absent from the previous answer are marked new for 900 ms; the first answer marks nothing.
  const seen = useRef<Set<number> | null>(null);
  const [fresh, setFresh] = useState<Set<number>>(new Set());
  useEffect(() => {
    if (!list.data) return;
    const ids = new Set(list.data.map((d) => d.id));
    const before = seen.current;
    seen.current = ids;
    if (!before) return;
    const added = new Set([...ids].filter((id) => !before.has(id)));
    if (added.size === 0) return;
    setFresh(added);
    const timer = setTimeout(() => setFresh(new Set()), 900);
    return () => clearTimeout(timer);
  }, [list.data]);

  const scopeForCards = scopeQuery(filters, chips) ?? '';
  const confirmedPhotos = useQuery({
    queryKey: ['exp-cards', scopeForCards],
    queryFn: ({ signal }) => apiQuery<{ validatedPhotos?: number }>('species cards', '/species-cards' + (scopeForCards ? '?' + scopeForCards : ''), signal),
    enabled: !query.trim(),
    staleTime: 5 * 60_000,
  });
  // Unknown while searching or before the answer: a dash, in the plural form.
  const confirmedKnown = !query.trim() && typeof confirmedPhotos.data?.validatedPhotos === 'number' ? confirmedPhotos.data.validatedPhotos : null;
  const categories = useMemo(() => new Set(filtered.map((d) => groupOfClass(d.candidates[0]?.taxonomy.class ?? d.animalClass, d.candidates[0]?.taxonomy.family))).size, [filtered]);

  // The rejected counter counts this visit of the list.
  useEffect(() => useWorkState.setState({ rejected: 0 }), []);

  // Colour and index of the tab for the page's accents while the list is shown.
  useEffect(() => {
    const root = document.documentElement;
    const i = TABS.findIndex((x) => x.tab === tab);
    root.style.setProperty('--state', TABS[i].colour);
    root.style.setProperty('--active', String(i));
    return () => {
      root.style.removeProperty('--state');
      root.style.removeProperty('--active');
    };
  }, [tab]);

  const setTab = (next: Tab) => {
    useWorkState.setState({ tab: next });
    setExcluded(new Set());
    setSelection({ keys: new Set(), anchor: null });
  };

  const afterChange = useCallback(
    async (lrIds: string[], ids: number[]) => {
      await refreshAfterValidation(client, [...new Set(lrIds)], ids).catch(() => undefined);
      await client.invalidateQueries({ queryKey: [WORK_KEY] });
    },
    [client],
  );

  const removeDone = (ids: number[]) => {
    const gone = new Set(ids);
    client.setQueriesData<WorkDetection[]>({ queryKey: [WORK_KEY] }, (old) => old?.filter((d) => !gone.has(d.id)));
  };

  const bulk = async (action: BulkAction, targets: WorkDetection[]): Promise<boolean> => {
    if (running.current) return false;
    const items = bulkItems(targets, filtered, action, { tab, high, low }, excluded);
    if (items.length === 0) return false;
    running.current = true;
    stop.current = false;
    const state = action.kind === 'reject' ? 'rejected' : 'validated';
    const done = await runBulk(items, state, (it) => sendState(it.id, it.species, state), {
      stopped: () => stop.current,
      progress: (n, total) => setRun({ done: n, total }),
    });
    running.current = false;
    setRun(null);
    removeDone(done.map((d) => d.id));
    recordRun(workHistory, done, state);
    setHistoryVersion((v) => v + 1);
    if (state === 'rejected') useWorkState.setState((s) => ({ rejected: s.rejected + done.length }));
    setExcluded(new Set());
    setSelection({ keys: new Set(), anchor: null });
    await afterChange(done.map((d) => d.lrId), done.map((d) => d.id));
    return done.length > 0;
  };

  const excludeSelected = () => {
    setExcluded((x) => new Set([...x, ...cards.filter((d) => selection.keys.has(d.lrId)).map((d) => d.id)]));
    setSelection({ keys: new Set(), anchor: null });
  };

  const targets = (): WorkDetection[] => (selection.keys.size ? cards.filter((d) => selection.keys.has(d.lrId)) : cards);

  const undoRedo = useCallback(
    async (redo: boolean) => {
      if (running.current) return;
      running.current = true;
      const r = await undoRedoEntry(workHistory, redo, (it, state) => sendState(it.id, it.species, state));
      running.current = false;
      if (!r) return;
      if (r.entry.state === 'rejected') useWorkState.setState((s) => ({ rejected: Math.max(0, s.rejected + (redo ? r.done.length : -r.done.length)) }));
      setHistoryVersion((v) => v + 1);
      await afterChange(r.done.map((d) => d.lrId), r.done.map((d) => d.id));
    },
    [afterChange],
  );

  // The list's keys play its own history, like the other grids' keys theirs.
  useGridUndoKeys(true, undoRedo);

  const single = async (d: WorkDetection, state: 'validated' | 'rejected') => {
    if (running.current) return;
    const item: BulkItem = { id: d.id, lrId: d.lrId, species: state === 'rejected' ? null : confirmSpecies(d) };
    if (state === 'validated' && !item.species) return;
    if (!(await sendState(item.id, item.species, state))) return;
    removeDone([d.id]);
    recordRun(workHistory, [item], state);
    setHistoryVersion((v) => v + 1);
    if (state === 'rejected') useWorkState.setState((s) => ({ rejected: s.rejected + 1 }));
    await afterChange([d.lrId], [d.id]);
  };

  const openAt = (d: WorkDetection) => openInIdentify(t(TABS.find((x) => x.tab === tab)!.key), keys, d.lrId);

  const zoomRow = tab === 'ready' || tab === 'hard' ? 248 : 195;
  const grid = useGridWindow(cards.length, zoomRow + GAP, cards.length > 0);
  const showHeader = tab === 'ready' || tab === 'hard' || workHistory.undo.length + workHistory.redo.length > 0;
  void historyVersion;
  const ready = readyRange(low);
  const hard = hardRange(high);
  const nSel = selection.keys.size;
  const scope = scopeQuery(filters, chips) ?? '';

  let empty: string | null = null;
  if (list.isSuccess && cards.length === 0) {
    if (tab === 'hard') empty = t('idnwork.noneBelow', { max: low });
    else if (query.trim()) empty = t('identify.noResultsFor', { query });
    else if (filtered.length < all.length) empty = t('validation.noResults');
    else empty = t('idnwork.nothingWaiting');
  }

  return (
    <section className="work-list" aria-label={t('idnwork.title')} onClick={(e) => e.target === e.currentTarget && setSelection({ keys: new Set(), anchor: null })}>
      {searchBar && <ExplorerSearchBar species={barSpecies} options={options} />}
      <ThreatCards scope={scope} />
      <div className="work-tabs" role="tablist">
        {TABS.map((x) => (
          <button key={x.tab} type="button" role="tab" aria-selected={tab === x.tab} className={'work-tab' + (tab === x.tab ? ' active' : '')} style={{ ['--tab' as string]: x.colour }} onClick={() => setTab(x.tab)}>
            {t(x.key)} <span className="work-tab-count">{counts[x.tab]}</span>
          </button>
        ))}
      </div>
      <div className="work-stats" aria-live="polite">
        <span>{t('idnwork.statPending', { count: counts.pending })}</span>
        <span>{confirmedKnown !== null ? t('idnwork.statConfirmed', { count: confirmedKnown, n: confirmedKnown }) : t('idnwork.statConfirmed_other', { n: '—' })}</span>
        <span>{t('idnwork.statRejected', { count: rejected })}</span>
        <span>{t('idnwork.statCategories', { count: categories })}</span>
      </div>
      {showHeader && (
        <div className="work-head">
          {tab === 'ready' && (
            <label className="work-slider" title={t('idnwork.minConfTitle')}>
              ≥ {high} %
              <input type="range" min={ready.min} max={ready.max} step={ready.step} value={Math.max(ready.min, high)} aria-label={t('idnwork.minConfTitle')} onChange={(e) => useWorkState.setState({ high: Number(e.target.value) })} />
            </label>
          )}
          {tab === 'hard' && (
            <label className="work-slider" title={t('idnwork.maxConfTitle')}>
              ≤ {low} %
              <input type="range" min={hard.min} max={hard.max} step={hard.step} value={Math.min(hard.max, low)} aria-label={t('idnwork.maxConfTitle')} onChange={(e) => useWorkState.setState({ low: Number(e.target.value) })} />
            </label>
          )}
          <button type="button" disabled={workHistory.undo.length === 0 || !!run} onClick={() => void undoRedo(false)}>
            {t('idnwork.undo')}
          </button>
          <button type="button" disabled={workHistory.redo.length === 0 || !!run} onClick={() => void undoRedo(true)}>
            {t('idnwork.redo')}
          </button>
          {run ? (
            <span className="work-run" role="progressbar" aria-valuemin={0} aria-valuemax={run.total} aria-valuenow={run.done}>
              <span className="work-run-text">{run.done + ' / ' + run.total}</span>
              <button type="button" title={t('idnwork.stopBulkTitle')} onClick={() => (stop.current = true)}>
                {t('idnwork.stop')}
              </button>
            </span>
          ) : tab === 'ready' ? (
            <>
              {nSel > 0 && (
                <button type="button" title={t('idnwork.excludeSelectedTitle')} onClick={excludeSelected}>
                  {t('idnwork.excludeSelected', { n: nSel })}
                </button>
              )}
              <button type="button" onClick={() => setPicking(true)}>
                {t('idnwork.changeSpecies')}
              </button>
              <button type="button" className="primary" onClick={() => void bulk({ kind: 'confirm' }, targets())}>
                {nSel ? t('idnwork.confirmSelected', { n: nSel }) : t('idnwork.confirmAll')}
              </button>
            </>
          ) : tab === 'hard' ? (
            <button type="button" className="danger" onClick={() => void bulk({ kind: 'reject' }, targets())}>
              {nSel ? t('idnwork.rejectSelected', { n: nSel }) : t('idnwork.rejectAll', { n: targets().filter((d) => !excluded.has(d.id)).length })}
            </button>
          ) : null}
          <select value={sort} aria-label={t('idnwork.sort')} onChange={(e) => useWorkState.setState({ sort: e.target.value as WorkSort })}>
            {(['default', 'conf_desc', 'conf_asc', 'species'] as const).map((s) => (
              <option key={s} value={s}>
                {t(`idnwork.sort_${s}`)}
              </option>
            ))}
          </select>
        </div>
      )}
      {list.isError && !list.data ? (
        <ReadFailure error={list.error} />
      ) : list.isPending ? (
        <div className="work-grid skeleton" aria-busy="true" aria-label={t('idnwork.loading')}>
          {Array.from({ length: 8 }, (_, i) => (
            <div key={i} className="work-card skeleton" />
          ))}
        </div>
      ) : empty ? (
        <p className="work-empty" role="status">
          {empty}
        </p>
      ) : (
        <div className="work-scroll" ref={grid.box} onScroll={grid.onScroll} onKeyDown={onGridKey} role="grid" aria-label={t('idnwork.title')} aria-multiselectable="true">
          <div style={{ position: 'relative', height: grid.rows * (zoomRow + GAP) }}>
            {cards.slice(grid.first * grid.columns, (grid.last + 1) * grid.columns).map((d, k) => {
              const i = grid.first * grid.columns + k;
              const w = (grid.width - GAP * (grid.columns - 1)) / grid.columns;
              return (
                <div key={d.id} role="row" className={fresh.has(d.id) ? 'work-new' : undefined} style={{ animationDelay: fresh.has(d.id) ? Math.min(k, 8) * 40 + 'ms' : undefined, position: 'absolute', top: Math.floor(i / grid.columns) * (zoomRow + GAP), left: (i % grid.columns) * (w + GAP), width: w, height: zoomRow }}>
                  <WorkCard
                    d={d}
                    tab={tab}
                    selected={selection.keys.has(d.lrId)}
                    excluded={excluded.has(d.id)}
                    onClick={(e) => setSelection((s) => clickSelect(s, d.lrId, keys, e.shiftKey))}
                    onConfirm={() => void single(d, 'validated')}
                    onReject={() => void single(d, 'rejected')}
                    onPreviewReject={tab === 'ready' || tab === 'hard' ? () => bulk({ kind: 'reject' }, [d]) : undefined}
                    onExclude={() => setExcluded((s) => (s.has(d.id) ? new Set([...s].filter((x) => x !== d.id)) : new Set([...s, d.id])))}
                    onOpen={() => openAt(d)}
                    onMenu={(e) => {
                      if (tab !== 'ready' && tab !== 'hard') return;
                      e.preventDefault();
                      if (!selection.keys.has(d.lrId)) setSelection({ keys: new Set([d.lrId]), anchor: d.lrId });
                      setMenu({ x: e.clientX, y: e.clientY });
                    }}
                  />
                </div>
              );
            })}
          </div>
        </div>
      )}
      {menu && (
        <WorkMenu
          at={menu}
          tab={tab}
          count={Math.max(1, nSel)}
          onClose={() => setMenu(null)}
          onConfirm={() => void bulk({ kind: 'confirm' }, targets())}
          onReject={() => void bulk({ kind: 'reject' }, targets())}
          onChangeSpecies={() => setPicking(true)}
          onExclude={excludeSelected}
        />
      )}
      {picking && (
        <SpeciesPicker
          title={t('idnwork.changeSpeciesTitle', { count: targets().filter((d) => !excluded.has(d.id)).length })}
          hint={t('idnwork.changeSpeciesHint')}
          onClose={() => setPicking(false)}
          onPick={(species) => {
            setPicking(false);
            void bulk({ kind: 'species', species }, targets());
          }}
        />
      )}
    </section>
  );
}


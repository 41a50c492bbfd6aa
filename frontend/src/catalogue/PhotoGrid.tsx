// The catalogue's photo grid: the first 300 photos at once, the whole list when it is needed,
// sorted, narrowed on the page, folded into bursts, virtual by rows, with its selection.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent, type ReactElement } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { apiQuery, notInBuild } from '../api/http';
import { ReadFailure } from '../app/ReadFailure';
import { TileMenu, type MenuAt } from '../actions/PhotoMenu';
import { GridToast } from '../actions/gridToast';
import { useGridUndoKeys } from '../identify/useGridUndoKeys';
import { BurstDrawer } from '../bursts/BurstDrawer';
import { toggleDrawer, useDrawers } from '../bursts/drawer';
import { useScrub } from '../bursts/useScrub';
import { useBurstIndex } from '../bursts/operations';
import { burstBadge, expandKeys, foldList, type FoldItem } from '../bursts/stacks';
import { colourOf, COLOR_SWATCHES, activeFilters, scopeQuery } from '../explorer/filters';
import { setAnimals, useDelayedScope, useExplorer } from '../explorer/store';
import { useLibraryStats, waitingPhotos } from '../data/analysisWaiting';
import { readLocal, writeLocal } from '../lib/storage';
import { type ShownName } from '../names/nameLanguages';
import { shownShotName, useShotNames } from '../collection/shotNames';
import { registerContextSet } from '../nav/contextSets';
import { currentEntry, openLayer } from '../nav/history';
import { subscribe } from '../shell/commands';
import { useEscape } from '../nav/escape';
import { useQuickLookTile } from '../quicklook/registry';
import { coverSpecies, shotFraming, readShots, readZoom, writeZoom, gridLayout, type Shot } from '../collection/shots';
import { DRAWER_BAND, gridRows, menuTargets, useGridBox, useWheelZoom } from '../collection/gridBox';
import { arrowStep, clickTile, EMPTY_SELECTION, tileSelected, type GridSelection } from '../collection/selection';
import {
  FIRST_PAGE,
  FULL_LIST_CAP,
  FULL_LIST_DELAY_MS,
  GRID_SORTS,
  PLACEHOLDER_TILES,
  firstPagePath,
  fullListOrder,
  fullListPath,
  gridFigures,
  narrowShots,
  sortGrid,
  tileCount,
  wantsFullList,
  type GridSort,
} from './photoGrid';

const SORT_STORE = 'wrenlo-cat-photo-sort';
const SCOPE = 'photos';
const keyOf = (s: Shot) => s.lrId;

function readSort(): GridSort {
  const v = readLocal(SORT_STORE);
  return (GRID_SORTS as readonly string[]).includes(v ?? '') ? (v as GridSort) : 'date_desc';
}

const shotNames = (s: Shot): string[] => [s.species, s.sci, ...(s.speciesAll ?? []).flatMap((x) => [x.name, x.sci, x.breed])].filter((n): n is string => !!n);

export interface GridStats {
  species: number;
  places: number;
  photos: number;
  loading: 'loading' | 'idle' | null;
}

function Tile({ item, selected, waiting, common, onClick, onDouble, onMenu, onBadge }: {
  item: FoldItem<Shot>;
  selected: boolean;
  /** Every photo listed waits for the species model. */
  waiting: boolean;
  /** The common names of the shown species, in the page's name language. */
  common: Map<string, ShownName>;
  onClick: (e: MouseEvent) => void;
  onDouble: () => void;
  onMenu: (e: MouseEvent) => void;
  onBadge: () => void;
}) {
  const { t } = useTranslation();
  const scrub = useScrub(item.kind === 'burst' ? item.present.length : 0);
  const s = item.kind === 'burst' && scrub.member !== null ? (item.present[scrub.member] ?? item.shown) : item.kind === 'photo' ? item.photo : item.shown;
  const colour = colourOf(s.colorLabel);
  const badge = item.kind === 'burst' ? burstBadge(item) : null;
  const name = shownShotName(s, common, t, waiting);
  const preview = useMemo(() => ({ kind: 'photo' as const, lrId: s.lrId, shot: s }), [s]);
  const tile = useQuickLookTile('catalogue-photos', preview, selected);
  return (
    <div
      {...tile}
      role="gridcell"
      tabIndex={-1}
      aria-selected={selected}
      aria-label={name + (badge ? ' · ' + t('stacks.tileFrames', { count: item.kind === 'burst' ? item.present.length : 1, badge: badge.text }) : '') + (s.capturedAt ? ' · ' + s.capturedAt.slice(0, 10) : '')}
      className={'photo-tile' + (selected ? ' selected' : '') + (item.kind === 'burst' ? ' burst' : '')}
      data-lr-id={s.lrId}
      onClick={onClick}
      onDoubleClick={onDouble}
      onContextMenu={(e) => (e.preventDefault(), onMenu(e))}
      {...scrub.handlers}
    >
      {scrub.ticks}
      <span className="tile-thumb" style={shotFraming(s) as CSSProperties}>
        <ApiImage path={'/thumbnail/' + encodeURIComponent(s.lrId) + '?s=1&v=' + (s.thumbVersion ?? 0)} loading="lazy" alt="" draggable={false} />
      </span>
      {s.confirmed && <span className="tile-validated" title={t('collection.lightbox.validated')}>✓</span>}
      {typeof s.rating === 'number' && s.rating > 0 && <span className="tile-rating">{'★'.repeat(Math.min(5, s.rating))}</span>}
      {colour && <span className="tile-colour" style={{ background: COLOR_SWATCHES[colour] ?? colour }} />}
      {s.locked && <span className="tile-locked" aria-label={t('catalogue.locked')}>🔒</span>}
      <span className="tile-caption">{name}</span>{' '}
      {badge && (
        <button
          type="button"
          className="burst-badge"
          title={badge.hidden > 0 ? t('stacks.partialTitle', { count: badge.hidden, shown: item.kind === 'burst' ? item.present.length : 0, total: item.kind === 'burst' ? item.total : 0 }) : t('stacks.badgeTitle', { count: Number(badge.text) })}
          onClick={(e) => (e.stopPropagation(), onBadge())}
        >
          {badge.text}
        </button>
      )}
    </div>
  );
}

export function PhotoGrid({ onStats }: { onStats?: (s: GridStats) => void }) {
  const { t, i18n } = useTranslation();
  const { animals, filters, species: chips, query } = useExplorer();
  const scope = useDelayedScope();
  const narrowed = !!query.trim() || activeFilters(filters).length > 0 || chips.length > 0;
  const byBackEnd = scopeQuery(filters, chips) !== null;
  const [sort, setSortState] = useState<GridSort>(readSort);
  const [zoom, setZoom] = useState(() => readZoom(SCOPE));
  const [sel, setSel] = useState<GridSelection>(EMPTY_SELECTION);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const [scrolledBeyond, setScrolledBeyond] = useState(false);
  const [waited, setWaited] = useState(false);
  const openBurst = useDrawers((s) => s[SCOPE]?.open ?? null);
  const index = useBurstIndex();

  const first = useQuery({
    queryKey: ['browse-shots-page1', FIRST_PAGE, animals, scope],
    queryFn: ({ signal }) => apiQuery<unknown>('browse shots', firstPagePath(animals, scope), signal).then(readShots),
    staleTime: 5 * 60_000,
    gcTime: 30 * 60_000,
  });
  const total = first.data?.total ?? null;
  const order = fullListOrder(total, sort);
  const capped = total !== null && total > FULL_LIST_CAP;
  const fullKey = ['browse-shots-all', animals, scope, order];
  const client = useQueryClient();
  useGridUndoKeys(true);
  const cachedFull = client.getQueryData(fullKey) !== undefined;
  useEffect(() => {
    setWaited(false);
    if (!first.isSuccess) return;
    const timer = setTimeout(() => setWaited(true), FULL_LIST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [first.isSuccess, animals, scope]);
  const full = useQuery({
    queryKey: fullKey,
    queryFn: ({ signal }) => apiQuery<unknown>('browse shots', fullListPath(animals, scope, total, sort), signal).then(readShots),
    // The first page tells the library's size, which decides whether the list is capped.
    enabled: !first.isPending && wantsFullList({ narrowed, sort, scrolledBeyond, waitedLongEnough: waited, cached: cachedFull }) && !notInBuild(first.error),
    staleTime: 60_000,
    gcTime: capped ? 30_000 : 5 * 60_000,
    refetchOnWindowFocus: false,
  });
  const answer = full.data ?? first.data;
  const shots = useMemo(() => answer?.shots ?? [], [answer]);
  // The default "with animals" hides every photo of a library that is there but not analysed.
  const withDefault = animals === 'with' && !narrowed;
  const withoutDefault = animals === 'without' && !narrowed;
  const library = useLibraryStats((withDefault || withoutDefault) && answer?.shots.length === 0);
  const waiting = waitingPhotos(library.data);
  const waitingSpecies = Math.max(0, library.data?.waitingSpecies ?? 0);
  const hidesAll = withDefault && (library.data?.analyzed ?? 0) > 0;
  // "Without animals" leaves out the photos no detector has seen yet, as "with animals" does.
  const hidesWaiting = (hidesAll || withoutDefault) && waiting > 0;
  const narrowedShots = useMemo(
    () => narrowShots(shots, { chips, filters, query, names: shotNames, byBackEnd }),
    [shots, chips, filters, query, byBackEnd],
  );
  const sorted = useMemo(() => sortGrid(narrowedShots, sort, index), [narrowedShots, sort, index]);
  // The tiles ask for the common names they show themselves, in the page's name language.
  const common = useShotNames(narrowedShots);
  const items = useMemo(() => foldList(sorted, keyOf, index), [sorted, index]);

  useEffect(() => {
    if (!onStats) return;
    const f = gridFigures(narrowedShots, narrowed || !byBackEnd, answer ?? { shots: [] });
    // A first page that already holds every photo leaves nothing to load.
    const complete = !!full.data || (total !== null && (first.data?.shots.length ?? 0) >= total);
    onStats({ ...f, loading: complete ? null : full.isFetching ? 'loading' : 'idle' });
  }, [onStats, narrowedShots, narrowed, byBackEnd, answer, full.data, full.isFetching, total, first.data]);
  useEffect(() => {
    if (openBurst && !items.some((i) => i.kind === 'burst' && i.burst.key === openBurst)) toggleDrawer(SCOPE, openBurst);
  }, [items, openBurst]);
  // Escape clears the selection, unless the identification layer above the grid takes it.
  useEscape(sel.keys.size && !currentEntry().identify ? () => setSel(EMPTY_SELECTION) : null);
  // The menu's select all and deselect all act on this grid while the identification layer is closed.
  const latestItems = useRef(items);
  latestItems.current = items;
  useEffect(() => {
    const typing = () => ['INPUT', 'TEXTAREA', 'SELECT'].includes((document.activeElement as HTMLElement | null)?.tagName ?? '');
    const all = subscribe('menu-select-all', () => {
      if (currentEntry().identify || typing()) return;
      setSel({ keys: new Set(expandKeys(latestItems.current, keyOf)), anchor: null });
    });
    const none = subscribe('menu-deselect-all', () => !currentEntry().identify && !typing() && setSel(EMPTY_SELECTION));
    return () => (all(), none());
  }, []);

  // Geometry of the virtual grid.
  const box = useGridBox();
  const uiScale = Number(getComputedStyle(document.documentElement).getPropertyValue('--ui-scale')) || 1;
  const geo = gridLayout(box.width, zoom, uiScale);
  const loaded = items.length;
  // Placeholders until a list arrived (a failed first page keeps them); an empty answer draws none.
  const count = !answer ? PLACEHOLDER_TILES : full.data || narrowed ? loaded : tileCount(total ?? loaded, shots.length, loaded, false);
  const { rows, openAt, bandRow, rowTop, first: firstRow, last: lastRow } = gridRows(items, count, openBurst, geo, box);
  useWheelZoom(box.ref, (dy) => setZoom((z) => writeZoom(SCOPE, z * Math.exp(-0.01 * dy))));
  const onScroll = () => {
    const top = box.onScroll();
    if (!scrolledBeyond && (top + box.viewport) / geo.rowHeight > Math.ceil(loaded / geo.columns)) setScrolledBeyond(true);
  };

  const setSort = (v: GridSort) => {
    writeLocal(SORT_STORE, v);
    setSortState(v);
  };
  const openInIdentify = (lrId: string) => {
    const ctx = registerContextSet({ label: 'app.catalogue', lrIds: sorted.map(keyOf) });
    openLayer({ ctx, ctxFocusLrId: lrId });
  };
  const onTileClick = (at: number, e: MouseEvent) => {
    const item = items[at];
    const toggle = e.ctrlKey || e.metaKey;
    setSel((s) => clickTile(s, items, at, keyOf, { toggle, shift: e.shiftKey }));
    if (item.kind === 'burst' && !toggle && !e.shiftKey) toggleDrawer(SCOPE, item.burst.key);
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!e.key.startsWith('Arrow')) return;
    const at = sel.anchor ? items.findIndex((i) => keyOf(i.kind === 'photo' ? i.photo : i.shown) === sel.anchor) : -1;
    const next = arrowStep(Math.max(0, at), e.key, geo.columns, items.length);
    if (next === null) return;
    e.preventDefault();
    setSel((s) => clickTile(s, items, next, keyOf, { shift: e.shiftKey }));
  };

  const selected = [...sel.keys];

  if (notInBuild(first.error) || (notInBuild(full.error) && !first.data)) return <ReadFailure error={first.error ?? full.error} className="photo-grid-failure" />;

  const drawn: ReactElement[] = [];
  for (let r = firstRow; r <= lastRow; r++) {
    for (let c = 0; c < geo.columns; c++) {
      const i = r * geo.columns + c;
      if (i >= count) break;
      const item = items[i];
      const style: CSSProperties = { position: 'absolute', top: rowTop(r), left: c * (geo.tile + geo.gap), width: geo.tile, height: geo.rowHeight - geo.gap };
      drawn.push(
        item ? (
          <div key={keyOf(item.kind === 'photo' ? item.photo : item.shown)} style={style} role="row">
            <Tile
              item={item}
              selected={tileSelected(sel, item, keyOf)}
              waiting={animals === 'waiting'}
              common={common}
              onClick={(e) => onTileClick(i, e)}
              onDouble={() => (item.kind === 'photo' ? openInIdentify(item.photo.lrId) : undefined)}
              onMenu={(e) => setMenu({ x: e.clientX, y: e.clientY, lrId: keyOf(item.kind === 'photo' ? item.photo : item.shown), burst: item.kind === 'burst' })}
              onBadge={() => item.kind === 'burst' && toggleDrawer(SCOPE, item.burst.key)}
            />
          </div>
        ) : (
          <div key={'ph' + i} style={style} className="photo-tile placeholder" aria-hidden="true" />
        ),
      );
    }
  }
  const openItem = openAt >= 0 ? items[openAt] : null;
  const nf = new Intl.NumberFormat(i18n.language);

  return (
    <div className="photo-grid-wrap" data-zoom={zoom}>
      <div className="photo-grid-tools">
        <label>
          {t('collection.browse.sort')}{' '}
          <select value={sort} onChange={(e) => setSort(e.target.value as GridSort)}>
            {GRID_SORTS.filter((k) => k !== 'burst' || index.enabled || sort === 'burst').map((k) => (
              <option key={k} value={k}>
                {t(`collection.browse.sort_${k}`)}
              </option>
            ))}
          </select>
        </label>
        <input
          type="range"
          min={0.6}
          max={2}
          step={0.05}
          value={zoom}
          aria-label={t('collection.browse.zoom')}
          onChange={(e) => setZoom(writeZoom(SCOPE, Number(e.target.value)))}
          onDoubleClick={() => setZoom(writeZoom(SCOPE, 1))}
        />
        {capped && (
          <span className="cap-note" role="note">
            {t('catalogue.capNote', { shown: nf.format(FULL_LIST_CAP), count: total! })}
          </span>
        )}
      </div>
      {answer && items.length === 0 && (
        <p className="photo-grid-empty" role="status">
          {hidesWaiting ? t('collection.browse.waiting', { count: waiting }) : hidesAll && waitingSpecies > 0 ? t('collection.browse.waitingSpecies', { count: waitingSpecies }) : t('collection.browse.emptyTitle')}
          {hidesAll && waitingSpecies > 0 && (
            <>
              {' '}
              <button type="button" onClick={() => setAnimals('waiting')}>
                {t('collection.browse.showWaitingSpecies')}
              </button>
            </>
          )}
          {(hidesAll || hidesWaiting) && (
            <>
              {' '}
              <button type="button" onClick={() => setAnimals('all')}>
                {t('collection.browse.showAll')}
              </button>
            </>
          )}
        </p>
      )}
      <div className="photo-grid" ref={box.ref} onScroll={onScroll} role="grid" aria-label={t('app.catalogue')} aria-multiselectable="true" tabIndex={0} onKeyDown={onKeyDown} onClick={(e) => {
        // A plain click on empty space clears the selection.
        const el = e.target as HTMLElement;
        if (!el.closest('.photo-tile, .burst-band') && !e.ctrlKey && !e.metaKey && !e.shiftKey) setSel(EMPTY_SELECTION);
      }}>
        <div style={{ position: 'relative', height: rowTop(rows) }}>
          {drawn}
          {openItem && openItem.kind === 'burst' && (
            <div className="burst-band" style={{ position: 'absolute', left: 0, right: 0, top: rowTop(bandRow) + geo.rowHeight, height: DRAWER_BAND - 8 }}>
              <span className="band-chevron" style={{ left: (openAt % geo.columns) * (geo.tile + geo.gap) + geo.tile / 2 }} aria-hidden="true" />
              <BurstDrawer scope={SCOPE} burst={openItem.burst} frames={openItem.present} coverSpecies={coverSpecies(openItem.present, openItem.burst.cover)} onOpen={openInIdentify} />
            </div>
          )}
        </div>
      </div>
      {selected.length > 0 && (
        <div className="selection-bar" role="toolbar">
          <span>{t('collection.browse.selectedCount', { count: selected.length })}</span>
          <button type="button" onClick={() => setSel(EMPTY_SELECTION)}>
            {t('collection.browse.clearSelection')}
          </button>
          <button type="button" className="primary" onClick={() => openLayer({ ctx: registerContextSet({ label: 'app.catalogue', lrIds: selected }), ctxSelect: true })}>
            {t('catalogue.identifySelection', { count: selected.length })}
          </button>
        </div>
      )}
      {menu && <TileMenu at={menu} targets={menuTargets(sel, menu.lrId)} catalog={shots.find((s) => s.lrId === menu.lrId)?.catalog} onIdentify={() => openInIdentify(menu.lrId)} onClose={() => setMenu(null)} />}
      <GridToast />
    </div>
  );
}

// The overlay that shows any set of photos: its header and figures, a sortable, zoomable grid with
// bursts folded, the selection bar, the species detail and the full-size viewer.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent, type ReactElement, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { apiJson, apiQuery } from '../api/http';
import { ReadFailure } from '../app/ReadFailure';
import { TileMenu, type MenuAt } from '../actions/PhotoMenu';
import { GridToast, showGridToast } from '../actions/gridToast';
import { BurstDrawer } from '../bursts/BurstDrawer';
import { toggleDrawer, useDrawers } from '../bursts/drawer';
import { useBurstIndex } from '../bursts/operations';
import { foldList, burstBadge, type FoldItem } from '../bursts/stacks';
import { gridHistory } from '../identify/history';
import { keyIs } from '../data/invalidate';
import { useEscape } from '../nav/escape';
import { followReferenceSpecies } from '../shell/reference';
import { flagClass } from '../tables/flags';
import { useOpenInLr } from '../lr/useOpenInLr';
import { useCatalogs } from '../sources/api';
import { photoKind } from '../sources/model';
import { DRAWER_BAND, gridRows, menuTargets, useGridBox, useWheelZoom } from './gridBox';
import { arrowStep, clickTile, EMPTY_SELECTION, tileSelected, type GridSelection } from './selection';
import { firstPageAddress, removeUnconfirmed } from './setActions';
import { useBackdropClose } from './backdrop';
import { rememberScroll, restoreScroll, savedScroll } from './scrollMemory';
import { useNav } from '../nav/history';
import { Viewer } from './Viewer';
import { useGridUndoKeys } from '../identify/useGridUndoKeys';
import {
  displayedConfidence,
  gridLayout,
  readShots,
  readZoom,
  coverSpecies,
  setFigures,
  shotFraming,
  speciesTitle,
  sortShots,
  SORT_KEYS,
  threatLevels,
  undatedNote,
  writeZoom,
  type Shot,
  type ShotSort,
  type ShotsAnswer,
} from './shots';
import { useCommonNames } from '../names/nameLanguages';
import { commonOr, shownShotName, useShotNames } from './shotNames';
import '../catalogue/catalogue.css';
import { shownPlace } from '../tables/countries';

export interface Collection {
  id: string;
  name: string;
  kind?: string;
  photos?: number;
  totalPhotos?: number;
  species?: number;
  covers?: { lrId: string; thumbVersion?: number }[];
  countryCode?: string | null;
}

export interface BrowserProps {
  collection: Collection;
  /** Default "/collection/{id}/shots". */
  address?: string;
  body?: unknown;
  order?: string[];
  viewerAt?: string;
  viewerOnly?: boolean;
  preloaded?: Shot[];
  onOpenInIdentify?: (lrIds: string[], at: string | null) => void;
  speciesScope?: { sci: string; breed?: string | null };
  drill?: boolean;
  /** Kept mounted but not shown (its state and scroll survive). */
  hidden?: boolean;
  /** The comparison with Lightroom, drawn when the set is one species with Lightroom photos. */
  compareSlot?: (set: { sci: string; name: string; lrIds: string[] }) => ReactNode;
  onClose: () => void;
}

const keyOf = (s: Shot) => s.lrId;
const GRID = 'collection';
const SCROLL_LIST = 'speciesPane';

function shotsQuery(address: string, body: unknown) {
  return body === undefined
    ? apiQuery<unknown>('collection shots', address).then(readShots)
    : apiJson<unknown>(address, 'POST', body).then(readShots);
}

function SpeciesDetail({ collectionId, name, onClose }: { collectionId: string; name: string; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  useEscape(onClose);
  const backdrop = useBackdropClose(onClose);
  const q = useQuery({
    queryKey: ['collection-species', collectionId, name],
    queryFn: () =>
      apiQuery<{ sci?: string; name?: string; dexNum?: number | null; group?: string; captures?: number; places?: number; bestConf?: number; firstSeen?: string; lastSeen?: string; sightings?: Shot[] }>(
        'collection species',
        '/collection/' + encodeURIComponent(collectionId) + '/species/' + encodeURIComponent(name),
      ),
  });
  const d = q.data;
  const common = useCommonNames(d?.sci ? [d.sci] : []);
  const shown = commonOr(common, d?.sci, d?.name ?? name);
  return (
    <div className="species-detail-backdrop" {...backdrop}>
      <div className="species-detail" role="dialog" aria-label={shown}>
        {q.isError ? (
          <ReadFailure error={q.error} />
        ) : d ? (
          <>
            {d.sightings?.[0] && <ApiImage path={'/thumbnail/' + encodeURIComponent(d.sightings[0].lrId) + '?v=' + (d.sightings[0].displayVersion ?? 0)} alt="" className="hero" />}
            {typeof d.dexNum === 'number' && <span className="dex">#{String(d.dexNum).padStart(3, '0')}</span>}
            <h2>{shown}</h2>
            <p className="sci">{d.sci}</p>
            <dl>
              <dt>{t('collection.species.captures')}</dt>
              <dd>{d.captures ?? 0}</dd>
              <dt>{t('collection.species.places')}</dt>
              <dd>{d.places ?? 0}</dd>
              {typeof d.bestConf === 'number' && (
                <>
                  <dt>{t('collection.species.bestMatch')}</dt>
                  <dd>{displayedConfidence(d.bestConf).pct} %</dd>
                </>
              )}
            </dl>
            <p>{[d.firstSeen?.slice(0, 10), d.lastSeen?.slice(0, 10)].filter(Boolean).join(' → ')}</p>
            <div className="sightings">
              {(d.sightings ?? []).map((s) => (
                <ApiImage key={s.lrId} path={'/thumbnail/' + encodeURIComponent(s.lrId) + '?s=1&v=' + (s.thumbVersion ?? 0)} alt={shownPlace(s.location, null, i18n.language)} loading="lazy" />
              ))}
            </div>
          </>
        ) : (
          <p role="status">{t('collection.browse.loading')}</p>
        )}
        <button type="button" onClick={onClose}>
          {t('app.close')}
        </button>
      </div>
    </div>
  );
}

export function CollectionBrowser(p: BrowserProps) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  useGridUndoKeys(true);
  const address = p.address ?? '/collection/' + encodeURIComponent(p.collection.id) + '/shots';
  const expected = p.collection.totalPhotos ?? p.collection.photos ?? 0;
  const pageAddress = p.preloaded ? null : firstPageAddress(address, expected, { body: p.body, order: p.order, viewerOnly: p.viewerOnly });
  const page = useQuery({
    queryKey: ['collection-shots-page1', pageAddress],
    queryFn: () => apiQuery<unknown>('collection shots', pageAddress!).then(readShots),
    enabled: pageAddress !== null,
    gcTime: 30_000,
  });
  const full = useQuery({ queryKey: ['collection-shots', address, p.body ?? null], queryFn: () => shotsQuery(address, p.body), enabled: !p.preloaded });
  const primer = useQuery({
    queryKey: ['collection-shot-primer', p.viewerAt ?? null],
    queryFn: () => apiQuery<unknown>('shot primer', '/browse-shots?ids=' + encodeURIComponent(p.viewerAt!) + '&animals=all&threshold=keep').then(readShots),
    enabled: !!p.viewerAt,
    gcTime: 30_000,
  });
  const listed: ShotsAnswer | undefined = p.preloaded ? { shots: p.preloaded } : (full.data ?? page.data);
  // With an empty list the viewer's photo alone is shown.
  const answer = listed && listed.shots.length === 0 && primer.data?.shots.length ? primer.data : (listed ?? (p.viewerOnly ? primer.data : undefined));
  const index = useBurstIndex();
  const [sort, setSort] = useState<ShotSort>(p.order ? 'recent' : 'date_desc');
  const [zoom, setZoom] = useState(() => readZoom(GRID));
  const [sel, setSel] = useState<GridSelection>(EMPTY_SELECTION);
  const [viewer, setViewer] = useState<number | null>(null);
  const [detail, setDetail] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const scope = 'pane:' + p.collection.id;
  const openBurst = useDrawers((s) => s[scope]?.open ?? null);

  const shots = useMemo(() => {
    const list = answer?.shots ?? [];
    if (!p.order) return list;
    const at = new Map(p.order.map((k, i) => [k, i]));
    return [...list].sort((a, b) => (at.get(a.lrId) ?? Infinity) - (at.get(b.lrId) ?? Infinity));
  }, [answer, p.order]);
  const sorted = useMemo(() => sortShots(shots, sort, index), [shots, sort, index]);
  const items = useMemo(() => foldList(sorted, keyOf, index), [sorted, index]);
  useEffect(() => {
    if (p.viewerAt && viewer === null) {
      const i = sorted.findIndex((s) => s.lrId === p.viewerAt);
      if (i >= 0) setViewer(i);
    }
  }, [p.viewerAt, sorted, viewer]);
  useEscape(!p.hidden && viewer === null && detail === null && !openBurst ? p.onClose : null);

  const backdrop = useBackdropClose(p.drill ? null : p.onClose);
  const selected = [...sel.keys];
  const figures = setFigures(shots, answer);
  const note = undatedNote(shots, sort);
  const levels = threatLevels(shots);
  const oneSpecies = new Set(shots.map((s) => s.sci).filter(Boolean)).size === 1;
  const oneName = oneSpecies ? (shots[0]?.species || shots[0]?.sci) : null;
  const common = useShotNames(shots);
  useEffect(() => followReferenceSpecies(oneName), [oneName]);
  const catalogs = useCatalogs();
  const openLr = useOpenInLr({ success: () => t('collection.browse.selectedInLr') });
  const lrTargets = (selected.length ? shots.filter((s) => sel.keys.has(s.lrId)) : shots).filter((s) => photoKind(s.lrId) === 'lightroom');
  const lrCatalogs = [...new Set(lrTargets.map((s) => s.catalog).filter((c): c is string => !!c))];
  const unreachable = lrCatalogs.length > 0 && lrCatalogs.every((c) => (catalogs.data ?? []).some((x) => x.name === c && x.reachable === false));
  const toConfirm = shots.filter((s) => typeof s.detectionId === 'number' && !s.confirmed);

  const box = useGridBox(shots.length > 0);
  const geo = gridLayout(box.width, zoom);
  const overlay = useRef<HTMLDivElement>(null);
  useWheelZoom(box.ref, (dy) => setZoom((z) => writeZoom(GRID, z * Math.exp(-0.01 * dy))), false, shots.length > 0);
  useWheelZoom(overlay, () => undefined, true);
  // The grid's scroll is remembered per screen entry and set again on return.
  const navKey = useNav((n) => n.keys[n.index]);
  const hasShots = shots.length > 0;
  useEffect(() => {
    const el = box.ref.current;
    if (!el || !hasShots) return;
    const saved = savedScroll(navKey, SCROLL_LIST);
    const stopRestore = saved ? restoreScroll(el, saved) : () => undefined;
    const keep = () => rememberScroll(navKey, SCROLL_LIST, { top: el.scrollTop, height: el.scrollHeight });
    el.addEventListener('scroll', keep, { passive: true });
    return () => {
      stopRestore();
      el.removeEventListener('scroll', keep);
    };
  }, [navKey, hasShots, box.ref]);
  const { rows, openAt, bandRow, rowTop, first, last } = gridRows(items, items.length, openBurst, geo, box);

  const reread = useCallback(() => void client.invalidateQueries(keyIs('collection-shots', 'collection-shots-page1')), [client]);
  const identify = (lrIds: string[], at: string | null) => p.onOpenInIdentify?.(lrIds, at);
  const onTile = (i: number, e: MouseEvent) => setSel((s) => clickTile(s, items, i, keyOf, { toggle: e.ctrlKey || e.metaKey, shift: e.shiftKey }));
  const onDouble = (item: FoldItem<Shot>) => {
    if (item.kind === 'burst') return toggleDrawer(scope, item.burst.key);
    identify(sorted.map(keyOf), item.photo.lrId);
  };
  const noAnimal = async () => {
    const out = await removeUnconfirmed(client, gridHistory, selected);
    showGridToast(out.failed ? t('explorer.noAnimalFailed') : t('explorer.noAnimalDone', { n: out.removed }));
    setSel(EMPTY_SELECTION);
  };
  const nf = new Intl.NumberFormat(i18n.language);

  const drawn: ReactElement[] = [];
  for (let r = first; r <= last; r++)
    for (let c = 0; c < geo.columns; c++) {
      const i = r * geo.columns + c;
      const item = items[i];
      if (!item) break;
      const s = item.kind === 'photo' ? item.photo : item.shown;
      const style: CSSProperties = { position: 'absolute', top: rowTop(r), left: c * (geo.tile + geo.gap), width: geo.tile, height: geo.rowHeight - geo.gap };
      const badge = item.kind === 'burst' ? burstBadge(item) : null;
      const conf = !s.confirmed && typeof s.conf === 'number' ? displayedConfidence(s.conf) : null;
      const many = (s.speciesAll?.length ?? 0) > 1;
      const single = s.speciesAll?.length === 1 ? s.speciesAll[0] : null;
      const counted = single && typeof single.count === 'number' && single.count > 1 ? ' (' + single.count + ')' : '';
      const scoped = many && p.speciesScope ? s.speciesAll!.find((x) => x.sci === p.speciesScope!.sci) : undefined;
      const name = many
        ? p.speciesScope
          ? scoped
            ? commonOr(common, scoped.sci, scoped.name)
            : shownShotName(s, common, t)
          : t('species.count', { count: s.speciesAll!.length })
        : shownShotName(s, common, t) + counted;
      drawn.push(
        <div key={s.lrId} style={style} role="row">
          <div
            role="gridcell"
            tabIndex={-1}
            aria-selected={tileSelected(sel, item, keyOf)}
            title={speciesTitle(s, common)}
            className={'photo-tile' + (tileSelected(sel, item, keyOf) ? ' selected' : '') + (item.kind === 'burst' ? ' burst' : '')}
            data-lr-id={s.lrId}
            onClick={(e) => onTile(i, e)}
            onDoubleClick={() => onDouble(item)}
            onContextMenu={(e) => (e.preventDefault(), setMenu({ x: e.clientX, y: e.clientY, lrId: s.lrId, burst: item.kind === 'burst' }))}
          >
            <span className="tile-thumb" style={shotFraming(s) as CSSProperties}>
              <ApiImage path={'/thumbnail/' + encodeURIComponent(s.lrId) + '?s=1&v=' + (s.thumbVersion ?? 0)} alt="" loading="lazy" draggable={false} />
            </span>
            {s.confirmed && <span className="tile-validated" title={t('collection.lightbox.validated')}>✓</span>}
            {conf && (
              <span className={'conf-badge ' + conf.band} title={t('confidence.title', { pct: conf.pct })}>
                {conf.pct} %
              </span>
            )}
            {typeof s.rating === 'number' && s.rating > 0 && <span className="tile-rating">{'★'.repeat(Math.min(5, s.rating))}</span>}
            {badge && <span className="burst-badge">{badge.text}</span>}
            <span className="tile-caption">
              {p.address === undefined && s.sci ? (
                <button type="button" className="link" onClick={(e) => (e.stopPropagation(), setDetail(s.sci!))}>
                  {name}
                </button>
              ) : (
                name
              )}{' '}
              <span className="dim">{[shownPlace(s.location, s.country, i18n.language), s.capturedAt?.slice(0, 10)].filter(Boolean).join(' · ')}</span>
            </span>
          </div>
        </div>,
      );
    }
  const openItem = openAt >= 0 ? items[openAt] : null;
  const loading = !answer && (full.isPending || page.isPending) && !p.preloaded;

  return (
    <div ref={overlay} className={'collection-browser' + (p.hidden ? ' is-hidden' : '')} role="dialog" aria-label={p.collection.name} aria-hidden={p.hidden || undefined} {...backdrop}>
      <div className="collection-panel">
        <div className="collection-head">
          <div className="collection-covers" aria-hidden="true">
            {(p.collection.covers?.length ? p.collection.covers : shots.slice(0, 4)).slice(0, 4).map((c) => (
              <ApiImage key={c.lrId} path={'/thumbnail/' + encodeURIComponent(c.lrId) + '?s=1&v=' + (c.thumbVersion ?? 0)} alt="" />
            ))}
          </div>
          <button type="button" onClick={p.onClose} aria-label={p.drill ? t('app.back') : t('app.close')}>
            {p.drill ? '‹' : '×'}
          </button>
          <span className="caption">
            {p.collection.kind === 'smart' ? '★ ' + t('collection.smart') : t('collection.caption')}
            {p.collection.countryCode && <span className={flagClass(p.collection.countryCode)} aria-hidden="true" />}
            {levels.map((l) => (
              <span key={l.level} className={'iucn ' + l.level} title={'IUCN — ' + l.level}>
                {l.level}
                {l.unconfirmed > 0 ? '?' : ''}
              </span>
            ))}
          </span>
          <h2>{p.collection.name}</h2>
          <dl className="cat-stats">
            <div>
              <dt>{t('catalogue.stats.photos')}</dt>
              <dd>{nf.format(figures.photos)}</dd>
            </div>
            <div className={full.isFetching && !full.data ? 'pending' : ''}>
              <dt>{t('catalogue.stats.species')}</dt>
              <dd>{nf.format(figures.species)}</dd>
            </div>
            <div>
              <dt>{t('collection.browse.countries')}</dt>
              <dd>{nf.format(figures.countries)}</dd>
            </div>
            {figures.first && (
              <div>
                <dt>{t('collection.browse.dates')}</dt>
                <dd>{figures.first === figures.last ? figures.first : figures.first + ' → ' + figures.last}</dd>
              </div>
            )}
          </dl>
          <label>
            {t('collection.browse.sort')}{' '}
            <select value={sort} onChange={(e) => setSort(e.target.value as ShotSort)}>
              {SORT_KEYS.filter((k) => (k !== 'recent' || p.order) && (k !== 'burst' || index.enabled || sort === 'burst')).map((k) => (
                <option key={k} value={k}>
                  {t(`collection.browse.sort_${k}`)}
                </option>
              ))}
            </select>
          </label>
          {note && (
            <small className="undated-note" role="note">
              {t(note.key, { count: note.count })}
            </small>
          )}
          <input type="range" min={0.6} max={2} step={0.05} value={zoom} aria-label={t('collection.browse.zoom')} onChange={(e) => setZoom(writeZoom(GRID, Number(e.target.value)))} onDoubleClick={() => setZoom(writeZoom(GRID, 1))} />
        </div>
        {full.isError && !answer ? (
          <ReadFailure error={full.error} />
        ) : loading ? (
          <p role="status">{t('collection.browse.loading')}</p>
        ) : !shots.length ? (
          <div className="empty">
            <strong>{t('collection.browse.emptyTitle')}</strong>
            <p>{t('collection.browse.emptySub')}</p>
          </div>
        ) : (
          <div
            className="photo-grid"
            ref={box.ref}
            role="grid"
            aria-label={p.collection.name}
            tabIndex={0}
            onScroll={box.onScroll}
            onKeyDown={(e) => {
              const at = sel.anchor ? items.findIndex((i) => keyOf(i.kind === 'photo' ? i.photo : i.shown) === sel.anchor) : -1;
              if (e.key === 'Enter' && at >= 0) return setViewer(sorted.findIndex((s) => s.lrId === sel.anchor));
              const next = arrowStep(Math.max(0, at), e.key, geo.columns, items.length);
              if (next === null) return;
              e.preventDefault();
              setSel((s) => clickTile(s, items, next, keyOf, { shift: e.shiftKey }));
            }}
          >
            <div style={{ position: 'relative', height: rowTop(rows) }}>
              {drawn}
              {openItem && openItem.kind === 'burst' && (
                <div className="burst-band" style={{ position: 'absolute', left: 0, right: 0, top: rowTop(bandRow) + geo.rowHeight, height: DRAWER_BAND - 8 }}>
                  <BurstDrawer scope={scope} burst={openItem.burst} frames={openItem.present} coverSpecies={coverSpecies(openItem.present, openItem.burst.cover)} onOpen={(k) => setViewer(sorted.findIndex((s) => s.lrId === k))} />
                </div>
              )}
            </div>
          </div>
        )}
        {shots.length > 0 && (
          <div className="selection-bar" role="toolbar">
            <span>{t('collection.browse.selectedCount', { count: selected.length })}</span>
            {selected.length > 0 && (
              <>
                <button type="button" onClick={() => setSel(EMPTY_SELECTION)}>
                  {t('collection.browse.clearSelection')}
                </button>
                <button type="button" title={t('explorer.noAnimalTitle')} onClick={() => void noAnimal()}>
                  {t('explorer.noAnimalN', { n: selected.length })}
                </button>
              </>
            )}
            {lrTargets.length > 0 && (
              <button
                type="button"
                disabled={unreachable}
                title={unreachable ? t('collection.browse.catalogUnreachable') : undefined}
                onClick={() => void openLr(lrTargets.map((s) => ({ lrId: s.lrId, catalog: s.catalog ?? null })), lrCatalogs[0] ?? '')}
              >
                {t('collection.browse.selectInLr')}
              </button>
            )}
            {p.compareSlot && oneSpecies && lrTargets.length > 0 && p.compareSlot({ sci: shots[0].sci!, name: commonOr(common, shots[0].sci, oneName), lrIds: lrTargets.map(keyOf) })}
            {p.onOpenInIdentify && toConfirm.length > 0 && (
              <button type="button" onClick={() => identify(toConfirm.map(keyOf), null)}>
                {t('collection.browse.completeIdentification', { count: toConfirm.length })}
              </button>
            )}
            {selected.length === 1 && (
              <button type="button" onClick={() => setViewer(sorted.findIndex((s) => s.lrId === selected[0]))}>
                {t('collection.browse.view')}
              </button>
            )}
          </div>
        )}
      </div>
      {viewer !== null && (
        <Viewer
          list={sorted}
          at={viewer}
          onMove={setViewer}
          onClose={() => (p.viewerOnly ? p.onClose() : setViewer(null))}
          onIdentify={p.onOpenInIdentify ? (s) => identify(sorted.map(keyOf), s.lrId) : undefined}
          onReread={reread}
        />
      )}
      {detail && <SpeciesDetail collectionId={p.collection.id} name={detail} onClose={() => setDetail(null)} />}
      {menu && <TileMenu at={menu} targets={menuTargets(sel, menu.lrId)} catalog={shots.find((s) => s.lrId === menu.lrId)?.catalog} onIdentify={p.onOpenInIdentify ? () => identify([menu.lrId], menu.lrId) : undefined} onClose={() => setMenu(null)} />}
      <GridToast />
    </div>
  );
}

// The tree of life: the identified animals in their taxonomic hierarchy, as a nested cascade or a
// circular tree, with branch actions and the CSV export of what is shown.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';
import { ApiImage } from '../api/ApiImage';
import { apiQuery } from '../api/http';
import { useOpenInLr } from '../lr/useOpenInLr';
import { useCatalogs } from '../sources/api';
import { clickSelect, type Selection } from '../identify/queue';
import { ReadFailure } from '../app/ReadFailure';
import { CompareDialog } from '../lrcompare/CompareDialog';
import { PhotoMenu } from '../actions/PhotoMenu';
import { usePopoverPlacement } from '../lib/popover';
import { openInIdentify } from '../app/photoSets';
import { activeFilters, countsQuery, matchesPhoto, scopeQuery } from '../explorer/filters';
import { feedFilterPhoto, type FeedDetection } from '../species/cards';
import { groupOfClass } from '../tables/groups';
import { useExplorer } from '../explorer/store';
import { wordMatch } from '../tables/normalise';
import { readLocal, writeLocal } from '../lib/storage';
import { useCommonNames } from '../names/nameLanguages';
import { linkPath, placeRadial, polar, radialSize, startPoints, type Point } from './radial';
import { reducedMotion } from '../identify/flight';
import { saveTextFile } from './saveFile';
import { GroupMedal, medalPicture } from './GroupMedal';
import { useResolvedTheme } from '../theme/useResolvedTheme';
import {
  buildNodes,
  cascadeOffsets,
  GROUP_CLASSES,
  rowsInView,
  initialFolds,
  rowFromDetection,
  SEP,
  matchingPlaces,
  placeSearchQuery,
  searchNodes,
  suggestions,
  taxonomyCsv,
  treeQuery,
  visibleNodes,
  rowPath,
  stripPhotos,
  type BranchPhoto,
  type ExportDetection,
  type FocusLevel,
  type StatusFilter,
  type TreeMode,
  type TreeNode,
  type TreeRow,
} from './tree';
import { ExplorerSearchBar } from '../explorer/FilterPanel';
import { modeSpecies, useFilterOptions } from '../species/filterOptions';
import './tree.css';
import { isCatalogPhoto } from '../sources/model';

/** "3 confirmed · 1 to confirm", each number with its own plural form. */
function confirmedToConfirm(t: TFunction, v: number, uv: number): string {
  return t('tree.confirmedToConfirm', { v: t('tree.confirmedCount', { count: v }), uv: t('tree.toConfirmCount', { count: uv }) });
}

/** The strips' sharpness choices and their labels. */
const FOCUS_CHOICES = [
  ['sharp', 'explorer.focus.sharp'],
  ['soft', 'explorer.focus.soft'],
  ['blurry', 'explorer.focus.blurry'],
] as const;

const MODE_KEY = 'wrenlo-tree-mode';
const VIEW_KEY = 'wrenlo-tree-view';
const WHEEL_HINT_KEY = 'wrenlo-tree-wheel-hint-seen';

interface TreeState {
  mode: TreeMode;
  view: 'cascade' | 'radial';
  status: StatusFilter;
  /** The sharpness the photo strips keep ('' for any). */
  photoFocus: FocusLevel;
  minConf: number;
  folded: Set<string> | null;
  focus: Partial<Record<TreeMode, string | null>>;
}

export const useTreeState = create<TreeState>(() => ({
  mode: readLocal(MODE_KEY) === 'simple' ? 'simple' : 'extended',
  view: readLocal(VIEW_KEY) === 'radial' ? 'radial' : 'cascade',
  status: '',
  photoFocus: '',
  minConf: 0,
  folded: null,
  focus: {},
}));

type FeedRow = ExportDetection & { lrId: string; catalog?: string | null; thumbVersion?: number | null; aesthetics?: number | null; focusLabelAdvanced?: string | null };

const STRIP_MAX = 64;

/** Rows of the tree: page-made from detections when asked, else the back-end's, reduced to chosen groups. */
function chooseRows(backend: TreeRow[] | null, dets: FeedRow[] | null, pageSide: boolean, groups: string[]): TreeRow[] | null {
  if ((pageSide || !backend) && dets) return dets.map(rowFromDetection).filter((r): r is TreeRow => r !== null);
  if (!backend) return null;
  if (groups.length === 0) return backend;
  const classes = new Set(groups.flatMap((g) => GROUP_CLASSES[g as keyof typeof GROUP_CLASSES] ?? []));
  return backend.filter((r) => r.className && classes.has(r.className));
}

const MORPH_MS = 450;

/** False for the first frames after a change of layout, so branches are first drawn where they were. */
function useArrival(from: ReadonlyMap<string, Point> | null): boolean {
  const [reached, setReached] = useState<ReadonlyMap<string, Point> | null>(null);
  useEffect(() => {
    if (!from) return;
    let second = 0;
    const first = requestAnimationFrame(() => (second = requestAnimationFrame(() => setReached(from))));
    return () => (cancelAnimationFrame(first), cancelAnimationFrame(second));
  }, [from]);
  return !from || reached === from;
}

function Radial({
  nodes,
  focusPath,
  onFocus,
  from,
  drawn,
}: {
  nodes: TreeNode[];
  focusPath: string | null;
  onFocus: (p: string | null) => void;
  /** Where the branches were in the cascade (box coordinates), while the layout changes. */
  from: ReadonlyMap<string, Point> | null;
  /** Receives where the branches are drawn (box coordinates). */
  drawn: (points: Map<string, Point>) => void;
}) {
  const arrived = useArrival(from);
  const { t } = useTranslation();
  const theme = useResolvedTheme();
  const focus = nodes.find((n) => n.path === focusPath) ?? null;
  const box = useRef<HTMLDivElement>(null);
  const [dims, setDims] = useState({ w: 600, h: 600 });
  const [rotation, setRotation] = useState(0);
  const [hint, setHint] = useState(readLocal(WHEEL_HINT_KEY) !== '1');
  useEffect(() => {
    const el = box.current;
    if (el && el.clientWidth > 0) setDims({ w: el.clientWidth, h: el.clientHeight || el.clientWidth });
  }, []);
  const rough = placeRadial(nodes, focus, { medal: 40, centre: 52, r0: 64, ring: 200, font: null }, rotation);
  const level = Math.max(0, ...rough.map((p) => p.node.depth));
  const front = rough.filter((p) => p.node.depth === level || p.node.childCount === 0);
  const chars = Math.max(0, ...front.map((p) => p.node.name.length + (p.node.childCount ? 1 + String(p.node.childCount).length : 0)));
  const size = radialSize(dims.w, dims.h, !!focus, front.length, chars);
  const placed = placeRadial(nodes, focus, size, rotation);
  const at = new Map(placed.map((p) => [p.node.path, p]));
  const parent = focus?.parentPath ?? null;
  const target = (p: (typeof placed)[number]): Point => {
    const [x, y] = polar(p.radius, p.angle);
    return { x, y };
  };
  drawn(new Map(placed.map((p) => {
    const { x, y } = target(p);
    return [p.node.path, { x: x + dims.w / 2, y: y + dims.h / 2 }];
  })));
  const starts = !arrived && from ? startPoints(placed.map((p) => p.node.path), from, { x: dims.w / 2, y: dims.h / 2 }) : null;
  return (
    <div className="tree-radial" ref={box} onWheel={(e) => {
        setRotation((r) => r + e.deltaY * 0.002);
        if (hint) (setHint(false), writeLocal(WHEEL_HINT_KEY, '1'));
      }}>
      {hint && <p className="tree-hint">{t('tree.radialWheelHint')}</p>}
      {focus && (
        <button type="button" onClick={() => onFocus(parent)}>
          {t('tree.radialUp', { name: parent ? parent.split(SEP).pop() : t('tree.root') })}
        </button>
      )}
      <svg role="img" aria-label={t('tree.radialAria')} viewBox={`${-dims.w / 2} ${-dims.h / 2} ${dims.w} ${dims.h}`} width="100%" height="100%">
        {placed.map((p) => {
          const from = p.node.parentPath ? at.get(p.node.parentPath) : undefined;
          const d = from ? linkPath(from.radius, from.angle, p.radius, p.angle) : linkPath(size.r0, p.angle, p.radius, p.angle);
          return <path key={'l' + p.node.path} d={d} className="tree-link" fill="none" style={starts ? { opacity: 0 } : undefined} />;
        })}
        <circle r={size.centre / 2} className="tree-centre" />
        {placed.map((p) => {
          const start = starts?.get(p.node.path);
          const { x, y } = start ? { x: start.x - dims.w / 2, y: start.y - dims.h / 2 } : target(p);
          const leaf = p.node.childCount === 0;
          const r = p.radius >= size.ring - 0.5 ? size.medal / 2 : 6;
          return (
            <g key={p.node.path} style={{ transform: `translate(${x.toFixed(2)}px,${y.toFixed(2)}px)` }} className="tree-rnode" onClick={() => !leaf && onFocus(p.node.path)}>
              <title>{p.node.name + ' · ' + confirmedToConfirm(t, p.node.v, p.node.uv) + (leaf ? '' : ' · ' + t('tree.radialBranches', { count: p.node.childCount }))}</title>
              <circle r={r} style={{ fill: p.node.group ? `var(--c-${p.node.group === 'bird' ? 'birds' : p.node.group === 'mammal' ? 'mammals' : p.node.group === 'insect' ? 'insects' : p.node.group === 'marine animals' ? 'aquatic' : 'reptiles'})` : undefined }} />
              {(p.node.rank === 'group' || p.node.rank === 'class') && r > 6 && (() => {
                const pic = medalPicture(p.node.group ?? groupOfClass(p.node.name), theme);
                return <image className="tree-rmedal" href={pic.url} x={-(r - 2)} y={-(r - 2)} width={2 * (r - 2)} height={2 * (r - 2)} preserveAspectRatio="xMidYMid slice" data-picture={pic.name} />;
              })()}
              {size.font !== null && r > 6 && (
                <text y={r + size.font} textAnchor="middle" fontSize={size.font}>
                  {p.node.name}
                </text>
              )}
            </g>
          );
        })}
      </svg>
    </div>
  );
}

/** A larger look at a strip photo while the pointer rests on it, placed by its thumbnail. */
function StripPreview({ photo, box }: { photo: BranchPhoto; box: DOMRect }) {
  const ref = useRef<HTMLDivElement>(null);
  usePopoverPlacement(ref, () => box);
  return (
    <div ref={ref} className="tree-preview" aria-hidden="true">
      <ApiImage path={'/thumbnail/' + encodeURIComponent(photo.lrId) + '?s=1&v=' + photo.thumbVersion} draggable={false} />
    </div>
  );
}

/** `searchBar`: draws the catalogue's search bar itself (a catalogue frame that has its own passes false). */
export function TreeOfLife({ searchBar = true }: { searchBar?: boolean }) {
  const { t } = useTranslation();
  const { query, filters, species: chips } = useExplorer();
  const { mode, view, status, photoFocus, minConf, folded, focus } = useTreeState();
  const scope = scopeQuery(filters, chips);
  const active = activeFilters(filters);
  const pageSide = active.length > 0 && filters.combinator !== 'all';
  const src = filters.sourceFilter;
  const plain = {
    catalog: src?.catalog,
    from: filters.dateFrom || undefined,
    to: filters.dateTo || undefined,
    places: filters.placeSel.length ? [...filters.placeSel].sort().join('|') : undefined,
    counts: countsQuery(filters),
  };
  const q = treeQuery(scope || null, plain, minConf);
  const detsParams = new URLSearchParams();
  if (plain.catalog) detsParams.set('catalog', plain.catalog);
  if (plain.from) detsParams.set('from', plain.from);
  if (plain.to) detsParams.set('to', plain.to);
  if (plain.places) detsParams.set('places', plain.places);
  if (minConf > 0) detsParams.set('ident_conf', String(minConf / 100));
  const dq = detsParams.toString();

  const tree = useQuery({
    queryKey: ['tree', q],
    queryFn: ({ signal }) => apiQuery<{ rows?: TreeRow[]; classBreakdown?: { class: string; vCount: number; uvCount: number }[]; error?: string }>('tree', '/tree' + (q ? '?' + q : ''), signal),
    staleTime: 30_000,
    gcTime: 30 * 60_000,
    refetchInterval: 60_000,
    placeholderData: (prev) => prev,
  });
  const [exportAsked, setExportAsked] = useState(false);
  const treeMissing = tree.isError || (tree.isSuccess && !Array.isArray(tree.data?.rows));
  const dets = useQuery({
    queryKey: ['tree-dets', dq],
    queryFn: ({ signal }) => apiQuery<{ detections?: FeedRow[] }>('detections', '/detections?fields=tree' + (dq ? '&' + dq : ''), signal),
    staleTime: 5 * 60_000,
  });
  const full = useQuery({
    queryKey: ['tree-dets-full', dq],
    queryFn: ({ signal }) => apiQuery<{ detections?: FeedRow[] }>('detections', '/detections' + (dq ? '?' + dq : ''), signal),
    staleTime: 30_000,
    enabled: pageSide || exportAsked,
  });

  const rawFeed = full.data?.detections ?? dets.data?.detections ?? null;
  // Filters the back-end scope cannot carry are applied here, on the full list.
  const pageFiltered = (list: FeedRow[]) =>
    list.filter((d) => {
      const cls = d.candidates?.[0]?.taxonomy?.class ?? null;
      return matchesPhoto(filters, feedFilterPhoto(d as FeedDetection, cls ? [groupOfClass(cls, d.candidates?.[0]?.taxonomy?.family ?? null)] : []));
    });
  const feed = useMemo(() => (rawFeed && pageSide && full.data ? pageFiltered(rawFeed) : rawFeed), [rawFeed, pageSide, full.data, filters]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = chooseRows(treeMissing ? null : (tree.data?.rows ?? null), feed, pageSide, scope ? [] : filters.groupSel);
  const nodes = useMemo(() => {
    const built = buildNodes(rows ?? [], mode);
    if (built.length === 0 && !treeMissing && tree.data?.classBreakdown?.length)
      return tree.data.classBreakdown.map((c) => ({ path: c.class, parentPath: null, rank: 'class' as const, name: c.class, common: null, depth: 0, v: c.vCount, uv: c.uvCount, childCount: 0, speciesCount: 0, group: null }));
    return built;
  }, [rows, mode, treeMissing, tree.data]);
  const names = useCommonNames(nodes.filter((n) => n.rank === 'species').map((n) => n.name));
  const options = useFilterOptions(src && !src.dir && src.sessionId === null ? src.catalog : null);
  const barSpecies = useMemo(
    () => modeSpecies(nodes.filter((n) => n.rank === 'species').map((n) => ({ name: names.get(n.name)?.common || n.name, sci: n.name, group: n.group }))),
    [nodes, names],
  );
  const folds = folded ?? initialFolds(nodes);

  const search = searchNodes(nodes, query, (n) => names.get(n.name)?.common);
  // A search that names places also asks the tree of the species photographed there.
  const placesList = useQuery({
    queryKey: ['tree-text-places'],
    queryFn: ({ signal }) => apiQuery<{ places?: { place?: string; country?: string }[] }>('places', '/places', signal),
    staleTime: 5 * 60_000,
    enabled: !!query.trim(),
  });
  const textPlaces = matchingPlaces(placesList.data?.places ?? [], query, wordMatch);
  const placeQ = !pageSide && !treeMissing ? placeSearchQuery(q, textPlaces, search.matches, nodes) : null;
  const placeTree = useQuery({
    queryKey: ['tree', placeQ],
    queryFn: ({ signal }) => apiQuery<{ rows?: TreeRow[] }>('tree', '/tree?' + placeQ, signal),
    staleTime: 30_000,
    enabled: placeQ !== null,
  });
  const placeNodes = useMemo(() => (placeQ && Array.isArray(placeTree.data?.rows) ? buildNodes(placeTree.data.rows, mode) : null), [placeQ, placeTree.data, mode]);
  const shown = placeNodes ? placeNodes : query.trim() ? search.shown.filter((n) => (status === 'validated' ? n.v > 0 : status === 'to_review' ? n.uv > 0 : true)) : visibleNodes(nodes, folds, status);
  // What the tree shows once every branch is unfolded: the search and the status filter hold, folding does not.
  const unfolded = (placeNodes ?? (query.trim() ? search.shown : nodes)).filter((n) => (status === 'validated' ? n.v > 0 : status === 'to_review' ? n.uv > 0 : true));
  const stats = {
    species: new Set(nodes.filter((n) => n.rank === 'species').map((n) => n.name)).size,
    families: new Set(nodes.filter((n) => n.rank === 'family').map((n) => n.name)).size,
    classes: new Set(nodes.filter((n) => n.rank === (mode === 'extended' ? 'class' : 'order')).map((n) => n.name)).size,
  };

  // Each branch's photos, one per image, best aesthetics first.
  const photosByPath = useMemo(() => {
    const out = new Map<string, Map<string, BranchPhoto>>();
    for (const d of feed ?? []) {
      const r = rowFromDetection(d);
      if (!r) continue;
      let path = '';
      for (const [, name] of rowPath(r, mode)) {
        path = path ? path + SEP + name : name;
        const set = out.get(path) ?? new Map<string, BranchPhoto>();
        const had = set.get(d.lrId);
        const score = d.aesthetics ?? 0;
        const review = d.state === 'to_review';
        const done = d.state === 'validated' || d.state === 'overridden';
        const focus = [...(had?.focus ?? []), ...(d.focusLabelAdvanced && !had?.focus.includes(d.focusLabelAdvanced) ? [d.focusLabelAdvanced] : [])];
        if (!had || score > had.aesthetics)
          set.set(d.lrId, { lrId: d.lrId, catalog: d.catalog ?? null, thumbVersion: d.thumbVersion ?? 0, aesthetics: score, toReview: review || !!had?.toReview, confirmed: done || !!had?.confirmed, focus });
        else (had.toReview ||= review), (had.confirmed ||= done), (had.focus = focus);
        out.set(path, set);
      }
    }
    return new Map([...out].map(([k, v]) => [k, [...v.values()].sort((a, b) => b.aesthetics - a.aesthetics)]));
  }, [feed, mode]);
  // The status filter restricts a branch's photos the way it restricts its nodes; the strips'
  // sharpness choice restricts them further.
  const branchPhotos = (n: TreeNode): BranchPhoto[] => stripPhotos(photosByPath.get(n.path) ?? [], status, photoFocus);
  const [strips, setStrips] = useState<Set<string>>(new Set());
  const [picked, setPicked] = useState<Selection>({ keys: new Set(), anchor: null });
  const [lrNote, setLrNote] = useState<string | null>(null);
  const [preview, setPreview] = useState<{ photo: BranchPhoto; box: DOMRect } | null>(null);
  const [stripMenu, setStripMenu] = useState<{ x: number; y: number; photo: BranchPhoto } | null>(null);
  const openLr = useOpenInLr({ say: setLrNote, openingKey: 'tree.openingInLr', failedKey: 'tree.openLrFailed', otherCatalogsKey: 'tree.openLrOtherCatalogs', success: (r, name) => t('tree.openPhotosInLr', { count: r.selectedCount, name }) });
  const catalogs = useCatalogs();
  // Lightroom shows only the photos of a catalog source; a folder's photos are left out.
  const branchLrPhotos = (n: TreeNode): BranchPhoto[] => branchPhotos(n).filter((p) => isCatalogPhoto(p.lrId));
  const openBranchInLr = (n: TreeNode, name: string) => {
    const photos = branchLrPhotos(n);
    if (photos.length === 0) return setLrNote(t('tree.noPhotosToOpen', { name }));
    const offline = new Set((catalogs.data ?? []).filter((c) => c.reachable === false).map((c) => c.name));
    if (photos.every((p) => p.catalog && offline.has(p.catalog))) return setLrNote(t('tree.catalogUnreachable'));
    void openLr(photos.map((p) => ({ lrId: p.lrId, catalog: p.catalog })), name);
  };

  const cascade = useRef<HTMLDivElement>(null);
  const [port, setPort] = useState({ top: 0, height: 800 });
  useEffect(() => {
    const el = cascade.current;
    if (el) setPort({ top: el.scrollTop, height: el.clientHeight || 800 });
  }, [shown.length]);
  const scale = typeof document === 'undefined' ? 1 : parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--ui-scale')) || 1;
  const layout = cascadeOffsets(shown, scale, (n) => (strips.has(n.path) ? branchPhotos(n).length : null));
  const [first, last] = rowsInView(layout.tops, layout.heights, port.top, port.height);
  const [exporting, setExporting] = useState(false);
  const [compare, setCompare] = useState<{ species: string; name: string } | null>(null);
  const doExport = async () => {
    setExporting(true);
    setExportAsked(true);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const fetched = full.data?.detections ?? (await apiQuery<{ detections?: FeedRow[] }>('detections', '/detections' + (dq ? '?' + dq : '')).catch(() => null))?.detections ?? [];
    const list = pageSide ? pageFiltered(fetched) : fetched;
    const visible = new Set(unfolded.map((n) => n.path));
    const kept = list.filter((d) => {
      const r = rowFromDetection(d);
      return !!r && visible.has(rowPath(r, mode).map(([, name]) => name).join(SEP));
    });
    if (kept.length) await saveTextFile('taxonomy.csv', taxonomyCsv(kept));
    setExporting(false);
  };

  const toggle = (n: TreeNode) => {
    const next = new Set(folds);
    if (next.has(n.path)) next.delete(n.path);
    else next.add(n.path);
    useTreeState.setState({ folded: next });
  };
  const setMode = (m: TreeMode) => {
    writeLocal(MODE_KEY, m);
    useTreeState.setState({ mode: m, folded: null });
  };
  // A change of layout moves each branch from where the old layout drew it to its new place.
  const drawnPoints = useRef<Map<string, Point>>(new Map());
  const [morph, setMorph] = useState<Map<string, Point> | null>(null);
  useEffect(() => {
    if (!morph) return;
    const done = setTimeout(() => setMorph(null), MORPH_MS + 50);
    return () => clearTimeout(done);
  }, [morph]);
  const setView = (v: 'cascade' | 'radial') => {
    if (v === view) return;
    writeLocal(VIEW_KEY, v);
    setMorph(reducedMotion() ? null : new Map(drawnPoints.current));
    useTreeState.setState({ view: v });
  };
  const cascadeArrived = useArrival(view === 'cascade' ? morph : null);
  const cascadePoint = (n: TreeNode, i: number): Point => ({ x: 24 + n.depth * 18, y: layout.tops[i] - port.top + 24 * scale });
  const cascadeStarts = !cascadeArrived && morph && view === 'cascade' ? startPoints(shown.slice(first, last + 1).map((n) => n.path), morph, { x: 0, y: 0 }) : null;
  if (view === 'cascade') drawnPoints.current = new Map(shown.slice(first, last + 1).map((n, k) => [n.path, cascadePoint(n, first + k)]));

  const loading = !rows && (tree.isPending || dets.isPending);
  const failure = !rows && treeMissing && dets.isError ? dets.error : null;

  return (
    <section className="tree-of-life" aria-label={t('tree.title')}>
      {searchBar && <ExplorerSearchBar species={barSpecies} options={options} />}
      <div className="tree-head">
        <span>{t('catalogue.stats.species', { count: stats.species })}</span>
        <span>{t('catalogue.stats.families', { count: stats.families })}</span>
        <span>{t(mode === 'extended' ? 'tree.classes' : 'tree.orders', { count: stats.classes })}</span>
        <select aria-label={t('tree.modeLabel')} value={mode} onChange={(e) => setMode(e.target.value as TreeMode)}>
          <option value="extended">{t('tree.modeExtended')}</option>
          <option value="simple">{t('tree.modeSimple')}</option>
        </select>
        <select aria-label={t('tree.statusLabel')} value={status} onChange={(e) => useTreeState.setState({ status: e.target.value as StatusFilter })}>
          <option value="">{t('tree.statusAll')}</option>
          <option value="validated">{t('tree.statusValidated')}</option>
          <option value="to_review">{t('tree.statusToReview')}</option>
        </select>
        <select aria-label={t('tree.photoFocus')} value={photoFocus} onChange={(e) => useTreeState.setState({ photoFocus: e.target.value as FocusLevel })}>
          <option value="">{t('tree.photoFocusAny')}</option>
          {FOCUS_CHOICES.map(([l, key]) => (
            <option key={l} value={l}>
              {t(key)}
            </option>
          ))}
        </select>
        <label className="tree-conf">
          {t('tree.minConf', { n: minConf })}
          <input type="range" min={0} max={100} step={5} value={minConf} onChange={(e) => useTreeState.setState({ minConf: Number(e.target.value) })} />
        </label>
        <button type="button" aria-pressed={view === 'cascade'} onClick={() => setView('cascade')}>
          {t('tree.viewCascade')}
        </button>
        <button type="button" aria-pressed={view === 'radial'} title={t('tree.viewRadialHint')} onClick={() => setView('radial')}>
          {t('tree.viewRadial')}
        </button>
        <button type="button" disabled={exporting} onClick={() => void doExport()}>
          {exporting ? t('tree.exporting') : t('tree.export')}
        </button>
      </div>
      {query.trim() && search.matches.length > 0 && (
        <div className="tree-suggest">
          {suggestions(search.matches).map((n) => (
            <span key={n.path} className="chip">
              {n.name}
            </span>
          ))}
        </div>
      )}
      {failure ? (
        <ReadFailure error={failure} />
      ) : loading ? (
        <p className="tree-empty" role="status">{t('tree.loading')}</p>
      ) : nodes.length === 0 ? (
        <p className="tree-empty" role="status">{t(active.length ? 'tree.noResults' : 'tree.emptyNoDetections')}</p>
      ) : query.trim() && search.matches.length === 0 && !placeNodes ? (
        <p className="tree-empty" role="status">{t('tree.noTaxonMatches', { q: query })}</p>
      ) : view === 'radial' ? (
        <Radial nodes={unfolded} focusPath={focus[mode] ?? null} onFocus={(p) => useTreeState.setState({ focus: { ...focus, [mode]: p } })} from={morph} drawn={(points) => (drawnPoints.current = points)} />
      ) : (
        <div className={'tree-cascade' + (morph ? ' morph' : '')} ref={cascade} onScroll={(e) => setPort({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight || 800 })}>
        <ul role="tree" style={{ position: 'relative', height: layout.total, margin: 0, padding: 0 }}>
          {shown.slice(first, last + 1).map((n, k) => {
            const i = first + k;
            const leaf = n.childCount === 0;
            const common = n.rank === 'species' ? names.get(n.name)?.common : n.common;
            const isFolded = folds.has(n.path);
            const photos = branchPhotos(n);
            const lrCount = photos.filter((p) => isCatalogPhoto(p.lrId)).length;
            const start = cascadeStarts?.get(n.path);
            const here = cascadePoint(n, i);
            const shift = start ? { transform: `translate(${(start.x - here.x).toFixed(2)}px,${(start.y - here.y).toFixed(2)}px)`, opacity: 0.4 } : null;
            return (
              <li key={n.path} role="treeitem" aria-level={n.depth + 1} aria-expanded={leaf ? undefined : !isFolded} className={'tree-row' + (leaf ? ' leaf' : '')} style={{ position: 'absolute', left: 0, right: 0, top: layout.tops[i], height: layout.heights[i], overflow: 'hidden', paddingLeft: 12 + n.depth * 18, ...shift }} data-rank={n.rank}>
                {!leaf && (
                  <button type="button" className="tree-fold" aria-label={n.name} onClick={() => toggle(n)}>
                    {isFolded ? '▸' : '▾'}
                  </button>
                )}
                {n.rank === 'group' || n.rank === 'class' ? (
                  <GroupMedal group={n.group ?? groupOfClass(n.name)} />
                ) : (
                  <span className={'tree-dot rank-' + n.rank} aria-hidden="true" />
                )}
                <span className="tree-name">{common || n.name}</span>
                {common && <span className="tree-sci">{n.name}</span>}
                {n.speciesCount > 0 && !leaf && <span className="tree-count">{t(isFolded ? 'tree.nSpeciesInside' : 'tree.nSpecies', { count: n.speciesCount })}</span>}
                <span className="tree-counts">{n.v + n.uv === 0 ? t('tree.noDetectionsYet') : confirmedToConfirm(t, n.v, n.uv)}</span>
                {n.rank === 'species' && n.v + n.uv > 0 && (
                  <button type="button" className="tree-act" title={t('tree.compare', { name: common || n.name })} onClick={() => setCompare({ species: n.name, name: common || n.name })}>
                    {t('lrCompare.button')}
                  </button>
                )}
                {photos.length > 0 && (
                  <button type="button" className="tree-act" title={t('tree.identifyName', { name: common || n.name })} onClick={() => openInIdentify(common || n.name, branchPhotos(n).map((p) => p.lrId))}>
                    {t('tree.identify')}
                  </button>
                )}
                {photos.length > 0 && (
                  <>
                    <span className="tree-counts">{t('tree.nPhotos', { count: photos.length })}</span>
                    {lrCount > 0 && (
                      <button type="button" className="tree-act" title={t('tree.openPhotosInLr', { count: lrCount, name: common || n.name })} onClick={() => openBranchInLr(n, common || n.name)}>
                        Lr
                      </button>
                    )}
                    <button type="button" className="tree-act" title={t('tree.selectPhotos', { name: common || n.name })} onClick={() => setPicked({ keys: new Set([...picked.keys, ...photos.map((x) => x.lrId)]), anchor: photos[0].lrId })}>
                      {t('tree.select')}
                    </button>
                    <button type="button" className="tree-act" aria-expanded={strips.has(n.path)} onClick={() => setStrips((x) => (x.has(n.path) ? new Set([...x].filter((p) => p !== n.path)) : new Set([...x, n.path])))}>
                      {t('tree.toggleThumbs', { count: photos.length })}
                    </button>
                  </>
                )}
                {strips.has(n.path) && (
                  <div className="tree-strip" role="list">
                    {photos.slice(0, STRIP_MAX).map((p) => (
                      <button
                        key={p.lrId}
                        type="button"
                        role="listitem"
                        className={'tree-thumb' + (picked.keys.has(p.lrId) ? ' selected' : '')}
                        aria-label={p.lrId}
                        aria-pressed={picked.keys.has(p.lrId)}
                        onClick={(e) => setPicked((sel) => clickSelect(sel, p.lrId, photos.map((x) => x.lrId), e.shiftKey))}
                        onDoubleClick={() => openInIdentify(common || n.name, photos.map((x) => x.lrId), p.lrId)}
                        onPointerEnter={(e) => setPreview({ photo: p, box: e.currentTarget.getBoundingClientRect() })}
                        onPointerLeave={() => setPreview(null)}
                        onContextMenu={(e) => {
                          e.preventDefault();
                          setPreview(null);
                          setStripMenu({ x: e.clientX, y: e.clientY, photo: p });
                        }}>
                        <ApiImage path={'/thumbnail/' + encodeURIComponent(p.lrId) + '?s=xs&v=' + p.thumbVersion} loading="lazy" draggable={false} />
                      </button>
                    ))}
                    {photos.length > STRIP_MAX && (
                      <button type="button" className="tree-thumb more" onClick={() => openInIdentify(common || n.name, photos.map((x) => x.lrId))}>
                        {t('tree.showAllPhotos', { count: photos.length })}
                      </button>
                    )}
                  </div>
                )}
              </li>
            );
          })}
        </ul>
        </div>
      )}
      {picked.keys.size > 0 && (
        <div className="tree-selbar" role="toolbar">
          <span>{t('explorer.nSelected', { count: picked.keys.size })}</span>
          <button type="button" className="primary" onClick={() => openInIdentify(t('identify.selectionLabel', { count: picked.keys.size }), [...picked.keys])}>
            {t('identify.identifySelection')}
          </button>
          <button type="button" onClick={() => setPicked({ keys: new Set(), anchor: null })}>
            {t('explorer.clear')}
          </button>
        </div>
      )}
      {lrNote && (
        <p className="tree-note" role="status">
          {lrNote}
        </p>
      )}
      {preview && <StripPreview photo={preview.photo} box={preview.box} />}
      {stripMenu && (
        <PhotoMenu
          x={stripMenu.x}
          y={stripMenu.y}
          lrId={stripMenu.photo.lrId}
          lrIds={picked.keys.has(stripMenu.photo.lrId) ? [...picked.keys] : [stripMenu.photo.lrId]}
          catalog={stripMenu.photo.catalog}
          onClose={() => setStripMenu(null)}
        />
      )}
      {compare && <CompareDialog species={compare.species} name={compare.name} onClose={() => setCompare(null)} />}
    </section>
  );
}

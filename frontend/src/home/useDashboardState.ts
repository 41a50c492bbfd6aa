// The home dashboard's state: the selection and its scopes, the globe's picks and reports, the
// trip pick, the band's title, and the hand-out every block of the band, grid and column reads.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { localisedPlace } from '../tables/countries';
import { analysisRunning, useActivity } from '../data/activity';
import { useExplorer } from '../explorer/store';
import { DEFAULT_FILTERS, type Filters } from '../explorer/filters';
import type { FrameOptions, GlobeCamera } from '../globe/Globe';
import type { MicroPoint, Point } from '../globe/globeModel';
import { currentEntry, setHomeBack, useNav } from '../nav/history';
import { useEscape } from '../nav/escape';
import { useCatalogs } from '../sources/api';
import { subscribeStaleFlag } from '../data/stale';
import { activeSource, type Source } from '../sources/model';
import { textScale } from '../theme/theme';
import { useTimelinePeriod } from '../timeline/period';
import type { MonthRow } from '../timeline/timelineModel';
import { bandPlaces, bandTitle } from './bandPlaces';
import { globePoints } from './globePoints';
import { findOutline, outlineFrame } from './countryOutline';
import { emptyNotice } from './emptySource';
import { locatedAllWaiting } from '../data/analysisWaiting';
import { useHeldThrottle, useThrottled, useThrottledTick } from './gate';
import { isCompact } from './layout';
import { readView, writeView, type HomeView } from './prefs';
import { useBaseRequests, useHeldBusy, useScopedRequests, useStripsBusy, type RequestInputs } from './requests';
import { GROUPS_PARAM } from '../tables/groups';
import { periodOf, rackPairs, scopeQuery, type Period } from './scope';
import { addPlaces, clearPlaces, EMPTY_SELECTION, placeClick, selectionFilters, type Selection } from './selection';
import { textScope, type PlaceRow } from './textSearch';
import type { DashboardBlockInput } from './dashboardInput';
import { useBandLayout } from './useBandLayout';
import { useCatalogueSlide } from './useCatalogueSlide';
import { useFilterSync } from './useFilterSync';
import { useSearchChips } from './useSearchChips';
import { useSelectionHistory } from './useSelectionHistory';
import { useTripPick } from './useTripPick';
import { tripShareRequest } from '../app/shareDesigner';
import { useVisibleBounds } from './useVisibleBounds';

const samePeriod = (a: Period | null, b: Period | null) => (a?.from ?? '') === (b?.from ?? '') && (a?.to ?? '') === (b?.to ?? '');
/** Rows the globe can place: answers may hold places without a position. */
const located = (rows: PlaceRow[] | undefined) => rows?.filter((p) => Number.isFinite(p.lat) && Number.isFinite(p.lon)) ?? null;

function useSize(ref: RefObject<HTMLElement | null>) {
  const [size, setSize] = useState({ w: typeof window !== 'undefined' ? window.innerWidth : 1200, h: typeof window !== 'undefined' ? window.innerHeight : 800 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => el.clientWidth > 0 && setSize({ w: el.clientWidth, h: el.clientHeight });
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return size;
}

const chipLabelPeriod = (period: Period | null, _f: Filters) => (period ? (period.from === period.to ? period.from : period.from + ' – ' + period.to) : '');

/** Everything the dashboard and its blocks draw from. */
export function useDashboardState() {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  useNav((s) => s.keys[s.index]);
  const entry = currentEntry();
  const root = useRef<HTMLDivElement>(null);
  const size = useSize(root);
  const g = textScale();
  const compact = isCompact(size.w, size.h);

  const contextCatalog = useActivity((a) => a.contextCatalog);
  const openCatalog = useActivity((a) => a.catalog);
  const catalog = activeSource(contextCatalog, openCatalog);
  const running = useActivity((a) => analysisRunning(a));
  const batchCatalog = useActivity((a) => a.batch?.name ?? null);
  const catalogs = useCatalogs();

  const { filters, query, species } = useExplorer();
  const [sel, setSelState] = useState<Selection>(EMPTY_SELECTION);
  const setSel = useCallback((next: (s: Selection) => Selection) => setSelState((s) => next(s)), []);
  const [chosen, setChosen] = useState<string[]>([]);
  const [filterOpen, setFilterOpen] = useState(false);
  useEscape(filterOpen ? () => setFilterOpen(false) : null);
  const [view, setView] = useState<HomeView>(readView);
  const [frame, setFrame] = useState<string[] | null>(null);
  const [timelineFrame, setTimelineFrame] = useState<string[] | null>(null);
  const [frozen, setFrozen] = useState<{ names: string[]; ctrys: string[]; place: string | null } | null>(null);
  const [activeTrip, setActiveTrip] = useState<number | null>(entry.homeTrip ?? null);
  const [tripHover, setTripHover] = useState<string | null>(null);
  const [clusterGroup, setClusterGroup] = useState<{ points: { lon: number; lat: number }[]; zoom: number; centre: [number, number]; counter: number } | null>(null);
  const [countryFrame, setCountryFrameOnly] = useState<{ lon: number; lat: number }[] | null>(null);
  const [frameOptions, setFrameOptions] = useState<FrameOptions | null>(null);
  // Points to frame, by the outline rule unless framing options come with them (a trip's stops).
  const setCountryFrame = (points: { lon: number; lat: number }[] | null, options: FrameOptions | null = null) => {
    setCountryFrameOnly(points);
    setFrameOptions(options);
  };
  const [reframe, setReframe] = useState(0);
  const [imposedPose, setImposedPose] = useState<{ rotate: [number, number]; k: number; open?: number } | null>(null);
  const globe = useRef<GlobeCamera>(null);
  const poseRef = useRef<{ rotate: [number, number]; k: number; open: number }>({ rotate: [-20, -12], k: 0.62, open: 0 });
  // The globe reports its pose every frame it draws; the band's layout follows it ten times a second.
  const [poseShown, bumpPose] = useThrottledTick(100);
  const [flat, setFlat] = useState(false);
  const months = useTimelinePeriod((p) => p.months);
  const [monthRows, setMonthRows] = useState<MonthRow[]>([]);

  useEffect(() => {
    document.documentElement.classList.toggle('home-gridview', view === 'grid');
    return () => document.documentElement.classList.remove('home-gridview');
  }, [view]);
  const changeView = (v: HomeView) => {
    setView(v);
    writeView(v);
  };

  useFilterSync(sel, setSelState, filters);

  // --- scopes ------------------------------------------------------------------------------------
  const baseData = useBaseRequests(catalog);
  const allPlaces = useMemo(() => located(baseData.places.data?.places) ?? [], [baseData.places.data]);
  const cards = useMemo(() => baseData.cards.data?.cards ?? [], [baseData.cards.data]);
  const typed = useThrottled(query, 60);
  const text = useMemo(() => textScope(typed, species, cards, allPlaces), [typed, species, cards, allPlaces]);
  const rack = useMemo(() => rackPairs(filters, text), [filters, text]);
  const period = periodOf(filters);
  const heldBusy = useHeldBusy();
  const stripsBusy = useStripsBusy();
  const scopedPeriod = useHeldThrottle(period, 60, heldBusy, samePeriod);
  const stripsPeriod = useHeldThrottle(period, 150, stripsBusy, samePeriod);
  const globeView = view === 'globe';
  const bandSel = useMemo<Selection>(
    () => (globeView && chosen.length ? { ...sel, ctrys: chosen, place: null } : globeView && frame ? { ...sel, ctrys: frame, place: null } : sel),
    [globeView, chosen, frame, sel],
  );
  const narrowed = sel.ctrys.length > 0 || sel.place !== null || sel.gears.length > 0 || rack.length > 0;
  const inputs: RequestInputs = {
    catalog,
    selScope: scopeQuery(sel, scopedPeriod, catalog, [], rack),
    selNoFams: scopeQuery(sel, scopedPeriod, catalog, ['fams'], rack),
    selNoFamsNoPeriod: scopeQuery(sel, null, catalog, ['fams', 'period'], rack),
    bandScope: scopeQuery(bandSel, scopedPeriod, catalog, [], rack),
    bandNoFams: scopeQuery(bandSel, scopedPeriod, catalog, ['fams'], rack),
    stripsScope: scopeQuery(bandSel, stripsPeriod, catalog, ['fams'], rack),
    fams: sel.fams,
    hasPeriod: !!scopedPeriod,
    hasPlace: sel.place !== null,
    narrowed,
    bandFilters: selectionFilters(bandSel),
    bandDiffers: bandSel !== sel,
    stripsPeriod: !!stripsPeriod,
    hasRack: rack.length > 0,
    filterOpen,
  };
  const scopedData = useScopedRequests(inputs);
  const data = { ...baseData, ...scopedData };
  const gearScope = scopeQuery(bandSel, scopedPeriod, catalog, ['gears'], rack);
  const gearBrowseScope = scopeQuery(sel, null, catalog, ['gears', 'period'], rack) + '&groups=' + encodeURIComponent(GROUPS_PARAM);
  const timelineSel = chosen.length ? bandSel : timelineFrame ? { ...sel, ctrys: timelineFrame, place: null } : sel;
  const timelineScope = scopeQuery(timelineSel, null, catalog, ['period', 'fams'], rack);

  const periodCurrent = !!period && samePeriod(scopedPeriod, period) && !!scopedData.periodPlaces.data && !scopedData.periodPlaces.isPlaceholderData;
  const band = useMemo(
    () =>
      bandPlaces({
        unscoped: allPlaces,
        scoped: narrowed ? located(scopedData.scopePlaces.data?.places) : null,
        periodScoped: periodCurrent ? located(scopedData.periodPlaces.data?.places) : null,
        fams: sel.fams,
        monthRange: months,
        months: monthRows,
      }),
    [allPlaces, narrowed, scopedData.scopePlaces.data, periodCurrent, scopedData.periodPlaces.data, sel.fams, months, monthRows],
  );
  const globePointList = useMemo(() => globePoints(band, allPlaces, sel), [band, allPlaces, sel]);
  const [spinning, setSpinning] = useState(false);
  const spinningRef = useRef(false);
  spinningRef.current = spinning;
  const countryOf = useCallback((name: string) => allPlaces.find((p) => p.place === name)?.country ?? null, [allPlaces]);

  // --- the globe's reports ------------------------------------------------------------------------
  const onVisiblePlaces = useVisibleBounds({ chosen, sel, flat, spinning, spinningRef, setFrame, setTimelineFrame });

  const onPose = useCallback((p: { rotate: [number, number]; k: number; open: number }) => {
    poseRef.current = p;
    setFlat(p.open > 0.5);
    bumpPose();
  }, [bumpPose]);

  // The in-screen back stack: the selection, cluster group and pose before each camera move of a pick.
  const backStack = useRef<{ sel: Selection; chosen: string[]; cluster: typeof clusterGroup; pose: typeof poseRef.current }[]>([]);
  const pushBack = () => {
    backStack.current = [...backStack.current, { sel, chosen, cluster: clusterGroup, pose: poseRef.current }].slice(-100);
  };
  useEffect(() => {
    if (!globeView) return setHomeBack(null);
    setHomeBack({
      depth: () => backStack.current.length,
      back: () => {
        const step = backStack.current[backStack.current.length - 1];
        if (!step) return;
        backStack.current = backStack.current.slice(0, -1);
        setSelState(step.sel);
        setChosen(step.chosen);
        setClusterGroup(step.cluster);
        setImposedPose({ ...step.pose });
      },
    });
    return () => setHomeBack(null);
  }, [globeView]);

  const onPick = useCallback(
    (pick: { point: Point; neighbours: Point[]; gap: number; additive: boolean; final: boolean }) => {
      const k = poseRef.current.k;
      if (pick.neighbours.length && !pick.final) {
        pushBack();
        const zoom = Math.max(1.5 * k, (18 * 1.6 * k) / Math.max(0.5, pick.gap));
        const pts = [pick.point, ...pick.neighbours].map((p) => ({ lon: p.lon, lat: p.lat }));
        setClusterGroup((c) => ({ points: pts, zoom, centre: [pick.point.lon, pick.point.lat], counter: (c?.counter ?? 0) + 1 }));
        return;
      }
      const name = pick.point.place;
      if (!name) return;
      pushBack();
      setSelState((s) => placeClick(s, name, pick.additive));
      setChosen((c) => (pick.additive ? (c.includes(name) ? c.filter((x) => x !== name) : [...c, name]) : [name]));
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sel, chosen, clusterGroup],
  );
  const onRectPick = useCallback((points: Point[]) => {
    const names = points.map((p) => p.place).filter((n): n is string => !!n);
    setSelState((s) => addPlaces(s, names));
    setChosen((c) => [...new Set([...c, ...names])]);
  }, []);
  const onEmptyClick = useCallback(() => {
    setChosen([]);
    setSelState((s) => clearPlaces(s, allPlaces.map((p) => p.place)));
  }, [allPlaces]);
  useEscape(chosen.length ? () => setChosen([]) : null);

  // --- trip pick ---------------------------------------------------------------------------------
  const { trace, activeTripRow, pickTrip } = useTripPick({ entry, activeTrip, setActiveTrip, period, sel, countryOf, pushBack, setChosen, setSelState, contextCatalog, catalog, size, allPlaces, setCountryFrame });

  // --- country pin and place pick -----------------------------------------------------------------
  const pinCountry = (country: string, code?: string | null) => {
    pushBack();
    setChosen([]);
    const pts = allPlaces.filter((p) => (p.country ?? p.place) === country || (!!code && p.cc?.toUpperCase() === code.toUpperCase())).map((p) => ({ lon: p.lon, lat: p.lat }));
    // The country's outline when there is one, else its places.
    const outline = outlineFrame(findOutline(baseData.outlines.data?.features, code, country), pts);
    setCountryFrame(outline ?? (pts.length ? pts : null));
  };
  const pickPlace = (name: string) => {
    pushBack();
    setChosen([name]);
    const p = allPlaces.find((x) => x.place === name);
    if (p) setCountryFrame([{ lon: p.lon, lat: p.lat }]);
  };

  // --- search, chips -----------------------------------------------------------------------------
  const tripName = activeTripRow && period && period.from === activeTripRow.start && period.to === activeTripRow.end ? activeTripRow.name || activeTripRow.place : null;
  const { chips, suggestionList, chipLabel, removeChip, expandMap, removeAll, onSuggestion } = useSearchChips({ sel, setSelState, filters, species, query, chosen, setChosen, frame, setFrame, frozen, setFrozen, tripName, catalog, cards, allPlaces, band, setCountryFrame });

  // --- selection history ---------------------------------------------------------------------------
  useSelectionHistory({ sel, months, filters, query, species, entry, setSelState });

  // --- catalogue slide ---------------------------------------------------------------------------
  const { progress, onDashboardWheel, catalogueBox, rubber, onCatalogueWheel, openCatalogue, catalogueMode, catalogueShown, idle } = useCatalogueSlide(setSelState, view);

  // --- layout and band -----------------------------------------------------------------------------
  const { famNarrow, famW, famLevel, narrowBand, globeH, globeSafe, setAnchors, bandBox, placed, shy, famBox, timelineBox } = useBandLayout({ size, g, compact, poseRef, poseShown, chosen, sel, allPlaces, band, spinning, flat, catalogueShown, globeView });

  // --- live strip, empty notice, figures ------------------------------------------------------------
  const liveActive = globeView && running && (!catalog || batchCatalog === catalog || !batchCatalog) && band.length > 0 && !selectionFilters(sel);
  const contextSource: Source | null = catalog ? ((catalogs.data ?? []).find((c) => c.name === catalog) ?? null) : null;
  const [ignoredTick, setIgnoredTick] = useState(0);
  void ignoredTick;
  const notice = emptyNotice(contextSource, running);
  const globeWaiting = locatedAllWaiting(baseData.stats.data);

  const title = bandTitle({ set: chosen.length ? chosen : frame, place: sel.place, ctrys: sel.ctrys, band, period: !!period });
  const titleText =
    title.kind === 'places'
      ? title.names.map((n) => localisedPlace(n, i18n.language)).join(' · ')
      : title.kind === 'count'
        ? title.count + ' ' + (title.what === 'places' ? t('home.travel.placesWord', { count: title.count }) : t('home.travel.countries', { count: title.count }))
        : title.kind === 'period'
          ? (tripName ?? chipLabelPeriod(period, filters))
          : t('home.whereYouveBeen');
  const titleNames = title.kind === 'places' ? (chosen.length ? chosen : frame ?? (sel.place ? [sel.place] : sel.ctrys)) : [];
  const titleInFilters = titleNames.length > 0 && titleNames.every((n) => sel.ctrys.includes(n) || sel.place === n);
  const toggleTitle = () => {
    if (!titleNames.length) return;
    if (titleInFilters) setSelState((s) => ({ ...s, ctrys: s.ctrys.filter((c) => !titleNames.includes(c)), place: titleNames.includes(s.place ?? '') ? null : s.place }));
    else setSelState((s) => ({ ...s, ctrys: [...new Set([...s.ctrys, ...titleNames])], place: null }));
  };

  const micro: MicroPoint[] | null = useMemo(
    () => (scopedData.placePhotos.data?.photos ?? []).map((p) => ({ lrId: p.lrId, lat: p.lat, lon: p.lon, thumbVersion: typeof p.thumbVersion === 'number' ? p.thumbVersion : undefined })),
    [scopedData.placePhotos.data],
  );
  const chosenSet = useMemo(() => (chosen.length ? new Set(chosen) : sel.place ? new Set([sel.place]) : null), [chosen, sel.place]);
  const neutral = !selectionFilters(sel) && !period && !query.trim();
  const reset = () => {
    setChosen([]);
    setClusterGroup(null);
    setCountryFrame(null);
    setImposedPose(null);
    setFrozen(null);
    useExplorer.setState((s) => ({ filters: { ...DEFAULT_FILTERS, groupSel: s.filters.groupSel, placeSel: s.filters.placeSel, lensSel: s.filters.lensSel, cameraSel: s.filters.cameraSel, sourceFilter: s.filters.sourceFilter }, species: [], query: '' }));
    useTimelinePeriod.setState({ months: null });
    setReframe((n) => n + 1);
  };
  const canReset = chosen.length > 0 || !!clusterGroup || !!countryFrame || !!period || rack.length > 0 || !!query || !!months || backStack.current.length > 0;

  const [stale, setStale] = useState(false);
  useEffect(() => subscribeStaleFlag(setStale), []);
  const blockInput: DashboardBlockInput = {
    data,
    sel,
    bandSel,
    catalog,
    bandScope: inputs.bandScope,
    bandNoFams: inputs.bandNoFams,
    gearScope,
    gearBrowseScope,
    period: scopedPeriod,
    band,
    allPlaces,
    chosen,
    framed: frame,
    compact,
    familySizeLevel: famLevel,
    familyNarrow: famNarrow,
    setSel,
    pinCountry,
    pickPlace,
    pickTrip,
    activeTrip,
    shownTrip: tripName && activeTripRow ? tripShareRequest(activeTripRow).trip : null,
    setTripHover,
    openCatalogue,
    title: { text: titleText, filter: titleNames.length ? { on: titleInFilters, onToggle: toggleTitle } : null, updating: stale, reset, resetEnabled: canReset },
    stripsMini: compact || flat,
    bandRef: bandBox,
    running,
    catalogueOpen: catalogueShown,
    zoom: (f) => globe.current?.zoom(f),
    scoped: !!scopedPeriod || selectionFilters(bandSel) || rack.length > 0,
  };
  const covered = progress >= 1 || entry.identify;
  void client;

  return {
    allPlaces, band, bandBox, bandSel, baseData, blockInput, canReset, catalog, catalogueBox,
    catalogueMode, catalogueShown, changeView, chipLabel, chips, chosen, chosenSet, clusterGroup,
    compact, countryFrame, covered, data, entry, expandMap, famBox, famLevel, famNarrow, famW,
    filterOpen, flat, frameOptions, globe, globeH, globePointList, globeSafe, globeView,
    globeWaiting, idle, imposedPose, liveActive, micro, narrowBand, neutral, notice,
    onCatalogueWheel, onDashboardWheel, onEmptyClick, onPick, onPose, onRectPick, onSuggestion,
    onVisiblePlaces, openCatalogue, period, placed, progress, query, rack, reframe, removeAll,
    removeChip, reset, root, rubber, sel, setAnchors, setFilterOpen, setIgnoredTick, setImposedPose,
    setMonthRows, setSpinning, shy, size, stale, suggestionList, t, timelineBox, timelineScope,
    title, titleInFilters, titleText, toggleTitle, trace, tripHover, view,
  };
}

export type DashboardState = ReturnType<typeof useDashboardState>;

// The home dashboard: the globe of the places in the photos, the band of blocks beside the chosen
// places, the family column, the timeline at the foot, the search field with its chips, and the
// species catalogue sliding up from below. Every block answers for the same selection and scope.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { clientTrace } from '../api/clientErrors';
import { apiQuery } from '../api/http';
import { CatalogueScreen, optionSource } from '../catalogue/CatalogueScreen';
import { analysisRunning, useActivity } from '../data/activity';
import { setFilters, setQuery, toggleSpeciesChip, useExplorer } from '../explorer/store';
import { DEFAULT_FILTERS, type Filters } from '../explorer/filters';
import { setHomeCatalogueHandler, useShellState } from '../app/shellState';
import { ReadFailure } from '../app/ReadFailure';
import { FilterSegments } from '../explorer/FilterPanel';
import { Globe, type FrameOptions, type GlobeAnchors, type GlobeCamera } from '../globe/Globe';
import { viewProjection, facing, type MicroPoint, type Point, type VisiblePlaces } from '../globe/globeModel';
import { currentEntry, patch, pushFromCurrent, setHomeBack, useNav } from '../nav/history';
import { useEscape } from '../nav/escape';
import { useCatalogs } from '../sources/api';
import { subscribeStaleFlag } from '../data/stale';
import { activeSource, type Source } from '../sources/model';
import { setContext } from '../sources/api';
import { ALL_SOURCES } from '../sources/model';
import { textScale } from '../theme/theme';
import { setPeriod, useTimelinePeriod } from '../timeline/period';
import { Timeline } from '../timeline/Timeline';
import type { MonthRow } from '../timeline/timelineModel';
import { useTripTrace } from '../trips/globeTrip';
import { useTrips } from '../geo/trips';
import { HomeHead } from '../app/HomeHead';
import { bandPlaces, bandTitle, shortName } from './bandPlaces';
import { globePoints } from './globePoints';
import { bandEnd, crossOffset, foldStep, lineMeetsBlock, narrowLatch, neighbourGap, placeBand, pointsNearBox, stripsShown, type FoldKind, type Pt, type Side } from './bandPlacement';
import { dashboardChips, type Chip } from './chips';
import { findOutline, outlineFrame } from './countryOutline';
import { EmptySourceNotice } from './EmptySourceNotice';
import { emptyNotice } from './emptySource';
import { locatedAllWaiting } from '../data/analysisWaiting';
import { boundApplies, frameBound, traceOnce } from './frameBound';
import { useHeldThrottle, useThrottled } from './gate';
import { identity, snapshot, storeSnapshot, type Snapshot } from './history';
import { HomeSearch } from './HomeSearch';
import { bandNarrow, familyNarrow, familySize, familyWidth, isCompact } from './layout';
import { LiveStrip } from './LiveStrip';
import { readView, writeView, type HomeView } from './prefs';
import { useBaseRequests, useHeldBusy, useScopedRequests, useStripsBusy, type RequestInputs } from './requests';
import { HeroFigures } from './HeroFigures';
import { GROUPS_PARAM } from '../tables/groups';
import { periodOf, rackPairs, scopeQuery, type Period } from './scope';
import { addPlaces, clearPlaces, EMPTY_SELECTION, pickCountry, placeClick, selectionFilters, toggle, type Selection } from './selection';
import { catalogueOpen, easeInOutCubic, OPEN_MS, pull, pullReleases, rubberBand, snapTarget, SNAP_AFTER_MS, wheelProgress, type PullGesture } from './slide';
import { suggestions as suggest, textScope, type PlaceRow, type Suggestion } from './textSearch';
import { mustSwitchToAll, SWITCH_DELAY_MS, tripBox, TRIP_FRAME, tripFrameStops, tripStep, tripZone } from './tripPick';
import { homeFamily, isFamilyKey } from './families';
import './home.css';

const samePeriod = (a: Period | null, b: Period | null) => (a?.from ?? '') === (b?.from ?? '') && (a?.to ?? '') === (b?.to ?? '');
const sameList = (a: string[] | null, b: string[] | null) => (a ? [...a].sort().join('|') : '\u0000') === (b ? [...b].sort().join('|') : '\u0000');
const sendTrace = traceOnce(clientTrace);
/** Rows the globe can place: answers may hold places without a position. */
const located = (rows: PlaceRow[] | undefined) => rows?.filter((p) => Number.isFinite(p.lat) && Number.isFinite(p.lon)) ?? null;
const timelineTrace = traceOnce(clientTrace);

export interface DashboardSlots {
  /** The family column at the right edge. */
  familyColumn?: (p: DashboardBlockInput) => ReactNode;
  /** The blocks of the band, in the globe view. */
  band?: (p: DashboardBlockInput) => ReactNode;
  /** The grid view's body. */
  grid?: (p: DashboardBlockInput) => ReactNode;
  /** Drawn over the empty home while the onboarding wants it. */
  onboarding?: ReactNode;
}

/** What the dashboard hands every block: its data and scopes. */
export interface DashboardBlockInput {
  data: ReturnType<typeof useBaseRequests> & ReturnType<typeof useScopedRequests>;
  sel: Selection;
  bandSel: Selection;
  catalog: string | null;
  bandScope: string;
  bandNoFams: string;
  gearScope: string;
  gearBrowseScope: string;
  period: Period | null;
  band: PlaceRow[];
  allPlaces: PlaceRow[];
  chosen: string[];
  framed: string[] | null;
  compact: boolean;
  familySizeLevel: ReturnType<typeof familySize>;
  familyNarrow: boolean;
  setSel: (next: (s: Selection) => Selection) => void;
  pinCountry: (country: string, code?: string | null) => void;
  pickPlace: (name: string) => void;
  pickTrip: (trip: { id: number; start: string; end: string; country?: string | null; lat?: number | null; lon?: number | null; accuracyM?: number | null }) => void;
  activeTrip: number | null;
  setTripHover: (place: string | null) => void;
  openCatalogue: (view: 'species' | 'photos', family?: string) => void;
  /** The band's heading and its controls. */
  title: { text: string; filter: { on: boolean; onToggle: () => void } | null; updating: boolean; reset: () => void; resetEnabled: boolean };
  /** Strips shown full under the band, or mini inside it. */
  stripsMini: boolean;
  /** The band's box: its blocks (`data-block`) animate when the shown widgets change. */
  bandRef: RefObject<HTMLDivElement | null>;
  running: boolean;
  catalogueOpen: boolean;
  zoom: (factor: number) => void;
  scoped: boolean;
}

function useSize(ref: React.RefObject<HTMLElement | null>) {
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

export function Dashboard({ slots = {} }: { slots?: DashboardSlots }) {
  const { t } = useTranslation();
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
  const [poseTick, setPoseTick] = useState(0);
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

  // The period lives in the catalogue's filters; the timeline tells its own and follows the others.
  const timelinePeriod = useTimelinePeriod();
  useEffect(() => {
    if (timelinePeriod.by !== 'timeline') return;
    const f = useExplorer.getState().filters;
    if (f.dateFrom !== timelinePeriod.dateFrom || f.dateTo !== timelinePeriod.dateTo) setFilters({ dateFrom: timelinePeriod.dateFrom, dateTo: timelinePeriod.dateTo });
  }, [timelinePeriod.dateFrom, timelinePeriod.dateTo, timelinePeriod.by]);
  useEffect(() => {
    const p = useTimelinePeriod.getState();
    if (p.dateFrom !== filters.dateFrom || p.dateTo !== filters.dateTo) setPeriod(filters.dateFrom, filters.dateTo);
  }, [filters.dateFrom, filters.dateTo]);

  // Families, places and gear are kept in step with the catalogue's filters, both ways.
  const lastSync = useRef('');
  useEffect(() => {
    const where = [...sel.ctrys, ...(sel.place !== null ? [sel.place] : [])];
    const lens = sel.gears.filter((x) => x.startsWith('lens:')).map((x) => x.slice(5));
    const camera = sel.gears.filter((x) => x.startsWith('cameraModel:')).map((x) => x.slice(12));
    const next: Partial<Filters> = { groupSel: [...sel.fams].sort(), placeSel: [...where].sort(), lensSel: [...lens].sort().join('|'), cameraSel: [...camera].sort().join('|') };
    const key = JSON.stringify(next);
    if (key === lastSync.current) return;
    const f = useExplorer.getState().filters;
    const now = JSON.stringify({ groupSel: [...f.groupSel].sort(), placeSel: [...f.placeSel].sort(), lensSel: f.lensSel.split('|').filter(Boolean).sort().join('|'), cameraSel: f.cameraSel.split('|').filter(Boolean).sort().join('|') });
    lastSync.current = key;
    if (now !== key) setFilters(next);
  }, [sel]);
  useEffect(() => {
    const f = filters;
    const fams = [...f.groupSel].sort();
    const gears = [...f.lensSel.split('|').filter(Boolean).map((l) => 'lens:' + l), ...f.cameraSel.split('|').filter(Boolean).map((c) => 'cameraModel:' + c)].sort();
    const key = JSON.stringify({ groupSel: fams, placeSel: [...f.placeSel].sort(), lensSel: f.lensSel.split('|').filter(Boolean).sort().join('|'), cameraSel: f.cameraSel.split('|').filter(Boolean).sort().join('|') });
    if (key === lastSync.current) return;
    lastSync.current = key;
    setSelState((s) => {
      const where = [...s.ctrys, ...(s.place !== null ? [s.place] : [])].sort();
      const places = [...f.placeSel].sort();
      const samePlaces = where.join('|') === places.join('|');
      return { fams, gears, ctrys: samePlaces ? s.ctrys : places.length === 1 ? [] : places, place: samePlaces ? s.place : places.length === 1 ? places[0]! : null };
    });
  }, [filters.groupSel, filters.placeSel, filters.lensSel, filters.cameraSel]);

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
  const report = useRef<VisiblePlaces | null>(null);
  const boundTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const boundState = useRef({ chosen: false, place: false, flat: false });
  boundState.current = { chosen: chosen.length > 0, place: sel.place !== null, flat };
  const computeBounds = useCallback(() => {
    const r = report.current;
    if (!r) return;
    const st = { ...boundState.current, spinning: spinningRef.current };
    if (boundApplies(r, st)) {
      const b = frameBound('widgets frame', r.places.length, r.total, r.compressed);
      sendTrace(b.trace);
      setFrame((f) => (sameList(f, b.places) ? f : b.places));
    } else setFrame((f) => (f === null ? f : null));
    if (!st.chosen && !st.place && !st.flat && r.frame.length < r.frameTotal) {
      const b = frameBound('timeline frame', r.frame.length, r.frameTotal, r.frameCompressed);
      timelineTrace(b.trace);
      setTimelineFrame((f) => (sameList(f, b.places) ? f : b.places));
    } else setTimelineFrame((f) => (f === null ? f : null));
  }, []);
  const onVisiblePlaces = useCallback(
    (r: VisiblePlaces) => {
      report.current = r;
      if (boundTimer.current) return;
      boundTimer.current = setTimeout(() => {
        boundTimer.current = null;
        computeBounds();
      }, 250);
    },
    [computeBounds],
  );
  useEffect(() => computeBounds(), [chosen.length > 0, sel.place !== null, flat, spinning, computeBounds]);
  useEffect(() => () => void (boundTimer.current && clearTimeout(boundTimer.current)), []);

  const onPose = useCallback((p: { rotate: [number, number]; k: number; open: number }) => {
    poseRef.current = p;
    setFlat(p.open > 0.5);
    setPoseTick((n) => n + 1);
  }, []);
  const poseShown = useThrottled(poseTick, 100);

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
  const trips = useTrips((s) => s.trips);
  const trace = useTripTrace(activeTrip ?? undefined);
  const activeTripRow = trips.find((x) => x.id === activeTrip) ?? null;
  // An address naming a trip (the trips screen's "Show on the globe") picks it once it is known.
  const namedTrip = entry.homeTrip !== undefined ? (trips.find((x) => x.id === entry.homeTrip) ?? null) : null;
  useEffect(() => {
    if (!namedTrip || (namedTrip.id === activeTrip && period?.from === namedTrip.start && period?.to === namedTrip.end)) return;
    setActiveTrip(null);
    applyTrip({ ...namedTrip, active: null });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [namedTrip?.id]);
  useEffect(() => {
    // The active trip goes when the period leaves its dates.
    const now = periodOf(useExplorer.getState().filters);
    if (!activeTripRow || !now) return;
    if (now.from !== activeTripRow.start || now.to !== activeTripRow.end) {
      setActiveTrip(null);
      patch({ homeTrip: undefined });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [period?.from, period?.to]);
  // The picked trip's country, whose stops the track frames (the trips list does not carry it).
  const tripCountry = useRef<string | null>(null);
  const applyTrip = (trip: Parameters<DashboardBlockInput['pickTrip']>[0] & { active?: number | null }) => {
    tripCountry.current = trip.country ?? null;
    const step = tripStep(trip, trip.active !== undefined ? trip.active : activeTrip, period, sel, countryOf);
    if (step.kind === 'clear') {
      setActiveTrip(null);
      patch({ homeTrip: undefined });
      if (step.clearPeriod) setFilters({ dateFrom: '', dateTo: '' });
      return;
    }
    pushBack();
    setChosen([]);
    setSelState(step.sel);
    setFilters({ dateFrom: step.period.from, dateTo: step.period.to });
    setActiveTrip(step.active);
    patch({ homeTrip: step.active });
    if (typeof trip.lat === 'number' && typeof trip.lon === 'number') frameTrip(tripBox(trip.lat, trip.lon, trip.accuracyM));
  };
  const pickTrip: DashboardBlockInput['pickTrip'] = (trip) => {
    if (activeTrip === trip.id) return applyTrip(trip);
    void mustSwitchToAll(trip, contextCatalog ?? catalog, (q) => apiQuery<{ total?: number }>('browse shots', '/browse-shots?' + q)).then((switchFirst) => {
      if (!switchFirst) return applyTrip(trip);
      setContext(ALL_SOURCES);
      setTimeout(() => applyTrip(trip), SWITCH_DELAY_MS);
    });
  };
  // The track, once it arrives, frames the stops of the trip's main country, close and above the timeline.
  const frameTrip = (points: { lon: number; lat: number }[]) => setCountryFrame(points, { ...TRIP_FRAME, zone: tripZone({ x: 0, y: 0, w: size.w, h: globeH }) });
  useEffect(() => {
    if (!trace?.length) return;
    frameTrip(tripFrameStops(trace, { country: tripCountry.current }, allPlaces).map((s) => ({ lon: s.lon, lat: s.lat })));
  }, [trace]);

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
  const frameLive: 'chosen' | 'frame' | null = chosen.length ? 'chosen' : frame ? 'frame' : null;
  const tripName = activeTripRow && period && period.from === activeTripRow.start && period.to === activeTripRow.end ? activeTripRow.name || activeTripRow.place : null;
  const chips = dashboardChips({ sel, filters, species, map: { live: frameLive, count: chosen.length || (frame?.length ?? 0), frozen: frozen?.names ?? null }, tripName, context: catalog });
  const suggestionList = useMemo(() => (species.length || !cards.length ? [] : suggest(query, cards, allPlaces)), [query, species.length, cards, allPlaces]);
  const cardName = (sci: string) => cards.find((c) => c.sci === sci)?.name || sci;
  const chipLabel = (c: Chip): string => {
    switch (c.kind) {
      case 'fam':
        return isFamilyKey(c.value) ? t(homeFamily(c.value).label) : c.value;
      case 'gear':
        return c.value.slice(c.value.indexOf(':') + 1);
      case 'ctry':
      case 'place':
        return shortName(c.value);
      case 'species':
        return c.value.includes('#') ? c.value.slice(c.value.indexOf('#') + 1) : cardName(c.value);
      case 'rack':
        return rackLabel(c.field, filters, c.value);
      default:
        return '';
    }
  };
  const removeChip = (c: Chip) => {
    switch (c.kind) {
      case 'fam':
        return setSelState((s) => toggle(s, 'fams', c.value));
      case 'gear':
        return setSelState((s) => toggle(s, 'gears', c.value));
      case 'ctry':
        return setSelState((s) => ({ ...s, ctrys: s.ctrys.filter((x) => x !== c.value) }));
      case 'place':
        return setSelState((s) => ({ ...s, place: null }));
      case 'period':
        return setFilters({ dateFrom: '', dateTo: '' });
      case 'species':
        return toggleSpeciesChip(c.value);
      case 'map':
        if (c.frozen && frozen) {
          setSelState((s) => ({ ...s, ctrys: frozen.ctrys, place: frozen.place }));
          setFrozen(null);
        } else {
          setChosen([]);
          setFrame(null);
        }
        return;
      case 'rack':
        return setFilters(rackReset(c.field, filters, c.value));
    }
  };
  const expandMap = () => {
    const names = chosen.length ? chosen : frame ?? [];
    if (!names.length) return;
    setFrozen({ names, ctrys: sel.ctrys, place: sel.place });
    setSelState((s) => ({ ...s, ctrys: names, place: null }));
    setChosen([]);
  };
  const removeAll = () => {
    setSelState(EMPTY_SELECTION);
    setChosen([]);
    setFrozen(null);
    useExplorer.setState((s) => ({ filters: { ...DEFAULT_FILTERS, sourceFilter: s.filters.sourceFilter }, species: [], query: '' }));
  };
  const onSuggestion = (s: Suggestion) => {
    if (s.kind === 'place') {
      setSelState((x) => ({ ...x, ctrys: [], place: s.name }));
      setQuery('');
    } else if (s.kind === 'country') {
      setSelState((x) => pickCountry(x, s.name, s.places));
      setQuery('');
    } else toggleSpeciesChip(s.key);
  };
  // 450 ms after the text changes the globe frames the band's places.
  useEffect(() => {
    if (!query.trim()) return;
    const timer = setTimeout(() => {
      if (band.length) setCountryFrame(band.map((p) => ({ lon: p.lon, lat: p.lat })));
    }, 450);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query]);

  // --- selection history ---------------------------------------------------------------------------
  const state: Snapshot = { sel, months, filters, query, species };
  const stateId = identity(state);
  const lastRecorded = useRef<string | null>(null);
  const ownSnap = useRef<string | null>(null);
  const graceUntil = useRef(0);
  const pointerDown = useRef(false);
  useEffect(() => {
    const down = () => (pointerDown.current = true);
    const up = () => (pointerDown.current = false);
    window.addEventListener('pointerdown', down);
    window.addEventListener('pointerup', up);
    return () => (window.removeEventListener('pointerdown', down), window.removeEventListener('pointerup', up));
  }, []);
  const restore = (s: Snapshot) => {
    setSelState(s.sel);
    useExplorer.setState({ filters: s.filters, query: s.query, species: s.species });
    if (s.months) useTimelinePeriod.setState({ months: s.months });
  };
  useEffect(() => {
    const snap = entry.homeSnap;
    // Our own record coming back through the address restores nothing.
    if (snap && snap === ownSnap.current) return;
    const known = snapshot(snap);
    if (!snap || !known) {
      const key = storeSnapshot(state);
      lastRecorded.current = stateId;
      ownSnap.current = key;
      patch({ homeSnap: key });
      return;
    }
    if (identity(known) !== stateId) {
      restore(known);
      lastRecorded.current = identity(known);
      graceUntil.current = Date.now() + 700;
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entry.homeSnap]);
  const typedChange = useRef(query);
  useEffect(() => {
    if (stateId === lastRecorded.current) return;
    const wait = typedChange.current !== query ? 500 : 120;
    typedChange.current = query;
    let timer: ReturnType<typeof setTimeout>;
    const record = () => {
      if (pointerDown.current) return void (timer = setTimeout(record, 120));
      if (stateId === lastRecorded.current) return;
      const key = storeSnapshot(state);
      lastRecorded.current = stateId;
      ownSnap.current = key;
      if (Date.now() < graceUntil.current) patch({ homeSnap: key });
      else pushHomeStep(key);
    };
    timer = setTimeout(record, wait);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stateId]);

  // --- catalogue slide ---------------------------------------------------------------------------
  const [progress, setProgress] = useState(0);
  const progressRef = useRef(0);
  progressRef.current = progress;
  const snapTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const animation = useRef(0);
  const animateTo = (target: number, ms = 280) => {
    cancelAnimationFrame(animation.current);
    const from = progressRef.current;
    const t0 = performance.now();
    const step = () => {
      const f = Math.min(1, (performance.now() - t0) / ms);
      setProgress(from + (target - from) * easeInOutCubic(f));
      if (f < 1) animation.current = requestAnimationFrame(step);
    };
    animation.current = requestAnimationFrame(step);
  };
  const scheduleSnap = () => {
    if (snapTimer.current) clearTimeout(snapTimer.current);
    snapTimer.current = setTimeout(() => {
      const target = snapTarget(progressRef.current);
      if (target !== progressRef.current) animateTo(target);
    }, SNAP_AFTER_MS);
  };
  const onDashboardWheel = (e: React.WheelEvent) => {
    if (progressRef.current >= 1 || e.deltaY === 0) return;
    if ((e.target as HTMLElement).closest?.('.home-search, .home-band, .home-families, .timeline')) return;
    setProgress(wheelProgress(progressRef.current, e.deltaY));
    scheduleSnap();
  };
  const catalogueBox = useRef<HTMLDivElement>(null);
  const pullState = useRef<PullGesture | null>(null);
  const [rubber, setRubber] = useState(0);
  const onCatalogueWheel = (e: React.WheelEvent) => {
    const box = catalogueBox.current?.querySelector('.catalogue-scroll, [data-scroll]') ?? catalogueBox.current;
    if (progressRef.current < 1 || e.deltaY >= 0 || (box && box.scrollTop > 0)) {
      if (progressRef.current < 1 && progressRef.current > 0) {
        setProgress(wheelProgress(progressRef.current, e.deltaY));
        scheduleSnap();
      }
      return;
    }
    const now = performance.now();
    pullState.current = pull(pullState.current, e.deltaY, now);
    if (pullReleases(pullState.current)) {
      setProgress(wheelProgress(progressRef.current, e.deltaY));
      scheduleSnap();
    } else setRubber(rubberBand(pullState.current.pulled));
    if (snapTimer.current) clearTimeout(snapTimer.current);
    snapTimer.current = setTimeout(() => {
      setRubber(0);
      const target = snapTarget(progressRef.current);
      if (target !== progressRef.current) animateTo(target);
    }, SNAP_AFTER_MS);
  };
  const openCatalogue = (v: 'species' | 'photos', family?: string) => {
    if (family) setSelState((s) => (s.fams.includes(family) ? s : { ...s, fams: [...s.fams, family] }));
    setCatalogueMode(v);
    animateTo(1, OPEN_MS);
  };
  const [catalogueMode, setCatalogueMode] = useState<'species' | 'photos'>('photos');
  const catalogueShown = catalogueOpen(progress);
  // The shell knows whether the catalogue is open and the grid view shown, and can open or close the catalogue.
  useEffect(() => useShellState.setState({ homeCatalogueOpen: catalogueShown }), [catalogueShown]);
  useEffect(() => useShellState.setState({ homeGridView: view === 'grid' }), [view]);
  const catalogueHandler = useRef<(open: boolean) => void>(() => undefined);
  catalogueHandler.current = (open) => (open ? openCatalogue(catalogueMode) : animateTo(0, OPEN_MS));
  useEffect(() => {
    setHomeCatalogueHandler((open) => catalogueHandler.current(open));
    return () => (setHomeCatalogueHandler(null), useShellState.setState({ homeCatalogueOpen: false, homeGridView: false }));
  }, []);
  useEffect(() => () => (cancelAnimationFrame(animation.current), snapTimer.current && clearTimeout(snapTimer.current), undefined), []);

  // Five seconds without input mark the catalogue button idle.
  const [idle, setIdle] = useState(false);
  useEffect(() => {
    let timer = setTimeout(() => setIdle(true), 5000);
    const wake = () => {
      setIdle(false);
      clearTimeout(timer);
      timer = setTimeout(() => setIdle(true), 5000);
    };
    const events = ['pointermove', 'wheel', 'keydown'] as const;
    events.forEach((n) => window.addEventListener(n, wake, { passive: true }));
    return () => (clearTimeout(timer), events.forEach((n) => window.removeEventListener(n, wake)));
  }, []);

  // --- layout and band -----------------------------------------------------------------------------
  const [famNarrowState, setFamNarrowState] = useState(false);
  const famNarrow = familyNarrow(size.w, g, famNarrowState);
  useEffect(() => setFamNarrowState(famNarrow), [famNarrow]);
  const famW = familyWidth(famNarrow, g);
  const timelineH = 150;
  const headerH = compact ? 70 : 114;
  const famLevel = familySize(size.h - headerH - timelineH);
  const X = bandEnd(size.w, compact, famW);
  // In the flat view the band also turns narrow once its gear row runs past its end (see the latch below).
  const [narrowSince, setNarrowSince] = useState<number | null>(null);
  const narrowBand = bandNarrow(X) || narrowSince !== null;
  const globeH = Math.max(200, size.h - timelineH);
  // The globe frames and opens its flat view in the part the family column leaves free.
  const globeSafe = useMemo(() => ({ x: 0, y: 0, w: Math.max(300, size.w - famW - 32), h: Math.max(300, globeH) }), [size.w, famW, globeH]);

  // The globe tells where the chosen and other points sit after each draw; until it has, they are projected here from its pose.
  const [anchors, setAnchors] = useState<GlobeAnchors | null>(null);
  const chosenPoints: Pt[] = useMemo(() => {
    if (anchors) return anchors.chosen;
    const p = poseRef.current;
    const proj = viewProjection(p.rotate, p.k, size.w, globeH);
    const names = chosen.length ? chosen : sel.place ? [sel.place] : [];
    return names
      .map((n) => allPlaces.find((x) => x.place === n))
      .filter((x): x is PlaceRow => !!x && facing(p.rotate, x.lon, x.lat))
      .map((x) => proj([x.lon, x.lat]))
      .filter((xy): xy is [number, number] => !!xy)
      .map(([x, y]) => ({ x, y }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [anchors, poseShown, chosen, sel.place, allPlaces, size.w, globeH]);
  const otherPoints: Pt[] = useMemo(() => {
    if (anchors) return anchors.onScreen;
    const p = poseRef.current;
    const proj = viewProjection(p.rotate, p.k, size.w, globeH);
    const skip = new Set(chosen.length ? chosen : sel.place ? [sel.place] : []);
    return band
      .filter((x) => !skip.has(x.place) && facing(p.rotate, x.lon, x.lat))
      .map((x) => proj([x.lon, x.lat]))
      .filter((xy): xy is [number, number] => !!xy && xy[0] >= 0 && xy[1] >= 0 && xy[0] <= size.w && xy[1] <= globeH)
      .map(([x, y]) => ({ x, y }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [anchors, poseShown, chosen, sel.place, band, size.w, globeH]);

  const bandBox = useRef<HTMLDivElement>(null);
  const [bandHeight, setBandHeight] = useState<number | null>(null);
  const [cross, setCross] = useState(10);
  const [bandBlocks, setBandBlocks] = useState<{ top: number; height: number }[]>([]);
  const [shy, setShy] = useState(false);
  useLayoutEffect(() => {
    const el = bandBox.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      if (!el.classList.contains('is-shy')) setBandHeight(el.offsetHeight);
      const blocks = [...el.querySelectorAll<HTMLElement>(':scope > .home-band-block:not(.is-strips)')].map((b) => ({ top: b.offsetTop, height: b.offsetHeight }));
      setCross(crossOffset(blocks));
      setBandBlocks((was) => (JSON.stringify(was) === JSON.stringify(blocks) ? was : blocks));
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [globeView]);
  const previousSide = useRef<Side | null>(null);
  const [gap, setGap] = useState(34);
  const placed = placeBand({
    W: size.w,
    H: size.h,
    g,
    compact,
    flat,
    narrow: narrowBand,
    familyWidth: famW,
    timelineHeight: timelineH,
    headerBottom: headerH,
    chosen: chosenPoints,
    home: anchors?.home ?? null,
    first: anchors?.first ?? null,
    flatBottom: anchors?.flatBottom ?? null,
    bandPlaces: band.length,
    chosenCount: chosen.length,
    countriesOnly: sel.ctrys.length > 0 && sel.place === null,
    measuredHeight: bandHeight,
    cross,
    gap,
    previous: previousSide.current,
    blocks: bandBlocks,
  });
  previousSide.current = placed.side;
  const anchorName = chosen[0] ?? sel.place ?? '';
  useEffect(() => setGap(34), [anchorName]);
  // Settled 280 ms after the last relayout: clear the neighbours, grow shy near other points.
  useEffect(() => {
    const timer = setTimeout(() => {
      if (spinning) return;
      if (placed.side === 'left' || placed.side === 'right') {
        const anchorX = placed.side === 'left' ? Math.min(...chosenPoints.map((p) => p.x), Infinity) : Math.max(...chosenPoints.map((p) => p.x), -Infinity);
        if (Number.isFinite(anchorX)) {
          const room = placed.side === 'left' ? anchorX - 36 - placed.width : size.w - 36 - anchorX - placed.width;
          setGap((gp) => neighbourGap({ previous: gp, anchorX, side: placed.side as 'left' | 'right', span: [placed.y, placed.y + (bandHeight ?? 160)], others: otherPoints, room, W: size.w }));
        }
      }
    }, 280);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [placed.x, placed.y, placed.side, otherPoints, spinning]);
  const near = !placed.shyEnds && !spinning && pointsNearBox(otherPoints, { x: placed.x, y: placed.y, w: placed.width, h: bandHeight ?? 160 });
  useEffect(() => {
    if (placed.shyEnds) return setShy(false);
    if (near === shy) return;
    const timer = setTimeout(() => setShy(near), 400);
    return () => clearTimeout(timer);
  }, [near, shy, placed.shyEnds]);

  // Compact layout: blocks fold one per placement while the band runs into the family column, and
  // unfold, the last folded first, once there is room again.
  const folded = useRef<string[]>([]);
  const foldHeights = useRef(new Map<string, number>());
  // Blocks folded because the band ran over its anchor line come back only once the line is gone.
  const foldedForLine = useRef(new Set<string>());
  const famBox = useRef<HTMLElement>(null);
  const timelineBox = useRef<HTMLDivElement>(null);
  const stripsHeight = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = bandBox.current;
    if (!el) return;
    // A folded block keeps the height it had, so that unfolding asks for that room.
    const blocks = [...el.querySelectorAll<HTMLElement>('[data-fold]')].map((b) => {
      const id = b.dataset.foldId ?? '';
      return { id, kind: b.dataset.fold as FoldKind, height: folded.current.includes(id) ? (foldHeights.current.get(id) ?? 0) : b.offsetHeight, el: b };
    });
    const famTop = famBox.current?.offsetTop ?? Infinity;
    const bottom = placed.y + (bandHeight ?? 160);
    const overLine = placed.crossY !== null && lineMeetsBlock(placed.crossY, placed.y, bandBlocks, 7);
    const lastFolded = folded.current[folded.current.length - 1];
    const held = placed.crossY !== null && lastFolded !== undefined && foldedForLine.current.has(lastFolded);
    const room = held ? -Infinity : famTop - 8 - bottom;
    const next = foldStep(blocks, folded.current, bottom > famTop - 8 || overLine, room, compact && !spinning);
    if (next !== folded.current) {
      blocks.forEach((b) => {
        if (folded.current.includes(b.id) || !next.includes(b.id)) return;
        foldHeights.current.set(b.id, b.height);
        if (overLine) foldedForLine.current.add(b.id);
      });
      for (const id of foldedForLine.current) if (!next.includes(id)) foldedForLine.current.delete(id);
      folded.current = next;
      blocks.forEach((b) => b.el.classList.toggle('is-folded', next.includes(b.id)));
    }

    // Species strips near the floor (the family column in the compact layout, the timeline in the flat view).
    const strips = el.querySelector<HTMLElement>(':scope > .is-strips');
    if (strips) {
      const floor = compact ? famTop : flat ? (timelineBox.current?.offsetTop ?? Infinity) : Infinity;
      const wasShown = !strips.classList.contains('is-strips-hidden');
      if (wasShown) stripsHeight.current = strips.offsetHeight;
      const containerBottom = placed.y + Math.max(0, ...bandBlocks.map((b) => b.top + b.height));
      const show = floor === Infinity || stripsShown(wasShown, { stripsBottom: placed.y + strips.offsetTop + strips.offsetHeight, containerBottom, lastHeight: stripsHeight.current, floor });
      if (show !== wasShown) strips.classList.toggle('is-strips-hidden', !show);
    }

    // Flat view: the band goes narrow while its gear row reaches past its end.
    const gear = el.querySelector<HTMLElement>(':scope > [data-fold=gear]');
    const gearRight = gear ? placed.x + gear.offsetLeft + gear.offsetWidth : null;
    const since = narrowLatch(narrowSince, { flat, catalogueOpen: catalogueShown, gearRight, X, W: size.w });
    if (since !== narrowSince) setNarrowSince(since);
  });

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
      ? title.names.join(' · ')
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

  return (
    <div
      ref={root}
      className={'home-dashboard' + (compact ? ' is-compact' : '') + (flat ? ' is-flat' : '') + (narrowBand ? ' is-band-narrow' : '') + (view === 'grid' ? ' is-grid' : '')}
      data-catalogue-open={catalogueShown || undefined}
      onWheel={onDashboardWheel}
    >
      <div className="home-head">
        <HomeHead />
        <HomeSearch
          chips={chips}
          query={query}
          suggestions={suggestionList}
          label={chipLabel}
          onQuery={setQuery}
          onRemove={removeChip}
          onExpandMap={expandMap}
          onRemoveAll={removeAll}
          onSuggestion={onSuggestion}
          keysEnabled={!entry.identify && progress < 1}
        />
        <span className="home-filter">
          <button type="button" aria-expanded={filterOpen} onClick={() => setFilterOpen((o) => !o)}>
            {t('explorer.filters')}
            {rack.length > 0 && <span className="badge">{rack.length}</span>}
          </button>
          {filterOpen && (
            <div className="home-filter-popover filter-panel" role="dialog" aria-label={t('explorer.filters')}>
              {data.filterOptions.isPending ? <span className="spinner" role="status" aria-label={t('explorer.filters')} /> : data.filterOptions.isError && !data.filterOptions.data ? <ReadFailure error={data.filterOptions.error} /> : <FilterSegments options={optionSource(data.filterOptions.data as Parameters<typeof optionSource>[0])} />}
            </div>
          )}
        </span>
        <div className="home-view-switch" role="group" aria-label={t('home.view.label')}>
          <button type="button" aria-pressed={view === 'globe'} onClick={() => changeView('globe')}>
            {t('home.view.globe')}
          </button>
          <button type="button" aria-pressed={view === 'grid'} onClick={() => changeView('grid')}>
            {t('home.view.grid')}
          </button>
        </div>
      </div>
      {notice && (
        <EmptySourceNotice name={notice.name} action={notice.action} onIgnored={() => setIgnoredTick((n) => n + 1)} />
      )}
      <LiveStrip active={liveActive} />
      {globeView && !compact && !query && !chips.length && !filterOpen && <HeroFigures data={data} scoped={!!period || selectionFilters(bandSel) || rack.length > 0} />}
      {globeView ? (
        <div className="home-globe-area" aria-hidden={covered || undefined}>
          <Globe
            ref={globe}
            catalog={catalog}
            width={size.w}
            height={globeH}
            safe={globeSafe}
            trace={trace}
            points={globePointList}
            ranges={baseData.places.isSuccess && allPlaces.length === 0}
            onSpin={setSpinning}
            onAnchors={setAnchors}
            chosen={chosenSet}
            micro={micro.length ? micro : null}
            framePlaces={band}
            tripHover={tripHover}
            clusterGroup={clusterGroup}
            countryFrame={countryFrame}
            frameOptions={frameOptions}
            pose={imposedPose}
            reframe={reframe}
            tight={sel.ctrys.length > 0}
            neutral={neutral}
            onPick={onPick}
            onRectPick={onRectPick}
            onEmptyClick={onEmptyClick}
            onVisiblePlaces={onVisiblePlaces}
            onPose={onPose}
            onNavigate={() => setImposedPose(null)}
          />
          {globeWaiting !== null && allPlaces.length === 0 && (
            <p className="home-globe-waiting" role="status">
              {t('home.globe.waiting', { count: globeWaiting })}
            </p>
          )}
          {!slots.band && (
            <button type="button" className="home-map-reset" disabled={!canReset} onClick={reset}>
              {t('home.map.reset')}
            </button>
          )}
          <div
            ref={bandBox}
            className={'home-band' + (placed.form === 'stacked' ? ' is-multi' : '') + (shy ? ' is-shy' : '')}
            style={{ left: placed.x, top: placed.y, width: placed.width }}
            data-side={placed.side}
          >
            {slots.band ? (
              slots.band(blockInput)
            ) : (
              <h2 className="home-band-title">
                {title.kind === 'places' ? (
                  <button type="button" className="home-title-toggle" title={t(titleInFilters ? 'home.title.filterRemove' : 'home.title.filterAdd', { what: titleText })} onClick={toggleTitle}>
                    {titleText}
                  </button>
                ) : (
                  titleText
                )}
                {stale && <span className="spinner home-title-updating" role="status" title={t('home.title.updating')} aria-label={t('home.title.updating')} />}
              </h2>
            )}
          </div>
          {placed.line && <div className="home-anchor-line" style={{ left: placed.line.x0, top: placed.line.y, width: placed.line.x1 - placed.line.x0 }} aria-hidden="true" />}
        </div>
      ) : (
        <div className="home-grid-area">{slots.grid?.(blockInput)}</div>
      )}
      {globeView && <aside ref={famBox} className={'home-families is-' + famLevel + (famNarrow ? ' is-narrow' : '')} style={{ width: famW }}>{slots.familyColumn?.(blockInput)}</aside>}
      <div ref={timelineBox} className="home-timeline">
        <Timeline catalog={catalog} families={sel.fams.length ? sel.fams : null} compact={compact} scope={timelineScope} onMonths={setMonthRows} />
      </div>
      {/* The globe's pill; over the grid view it would cover the blocks (the sidebar leads to the catalogue). */}
      {globeView && (
        <button type="button" className={'home-catalogue-btn' + (idle ? ' is-idle' : '')} onClick={() => openCatalogue('photos')}>
          {t('home.catalogueBtn')}
        </button>
      )}
      <div
        ref={catalogueBox}
        className="home-catalogue"
        style={{ transform: `translateY(calc(${(1 - progress) * 100}% + ${rubber}px))` }}
        aria-hidden={progress === 0 || undefined}
        onWheel={onCatalogueWheel}
      >
        {progress > 0 && <CatalogueScreen mode={catalogueMode} />}
      </div>
      {slots.onboarding}
    </div>
  );
}

const pushHomeStep = (key: string) => pushFromCurrent((e) => ({ ...e, homeSnap: key }));

const chipLabelPeriod = (period: Period | null, _f: Filters) => (period ? (period.from === period.to ? period.from : period.from + ' – ' + period.to) : '');

/** A rack chip's text. */
function rackLabel(field: keyof Filters, f: Filters, value?: string): string {
  switch (field) {
    case 'ratingVal':
      return '★ ' + f.ratingOp + ' ' + f.ratingVal;
    case 'colorSel':
      return value ?? '';
    case 'formatSel':
      return f.formatSel;
    case 'focalMin':
      return f.focalOp === 'between' ? f.focalMin + '–' + f.focalMax + ' mm' : f.focalOp + ' ' + f.focalMin + ' mm';
    case 'iucnLevel':
      return f.iucnLevel;
    case 'focusLevel':
      return f.focusLevel;
    case 'individualsVal':
      return '👤 ' + f.individualsOp + ' ' + f.individualsVal;
    case 'speciesCountVal':
      return '# ' + f.speciesCountOp + ' ' + f.speciesCountVal;
    case 'sourceFilter':
      return f.sourceFilter?.label ?? '';
    default:
      return String(f[field] ?? '');
  }
}

/** The filters with one rack value removed. */
function rackReset(field: keyof Filters, f: Filters, value?: string): Partial<Filters> {
  switch (field) {
    case 'ratingVal':
      return { ratingVal: 0, ratingOp: DEFAULT_FILTERS.ratingOp };
    case 'colorSel':
      return { colorSel: f.colorSel.filter((c) => c !== value) };
    case 'focalMin':
      return { focalMin: '', focalMax: '', focalOp: DEFAULT_FILTERS.focalOp };
    case 'individualsVal':
      return { individualsVal: '', individualsOp: DEFAULT_FILTERS.individualsOp };
    case 'speciesCountVal':
      return { speciesCountVal: '', speciesCountOp: DEFAULT_FILTERS.speciesCountOp };
    default:
      return { [field]: DEFAULT_FILTERS[field] } as Partial<Filters>;
  }
}

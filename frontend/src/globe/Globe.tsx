// The home globe: an orthographic globe with one pin per place of the user's photos, pins that
// overlap on screen joined into numbered bubbles, a label with photo previews under the pointer,
// flights between aims, a flat two-hemisphere view when zoomed out, auto-spin, the active trip's
// route, species range cells, and the relief globe beneath the pins when relief is on. One
// animation loop moves the camera and redraws, outside React's render cycle.
import { useQuery } from '@tanstack/react-query';
import { geoGraticule10, geoOrthographic, geoPath, type GeoPermissibleObjects, type GeoProjection } from 'd3-geo';
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { clientTrace, describeError } from '../api/clientErrors';
import { apiQuery, queryString } from '../api/http';
import { holdApiImage } from '../api/images';
import { useReliefSettings, type ReliefSettings } from '../relief/reliefPrefs';
import type { ReliefGlobe } from '../relief/renderer/reliefGlobe';
import { GROUP_COLOURS, type DisplayGroup } from '../tables/groups';
import {
  aimAtCells, dragUnit, easeOpen, fitZoom, flatHalves, framingZoom, globeMask, greatCircle, hemisphereAt, maskCss, planFlight, sameTarget, spinZoom, wheelFactor, wheelStep,
  type Flight, type Pose, type Rect, type WheelMemory,
} from './globeCamera';
import { drawBubbles, drawChosen, drawMicro, drawPins, pinFrame, viewOf } from './globeDraw';
import { GlobeLabel, GlobeMicroPreview } from './GlobeLabel';
import { useScrub } from '../timeline/scrub';
import { cleanPoints, cometAt, compressPlaces, dayElapsed, easeToward, hitPoint, nearestPoint, placeLabel, RADIUS, traceDays, tripAnimationMs, ZOOM_MAX, ZOOM_MIN, type Cluster, type MicroPoint, type Point, type Projected, type VisiblePlaces } from './globeModel';
import { geoCentroid, geoDistance } from 'd3-geo';
import { localisedPlace } from '../tables/countries';

interface PlacesAnswer {
  places?: { lat: number; lon: number; photos: number; place: string; country?: string | null }[];
}
interface CellsAnswer {
  cells?: number[];
  classes?: string[];
}
export interface TraceStop {
  lon: number;
  lat: number;
  start?: string | null;
  end?: string | null;
  photos: number;
  cover?: string | null;
  flight?: boolean;
  /** Where the stop is, when the track names it. */
  place?: string | null;
  countryCode?: string | null;
}
export interface FrameOptions {
  limit?: number;
  zone?: Rect;
  margin?: number;
  lift?: number;
}
export interface GlobeCamera {
  zoom: (factor: number) => void;
  frame: (points: { lon: number; lat: number }[], limit?: number, options?: Omit<FrameOptions, 'limit'>) => void;
}
/** Where things sit on screen after a draw, for the blocks that float beside the chosen places. */
export interface GlobeAnchors {
  /** The globe's centre. */
  home: { x: number; y: number };
  /** The first (heaviest) point, when it is on screen. */
  first: { x: number; y: number } | null;
  /** The bottom of the flat map, in the flat view. */
  flatBottom: number | null;
  chosen: { x: number; y: number }[];
  /** Other named points on screen. */
  onScreen: { x: number; y: number }[];
  zoom: number;
  limits: [number, number];
}
export interface GlobeProps {
  catalog?: string | null;
  width?: number;
  height?: number;
  /** The area not covered by blocks; the whole globe by default. */
  safe?: Rect;
  avoid?: Rect[];
  trace?: TraceStop[] | null;
  /** Range cells shown; by default when no photo has a place. */
  ranges?: boolean;
  /** Points to frame closely (a cluster the dashboard zooms into), an outline to frame, a pose to take as is. */
  clusterGroup?: { points: { lon: number; lat: number }[]; zoom: number; centre: [number, number]; counter: number } | null;
  countryFrame?: { lon: number; lat: number }[] | null;
  /** How the country frame is framed, when not by the outline rule: zoom limit, zone, margin and lift. */
  frameOptions?: FrameOptions | null;
  pose?: { rotate: [number, number]; k: number; open?: number } | null;
  /** A new value asks for a fresh aim, even after a hand move. */
  reframe?: number;
  tight?: boolean;
  /** No place, species or trip chosen: the globe may spin and open into the flat view. */
  neutral?: boolean;
  /** The points to show, when the host gives them (faded, weighted, coloured); else the globe reads "/places". */
  points?: Point[] | null;
  /** Told after a draw that moved anything of these. */
  onAnchors?: (anchors: GlobeAnchors) => void;
  /** Told when auto-rotation starts and ends. */
  onSpin?: (spinning: boolean) => void;
  /** Places the dashboard has chosen: ringed, with ripples. */
  chosen?: Set<string> | null;
  onOpenPlace?: (place: string) => void;
  /** A pin clicked: its neighbours within 18 pixels, the smallest gap, and whether zooming in would still part them. */
  onPick?: (pick: { point: Point; neighbours: Point[]; gap: number; additive: boolean; final: boolean }) => void;
  onEmptyClick?: () => void;
  /** Places of another list (the timeline's) whose share in view is told with the visible places. */
  framePlaces?: { place: string; lon: number; lat: number; country?: string | null }[] | null;
  /** The photos of the selected place, each a small pin showing its picture under the pointer. */
  micro?: MicroPoint[] | null;
  /** The place hovered in a trip list: ringed like a hovered pin. */
  tripHover?: string | null;
  /** Named non-faded places and frame places in view once the camera rests, with their totals. */
  onVisiblePlaces?: (report: VisiblePlaces) => void;
  onPose?: (pose: { rotate: [number, number]; k: number; open: number }) => void;
  /** Shift-drag picks every named place inside the rectangle (offered only with this callback). */
  onRectPick?: (points: Point[]) => void;
  /** The user turned or zoomed the globe (at most one report per 400 ms). */
  onNavigate?: () => void;
}

function cssVar(name: string, fallback: string): string {
  const v = typeof getComputedStyle === 'function' ? getComputedStyle(document.documentElement).getPropertyValue(name).trim() : '';
  return v || fallback;
}
/** A canvas cannot read CSS variables: a pin colour given as one is looked up on the page. */
function canvasColour(p: Point): Point {
  const m = p.color ? /^var\((--[^)]+)\)$/.exec(p.color) : null;
  return m ? { ...p, color: cssVar(m[1]!, '#2e7d57') } : p;
}
const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

interface View {
  proj: GeoProjection;
  rotate: [number, number];
  k: number;
  cx: number;
  cy: number;
  x0: number;
  x1: number;
}
interface Camera extends Pose {
  pan: [number, number];
  open: number;
  openTarget: number;
  flight: { plan: Flight; t: number } | null;
  velocity: [number, number];
  spinning: boolean;
  free: boolean;
  aimed: Pose | null;
  drawnKey: string;
}

const SPIN_IDLE_MS = 10_000;
// The longest wait between two frames of a spin alone: a small globe still turns smoothly.
const SPIN_WAIT_MAX_MS = 200;

export const Globe = forwardRef<GlobeCamera, GlobeProps>(function Globe(
  { catalog = null, width = 720, height = 520, safe: safeIn, avoid = [], trace = null, ranges, clusterGroup = null, countryFrame = null, frameOptions = null, points: given = null, onSpin, onAnchors, pose: imposed = null, reframe = 0, tight = false, neutral = true, chosen = null, framePlaces = null, tripHover = null, micro = null, onOpenPlace, onPick, onEmptyClick, onVisiblePlaces, onPose, onRectPick, onNavigate },
  ref,
) {
  const { t, i18n } = useTranslation();
  const safe = useMemo<Rect>(() => safeIn ?? { x: 0, y: 0, w: width, h: height }, [safeIn, width, height]);
  const layer = useRef<HTMLDivElement>(null);
  const vector = useRef<HTMLCanvasElement>(null);
  const pins = useRef<HTMLCanvasElement>(null);
  const reliefHost = useRef<HTMLDivElement>(null);
  const relief = useRef<ReliefGlobe | null>(null);
  const cam = useRef<Camera>({ rotate: [-20, -12], k: 0.62, pan: [0, 0], open: 0, openTarget: 0, flight: null, velocity: [0, 0], spinning: false, free: false, aimed: null, drawnKey: '' });
  const drawn = useRef<{ singles: Projected[]; clusters: Cluster[]; views: View[]; micro: Projected[]; stops: Projected[]; projected: Projected[] }>({ singles: [], clusters: [], views: [], micro: [], stops: [], projected: [] });
  const microPoints = useMemo(() => cleanPoints(micro ?? []), [micro]);
  const [microHover, setMicroHover] = useState<{ i: number; x: number; y: number } | null>(null);
  const microHoverIndex = useRef<number | null>(null);
  microHoverIndex.current = microHover?.i ?? null;
  useEffect(() => setMicroHover(null), [microPoints]);
  const [hover, setHover] = useState<{ i: number; x: number; y: number } | null>(null);
  const [keyPins, setKeyPins] = useState<{ i: number; x: number; y: number; n: number }[]>([]);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hoverIndex = useRef<number | null>(null);
  useEffect(() => {
    hoverIndex.current = hover?.i ?? null;
    requestDraw();
  }, [hover?.i]);
  const lastMouse = useRef(Date.now());
  const wheel = useRef<WheelMemory>({ out: 0, at: 0 });
  const settings = useReliefSettings();

  const land = useQuery({ queryKey: ['geo-land'], queryFn: ({ signal }) => apiQuery<GeoPermissibleObjects>('land', '/geo/land', signal), staleTime: Infinity, retry: false });
  const places = useQuery({ queryKey: ['globe-places', catalog], queryFn: ({ signal }) => apiQuery<PlacesAnswer>('places', '/places' + queryString({ catalog: catalog || undefined }), signal), staleTime: 60_000, retry: false, enabled: given === null });
  const points: Point[] = useMemo(
    () => cleanPoints(given?.map(canvasColour) ?? (places.data?.places ?? []).map((p) => ({ lon: p.lon, lat: p.lat, weight: p.photos, place: p.place, country: p.country ?? null, label: localisedPlace(p.place, i18n.language) + ' · ' + p.photos }))),
    [given, places.data, i18n.language],
  );
  const showRanges = ranges ?? (given === null && places.isSuccess && points.length === 0);
  const onSpinRef = useRef(onSpin);
  onSpinRef.current = onSpin;
  const cells = useQuery<CellsAnswer>({
    queryKey: ['globe-cells', catalog],
    enabled: showRanges,
    staleTime: 5 * 60_000,
    placeholderData: (prev) => prev,
    retry: false,
    queryFn: ({ signal }) => apiQuery<CellsAnswer>('cells', '/globe/cells' + queryString({ catalog: catalog || undefined }), signal),
  });

  // Stop covers of the trip trace, drawn on the canvas from their object URLs.
  const covers = useRef(new Map<string, HTMLImageElement>());
  useEffect(() => {
    const held: (() => void)[] = [];
    let live = true;
    for (const s of trace ?? []) {
      if (!s.cover || covers.current.has(s.cover)) continue;
      const cover = s.cover;
      holdApiImage('/thumbnail/' + encodeURIComponent(cover) + '?s=xs').then(
        (h) => {
          if (!live) return h.release();
          held.push(h.release);
          const img = new Image();
          img.onload = () => requestDraw();
          img.src = h.url;
          covers.current.set(cover, img);
        },
        () => undefined,
      );
    }
    return () => {
      live = false;
      held.forEach((r) => r());
      covers.current.clear();
    };
  }, [trace]);
  // The comet's clock: it runs 600 ms after the trace shows, pauses with the loop, and eases
  // toward the day the timeline points at while it does.
  const traceClock = useRef({ elapsed: -600, at: 0 });
  const hoverDay = useRef<number | null>(useScrub.getState().hoverDay);
  useEffect(() => {
    traceClock.current = { elapsed: -600, at: 0 };
    const runs = !!trace && trace.length > 1 && !reducedMotion();
    useScrub.setState({ traceRange: runs ? traceDays(trace) : null, traceDay: null });
    requestDraw();
    return () => useScrub.setState({ traceRange: null, traceDay: null });
  }, [trace]);
  useEffect(
    () =>
      useScrub.subscribe((s) => {
        if (s.hoverDay === hoverDay.current) return;
        hoverDay.current = s.hoverDay;
        requestDraw();
      }),
    [],
  );

  // --- views ------------------------------------------------------------------------------------
  const views = (): View[] => {
    const c = cam.current;
    const e = easeOpen(c.open);
    const make = (rotate: [number, number], k: number, cx: number, cy: number, x0 = -Infinity, x1 = Infinity): View => ({
      proj: geoOrthographic().rotate(rotate).clipAngle(90).scale(RADIUS * k).translate([cx, cy]),
      rotate,
      k,
      cx,
      cy,
      x0,
      x1,
    });
    if (e <= 0.001) return [make(c.rotate, c.k, safe.x + safe.w / 2 + c.pan[0], safe.y + safe.h / 2 + c.pan[1])];
    return flatHalves(c, e, safe, c.pan).map((h) => make(h.rotate, h.k, h.cx, h.cy, h.x0, h.x1));
  };
  // --- drawing ----------------------------------------------------------------------------------
  const pinColours = useRef({ edge: '#ffffff', fill: '#2e7d57', at: 0 });
  const draw = () => {
    try {
      drawFrame();
    } catch (err) {
      // A canvas that fails leaves the globe empty; the page goes on.
      console.warn('globe drawing failed', err);
    }
  };
  const anchorsKey = useRef('');
  const onAnchorsRef = useRef(onAnchors);
  onAnchorsRef.current = onAnchors;
  const reportAnchors = (vs: View[], projected: Projected[]) => {
    const report = onAnchorsRef.current;
    if (!report) return;
    const c = cam.current;
    const v0 = vs[0]!;
    const at = (p: Projected) => ({ x: p.x, y: p.y });
    const firstAt = projected.find((p) => p.i === 0);
    const chosenAt = projected.filter((p) => chosen?.has(points[p.i]?.place ?? '')).map(at);
    const others = projected.filter((p) => points[p.i]?.place && !chosen?.has(points[p.i]!.place!)).map(at);
    const anchors: GlobeAnchors = {
      home: { x: v0.cx, y: v0.cy },
      first: firstAt ? at(firstAt) : null,
      flatBottom: c.open > 0.5 ? Math.max(...vs.map((v) => v.cy + RADIUS * v.k)) : null,
      chosen: chosenAt,
      onScreen: others,
      zoom: c.k,
      limits: [ZOOM_MIN, ZOOM_MAX],
    };
    const key = JSON.stringify([anchors.home, anchors.first, anchors.flatBottom, chosenAt, others.length, others[0], c.k].map((x) => (typeof x === 'number' ? Math.round(x) : x)), (_, v) => (typeof v === 'number' ? Math.round(v) : v));
    if (key === anchorsKey.current) return;
    anchorsKey.current = key;
    report(anchors);
  };
  const drawFrame = () => {
    const vs = views();
    const c = cam.current;
    const withRelief = !!relief.current;
    const v0 = vs[0]!;
    // The vector ground: ocean, graticule, land and range cells, unless the relief draws it.
    const vctx = vector.current?.getContext?.('2d');
    if (vctx) {
      vctx.clearRect(0, 0, width, height);
      if (!withRelief)
        for (const v of vs) {
          vctx.save();
          if (Number.isFinite(v.x0) || Number.isFinite(v.x1)) {
            vctx.beginPath();
            vctx.rect(Math.max(0, v.x0), 0, Math.min(width, v.x1) - Math.max(0, v.x0), height);
            vctx.clip();
          }
          const path = geoPath(v.proj, vctx);
          vctx.beginPath();
          path({ type: 'Sphere' });
          vctx.fillStyle = cssVar('--globe-ocean', '#cfe3f0');
          vctx.fill();
          vctx.beginPath();
          path(geoGraticule10());
          vctx.strokeStyle = cssVar('--globe-grat', 'rgba(0,0,0,0.12)');
          vctx.lineWidth = 0.8;
          vctx.stroke();
          if (land.data) {
            vctx.beginPath();
            path(land.data);
            vctx.fillStyle = cssVar('--globe-land', '#e9e4d8');
            vctx.fill('evenodd');
            vctx.strokeStyle = cssVar('--globe-land-stroke', '#b8b0a0');
            vctx.lineWidth = 0.8;
            vctx.stroke();
          }
          vctx.restore();
        }
      if (showRanges && cells.data?.cells && !c.flight && c.open <= 0.001) drawCells(vctx, v0);
    }
    if (relief.current) {
      relief.current.setOrthoViews(vs.map((v) => ({ centre: [-v.rotate[0], -v.rotate[1]], pxPerRadius: RADIUS * v.k, cx: v.cx, cy: v.cy, scissor: Number.isFinite(v.x0) || Number.isFinite(v.x1) ? { x0: Math.max(0, v.x0), x1: Math.min(width, v.x1) } : undefined })));
      relief.current.requestRender();
    }
    // Pins, bubbles and the trace on one canvas.
    const ctx = pins.current?.getContext?.('2d');
    const { singles, clusters, projected } = pinFrame(points, vs, width, height, {
      spinning: c.spinning,
      k: v0.k,
      project: relief.current ? (lon, lat) => relief.current!.project(lon, lat) : undefined,
      keep: c.spinning ? (x, y) => !(x < 64 || y < 64 || x > width - 64 || y > height - 64 || avoid.some((z) => x >= z.x && x <= z.x + z.w && y >= z.y && y <= z.y + z.h)) : undefined,
    });
    const microAt: Projected[] = [];
    microPoints.forEach((m, i) => {
      const v = viewOf(vs, m.lon, m.lat, c.spinning);
      const xy = v && (relief.current ? relief.current.project(m.lon, m.lat) : v.proj([m.lon, m.lat]));
      if (v && xy && xy[0] >= v.x0 && xy[0] <= v.x1) microAt.push({ i, x: xy[0], y: xy[1] });
    });
    const stopsAt: Projected[] = [];
    (trace ?? []).forEach((s, i) => {
      const v = viewOf(vs, s.lon, s.lat, c.spinning);
      const xy = v?.proj([s.lon, s.lat]);
      if (xy) stopsAt.push({ i, x: xy[0], y: xy[1] });
    });
    drawn.current = { singles, clusters, views: vs, micro: microAt, stops: stopsAt, projected };
    reportAnchors(vs, projected);
    const key = singles.map((s) => s.i + ':' + Math.round(s.x) + ',' + Math.round(s.y)).join(' ') + '|' + drawn.current.clusters.map((b) => Math.round(b.x) + ',' + Math.round(b.y)).join(' ');
    if (key !== c.drawnKey) {
      c.drawnKey = key;
      setKeyPins([...singles.map((s) => ({ i: s.i, x: s.x, y: s.y, n: 1 })), ...drawn.current.clusters.map((b) => ({ i: b.members[0]!, x: b.x, y: b.y, n: b.members.length }))].slice(0, 400));
    }
    advanceComet();
    if (!ctx) return;
    ctx.clearRect(0, 0, width, height);
    if (trace?.length) drawTrace(ctx, vs);
    const now = performance.now();
    if (now - pinColours.current.at > 1000) pinColours.current = { edge: cssVar('--pin-edge', '#ffffff'), fill: cssVar('--pin', '#2e7d57'), at: now };
    drawPins(ctx, singles, points, pinColours.current);
    // Chosen places ripple; the hovered pin carries a selection ring. Bubbles go above them.
    const picked = singles.filter((p) => p.i === hoverIndex.current || (!!tripHover && points[p.i]!.place === tripHover) || (chosen?.has(points[p.i]!.place ?? '') ?? false));
    if (picked.length) {
      drawChosen(ctx, picked.map((p) => ({ x: p.x, y: p.y, faded: !chosen?.has(points[p.i]!.place ?? '') || points[p.i]!.faded })), pinColours.current, performance.now() / 1000);
      if (chosen?.size && !reducedMotion()) animating.current = true;
    }
    drawBubbles(ctx, clusters, points, chosen, pinColours.current);
    if (microAt.length) drawMicro(ctx, microAt, pinColours.current, microAt.findIndex((m) => m.i === microHoverIndex.current));
    // The mask fading the globe's edge.
    const mask = globeMask(v0.k, c.open, withRelief, Math.max(width, height), [v0.cx, v0.cy], safe);
    if (layer.current) {
      const css = mask ? maskCss(mask, safe, height) : '';
      layer.current.style.maskImage = css;
      layer.current.style.setProperty('-webkit-mask-image', css);
    }
  };

  const drawCells = (ctx: CanvasRenderingContext2D, v: View) => {
    const list = cells.data?.cells ?? [];
    const classes = cells.data?.classes ?? [];
    const paths = classes.map(() => new Path2D());
    const s = 5;
    for (let i = 0; i + 2 < list.length; i += 3) {
      const lat = list[i]! + 0.5;
      const lon = list[i + 1]! + 0.5;
      if (geoDistance([lon, lat], [-v.rotate[0], -v.rotate[1]]) >= Math.PI / 2) continue;
      const xy = v.proj([lon, lat]);
      if (xy) paths[list[i + 2]!]?.rect(xy[0] - s / 2, xy[1] - s / 2, s, s);
    }
    ctx.globalAlpha = 0.3;
    classes.forEach((name, i) => {
      const ref = GROUP_COLOURS[name as DisplayGroup] ?? 'var(--ink-4)';
      const m = /var\((--[^)]+)\)/.exec(ref);
      ctx.fillStyle = m ? cssVar(m[1]!, '#8a96a3') : ref;
      ctx.fill(paths[i]!);
    });
    ctx.globalAlpha = 1;
  };

  const drawTrace = (ctx: CanvasRenderingContext2D, vs: View[]) => {
    const stops = trace ?? [];
    const project = (lon: number, lat: number) => {
      const v = viewOf(vs, lon, lat, cam.current.spinning);
      return v ? v.proj([lon, lat]) : null;
    };
    const accent = cssVar('--accent', '#e24a3c');
    ctx.lineWidth = 2;
    ctx.strokeStyle = accent;
    for (let i = 1; i < stops.length; i++) {
      const a = stops[i - 1]!;
      const b = stops[i]!;
      ctx.setLineDash(b.flight ? [6, 5] : []);
      ctx.beginPath();
      let pen = false;
      for (const p of greatCircle([a.lon, a.lat], [b.lon, b.lat])) {
        const xy = project(p[0], p[1]);
        if (!xy) {
          pen = false; // the hop passes behind the globe
          continue;
        }
        if (pen) ctx.lineTo(xy[0], xy[1]);
        else ctx.moveTo(xy[0], xy[1]);
        pen = true;
      }
      ctx.stroke();
    }
    ctx.setLineDash([]);
    for (const s of stops) {
      const xy = project(s.lon, s.lat);
      if (!xy) continue;
      ctx.beginPath();
      ctx.arc(xy[0], xy[1], 14, 0, 2 * Math.PI);
      ctx.fillStyle = '#fff';
      ctx.fill();
      ctx.strokeStyle = accent;
      ctx.stroke();
      const img = s.cover ? covers.current.get(s.cover) : undefined;
      if (img?.complete && img.naturalWidth) {
        ctx.save();
        ctx.beginPath();
        ctx.arc(xy[0], xy[1], 12, 0, 2 * Math.PI);
        ctx.clip();
        ctx.drawImage(img, xy[0] - 12, xy[1] - 12, 24, 24);
        ctx.restore();
      }
      ctx.beginPath();
      ctx.arc(xy[0] + 12, xy[1] - 12, 8, 0, 2 * Math.PI);
      ctx.fillStyle = accent;
      ctx.fill();
      ctx.fillStyle = '#fff';
      ctx.font = '9px sans-serif';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(String(s.photos), xy[0] + 12, xy[1] - 12);
    }
    // The comet runs along the route once the trace has shown for 600 ms.
    const pos = comet.current;
    if (pos) {
      const from = stops[pos.at]!;
      const to = stops[Math.min(stops.length - 1, pos.at + 1)]!;
      const along = greatCircle([from.lon, from.lat], [to.lon, to.lat]);
      const p = along[Math.round(pos.fraction * (along.length - 1))]!;
      const xy = project(p[0], p[1]);
      if (xy) {
        ctx.beginPath();
        ctx.arc(xy[0], xy[1], 5, 0, 2 * Math.PI);
        ctx.fillStyle = accent;
        ctx.fill();
        if (pos.day !== null) {
          ctx.fillStyle = cssVar('--ink-1', '#222');
          ctx.font = '11px sans-serif';
          ctx.textAlign = 'left';
          ctx.fillText(new Date(pos.day * 86_400_000).toLocaleDateString(i18n.language, { day: 'numeric', month: 'short', timeZone: 'UTC' }), xy[0] + 9, xy[1] - 9);
        }
      }
      if (pos.lit !== null) {
        const lit = project(stops[pos.lit]!.lon, stops[pos.lit]!.lat);
        if (lit) {
          ctx.beginPath();
          ctx.arc(lit[0], lit[1], 15.5, 0, 2 * Math.PI);
          ctx.strokeStyle = accent;
          ctx.lineWidth = 3;
          ctx.stroke();
        }
      }
    }
  };

  // Moves the comet's clock on by one frame, easing toward the scrubbed day while there is one, and
  // tells the timeline the day it stands on.
  const comet = useRef<ReturnType<typeof cometAt> | null>(null);
  const advanceComet = () => {
    const stops = trace ?? [];
    comet.current = null;
    if (stops.length < 2 || reducedMotion()) return;
    const total = tripAnimationMs(stops);
    const clock = traceClock.current;
    const now = performance.now();
    const dt = clock.at ? Math.min(100, now - clock.at) : 0;
    clock.at = now;
    const scrubbed = hoverDay.current === null ? null : dayElapsed(stops, hoverDay.current);
    clock.elapsed = scrubbed === null ? Math.min(total, clock.elapsed + dt) : easeToward(Math.min(total, Math.max(0, clock.elapsed)), scrubbed, dt);
    const elapsed = clock.elapsed;
    if (elapsed < total && (scrubbed === null || Math.abs(scrubbed - elapsed) > 0.5)) animating.current = true;
    if (elapsed < 0) return;
    comet.current = cometAt(stops, elapsed);
    if (useScrub.getState().traceDay !== comet.current.day) useScrub.setState({ traceDay: comet.current.day });
  };

  // --- motion loop ------------------------------------------------------------------------------
  const frame = useRef(0);
  const lastAt = useRef(0);
  const interacting = useRef(false);
  const animating = useRef(false);
  // Degrees the spin has turned since the last frame drawn.
  const spun = useRef(0);
  // Handlers made by earlier renders (subscriptions, observers) ask for frames too: the frame
  // always runs the latest step, so it draws with the latest land, pins and size.
  const latestStep = useRef<(now: number) => void>(() => undefined);
  const requestDraw = () => {
    if (!frame.current && typeof requestAnimationFrame === 'function') frame.current = requestAnimationFrame((now) => latestStep.current(now));
  };
  // While the globe only spins, the next frame waits for the turn to move the surface by a pixel
  // (about 8 frames a second at the spin's zoom) instead of waking the page at every display frame.
  const spinWait = useRef<ReturnType<typeof setTimeout> | null>(null);
  const paced = useRef(false);
  const paceSpin = (k: number) => {
    if (spinWait.current) clearTimeout(spinWait.current);
    const pixelsPerSecond = ((1.5 * Math.PI) / 180) * RADIUS * k;
    const wait = Math.min(SPIN_WAIT_MAX_MS, Math.max(16, 1000 / Math.max(pixelsPerSecond, 1e-3)));
    spinWait.current = setTimeout(() => {
      spinWait.current = null;
      paced.current = true;
      requestDraw();
    }, wait);
  };
  const step = (now: number) => {
    frame.current = 0;
    const c = cam.current;
    const dt = lastAt.current ? Math.min(paced.current ? SPIN_WAIT_MAX_MS / 1000 + 0.05 : 0.1, (now - lastAt.current) / 1000) : 0;
    paced.current = false;
    lastAt.current = now;
    let moving = false;
    let spinOnly = false;
    if (c.open !== c.openTarget) {
      const d = dt / 0.7;
      c.open = c.open < c.openTarget ? Math.min(c.openTarget, c.open + d) : Math.max(c.openTarget, c.open - d);
      moving = true;
    }
    if (Math.abs(c.pan[0]) > 0.4 || Math.abs(c.pan[1]) > 0.4) {
      const ease = 1 - Math.exp(-2.6 * dt);
      c.pan = [c.pan[0] * (1 - ease), c.pan[1] * (1 - ease)];
      moving = true;
    }
    if (c.flight) {
      c.flight.t += dt;
      const pose = c.flight.plan.at(c.flight.t);
      c.rotate = pose.rotate;
      c.k = pose.k;
      if (c.flight.t >= c.flight.plan.duration) c.flight = null;
      moving = true;
    } else if (Math.hypot(...c.velocity) > 20 * dragUnit(c.k)) {
      c.rotate = [c.rotate[0] + c.velocity[0] * dt, Math.max(-85, Math.min(85, c.rotate[1] + c.velocity[1] * dt))];
      const decay = Math.exp(-3 * dt);
      c.velocity = [c.velocity[0] * decay, c.velocity[1] * decay];
      moving = true;
    } else if (c.spinning) {
      spinOnly = !moving;
      c.rotate = [c.rotate[0] + 1.5 * dt, c.rotate[1]];
      spun.current += 1.5 * dt;
      moving = true;
    }
    // While the globe only spins, a frame is drawn once the turn moves its surface by a pixel.
    const still = spinOnly && !animating.current && !interacting.current && ((spun.current * Math.PI) / 180) * RADIUS * c.k < 1;
    if (!still) {
      spun.current = 0;
      animating.current = false;
      draw();
      onPose?.({ rotate: c.rotate, k: c.k, open: c.open });
    }
    if (!moving && !c.spinning) reportVisible();
    relief.current?.setMoving(moving || interacting.current, coverage(), interacting.current);
    // The loop pauses while the window is hidden and picks up when it shows again.
    if ((moving || animating.current || interacting.current) && !document.hidden) {
      if (spinOnly && !animating.current && !interacting.current) paceSpin(c.k);
      else requestDraw();
    } else lastAt.current = 0;
  };
  latestStep.current = step;
  // The named places in view, told once the camera has rested 350 ms and only when they changed.
  const visibleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastVisible = useRef('');
  const reportVisible = () => {
    if (!onVisiblePlaces) return;
    if (visibleTimer.current) clearTimeout(visibleTimer.current);
    visibleTimer.current = setTimeout(() => {
      const inView = (x: number, y: number) => x >= 0 && y >= 0 && x <= width && y <= height;
      const names = [...new Set(drawn.current.singles.concat(drawn.current.clusters.flatMap((b) => b.members.map((i) => ({ i, x: b.x, y: b.y }))))
        .filter((p) => inView(p.x, p.y))
        .map((p) => points[p.i]!)
        .filter((p) => p.place && !p.faded)
        .map((p) => p.place!))].sort();
      const listed = points.filter((p) => p.place && !p.faded);
      const frameList = cleanPoints(framePlaces ?? []);
      const frame = [...new Set(frameList.filter((p) => {
        const v = viewOf(drawn.current.views, p.lon, p.lat);
        const xy = v?.proj([p.lon, p.lat]);
        return !!xy && xy[0] >= v!.x0 && xy[0] <= v!.x1 && inView(xy[0], xy[1]);
      }).map((p) => p.place))].sort();
      const report: VisiblePlaces = {
        places: names,
        total: new Set(listed.map((p) => p.place)).size,
        compressed: compressPlaces(names, listed),
        frame,
        frameTotal: new Set(frameList.map((p) => p.place)).size,
        frameCompressed: compressPlaces(frame, frameList),
      };
      const key = JSON.stringify(report);
      if (key !== lastVisible.current) {
        lastVisible.current = key;
        onVisiblePlaces(report);
      }
    }, 350);
  };
  const coverage = () => {
    const r = RADIUS * cam.current.k;
    return Math.min(1, (Math.PI * r * r) / Math.max(1, width * height));
  };

  // --- aiming -----------------------------------------------------------------------------------
  const flyTo = (target: Pose) => {
    const c = cam.current;
    if (c.flight && sameTarget(c.flight.plan.at(c.flight.plan.duration), target)) return;
    c.velocity = [0, 0];
    c.flight = reducedMotion() ? null : { plan: planFlight(c, target, height), t: 0 };
    if (!c.flight) [c.rotate, c.k] = [target.rotate, target.k];
    c.aimed = target;
    requestDraw();
  };
  const frameTargets = (targets: { lon: number; lat: number }[], limit: number, tight = false): Pose | null => {
    if (!targets.length) return null;
    const centre = geoCentroid({ type: 'MultiPoint', coordinates: targets.map((p) => [p.lon, p.lat]) });
    const theta = Math.max(...targets.map((p) => geoDistance([p.lon, p.lat], centre)));
    return { rotate: [-centre[0], -centre[1]], k: framingZoom(theta, safe, tight, limit) };
  };
  // Framing with options: the middle of the points' box fitted into the zone, lifted on screen.
  const framePose = (targets: { lon: number; lat: number }[], limit: number, options?: FrameOptions): Pose | null => {
    if (!targets.length) return null;
    const first = targets[0]!;
    if (!options || !targets.every((p) => Math.abs(p.lon - first.lon) <= 90)) return frameTargets(targets, limit);
    const lons = targets.map((p) => p.lon);
    const lats = targets.map((p) => p.lat);
    const centre: [number, number] = [(Math.min(...lons) + Math.max(...lons)) / 2, (Math.min(...lats) + Math.max(...lats)) / 2];
    const zone = options.zone ?? safe;
    const margin = options.margin ?? 28;
    const spanX = Math.max(1e-3, ((Math.max(...lons) - Math.min(...lons)) * Math.PI) / 180);
    const spanY = Math.max(1e-3, ((Math.max(...lats) - Math.min(...lats)) * Math.PI) / 180);
    const k = Math.max(0.26, Math.min(limit, (zone.w - 2 * margin) / (RADIUS * spanX), (zone.h - 2 * margin) / (RADIUS * spanY)));
    const lift = options.lift ? (options.lift / (RADIUS * k)) * (180 / Math.PI) : 0;
    return { rotate: [-centre[0], -(centre[1] - lift)], k };
  };
  // Automatic aim: an imposed pose, else the cluster group, the country outline or the points.
  const lastReframe = useRef(reframe);
  // A size change of the window or the safe rectangle holds aims back for 180 ms.
  const unstableUntil = useRef(0);
  const sized = useRef('');
  const sizeKey = [width, height, safe.x, safe.y, safe.w, safe.h].join(',');
  if (sized.current && sized.current !== sizeKey) unstableUntil.current = Date.now() + 180;
  sized.current = sizeKey;
  useEffect(() => {
    const wait = unstableUntil.current - Date.now();
    if (wait > 0) {
      const timer = setTimeout(aimNow, wait);
      return () => clearTimeout(timer);
    }
    aimNow();
    return undefined;
  }, [points, cells.data, safe.w, safe.h, clusterGroup?.counter, countryFrame, frameOptions, imposed, reframe, tight, neutral]);
  function aimNow() {
    const c = cam.current;
    if (reframe !== lastReframe.current) {
      lastReframe.current = reframe;
      c.free = false;
    }
    if (imposed) {
      c.openTarget = imposed.open ?? 0;
      return flyTo({ rotate: imposed.rotate, k: imposed.k });
    }
    if (c.free || drag.current) return;
    if (clusterGroup?.points.length) {
      const fit = frameTargets(clusterGroup.points, 96, tight);
      const k = fit && fit.k >= 1.5 * c.k ? Math.min(clusterGroup.zoom, fit.k) : Math.min(clusterGroup.zoom, 4 * c.k);
      c.openTarget = 0;
      return flyTo({ rotate: [-clusterGroup.centre[0], -clusterGroup.centre[1]], k });
    }
    if (countryFrame?.length) {
      const fit = frameOptions ? framePose(countryFrame, frameOptions.limit ?? 8, frameOptions) : frameTargets(countryFrame, 8, tight);
      c.openTarget = 0;
      if (fit) flyTo(fit);
      return;
    }
    const lit = points.filter((p) => !p.faded);
    const targets = lit.length ? lit : points;
    if (!targets.length) {
      const aim = aimAtCells(cells.data?.cells ?? []);
      if (aim) flyTo(aim);
      else requestDraw();
      return;
    }
    const pose = frameTargets(targets, 1, tight);
    if (!pose) return;
    const centre: [number, number] = [-pose.rotate[0], -pose.rotate[1]];
    const spread = Math.max(...targets.map((p) => geoDistance([p.lon, p.lat], centre)));
    c.openTarget = !c.spinning && ((neutral && spread >= 0.35) || spread > 1.25) ? 1 : 0;
    flyTo(pose);
  }

  useImperativeHandle(ref, () => ({
    zoom(factor) {
      const c = cam.current;
      const k = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, (c.aimed?.k ?? c.k) * factor));
      if (k < fitZoom(safe)) c.openTarget = 1;
      else flyTo({ rotate: c.rotate, k });
      requestDraw();
    },
    frame(list, limit = 8, options) {
      const c = cam.current;
      c.openTarget = 0;
      c.velocity = [0, 0];
      const pose = framePose(cleanPoints(list), limit, options);
      if (pose) flyTo(pose);
    },
  }));

  // --- auto-spin --------------------------------------------------------------------------------
  useEffect(() => {
    const timer = setInterval(() => {
      const c = cam.current;
      const want = neutral && !clusterGroup && !c.free && (points.length === 0 || Date.now() - lastMouse.current > SPIN_IDLE_MS) && !reducedMotion();
      if (want && !c.spinning) {
        c.spinning = true;
        c.openTarget = 0;
        c.flight = null;
        c.k = spinZoom(width, height);
        onSpinRef.current?.(true);
        requestDraw();
      } else if (!want && c.spinning) {
        c.spinning = false;
        onSpinRef.current?.(false);
        if (c.aimed) flyTo(c.aimed);
      }
    }, 1000);
    return () => clearInterval(timer);
  }, [points.length, width, height, neutral, clusterGroup]);

  // --- relief layer -----------------------------------------------------------------------------
  const reliefKey = settings ? JSON.stringify(settings) : '';
  const avoidRef = useRef(avoid);
  avoidRef.current = avoid;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  // The renderer lives while relief settings exist; a change of them updates it in place.
  useEffect(() => {
    if (!settingsRef.current || !reliefHost.current) return undefined;
    let live = true;
    const host = reliefHost.current;
    void attachRelief(host, () => settingsRef.current, i18n.language, () => avoidRef.current).then((made) => {
      if (!live) return made?.dispose();
      relief.current = made;
      if (made) document.documentElement.setAttribute('data-globe-relief', '');
      requestDraw();
    });
    return () => {
      live = false;
      relief.current?.dispose();
      relief.current = null;
      document.documentElement.removeAttribute('data-globe-relief');
      requestDraw();
    };
  }, [!!settings]);
  useEffect(() => {
    const s = settingsRef.current;
    const globe = relief.current;
    if (!s || !globe) return;
    globe.setOptions({ exaggeration: s.depth, shadows: s.shadows, detail: s.detail });
    void import('../relief/renderer/reliefGlobe').then((mod) => relief.current === globe && globe.setStyle(pageReliefStyle(mod.wrenloStyle, s)));
  }, [reliefKey]);
  useEffect(() => relief.current?.setLang(i18n.language), [i18n.language]);

  useEffect(() => {
    const shown = () => !document.hidden && requestDraw();
    document.addEventListener('visibilitychange', shown);
    return () => document.removeEventListener('visibilitychange', shown);
  }, []);
  useEffect(() => {
    requestDraw();
    return () => {
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
      if (spinWait.current) clearTimeout(spinWait.current);
      spinWait.current = null;
      if (visibleTimer.current) clearTimeout(visibleTimer.current);
    };
  }, [points, land.data, cells.data, width, height, safe, trace, chosen, tripHover, framePlaces, microPoints]);

  // --- pointer ----------------------------------------------------------------------------------
  const drag = useRef<{ x: number; y: number; sx: number; sy: number; at: number; moved: boolean } | null>(null);
  const local = (e: { clientX: number; clientY: number; currentTarget: Element }) => {
    const box = e.currentTarget.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  };
  const showHover = (i: number | null, x = 0, y = 0) => {
    if (hoverTimer.current) clearTimeout(hoverTimer.current);
    hoverTimer.current = null;
    if (i === null) hoverTimer.current = setTimeout(() => setHover(null), 180);
    else setHover({ i, x, y });
  };
  const enterHemisphere = (x: number, y: number) => {
    const c = cam.current;
    const vs = drawn.current.views;
    const hemi = hemisphereAt(x, safe, c);
    const v = vs.find((w) => x >= w.x0 && x <= w.x1) ?? vs[0]!;
    const at = v.proj.invert?.([x, y]);
    c.openTarget = 0;
    c.open = 0;
    const k = 4 * fitZoom(safe);
    flyTo(at ? { rotate: [-at[0], -at[1]], k } : { rotate: hemi.rotate, k });
  };
  const pickPin = (hit: Projected) => {
    const near = drawn.current.singles.filter((s) => s !== hit && Math.hypot(s.x - hit.x, s.y - hit.y) < 18);
    onPick?.({ point: points[hit.i]!, neighbours: near.map((s) => points[s.i]!), gap: near.length ? Math.min(...near.map((s) => Math.hypot(s.x - hit.x, s.y - hit.y))) : Infinity, additive: additive.current, final: hit.final ?? true });
    showHover(hit.i, hit.x, hit.y);
  };
  const pick = (x: number, y: number) => {
    const hit = hitPoint(drawn.current.singles, x, y);
    if (hit) return pickPin(hit);
    // A trip stop's marker picks the place it stands on.
    const stop = hitPoint(drawn.current.stops, x, y, 16);
    const s = stop && trace?.[stop.i];
    const at = s ? nearestPoint(points, s.lon, s.lat) : null;
    if (stop && at !== null) {
      const pin = drawn.current.singles.find((p) => p.i === at);
      if (pin) return pickPin(pin);
      // The place sits in a bubble (or off the pins): its bubble mates are its neighbours.
      const where = (i: number) => drawn.current.projected.find((p) => p.i === i);
      const own = where(at);
      const mates = (drawn.current.clusters.find((b) => b.members.includes(at))?.members ?? []).filter((i) => i !== at);
      const gaps = mates.map((i) => (own && where(i) ? Math.hypot(where(i)!.x - own.x, where(i)!.y - own.y) : Infinity));
      onPick?.({ point: points[at]!, neighbours: mates.map((i) => points[i]!), gap: Math.min(Infinity, ...gaps), additive: additive.current, final: mates.length === 0 });
      return;
    }
    const bubble = drawn.current.clusters.find((b) => Math.hypot(b.x - x, b.y - y) <= 11);
    if (bubble) {
      const members = bubble.members.map((i) => points[i]!);
      const pose = frameTargets(members, 96);
      if (pose) flyTo({ rotate: pose.rotate, k: Math.max(pose.k, cam.current.k * 2) });
      return;
    }
    if (cam.current.open > 0.5) enterHemisphere(x, y);
    else onEmptyClick?.();
  };
  const additive = useRef(false);
  const navigatedAt = useRef(0);
  const navigated = () => {
    const now = Date.now();
    if (now - navigatedAt.current < 400) return;
    navigatedAt.current = now;
    onNavigate?.();
  };
  const [rect, setRect] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const rectPick = (r: { x0: number; y0: number; x1: number; y1: number }) => {
    const [xa, xb] = [Math.min(r.x0, r.x1), Math.max(r.x0, r.x1)];
    const [ya, yb] = [Math.min(r.y0, r.y1), Math.max(r.y0, r.y1)];
    const vs = drawn.current.views;
    const inside = points.filter((p) => {
      const v = p.place ? viewOf(vs, p.lon, p.lat) : null;
      const xy = v?.proj([p.lon, p.lat]);
      return !!xy && xy[0] >= xa && xy[0] <= xb && xy[1] >= ya && xy[1] <= yb;
    });
    const lit = inside.filter((p) => !p.faded);
    onRectPick?.(lit.length ? lit : inside);
  };

  const hovered = hover ? points[hover.i] : undefined;
  const labelAt = hovered && hover ? placeLabel(hover, { w: hovered.place ? 200 : 140, h: hovered.place ? 120 : 28 }, drawn.current.singles, avoid, width, height) : null;
  return (
    <div className="home-globe" style={{ position: 'relative', width, height }}>
      <div ref={layer} className="globe-layer" style={{ position: 'absolute', inset: 0 }}>
        <div ref={reliefHost} className="globe-relief" style={{ position: 'absolute', inset: 0 }} />
        <canvas ref={vector} className="globe-vector" width={width} height={height} style={{ position: 'absolute', inset: 0 }} />
        <canvas
          ref={pins}
          className="globe-pins"
          width={width}
          height={height}
          style={{ position: 'absolute', inset: 0, touchAction: 'none' }}
          role="img"
          aria-label={t('globe.label', { count: points.length })}
          onPointerDown={(e) => {
            const p = local(e);
            if (e.shiftKey && onRectPick) {
              setRect({ x0: p.x, y0: p.y, x1: p.x, y1: p.y });
              e.currentTarget.setPointerCapture?.(e.pointerId);
              return;
            }
            drag.current = { x: p.x, y: p.y, sx: p.x, sy: p.y, at: performance.now(), moved: false };
            interacting.current = true;
            cam.current.velocity = [0, 0];
            cam.current.flight = null;
            e.currentTarget.setPointerCapture?.(e.pointerId);
          }}
          onPointerMove={(e) => {
            lastMouse.current = Date.now();
            if (cam.current.spinning) {
              cam.current.spinning = false;
              onSpinRef.current?.(false);
              if (cam.current.aimed) flyTo(cam.current.aimed);
            }
            const p = local(e);
            if (rect) return setRect({ ...rect, x1: p.x, y1: p.y });
            const d = drag.current;
            if (d && e.buttons & 1) {
              navigated();
              const c = cam.current;
              const u = c.open > 0.5 ? dragUnit(Math.max(0.05, c.k / 2)) : dragUnit(c.k);
              const dx = p.x - d.x;
              const dy = p.y - d.y;
              const now = performance.now();
              const dts = Math.max(1e-3, (now - d.at) / 1000);
              c.rotate = [c.rotate[0] + dx * u, c.open > 0.5 ? c.rotate[1] : Math.max(-85, Math.min(85, c.rotate[1] - dy * u))];
              c.velocity = [c.velocity[0] / 2 + (dx * u) / dts / 2, c.open > 0.5 ? 0 : c.velocity[1] / 2 + (-dy * u) / dts / 2];
              if (Math.hypot(p.x - d.sx, p.y - d.sy) >= 5 && !d.moved) {
                d.moved = true;
                c.free = true;
              }
              Object.assign(d, { x: p.x, y: p.y, at: now });
              requestDraw();
            } else {
              const hit = hitPoint(drawn.current.singles, p.x, p.y);
              const photo = hit ? null : hitPoint(drawn.current.micro, p.x, p.y, 6);
              showHover(hit ? hit.i : null, hit?.x, hit?.y);
              if ((photo?.i ?? null) !== microHoverIndex.current) {
                setMicroHover(photo);
                requestDraw();
              }
            }
          }}
          onPointerUp={(e) => {
            if (rect) {
              setRect(null);
              if (Math.hypot(rect.x1 - rect.x0, rect.y1 - rect.y0) > 5) rectPick(rect);
              return;
            }
            const d = drag.current;
            drag.current = null;
            interacting.current = false;
            if (!d) return;
            const c = cam.current;
            const silence = (performance.now() - d.at) / 1000;
            const speed = Math.hypot(...c.velocity) * Math.exp(-3 * silence);
            const u = dragUnit(c.k);
            if (!d.moved) {
              c.velocity = [0, 0];
              additive.current = e.shiftKey || e.metaKey || e.ctrlKey;
              pick(local(e).x, local(e).y);
            } else if (silence < 0.2 && speed > 60 * u) {
              const cap = Math.min(1, (6000 * u) / speed) * Math.exp(-3 * silence);
              c.velocity = [c.velocity[0] * cap, c.velocity[1] * cap];
            } else c.velocity = [0, 0];
            requestDraw();
          }}
          onPointerLeave={() => (showHover(null), setMicroHover(null))}
          onWheel={(e) => {
            if (Math.abs(e.deltaX) > Math.abs(e.deltaY) && !e.ctrlKey) return;
            const c = cam.current;
            const fit = fitZoom(safe);
            const factor = wheelFactor(e.deltaY, e.deltaMode, e.ctrlKey);
            const action = wheelStep(wheel.current, factor, c.k, fit, c.open > 0.5, performance.now());
            const p = local(e);
            c.flight = null;
            navigated();
            if (action.kind === 'open') c.openTarget = 1;
            else if (action.kind === 'enter') enterHemisphere(p.x, p.y);
            else if (action.kind === 'fit') c.k = action.k;
            else {
              // Keep the ground under the pointer where it is (three correction passes).
              const v = views()[0]!;
              const before = v.proj.invert?.([p.x, p.y]);
              c.k = action.k;
              if (before && 2 * RADIUS * c.k > (1.05 * 2 * RADIUS * fit) / 0.8)
                for (let pass = 0; pass < 3; pass++) {
                  const now = views()[0]!.proj.invert?.([p.x, p.y]);
                  if (!now) break;
                  c.rotate = [c.rotate[0] + (now[0] - before[0]), Math.max(-85, Math.min(85, c.rotate[1] + (now[1] - before[1])))];
                }
              else c.pan = [0, 0];
            }
            c.aimed = { rotate: c.rotate, k: c.k };
            requestDraw();
          }}
        />
        {rect && (
          <div
            className="globe-rect"
            style={{ position: 'absolute', left: Math.min(rect.x0, rect.x1), top: Math.min(rect.y0, rect.y1), width: Math.abs(rect.x1 - rect.x0), height: Math.abs(rect.y1 - rect.y0), border: '1px dashed var(--accent, #2e7d57)', pointerEvents: 'none' }}
          />
        )}
        <div className="globe-pin-keys">
          {keyPins.map((p) => (
            <button
              key={p.i + ':' + p.n}
              type="button"
              className="globe-pin-key"
              style={{ position: 'absolute', left: p.x - 9, top: p.y - 9, width: 18, height: 18, opacity: 0, padding: 0, border: 0, pointerEvents: 'none' }}
              aria-label={p.n > 1 ? t('globe.cluster', { count: p.n }) : points[p.i]?.label}
              onFocus={(e) => ((e.currentTarget.style.opacity = '1'), p.n === 1 && showHover(p.i, p.x, p.y))}
              onBlur={(e) => ((e.currentTarget.style.opacity = '0'), showHover(null))}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  if (p.n === 1 && points[p.i]?.place) onOpenPlace?.(points[p.i]!.place!);
                  else pick(p.x, p.y);
                }
              }}
            />
          ))}
        </div>
      </div>
      {microHover && microPoints[microHover.i] && (
        <GlobeMicroPreview photo={microPoints[microHover.i]!} at={placeLabel(microHover, { w: 120, h: 120 }, drawn.current.micro, avoid, width, height)} />
      )}
      {hovered && labelAt && (
        <GlobeLabel
          point={hovered}
          at={labelAt}
          catalog={catalog}
          onOpen={onOpenPlace}
          onEnter={() => hoverTimer.current && clearTimeout(hoverTimer.current)}
          onLeave={() => showHover(null)}
        />
      )}
    </div>
  );
});

type StyleMaker = typeof import('../relief/renderer/reliefGlobe').wrenloStyle;
/** The relief style of the page's theme and colour table. */
const pageReliefStyle = (make: StyleMaker, s: ReliefSettings) =>
  make(
    { ocean: cssVar('--globe-ocean', '#1f2c35'), land: cssVar('--globe-land', '#2c3e3f'), stroke: cssVar('--globe-land-stroke', 'rgba(255,255,255,0.1)') },
    document.documentElement.getAttribute('data-theme') !== 'light',
    s.lut,
  );

/** Loads the relief module and makes its globe; any failure keeps the vector globe. */
async function attachRelief(host: HTMLElement, settings: () => ReliefSettings | null, lang: string, obstacles: () => Rect[]): Promise<ReliefGlobe | null> {
  try {
    const mod = await import('../relief/renderer/reliefGlobe');
    const s = settings();
    if (!s) return null;
    const globe = mod.createReliefGlobe(host, { style: pageReliefStyle(mod.wrenloStyle, s), lang, labelObstacles: obstacles, exaggeration: s.depth, shadows: s.shadows, detail: s.detail });
    // A theme change restyles the relief.
    const watch = new MutationObserver(() => {
      const now = settings();
      if (now) globe.setStyle(pageReliefStyle(mod.wrenloStyle, now));
    });
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    const dispose = globe.dispose;
    globe.dispose = () => (watch.disconnect(), dispose());
    return globe;
  } catch (err) {
    console.warn('[relief] moteur indisponible, globe standard conservé');
    clientTrace('[relief] création refusée : ' + describeError(err));
    return null;
  }
}

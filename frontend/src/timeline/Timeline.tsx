// The timeline: photos per day (or hour, week, month …) over the whole collection, on which the
// user chooses a period. The bars are drawn on a canvas outside React's render; the selection and
// the ticks are plain elements.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery, queryString } from '../api/http';
import { GROUP_COLOURS, GROUPS_PARAM, type DisplayGroup } from '../tables/groups';
import { barHeight, binAt, binsFor, binTitle, binValue, clickSelection, dayNumber, dayOf, edgeScrollStep, entries, fitSpan, isoDay, keyMove, monthList, padded, periodSpan, PITCH, rectSpan, selectionOutput, shownZoom, spacedTicks, ticks, UNIT_DAYS, UNITS, unitOf, useHours, zoomDays, type Bin, type Bucket, type MonthRow, type Selection, type Unit, type Zoom } from './timelineModel';
import { scrubTo, useScrub } from './scrub';
import './timeline.css';
import { useTimelinePeriod } from './period';

const UNIT_LABELS: Record<Unit, string> = { year: 'home.timeline.unit.year', quarter: 'home.timeline.unit.quarter', month: 'home.timeline.unit.month', week: 'home.timeline.unit.week', day: 'home.timeline.unit.day', hour: 'home.timeline.unit.hour' };

interface DaysAnswer {
  buckets?: Bucket[];
  undated?: number;
  implausible?: number;
}

const read = (catalog: string | null, res: 'day' | 'hour') => (signal: AbortSignal) =>
  apiQuery<DaysAnswer>('timeline', '/timeline/days' + queryString({ catalog: catalog || undefined, res: res === 'hour' ? 'hour' : undefined, groups: GROUPS_PARAM }), signal);
const readScope = (scope: string, res: 'day' | 'hour') => (signal: AbortSignal) =>
  apiQuery<DaysAnswer>('timeline', '/timeline/days?' + scope + (res === 'hour' ? '&res=hour' : '') + '&groups=' + encodeURIComponent(GROUPS_PARAM), signal);

/** The catalog alone, as a scope query gives it: the source answer already covers it. */
const scopeIsCatalogOnly = (scope: string, catalog: string | null) => scope === '' || scope === queryString({ catalog: catalog || undefined }).replace(/^\?/, '');

export interface TimelineProps {
  catalog?: string | null;
  /** Families whose counts the bars show, or null for all hits. */
  families?: string[] | null;
  compact?: boolean;
  /** Chart width when the element cannot be measured. */
  width?: number;
  /** Scrub the globe's trip trace with the pointer; by default while the globe runs one. */
  trace?: boolean;
  /** The dashboard's scope query (without period and families): the bars' hits follow it. */
  scope?: string;
  /** Told the months with hits (photos, dominant place, families) when the list's length or ends change. */
  onMonths?: (months: MonthRow[]) => void;
}

type DragMode = 'new' | 'move' | 'left' | 'right' | 'zoom' | 'pan';

/** A canvas cannot read CSS variables: the family colours are looked up on the page. */
function cssColour(value: string | undefined): string {
  const name = /^var\((--[\w-]+)\)$/.exec(value ?? '')?.[1];
  const resolved = name ? getComputedStyle(document.documentElement).getPropertyValue(name).trim() : value;
  return resolved && typeof CSS !== 'undefined' && CSS.supports?.('color', resolved) ? resolved : '#7a8a99';
}

function drawBars(canvas: HTMLCanvasElement | null, bins: Bin[], sel: Selection | null, families: string[] | null, height: number) {
  const ctx = canvas?.getContext?.('2d');
  if (!canvas || !ctx) return;
  canvas.width = bins.length * PITCH;
  canvas.height = height;
  ctx.clearRect(0, 0, canvas.width, height);
  const largest = Math.max(0, ...bins.map((b) => binValue(b, families)));
  bins.forEach((b, i) => {
    const v = binValue(b, families);
    const h = barHeight(v, largest, height);
    if (!h) return;
    const inside = !sel || (b.t1 >= sel.a && b.t0 <= sel.b);
    const groups = Object.entries(b.byGroup).filter(([g, n]) => n > 0 && (!families || families.includes(g)));
    if (!inside || !groups.length) ctx.fillStyle = inside ? '#7a8a99' : '#c9ced3';
    else {
      const grad = ctx.createLinearGradient(0, height, 0, height - h);
      const total = groups.reduce((s, [, n]) => s + n, 0);
      let at = 0;
      for (const [g, n] of groups) {
        const colour = cssColour(GROUP_COLOURS[g as DisplayGroup]);
        grad.addColorStop(Math.min(1, at), colour);
        at += n / total;
        grad.addColorStop(Math.min(1, at), colour);
      }
      ctx.fillStyle = grad;
    }
    ctx.fillRect(i * PITCH + 1, height - h, PITCH - 1, h);
  });
}

export function Timeline({ catalog = null, families = null, compact = false, width: fixedWidth, trace: traceProp, scope = '', onMonths }: TimelineProps) {
  const { t, i18n } = useTranslation();
  const lang = i18n.language;
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [measured, setMeasured] = useState(0);
  const width = measured || fixedWidth || 1200;
  const height = compact ? 58 : 78;
  const [userZoom, setUserZoom] = useState<Zoom | null>(null);
  const [sel, setSel] = useState<Selection | null>(null);
  const own = useRef<string[]>([]);
  const drag = useRef<{ x0: number; mode: DragMode; start: Selection | null; t0: number; moved: boolean; scroll0: number; lastX: number } | null>(null);
  const [zoomRect, setZoomRect] = useState<{ from: number; to: number } | null>(null);
  const [cursor, setCursor] = useState('');
  const traceRuns = useScrub((x) => x.traceRange !== null);
  const traceDay = useScrub((x) => x.traceDay);
  const trace = traceProp ?? traceRuns;
  useEffect(() => () => void scrubTo(null), []);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setMeasured(el.clientWidth));
    ro.observe(el);
    setMeasured(el.clientWidth);
    return () => ro.disconnect();
  }, []);

  const days = useQuery({ queryKey: ['timeline-days', catalog], queryFn: ({ signal }) => read(catalog, 'day')(signal), staleTime: 60_000 });
  const scoped = !scopeIsCatalogOnly(scope, catalog);
  const daysScope = useQuery({ queryKey: ['timeline-days-scope', scope], queryFn: ({ signal }) => readScope(scope, 'day')(signal), staleTime: 60_000, enabled: scoped, placeholderData: keepPreviousData });
  const dayScopeBuckets = scoped ? (daysScope.data?.buckets ?? null) : null;
  const dayEntries = useMemo(() => entries(days.data?.buckets ?? [], dayScopeBuckets, 1), [days.data, dayScopeBuckets]);
  const wantHours = useHours(dayEntries, width);
  const hours = useQuery({ queryKey: ['timeline-hours', catalog], queryFn: ({ signal }) => read(catalog, 'hour')(signal), staleTime: 60_000, enabled: wantHours });
  const hoursScope = useQuery({ queryKey: ['timeline-hours-scope', scope], queryFn: ({ signal }) => readScope(scope, 'hour')(signal), staleTime: 60_000, enabled: wantHours && scoped, placeholderData: keepPreviousData });
  const res: 1 | 24 = wantHours && hours.data ? 24 : 1;
  const hourScopeBuckets = scoped ? (hoursScope.data?.buckets ?? null) : null;
  const list = useMemo(() => (res === 24 ? entries(hours.data?.buckets ?? [], hourScopeBuckets, 24) : dayEntries), [res, hours.data, hourScopeBuckets, dayEntries]);

  // The month list goes out only when its length or its ends change.
  const monthRows = useMemo(() => monthList(dayEntries, 1), [dayEntries]);
  const monthsSent = useRef('');
  useEffect(() => {
    const id = monthRows.length + '|' + (monthRows[0]?.month ?? '') + '|' + (monthRows.at(-1)?.month ?? '');
    if (!onMonths || id === monthsSent.current) return;
    monthsSent.current = id;
    onMonths(monthRows);
  }, [monthRows, onMonths]);
  const fit = useMemo(() => fitSpan(list, width, res), [list, width, res]);
  const zoom = shownZoom(userZoom, fit);
  const atFit = !('unit' in zoom) && zoom.span === fit;
  const bins = useMemo(() => {
    const b = binsFor(list, zoom, res);
    return atFit ? padded(b, width) : b;
  }, [list, zoom.toString(), 'unit' in zoom ? zoom.unit : zoom.span, res, atFit, width]);

  // The selection is kept in hours so it survives a change of resolution.
  const selT = sel && (res === 24 ? sel : { a: Math.floor(sel.a / 24), b: Math.floor(sel.b / 24) });
  useEffect(() => drawBars(canvas.current, bins, selT, families, height), [bins, selT?.a, selT?.b, families, height]);

  const commit = (next: Selection | null) => {
    setSel(next);
    const out = selectionOutput(next, 24);
    own.current = [...own.current, out.dateFrom + '|' + out.dateTo].slice(-8);
    useTimelinePeriod.setState({ ...out, by: 'timeline' });
  };
  const commitT = (next: Selection | null) => commit(next && (res === 24 ? next : { a: next.a * 24, b: next.b * 24 + 23 }));

  // A period set from outside: select it and zoom to it with margins.
  const period = useTimelinePeriod();
  useEffect(() => {
    if (period.by === 'timeline' || own.current.includes(period.dateFrom + '|' + period.dateTo)) return;
    if (!period.dateFrom || !period.dateTo) return setSel(null);
    const a = dayNumber(period.dateFrom);
    const b = dayNumber(period.dateTo);
    setSel({ a: a * 24, b: b * 24 + 23 });
    if (!list.length) return;
    const { span, margin } = periodSpan(a, b, width, res, fit);
    setUserZoom({ span });
    requestAnimationFrame?.(() => {
      const el = box.current;
      if (!el) return;
      const first = list[0]!.t;
      const mid = ((a - margin + (b + margin)) / 2) * res;
      el.scrollLeft = ((mid - first) / (span * res)) * PITCH - el.clientWidth / 2;
    });
  }, [period.dateFrom, period.dateTo, period.by, list.length > 0, width]);

  const xToBin = (clientX: number) => {
    const rect = canvas.current?.getBoundingClientRect();
    const x = clientX - (rect?.left ?? 0);
    return Math.max(0, Math.min(bins.length - 1, Math.floor(x / PITCH)));
  };
  const down = (e: ReactPointerEvent) => {
    if (e.button !== 0 || !bins.length) return;
    const i = xToBin(e.clientX);
    const rect = canvas.current?.getBoundingClientRect();
    const x = e.clientX - (rect?.left ?? 0);
    let mode: DragMode = e.altKey ? 'zoom' : e.metaKey ? 'pan' : 'new';
    if (selT && mode === 'new') {
      const [l, r] = [binAt(bins, selT.a), binAt(bins, selT.b)];
      const [xl, xr] = [Math.max(0, l) * PITCH, (r < 0 ? bins.length : r + 1) * PITCH];
      if (xr - xl < 16 ? Math.abs(x - xl) <= 8 && x <= (xl + xr) / 2 : Math.abs(x - xl) <= 8 && Math.abs(x - xl) <= Math.abs(x - xr)) mode = 'left';
      else if (xr - xl >= 16 && Math.abs(x - xr) <= 8) mode = 'right';
      else if (x > xl && x < xr) mode = 'move';
    }
    drag.current = { x0: e.clientX, mode, start: selT, t0: bins[i]!.t0, moved: false, scroll0: box.current?.scrollLeft ?? 0, lastX: e.clientX };
    (e.target as Element).setPointerCapture?.(e.pointerId);
    if (mode !== 'pan') edgeScroll();
  };
  // While a drag is near an edge of the view the chart scrolls, and the drag goes on from there.
  const edgeScroll = () => {
    const mine = drag.current;
    const tick = () => {
      const d = drag.current;
      const el = box.current;
      if (!d || d !== mine || !el) return;
      const rect = el.getBoundingClientRect();
      const step = d.moved && el.clientWidth > 0 ? edgeScrollStep(d.lastX - rect.left, el.clientWidth) : 0;
      const before = el.scrollLeft;
      if (step) el.scrollLeft += step;
      if (el.scrollLeft !== before) dragTo(d.lastX);
      requestAnimationFrame(tick);
    };
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(tick);
  };
  const hover = (e: ReactPointerEvent) => {
    if (trace && bins.length) scrubTo(dayOf(bins[xToBin(e.clientX)]!.t0, res));
    let next = e.altKey ? 'zoom-in' : e.metaKey ? 'grab' : '';
    if (!next && selT) {
      const rect = canvas.current?.getBoundingClientRect();
      const x = e.clientX - (rect?.left ?? 0);
      const [l, r] = [binAt(bins, selT.a), binAt(bins, selT.b)];
      const [xl, xr] = [Math.max(0, l) * PITCH, (r < 0 ? bins.length : r + 1) * PITCH];
      if (Math.abs(x - xl) <= 8 || (xr - xl >= 16 && Math.abs(x - xr) <= 8)) next = 'ew-resize';
    }
    if (next !== cursor) setCursor(next);
  };
  const move = (e: ReactPointerEvent) => {
    if (!drag.current) return hover(e);
    drag.current.lastX = e.clientX;
    dragTo(e.clientX);
  };
  const dragTo = (clientX: number) => {
    const d = drag.current;
    if (!d) return;
    if (!d.moved && Math.abs(clientX - d.x0) <= 3) return;
    d.moved = true;
    if (d.mode === 'pan') {
      if (box.current) box.current.scrollLeft = d.scroll0 - (clientX - d.x0);
      return;
    }
    const b = bins[xToBin(clientX)]!;
    if (d.mode === 'zoom') setZoomRect({ from: Math.min(xToBin(d.x0), xToBin(clientX)), to: Math.max(xToBin(d.x0), xToBin(clientX)) });
    else if (d.mode === 'new') commitT({ a: Math.min(d.t0, b.t0), b: Math.max(bins[binAt(bins, d.t0)]!.t1, b.t1) });
    else if (d.start && d.mode === 'left') commitT({ a: Math.min(b.t0, d.start.b), b: d.start.b });
    else if (d.start && d.mode === 'right') commitT({ a: d.start.a, b: Math.max(b.t1, d.start.a) });
    else if (d.start) {
      const lo = bins.find((x) => x.n > 0)?.t0 ?? bins[0]!.t0;
      const hi = [...bins].reverse().find((x) => x.n > 0)?.t1 ?? bins[bins.length - 1]!.t1;
      const len = d.start.b - d.start.a;
      const shift = b.t0 - d.t0;
      const a = Math.max(lo, Math.min(hi - len, d.start.a + shift));
      commitT({ a, b: a + len });
    }
  };
  const up = (e: ReactPointerEvent) => {
    const d = drag.current;
    drag.current = null;
    if (d?.mode === 'zoom') {
      setZoomRect(null);
      if (Math.abs(e.clientX - d.x0) > 6) zoomToRange(bins[Math.min(xToBin(d.x0), xToBin(e.clientX))]!.t0, bins[Math.max(xToBin(d.x0), xToBin(e.clientX))]!.t1);
      return;
    }
    if (d?.mode === 'pan') return;
    if (d && !d.moved) commitT(clickSelection(bins[xToBin(e.clientX)]));
  };
  /** Zooms so that the range fills the chart, its start at the left edge. */
  const zoomToRange = (t0: number, t1: number) => {
    const span = rectSpan(t0, t1, width, res, fit);
    setUserZoom({ span });
    const first = list[0]?.t ?? t0;
    requestAnimationFrame?.(() => {
      if (box.current) box.current.scrollLeft = ((t0 - first) / (span * res)) * PITCH;
    });
  };
  const key = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') commit(null);
    else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault();
      const next = keyMove(bins, selT, e.key === 'ArrowLeft' ? -1 : 1, e.shiftKey);
      commitT(next);
      const el = box.current;
      const i = next ? binAt(bins, e.key === 'ArrowLeft' ? next.a : next.b) : -1;
      if (el && i >= 0) {
        const x = i * PITCH;
        if (x < el.scrollLeft + 40) el.scrollLeft = x - 40;
        else if (x > el.scrollLeft + el.clientWidth - 40) el.scrollLeft = x - el.clientWidth + 40;
      }
    }
  };
  const wheel = (e: React.WheelEvent) => {
    if (!e.ctrlKey) return;
    e.preventDefault();
    setUserZoom({ span: Math.min(fit, Math.max(1 / res, zoomDays(zoom) * Math.exp(e.deltaY * 0.01))) });
  };
  const finer = UNITS.filter((u) => UNIT_DAYS[u] < zoomDays(zoom) * 0.999 && UNIT_DAYS[u] < fit && UNIT_DAYS[u] >= 1 / res).pop();
  const coarser = UNITS.find((u) => UNIT_DAYS[u] > zoomDays(zoom) * 1.001 && UNIT_DAYS[u] < fit);

  if (days.isPending) return <div className="timeline loading">{t('home.batch.loadingImages')}</div>;
  if (!list.length) return null;

  const inSel = selT ? bins.filter((b) => b.t1 >= selT.a && b.t0 <= selT.b) : [];
  const selPhotos = inSel.reduce((s, b) => s + binValue(b, families), 0);
  const dayFmt = new Intl.DateTimeFormat(lang, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
  const range = (a: number, b: number) => (a === b ? dayFmt.format(new Date(a * 86_400_000)) : dayFmt.formatRange(new Date(a * 86_400_000), new Date(b * 86_400_000)));
  const firstDay = dayEntries[0]?.t ?? 0;
  const lastDay = dayEntries[dayEntries.length - 1]?.t ?? 0;
  const wholeFrom = dayNumber(isoDay(firstDay).slice(0, 7) + '-01');
  const lastMonthEnd = new Date(Date.UTC(+isoDay(lastDay).slice(0, 4), +isoDay(lastDay).slice(5, 7), 0)).getTime() / 86_400_000;
  const title = sel ? range(Math.floor(sel.a / 24), Math.floor(sel.b / 24)) : range(wholeFrom, lastMonthEnd);
  const l = selT ? binAt(bins, selT.a) : -1;
  const r = selT ? binAt(bins, selT.b) : -1;
  const marks = ticks(bins, res, lang);
  const labelled = spacedTicks(marks);
  const unitName = 'unit' in zoom ? zoom.unit : unitOf(zoom.span);
  const traceCell = traceDay === null ? -1 : binAt(bins, res === 24 ? traceDay * 24 + 12 : traceDay);
  return (
    <section className={'timeline' + (compact ? ' compact' : '')}>
      <header>
        <h3>{t('home.gear.timelineTitle')}</h3>
        <span className="timeline-title">{title}</span>
        {sel && (
          <span>
            {' · '}
            {t('home.timeline.photos', { count: selPhotos })}
          </span>
        )}
        <span className="hint">{t('home.timeline.dragHint')}</span>
        <span className="timeline-zoom">
          <button type="button" aria-label={t('home.timeline.zoomIn')} disabled={!finer} onClick={() => finer && setUserZoom({ unit: finer })}>
            +
          </button>
          <span>{t(UNIT_LABELS[unitName])}</span>
          <button type="button" aria-label={t('home.timeline.zoomOut')} disabled={atFit} onClick={() => setUserZoom(coarser ? { unit: coarser } : null)}>
            −
          </button>
        </span>
      </header>
      <div className="timeline-scroll" ref={box} style={{ overflowX: 'auto' }} onWheel={wheel}>
        <div
          className="timeline-chart"
          role="slider"
          tabIndex={0}
          aria-label={t('home.gear.timelineTitle')}
          aria-valuemin={0}
          aria-valuemax={Math.max(0, bins.length - 1)}
          aria-valuenow={Math.max(0, l)}
          aria-valuetext={title}
          style={{ position: 'relative', width: bins.length * PITCH, height: height + 18, cursor: cursor || undefined }}
          onPointerLeave={() => trace && scrubTo(null)}
          onKeyDown={key}
          onPointerDown={down}
          onPointerMove={move}
          onPointerUp={up}
          onDoubleClick={(e) => {
            const i = xToBin(e.clientX);
            if (selT && bins[i] && bins[i]!.t1 >= selT.a && bins[i]!.t0 <= selT.b) zoomToRange(selT.a, selT.b);
            else setUserZoom(null);
          }}
        >
          <canvas ref={canvas} height={height} width={bins.length * PITCH} />
          {bins.map((b, i) => (
            <span key={i} className="timeline-bar" data-bin={i} data-value={binValue(b, families)} title={binTitle(b, res, lang) + ' — ' + binValue(b, families)} style={{ position: 'absolute', left: i * PITCH, width: PITCH, top: 0, height }} />
          ))}
          {selT && l >= 0 && (
            <div className="timeline-selection" data-from={l} data-to={r < 0 ? bins.length - 1 : r} style={{ position: 'absolute', left: l * PITCH, width: ((r < 0 ? bins.length - 1 : r) - l + 1) * PITCH, top: 0, height, pointerEvents: 'none' }} />
          )}
          {zoomRect && (
            <div className="timeline-zoom-rect" style={{ position: 'absolute', left: zoomRect.from * PITCH, width: (zoomRect.to - zoomRect.from + 1) * PITCH, top: 0, height, pointerEvents: 'none' }}>
              <span>{range(dayOf(bins[zoomRect.from]!.t0, res), dayOf(bins[zoomRect.to]!.t1, res))}</span>
            </div>
          )}
          {traceCell >= 0 && <div className="timeline-trace-cursor" style={{ position: 'absolute', left: traceCell * PITCH + PITCH / 2, top: 0, width: 1, height, pointerEvents: 'none' }} />}
          <div className="timeline-axis" style={{ position: 'absolute', top: height, left: 0, right: 0 }}>
            {labelled.map((m, i) => (
              <span key={i} className={m.major ? 'tick major' : 'tick'} style={{ position: 'absolute', left: m.x }}>
                {m.label}
              </span>
            ))}
          </div>
        </div>
      </div>
      {!!days.data?.undated && <p className="timeline-note">{t('home.timeline.undated', { count: days.data.undated })}</p>}
      {!!days.data?.implausible && (
        <p className="timeline-note" title={t('home.timeline.implausibleHint')}>
          {t('home.timeline.implausible', { count: days.data.implausible })}
        </p>
      )}
    </section>
  );
}

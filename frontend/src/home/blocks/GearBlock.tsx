// The gear block: which lenses or bodies took the scope's photos, ranked with bars split by
// family, and when each was used (a month timeline, or a binned sparkline in the band).
import './blocks.css';
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiError, apiFetch, notInBuild } from '../../api/http';
import { openPhotoSet } from '../../app/photoSets';
import { useQuickLookTile } from '../../quicklook/registry';
import { GROUPS_PARAM } from '../../tables/groups';
import { useEscape } from '../../nav/escape';
import { HOME_FAMILIES } from '../families';
import {
  barSegments, binCounts, binLabel, cellHeight, gearCollectionId, gearGlyph, gearLabel, gearShotsPath, glyphColour, lanesOf, monthRange, monthText,
  sparkBins, sparkPath, validDomain, ZOOM_WIDTHS, type Bin, type GearAxis, type GearCellsAnswer, type GearGlyph, type GearRow, type Lane,
} from './gear';
import type { Period } from './types';
import { createPortal } from 'react-dom';

export type GearVariant = 'compact' | 'popup' | 'home';

export interface GearBlockProps {
  variant: GearVariant;
  /** The gear scope query (without "?"); without one the block reads the context source. */
  scope?: string | null;
  /** The context source, used when no scope is given. */
  catalog?: string | null;
  /** The browse scope of photo lists (without "?"). */
  browseScope?: string;
  browsePeriod?: Period | null;
  /** The timeline's month domain ("YYYY-MM"), compact variant. */
  monthDomain?: { first: string; last: string } | null;
  /** Picks gear into the dashboard selection ("lens:…" / "cameraModel:…"); rows open photos without it. */
  onPick?: (entry: string) => void;
  /** Entries already picked. */
  picked?: readonly string[];
  /** The compact block's expand button (opens the popup variant). */
  onExpand?: () => void;
  /** Rows shown before "Show more" (default 6; 3 in the compact variant). */
  rows?: number;
  /** A replacement title (the grid view's gear/trips tabs). */
  title?: React.ReactNode;
  /** The block shows more rows or its usage page. */
  onGrown?: (grown: boolean) => void;
  /** The block has no rows. */
  onEmpty?: (empty: boolean) => void;
}

/** The request's query: axis, family map, then the scope or the context source. */
export function gearQuery(axis: GearAxis, scope: string | null | undefined, catalog: string | null | undefined, extra: Record<string, string> = {}): string {
  const p = new URLSearchParams({ axis, ...extra, groups: GROUPS_PARAM });
  if (scope) for (const [k, v] of new URLSearchParams(scope)) p.append(k, v);
  else if (catalog) p.set('catalog', catalog);
  return p.toString();
}

async function gearRead<T>(path: string, signal: AbortSignal): Promise<T> {
  const res = await apiFetch(path, { signal });
  if (!res.ok) throw new ApiError(path + ' → ' + res.status + ' ' + res.statusText, res.status);
  return (await res.json()) as T;
}

const FRESH_MS = 5 * 60_000;

function Glyph({ glyph, colour }: { glyph: GearGlyph; colour: string }) {
  const paths: Record<GearGlyph, string> = {
    body: 'M2 6h4l1.5-2h5L14 6h4v10H2z M10 8.5a3 3 0 1 0 0 6 3 3 0 0 0 0-6',
    macro: 'M10 3c3 0 5 3 5 6s-2 5-5 5-5-2-5-5 2-6 5-6z M10 14v4',
    supertele: 'M1 7h14l4-2v10l-4-2H1z',
    tele: 'M3 7h10l3-2v10l-3-2H3z',
    standard: 'M5 6h8l2-1v10l-2-1H5z',
    wide: 'M7 6h5l3-2v12l-3-2H7z',
  };
  return (
    <svg className="gear-glyph" data-glyph={glyph} viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
      <path d={paths[glyph]} fill={colour} fillRule="evenodd" />
    </svg>
  );
}

function RowLine({ row, first, axis, variant, picked, anyPicked, onClick, onPhotos, browse }: { row: GearRow; first: GearRow; axis: GearAxis; variant: GearVariant; picked: boolean; anyPicked: boolean; onClick: () => void; onPhotos: (() => void) | null; browse: string }) {
  const { t } = useTranslation();
  const label = gearLabel(row.key, axis);
  const ql = useQuickLookTile('home-gear', { kind: 'scope', title: label, query: Object.fromEntries(new URLSearchParams(browse.slice(browse.indexOf('?') + 1))), photos: row.photos, species: row.species, onOpen: onPhotos ?? onClick });
  const counts =
    variant === 'compact' ? (
      onPhotos ? (
        <button type="button" className="link gear-count" onClick={onPhotos}>{row.photos.toLocaleString()}</button>
      ) : (
        <span className="gear-count">{row.photos.toLocaleString()}</span>
      )
    ) : (
      <span className="gear-count">
        {t('home.cat.photos', { count: row.photos })} · {t('home.threat.speciesCount', { count: row.species })}
      </span>
    );
  return (
    <li {...ql} className={'gear-row' + (picked ? ' on' : '') + (anyPicked && !picked ? ' dimmed' : '')}>
      <button type="button" className="gear-row-main" aria-pressed={onPhotos ? picked : undefined} onClick={onClick}>
        <Glyph glyph={gearGlyph(row, axis)} colour={glyphColour(row.byGroup)} />
        <span className="gear-label">{label}</span>
        <span className="gear-bar">
          {barSegments(row, first).map((s) => {
            const fam = HOME_FAMILIES.find((f) => f.key === s.key)!;
            return <span key={s.key} className="gear-seg" style={{ width: s.share * 100 + '%', background: fam.colour }} title={t(fam.label) + ' · ' + s.count} />;
          })}
        </span>
        {!onPhotos && counts}
      </button>
      {onPhotos && counts}
    </li>
  );
}

interface CellOpen {
  lane: Lane;
  span: Bin;
  photos: number;
}

function UsageTimeline({ lanes, axis, open }: { lanes: Lane[]; axis: GearAxis; open: (c: CellOpen) => void }) {
  const { t } = useTranslation();
  const [zoom, setZoom] = useState(0);
  const scroller = useRef<HTMLDivElement>(null);
  const range = monthRange(lanes);
  if (!range) return null;
  const months: number[] = [];
  for (let m = range.first; m <= range.last; m++) months.push(m);
  let largest = 1;
  for (const l of lanes) for (const m of months) largest = Math.max(largest, l.months.get(m)?.photos ?? 0);
  const w = ZOOM_WIDTHS[zoom];
  const zoomTo = (next: number) => {
    const el = scroller.current;
    const middle = el ? (el.scrollLeft + el.clientWidth / 2) / (months.length * w) : 0.5;
    setZoom(next);
    requestAnimationFrame?.(() => {
      if (el) el.scrollLeft = middle * months.length * ZOOM_WIDTHS[next] - el.clientWidth / 2;
    });
  };
  return (
    <div className="gear-usage">
      <div className="gear-usage-head">
        <span className="gear-usage-title">{t('home.gear.timelineTitle')}</span>
        <button type="button" aria-label={t('home.gear.zoomOut')} title={t('home.gear.zoomOut')} disabled={zoom === 0} onClick={() => zoomTo(zoom - 1)}>−</button>
        <button type="button" aria-label={t('home.gear.zoomIn')} title={t('home.gear.zoomIn')} disabled={zoom === ZOOM_WIDTHS.length - 1} onClick={() => zoomTo(zoom + 1)}>+</button>
      </div>
      <div className="gear-usage-scroll" ref={scroller}>
        <div className="gear-usage-grid" style={{ width: months.length * w }} data-months={months.length}>
          {lanes.map((l) => (
            <div key={l.key} className="gear-lane" aria-label={gearLabel(l.key, axis)} role="group">
              {months.map((m) => {
                const c = l.months.get(m);
                const label = gearLabel(l.key, axis);
                if (!c) return <button key={m} type="button" className="gear-cell" style={{ width: w }} disabled aria-hidden="true" tabIndex={-1} />;
                return (
                  <button
                    key={m}
                    type="button"
                    className="gear-cell"
                    style={{ width: w }}
                    title={t('home.gear.openCell', { gear: label, month: monthText(m), count: c.photos })}
                    aria-label={t('home.gear.openCell', { gear: label, month: monthText(m), count: c.photos })}
                    onClick={() => open({ lane: l, span: { first: m, last: m }, photos: c.photos })}
                  >
                    <span className="gear-cell-bar" style={{ height: cellHeight(c.photos, largest) + '%' }}>
                      {HOME_FAMILIES.filter((f) => (c.byGroup[f.key] ?? 0) > 0).map((f) => (
                        <span key={f.key} style={{ flexGrow: c.byGroup[f.key], background: f.colour }} />
                      ))}
                    </span>
                  </button>
                );
              })}
            </div>
          ))}
          <div className="gear-axis" aria-hidden="true">
            {months.map((m, i) => (
              <span key={m} style={{ width: w }}>
                {i === 0 || m % 12 === 0 ? Math.floor(m / 12) : ''}
                {w >= 30 ? <small>{(m % 12) + 1}</small> : null}
              </span>
            ))}
          </div>
        </div>
      </div>
      {range.clipped > 0 && <p className="gear-clipped">{t('home.gear.clipped', { count: range.clipped })}</p>}
    </div>
  );
}

function UsageSparkline({ lanes, axis, domain, open }: { lanes: Lane[]; axis: GearAxis; domain: { first: number; last: number } | null; open: (c: CellOpen) => void }) {
  const { t } = useTranslation();
  const range = domain ?? monthRange(lanes);
  if (!range) return null;
  const bins = sparkBins(range.first, range.last);
  return (
    <div className="gear-spark">
      <span className="gear-usage-title">{t('home.gear.usageTitle')}</span>
      {lanes.map((l) => {
        const counts = binCounts(l, bins);
        const label = gearLabel(l.key, axis);
        return (
          <div key={l.key} className="gear-spark-lane" data-bins={bins.length}>
            <span className="gear-label">{label}</span>
            <span className="gear-spark-box">
              <svg viewBox={`0 0 ${bins.length} 1`} preserveAspectRatio="none" aria-hidden="true">
                <path d={sparkPath(counts)} fill="var(--accent, currentColor)" />
              </svg>
              <span className="gear-spark-bins">
                {bins.map((b, i) => (
                  <button
                    key={b.first}
                    type="button"
                    disabled={counts[i] === 0}
                    tabIndex={counts[i] === 0 ? -1 : 0}
                    title={t('home.gear.openCell', { gear: label, month: binLabel(b), count: counts[i] })}
                    aria-label={t('home.gear.openCell', { gear: label, month: binLabel(b), count: counts[i] })}
                    onClick={() => open({ lane: l, span: b, photos: counts[i] })}
                  />
                ))}
              </span>
            </span>
          </div>
        );
      })}
      <span className="gear-spark-years" aria-hidden="true">
        <span>{Math.floor(bins[0].first / 12)}</span>
        <span>{Math.floor(bins[bins.length - 1].last / 12)}</span>
      </span>
    </div>
  );
}

/**
 * The popup variant in a modal over the page; Escape or the backdrop closes it. It is drawn at
 * the page's root: inside the home band it would share the band's layer, under the family column.
 */
export function GearPopup({ onClose, ...props }: Omit<GearBlockProps, 'variant' | 'onExpand' | 'onPick'> & { onClose: () => void }) {
  const { t } = useTranslation();
  useEscape(onClose);
  return createPortal(
    <div className="gear-modal-backdrop" onClick={onClose}>
      <div className="gear-modal" role="dialog" aria-modal="true" aria-label={t('home.gear.title')} onClick={(e) => e.stopPropagation()}>
        <button type="button" className="gear-modal-close" aria-label={t('home.gear.close')} title={t('home.gear.close')} onClick={onClose}>×</button>
        <GearBlock {...props} variant="popup" />
      </div>
    </div>,
    document.body,
  );
}

export function GearBlock({ variant, scope, catalog, browseScope = '', browsePeriod, monthDomain, onPick, picked = [], onExpand: givenExpand, rows: rowsAsked, title, onGrown, onEmpty }: GearBlockProps) {
  // The band shows three rows unless its host asks for fewer (two in the compact layout).
  const rowCount = rowsAsked ?? (variant === 'compact' ? 3 : 6);
  const { t } = useTranslation();
  // Without a host's expand handler the compact block opens its own popup.
  const [popup, setPopup] = useState(false);
  const onExpand = givenExpand ?? (variant === 'compact' ? () => setPopup(true) : undefined);
  const scopeKey = scope || 'catalog=' + (catalog ?? '');
  const [axis, setAxis] = useState<GearAxis>('lens');
  const [chosen, setChosen] = useState<string | null>(null);
  const [switched, setSwitched] = useState<string | null>(null);
  const [more, setMore] = useState(false);
  const [pageChosen, setPage] = useState(0);
  // A new scope forgets the user's axis choice and the unfolded list.
  const lastScope = useRef(scopeKey);
  useEffect(() => {
    if (lastScope.current === scopeKey) return;
    lastScope.current = scopeKey;
    setMore(false);
    setChosen(null);
  }, [scopeKey]);

  const summaryPath = '/gear/summary?' + gearQuery(axis, scope, catalog);
  const summary = useQuery({
    queryKey: ['gear-summary', axis, scopeKey],
    queryFn: ({ signal }) => gearRead<{ rows?: GearRow[] }>(summaryPath, signal),
    placeholderData: (prev) => prev,
    staleTime: (q) => ((q.state.data as { rows?: GearRow[] } | undefined)?.rows?.length ? FRESH_MS : 0),
  });
  const cellsPath = '/gear/rows?' + gearQuery(axis, scope, catalog, { shape: 'cells' });
  const cells = useQuery({
    queryKey: ['gear-rows', axis, scopeKey],
    queryFn: ({ signal }) => gearRead<GearCellsAnswer>(cellsPath, signal),
    placeholderData: (prev) => prev,
    staleTime: (q) => ((q.state.data as GearCellsAnswer | undefined)?.cells?.length ? FRESH_MS : 0),
  });

  const rows = summary.data?.rows ?? [];
  const real = summary.isSuccess && !summary.isPlaceholderData;
  // A scope without gear on this axis turns to the other axis once, unless the user chose it.
  useEffect(() => {
    if (real && rows.length === 0 && chosen !== scopeKey && switched !== scopeKey) {
      setSwitched(scopeKey);
      setAxis((a) => (a === 'lens' ? 'cameraModel' : 'lens'));
    }
  }, [real, rows.length, chosen, switched, scopeKey]);

  const n = variant === 'popup' || more ? Infinity : rowCount;
  const empty = summary.data !== undefined && rows.length === 0;
  useEffect(() => onEmpty?.(empty), [empty, onEmpty]);
  const cellLanes = useMemo(() => lanesOf(cells.data), [cells.data]);
  // The usage page exists only while there are lanes to draw.
  const page = cellLanes.length > 0 ? pageChosen : 0;
  const grown = more || page === 1;
  useEffect(() => onGrown?.(grown), [grown, onGrown]);

  const chooseAxis = (a: GearAxis) => {
    setChosen(scopeKey);
    setAxis(a);
  };
  const entry = (key: string) => axis + ':' + key;
  const openPhotos = (row: GearRow) => {
    const label = gearLabel(row.key, axis);
    void openPhotoSet({ id: gearCollectionId(axis, row.key, null), title: label, shotsPath: gearShotsPath(axis, row.key, browseScope, null, browsePeriod), counts: { photos: row.photos, species: row.species } }).catch(() => undefined);
  };
  const openCell = ({ lane, span, photos }: CellOpen) => {
    const label = gearLabel(lane.key, axis);
    void openPhotoSet({ id: gearCollectionId(axis, lane.key, span), title: label + ' · ' + binLabel(span), shotsPath: gearShotsPath(axis, lane.key, browseScope, span, null), counts: { photos } }).catch(() => undefined);
  };

  const head = (
    <div className="gear-head">
      <span className="gear-title">{title ?? t('home.gear.title')}</span>
      <span className="gear-axis-switch" role="group" aria-label={t('home.gear.title')}>
        <button type="button" aria-pressed={axis === 'lens'} onClick={() => chooseAxis('lens')}>{t('home.gear.lenses')}</button>
        <button type="button" aria-pressed={axis === 'cameraModel'} onClick={() => chooseAxis('cameraModel')}>{t('home.gear.bodies')}</button>
      </span>
      {variant === 'compact' && onExpand && (
        <button type="button" className="gear-expand" aria-label={t('home.gear.expand')} title={t('home.gear.expand')} onClick={onExpand}>⤢</button>
      )}
    </div>
  );

  if (summary.data === undefined) {
    // A build without the gear routes says so rather than leave the block empty.
    if (summary.isError && notInBuild(summary.error))
      return (
        <section className={'home-card gear-block gear-block--' + variant} aria-label={t('home.gear.title')}>
          <div className="gear-head">
            <span className="gear-title">{title ?? t('home.gear.title')}</span>
          </div>
          <p className="not-in-build" role="status">{t('app.notInBuild')}</p>
        </section>
      );
    if (summary.isError) return null;
    return (
      <section className={'home-card gear-block gear-block--' + variant} aria-busy="true">
        {head}
        <ul className="gear-rows">
          {Array.from({ length: Math.min(rowCount, 3) }, (_, i) => <li key={i} className="gear-row gear-row--skeleton" />)}
        </ul>
      </section>
    );
  }
  if (rows.length === 0) return null;

  const shown = rows.slice(0, n);
  const lanes = cellLanes.slice(0, shown.length);
  const anyPicked = onPick ? picked.some((p) => p.startsWith(axis + ':')) : false;
  const list = (
    <>
      <ul className="gear-rows">
        {shown.map((r) => (
          <RowLine key={r.key} row={r} first={rows[0]} axis={axis} variant={variant} picked={picked.includes(entry(r.key))} anyPicked={anyPicked} onClick={() => (onPick ? onPick(entry(r.key)) : openPhotos(r))} onPhotos={onPick ? () => openPhotos(r) : null} browse={gearShotsPath(axis, r.key, browseScope, null, browsePeriod)} />
        ))}
      </ul>
      {variant !== 'popup' && (rows.length > rowCount || more) && (
        <button type="button" className="link gear-more" onClick={() => setMore((m) => !m)}>
          {t(more ? 'home.gear.showLess' : 'home.gear.showMore')}
        </button>
      )}
    </>
  );
  return (
    // The popup's dialog already names it: a second region of the same name would only repeat it.
    <section className={'home-card gear-block gear-block--' + variant} aria-label={variant === 'popup' ? undefined : t('home.gear.title')}>
      {head}
      {popup && <GearPopup scope={scope} catalog={catalog} browseScope={browseScope} browsePeriod={browsePeriod} onClose={() => setPopup(false)} />}
      {variant === 'compact' ? (
        <>
          {page === 0 ? list : <UsageSparkline lanes={lanes} axis={axis} domain={validDomain(monthDomain)} open={openCell} />}
          {lanes.length > 0 && (
            <div className="gear-pages">
              <button type="button" aria-label={t('home.gear.prevPage')} disabled={page === 0} onClick={() => setPage(0)}>‹</button>
              <span className={'dot' + (page === 0 ? ' on' : '')} aria-hidden="true" />
              <span className={'dot' + (page === 1 ? ' on' : '')} aria-hidden="true" />
              <button type="button" aria-label={t('home.gear.nextPage')} disabled={page === 1} onClick={() => setPage(1)}>›</button>
            </div>
          )}
        </>
      ) : (
        <>
          {list}
          <UsageTimeline lanes={lanes} axis={axis} open={openCell} />
          <ul className="gear-legend" aria-label={t('home.gear.legend')}>
            {HOME_FAMILIES.map((f) => (
              <li key={f.key}>
                <span className="gear-legend-badge" style={{ background: f.colour }} /> {t(f.label)}
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

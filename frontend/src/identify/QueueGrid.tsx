// The queue's virtual grid: only the rows in view and four above and below are drawn.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { colourOf, COLOR_SWATCHES } from '../explorer/filters';
import { bareLabel, speciesLabel, useLabelNames } from '../names/nameLanguages';
import { GRID_GAP, gridGeometry, isConfirmed, photoStatus, visibleRows, type DetectionRow, type QueuePhoto } from './queue';
import { boxOf, tileFraming } from './stage/boxes';
import { detectionName } from './stage/PhotoStage';
import { shownPlace } from '../tables/countries';

const MAX_MEASURES = 300;

function thumbPath(p: QueuePhoto): string {
  return '/thumbnail/' + encodeURIComponent(p.lrId) + '?s=1&v=' + p.thumbVersion;
}

/** Whether a thumbnail fills the tile: its aspect ratio within 0.8 of 4:3. */
export const fillsTile = (w: number, h: number): boolean => h > 0 && Math.abs(w / h - 4 / 3) <= 0.8;

/** True once the element came within 500 pixels of the view. */
function useNear(ref: React.RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    if (near || !el || typeof IntersectionObserver === 'undefined') return;
    const watch = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), { rootMargin: '500px' });
    watch.observe(el);
    return () => watch.disconnect();
  }, [ref, near]);
  return near;
}

const STATE_KEYS = { validated: 'identify.stateDone', to_review: 'identify.stateToReview' } as Record<string, string>;

/** The label a box's species goes by, from the confirmed species or else the top candidate. */
function speciesLabelOf(d: DetectionRow): string | null {
  return isConfirmed(d.state) && d.validatedSpecies ? d.validatedSpecies : (d.candidates?.[0]?.label ?? null);
}

/** A box's species as the tiles read it: common name, then scientific name; else what the box is. */
function tileSpecies(d: DetectionRow, t: (key: string) => string): (string | null)[] {
  const label = speciesLabelOf(d);
  if (!label) return [detectionName(d, t)];
  const top = d.candidates?.[0];
  const answerCommon = top && bareLabel(top.label) === bareLabel(label) ? top.commonName : null;
  const named = speciesLabel(label, answerCommon);
  return [named.common, named.sci];
}

/** A tile's name as a person reads it: its animal, its file or else its place and day, its frames, its state; never an internal key. */
export function queueTileName(p: QueuePhoto, badge: string | undefined, t: (key: string, o?: Record<string, unknown>) => string, lang = 'en'): string {
  const d = p.detections[0];
  const what = [...(d ? tileSpecies(d, t) : []), d?.filename ?? null].filter(Boolean);
  const where = what.length ? [] : [shownPlace(p.location, p.country, lang), p.capturedAt?.slice(0, 10)].filter(Boolean);
  const frames = badge ? t('stacks.tileFrames', { count: parseInt(badge, 10) || 1, badge }) : null;
  const boxes = p.detections.length > 1 ? t('identify.detectionCount', { count: p.detections.length }) : null;
  const parts = [...what, ...where];
  return [parts.length ? parts.join(' · ') : t('quickLook.noSpecies'), boxes, frames, t(STATE_KEYS[photoStatus(p)] ?? 'identify.stateClosed')].filter(Boolean).join(' · ');
}

function Tile({ p, active, selected, badge, onClick, onMenu }: { p: QueuePhoto; active: boolean; selected: boolean; badge?: string; onClick: (e: MouseEvent) => void; onMenu?: (e: MouseEvent) => void }) {
  const { t, i18n } = useTranslation();
  const ref = useRef<HTMLButtonElement>(null);
  const near = useNear(ref);
  const [fit, setFit] = useState<'cover' | 'contain'>('cover');
  const status = photoStatus(p);
  const colour = colourOf(p.colorLabel);
  const count = p.detections.length;
  return (
    <button
      ref={ref}
      type="button"
      className={'queue-tile' + (active ? ' active' : '') + (selected ? ' selected' : '')}
      data-lr-id={p.lrId}
      data-status={status}
      style={tileFraming(p.detections.map(boxOf)) as CSSProperties}
      aria-pressed={selected}
      aria-current={active ? 'true' : undefined}
      aria-label={queueTileName(p, badge, t, i18n.language)}
      onClick={onClick}
      onContextMenu={onMenu ? (e) => (e.preventDefault(), onMenu(e)) : undefined}
    >
      {near && (
        <ApiImage
          path={thumbPath(p)}
          className="queue-thumb"
          style={{ objectFit: fit }}
          decoding="async"
          draggable={false}
          onLoad={(e) => setFit(fillsTile(e.currentTarget.naturalWidth, e.currentTarget.naturalHeight) ? 'cover' : 'contain')}
        />
      )}
      <span className={'status-dot ' + status} aria-hidden="true" />
      {/* Drawn for the eye; the tile's name says the frames and the boxes in words. */}
      {typeof p.rating === 'number' && p.rating > 0 && <span className="tile-rating" aria-hidden="true">{'★'.repeat(p.rating)}</span>}
      {colour && <span className="tile-colour" style={{ background: COLOR_SWATCHES[colour] ?? colour }} />}
      {count > 1 && <span className="tile-count" aria-hidden="true">{count}</span>}
      {badge && <span className="burst-badge" aria-hidden="true">{badge}</span>}
    </button>
  );
}

export function QueueGrid({
  photos,
  current,
  selected,
  onTile,
  badges,
  onMenu,
}: {
  photos: QueuePhoto[];
  /** Burst tiles: the badge text of the photo standing for its burst. */
  badges?: Map<string, string>;
  onMenu?: (p: QueuePhoto, x: number, y: number) => void;
  current: string | null;
  selected: Set<string>;
  onTile: (p: QueuePhoto, e: MouseEvent) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [viewport, setViewport] = useState(600);
  const [scrollTop, setScrollTop] = useState(0);
  const frame = useRef(0);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    let tries = 0;
    let raf = 0;
    const measure = () => {
      const w = el.clientWidth;
      if (w > 0) {
        setWidth(w);
        setViewport(el.clientHeight || 600);
      } else if (tries++ < MAX_MEASURES) raf = requestAnimationFrame(measure);
    };
    measure();
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    watch?.observe(el);
    return () => {
      cancelAnimationFrame(raf);
      watch?.disconnect();
    };
  }, []);

  const geo = gridGeometry(width || 220);
  const rows = Math.ceil(photos.length / geo.columns);
  const [first, last] = visibleRows(scrollTop, viewport, geo.rowHeight, rows);

  // The current photo scrolled into view at the nearest edge.
  useEffect(() => {
    const el = box.current;
    const i = current ? photos.findIndex((p) => p.lrId === current) : -1;
    if (!el || i < 0) return;
    const top = Math.floor(i / geo.columns) * geo.rowHeight;
    if (top < el.scrollTop) el.scrollTo?.({ top, behavior: 'smooth' });
    else if (top + geo.rowHeight > el.scrollTop + el.clientHeight) el.scrollTo?.({ top: top + geo.rowHeight - el.clientHeight, behavior: 'smooth' });
  }, [current, photos, geo.columns, geo.rowHeight]);

  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      setScrollTop(box.current?.scrollTop ?? 0);
    });
  };

  const drawn: QueuePhoto[] = photos.slice(first * geo.columns, (last + 1) * geo.columns);
  // The drawn tiles' species asked in the name language: their names read as the viewer's.
  useLabelNames(drawn.map((p) => (p.detections[0] ? speciesLabelOf(p.detections[0]) : null)));
  return (
    <div className="queue-grid" ref={box} onScroll={onScroll} role="list">
      <div style={{ position: 'relative', height: rows * geo.rowHeight }}>
        {drawn.map((p, k) => {
          const i = first * geo.columns + k;
          const row = Math.floor(i / geo.columns);
          const col = i % geo.columns;
          return (
            <div
              key={p.lrId}
              role="listitem"
              style={{ position: 'absolute', top: row * geo.rowHeight, left: col * (geo.tile + GRID_GAP), width: geo.tile, height: geo.rowHeight - GRID_GAP }}
            >
              <Tile p={p} active={p.lrId === current} selected={selected.has(p.lrId)} badge={badges?.get(p.lrId)} onClick={(e) => onTile(p, e)} onMenu={onMenu ? (e) => onMenu(p, e.clientX, e.clientY) : undefined} />
            </div>
          );
        })}
      </div>
    </div>
  );
}

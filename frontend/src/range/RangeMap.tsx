// A species' range on a flat world map: the observed one-degree squares over the land, the
// photo's place, pan and zoom, and a read-out of the square under the pointer.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '../lib/Icon';
import { coversSquare, fitView, squareAt, squareCount, squareExtent, WORLD, zoomView, type Position, type View } from './view';
import { rangeKey, useLand, useRange, type Land } from './rangeData';
import './range.css';

export interface RangeMapProps {
  nodeId: number | null;
  name: string;
  photo?: Position | null;
  verdict?: 'unlikely' | 'distant' | null;
  everywhere?: boolean;
  form?: string | null;
  wheelZoom?: boolean;
}

const DEFAULT_PX = 320;
const WHEEL = 1.15;
const BUTTON = 1.6;

function landPath(land: Land | undefined): string {
  const parts: string[] = [];
  for (const f of land?.features ?? []) {
    const g = f.geometry;
    if (!g) continue;
    const polys = g.type === 'Polygon' ? [g.coordinates as number[][][]] : g.type === 'MultiPolygon' ? (g.coordinates as number[][][][]) : [];
    for (const poly of polys)
      for (const ring of poly) {
        if (ring.length < 3) continue;
        parts.push('M' + ring.map(([lon, lat]) => (lon + 180).toFixed(2) + ',' + (90 - lat).toFixed(2)).join('L') + 'Z');
      }
  }
  return parts.join('');
}

const GRATICULE = (() => {
  const lines: string[] = [];
  for (let x = 0; x <= 360; x += 30) lines.push(`M${x},0V180`);
  for (let y = 0; y <= 180; y += 30) lines.push(`M0,${y}H360`);
  return lines.join('');
})();

export function RangeMap(p: RangeMapProps) {
  const { t } = useTranslation();
  const key = rangeKey(p.nodeId, p.form);
  const range = useRange(key);
  const land = useLand();
  const cells = range?.cells ?? [];
  const photo = p.photo ?? null;
  const fitted = useMemo(() => fitView(cells, photo, p.everywhere), [cells, photo?.lat, photo?.lon, p.everywhere]);
  const [userView, setUserView] = useState<View | null>(null);
  const [pointer, setPointer] = useState<{ lat: number; lon: number } | null>(null);
  const [px, setPx] = useState(DEFAULT_PX);
  const box = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; view: View } | null>(null);
  const view = userView ?? fitted;
  const latest = useRef(view);
  latest.current = view;

  useEffect(() => setUserView(null), [key]);
  useEffect(() => {
    const el = box.current;
    const w = el?.getBoundingClientRect().width;
    if (w) setPx(w);
  }, []);

  const toPlane = (clientX: number, clientY: number) => {
    const r = box.current!.getBoundingClientRect();
    const width = r.width || px;
    const height = r.height || px / 2;
    const v = latest.current;
    return { x: v.x + ((clientX - r.left) / width) * v.w, y: v.y + ((clientY - r.top) / height) * (v.w / 2) };
  };

  // React's wheel listener is passive; the map's own must be able to keep the page still.
  useEffect(() => {
    const el = box.current;
    if (!el || p.wheelZoom === false) return;
    const onWheel = (ev: WheelEvent) => {
      ev.preventDefault();
      ev.stopPropagation();
      setUserView(zoomView(latest.current, ev.deltaY > 0 ? WHEEL : 1 / WHEEL, toPlane(ev.clientX, ev.clientY)));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  });

  const onDown = (ev: ReactPointerEvent) => {
    drag.current = { x: ev.clientX, y: ev.clientY, view: latest.current };
    (ev.target as Element).setPointerCapture?.(ev.pointerId);
  };
  const onMove = (ev: ReactPointerEvent) => {
    const d = drag.current;
    if (d) {
      const width = box.current?.getBoundingClientRect().width || px;
      const k = d.view.w / width;
      setUserView(zoomView({ x: d.view.x - (ev.clientX - d.x) * k, y: d.view.y - (ev.clientY - d.y) * k, w: d.view.w }, 1));
    }
    const at = toPlane(ev.clientX, ev.clientY);
    setPointer(squareAt(at.x, at.y));
  };
  const onUp = () => {
    drag.current = null;
  };

  const unit = view.w / px;
  const rects = [];
  for (let i = 0; i + 2 < cells.length; i += 3)
    rects.push(<rect key={i} x={cells[i + 1] + 180} y={89 - cells[i]} width={cells[i + 2]} height={1} />);
  const status = p.everywhere ? t('identify.range.domesticHere') : pointer && coversSquare(cells, pointer.lat, pointer.lon) ? t('identify.range.observed') : t('identify.range.noRecord');
  const readout = pointer ? squareExtent(pointer.lat, pointer.lon) + '   ·   ' + status : t('identify.range.hint');
  const meta = range?.meta;
  const label = photo ? t('identify.range.altWithPhoto', { name: p.name }) : t('identify.range.alt', { name: p.name });

  return (
    <div className="range-map">
      <div className="range-canvas" ref={box} onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp} onPointerLeave={() => setPointer(null)}>
        <svg role="img" aria-label={label} viewBox={`${view.x} ${view.y} ${view.w} ${view.w / 2}`} preserveAspectRatio="none">
          <rect className="range-ocean" x={0} y={0} width={360} height={180} />
          <path className="range-graticule" d={GRATICULE} strokeWidth={unit} />
          {land.data && <path className={'range-land' + (p.everywhere ? ' everywhere' : '')} d={landPath(land.data)} />}
          <g className="range-cells">{rects}</g>
          {photo && (
            <g className={'range-photo' + (photo.approximate ? ' approximate' : '') + (p.verdict ? ' ' + p.verdict : '')}>
              <circle className="halo" cx={photo.lon + 180} cy={90 - photo.lat} r={9 * unit} />
              <circle className="dot" cx={photo.lon + 180} cy={90 - photo.lat} r={4.2 * unit} />
            </g>
          )}
        </svg>
        <div className="range-tools">
          <button type="button" aria-label={t('identify.range.zoomIn')} title={t('identify.range.zoomIn')} onClick={() => setUserView(zoomView(view, 1 / BUTTON))}>
            +
          </button>
          <button type="button" aria-label={t('identify.range.zoomOut')} title={t('identify.range.zoomOut')} onClick={() => setUserView(zoomView(view, BUTTON))}>
            −
          </button>
          <button type="button" aria-label={t('identify.range.fit')} title={t('identify.range.fit')} onClick={() => setUserView(null)}>
            ⌖
          </button>
          <button type="button" aria-label={t('identify.range.world')} title={t('identify.range.world')} onClick={() => setUserView({ ...WORLD })}>
            <Icon name="globe" />
          </button>
        </div>
      </div>
      <div className="range-readout" aria-live="polite">
        {readout}
      </div>
      <div className="range-legend">
        <span>{p.everywhere ? t('identify.range.everywhere') : t('identify.range.cells', { count: squareCount(cells) })}</span>
        {meta?.quality === 'pre_split' && <span title={meta.note ?? undefined}>{t('identify.range.preSplit')}</span>}
        {meta?.quality === 'no_range' && <span title={meta.note ?? undefined}>{t('identify.range.noOwnRange')}</span>}
        {photo && <span>{photo.approximate ? t('identify.range.photoApprox') : t('identify.range.photo')}</span>}
        <small>{meta?.source?.includes('iNaturalist') ? t('identify.range.creditInat') : t('identify.range.credit')}</small>
      </div>
    </div>
  );
}

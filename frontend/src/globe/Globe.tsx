// The home globe: an orthographic globe on a canvas with one pin per place of the user's photos,
// pins that overlap on screen joined into numbered bubbles, drag to turn and wheel to zoom.
import { useQuery } from '@tanstack/react-query';
import { geoGraticule10, geoPath, type GeoPermissibleObjects } from 'd3-geo';
import { useEffect, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery, queryString } from '../api/http';
import { aim, cleanPoints, clusterPoints, facing, hitPoint, viewProjection, ZOOM_MAX, ZOOM_MIN, type Point, type Projected } from './globeModel';

interface PlacesAnswer {
  places?: { lat: number; lon: number; photos: number; place: string; country?: string | null }[];
}

function cssVar(name: string, fallback: string): string {
  const v = typeof getComputedStyle === 'function' ? getComputedStyle(document.documentElement).getPropertyValue(name).trim() : '';
  return v || fallback;
}

export function Globe({ catalog = null, width = 720, height = 520 }: { catalog?: string | null; width?: number; height?: number }) {
  const { t } = useTranslation();
  const canvas = useRef<HTMLCanvasElement>(null);
  const view = useRef<{ rotate: [number, number]; k: number }>({ rotate: [-20, -12], k: 0.62 });
  const drawn = useRef<{ singles: Projected[] }>({ singles: [] });
  const land = useQuery({ queryKey: ['geo-land'], queryFn: ({ signal }) => apiQuery<GeoPermissibleObjects>('land', '/geo/land', signal), staleTime: Infinity, retry: false });
  const places = useQuery({ queryKey: ['globe-places', catalog], queryFn: ({ signal }) => apiQuery<PlacesAnswer>('places', '/places' + queryString({ catalog: catalog || undefined }), signal), staleTime: 60_000, retry: false });
  const points: Point[] = useMemo(
    () => cleanPoints((places.data?.places ?? []).map((p) => ({ lon: p.lon, lat: p.lat, weight: p.photos, place: p.place, label: p.place + ' · ' + p.photos }))),
    [places.data],
  );

  const draw = () => {
    const el = canvas.current;
    const ctx = el?.getContext?.('2d');
    if (!el || !ctx) return;
    const { rotate, k } = view.current;
    const proj = viewProjection(rotate, k, width, height);
    const path = geoPath(proj, ctx);
    ctx.clearRect(0, 0, width, height);
    ctx.beginPath();
    path({ type: 'Sphere' });
    ctx.fillStyle = cssVar('--globe-ocean', '#cfe3f0');
    ctx.fill();
    ctx.beginPath();
    path(geoGraticule10());
    ctx.strokeStyle = cssVar('--globe-grat', 'rgba(0,0,0,0.12)');
    ctx.lineWidth = 0.8;
    ctx.stroke();
    if (land.data) {
      ctx.beginPath();
      path(land.data);
      ctx.fillStyle = cssVar('--globe-land', '#e9e4d8');
      ctx.fill('evenodd');
      ctx.strokeStyle = cssVar('--globe-land-stroke', '#b8b0a0');
      ctx.stroke();
    }
    const projected: Projected[] = [];
    points.forEach((p, i) => {
      if (!facing(rotate, p.lon, p.lat)) return;
      const xy = proj([p.lon, p.lat]);
      if (xy) projected.push({ i, x: xy[0], y: xy[1] });
    });
    const { singles, clusters } = clusterPoints(projected, points.map((p) => p.weight));
    drawn.current = { singles };
    ctx.fillStyle = '#e24a3c';
    for (const p of singles) {
      ctx.beginPath();
      ctx.arc(p.x, p.y, 5, 0, 2 * Math.PI);
      ctx.fill();
    }
    for (const c of clusters) {
      ctx.beginPath();
      ctx.fillStyle = '#e24a3c';
      ctx.arc(c.x, c.y, 11, 0, 2 * Math.PI);
      ctx.fill();
      ctx.fillStyle = '#fff';
      ctx.font = '11px sans-serif';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(String(c.members.length), c.x, c.y);
    }
  };

  useEffect(() => {
    const target = aim(points, width, height);
    if (target) view.current = target;
    draw();
  }, [points, land.data, width, height]);

  // Drag turns the globe, the wheel zooms it.
  const dragging = useRef<{ x: number; y: number; rotate: [number, number] } | null>(null);
  const hover = useRef<HTMLSpanElement>(null);
  return (
    <div className="home-globe" style={{ position: 'relative', width, height }}>
      <canvas
        ref={canvas}
        width={width}
        height={height}
        role="img"
        aria-label={t('globe.label', { count: points.length })}
        onPointerDown={(e) => (dragging.current = { x: e.clientX, y: e.clientY, rotate: view.current.rotate })}
        onPointerMove={(e) => {
          const d = dragging.current;
          const box = e.currentTarget.getBoundingClientRect();
          if (d && e.buttons & 1) {
            const s = 0.25 / view.current.k;
            view.current = { ...view.current, rotate: [d.rotate[0] + (e.clientX - d.x) * s, Math.max(-90, Math.min(90, d.rotate[1] - (e.clientY - d.y) * s))] };
            requestAnimationFrame(draw);
          } else if (hover.current) {
            const hit = hitPoint(drawn.current.singles, e.clientX - box.left, e.clientY - box.top);
            hover.current.textContent = hit ? points[hit.i]!.label : '';
            hover.current.style.left = (hit?.x ?? 0) + 12 + 'px';
            hover.current.style.top = (hit?.y ?? 0) - 8 + 'px';
          }
        }}
        onPointerUp={() => (dragging.current = null)}
        onWheel={(e) => {
          view.current = { ...view.current, k: Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, view.current.k * Math.exp(-e.deltaY * 0.002))) };
          requestAnimationFrame(draw);
        }}
      />
      <span ref={hover} className="globe-label" aria-live="polite" style={{ position: 'absolute', pointerEvents: 'none' }} />
    </div>
  );
}

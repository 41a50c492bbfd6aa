// A small trip map: an orthographic view of the trip's stops over the country outlines, a hop line
// between stops and a marker with the cover and photo count on each.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { useApiImage } from '../api/ApiImage';
import { useTripRelief } from '../relief/tripRelief';
import { mainStops, type TrackStop } from './tripFacts';

export const MAP_W = 560;
export const MAP_H = 300;
const PAD = 34;
const RAD = Math.PI / 180;

type Ring = [number, number][];
interface Outlines {
  features?: { bbox?: number[]; geometry?: { type: string; coordinates: unknown } | null }[];
}

/** The orthographic view of a box of points: centred, each side at least 3°, fitted with padding. */
export function tripView(points: { lat: number; lon: number }[]) {
  let [w, e, s, n] = [180, -180, 90, -90];
  for (const p of points) [w, e, s, n] = [Math.min(w, p.lon), Math.max(e, p.lon), Math.min(s, p.lat), Math.max(n, p.lat)];
  const lon0 = (w + e) / 2;
  const lat0 = (s + n) / 2;
  const halfLon = Math.max(1.5, (e - w) / 2);
  const halfLat = Math.max(1.5, (n - s) / 2);
  const [sin0, cos0] = [Math.sin(lat0 * RAD), Math.cos(lat0 * RAD)];
  const raw = (lat: number, lon: number): [number, number, boolean] => {
    const [phi, lam] = [lat * RAD, (lon - lon0) * RAD];
    const cosc = sin0 * Math.sin(phi) + cos0 * Math.cos(phi) * Math.cos(lam);
    return [Math.cos(phi) * Math.sin(lam), -(cos0 * Math.sin(phi) - sin0 * Math.cos(phi) * Math.cos(lam)), cosc >= 0];
  };
  const corners = [raw(lat0 - halfLat, lon0 - halfLon), raw(lat0 - halfLat, lon0 + halfLon), raw(lat0 + halfLat, lon0 - halfLon), raw(lat0 + halfLat, lon0 + halfLon)];
  const xs = corners.map((c) => c[0]);
  const ys = corners.map((c) => c[1]);
  const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  const k = Math.min((MAP_W - 2 * PAD) / (x1 - x0 || 1), (MAP_H - 2 * PAD) / (y1 - y0 || 1));
  const cx = MAP_W / 2 - ((x0 + x1) / 2) * k;
  const cy = MAP_H / 2 - ((y0 + y1) / 2) * k;
  return {
    centre: { lat: lat0, lon: lon0 },
    scale: k,
    bounds: { w: lon0 - halfLon * 4, e: lon0 + halfLon * 4, s: lat0 - halfLat * 4, n: lat0 + halfLat * 4 },
    project: (lat: number, lon: number): [number, number] | null => {
      const [x, y, front] = raw(lat, lon);
      return front ? [cx + x * k, cy + y * k] : null;
    },
  };
}

function rings(g: { type: string; coordinates: unknown } | null | undefined): Ring[] {
  if (g?.type === 'Polygon') return g.coordinates as Ring[];
  if (g?.type === 'MultiPolygon') return (g.coordinates as Ring[][]).flat();
  return [];
}

function Marker({ at, stop, current, hovered }: { at: [number, number]; stop: TrackStop; current: boolean; hovered: boolean }) {
  const url = useApiImage(stop.cover ? '/thumbnail/' + encodeURIComponent(stop.cover) + '?s=xs' : null);
  const id = 'clip-' + Math.round(at[0]) + '-' + Math.round(at[1]);
  return (
    <g transform={`translate(${at[0]},${at[1]})` + (hovered ? ' scale(1.25)' : '')} className={'trip-stop' + (current ? ' current' : '') + (hovered ? ' hovered' : '')}>
      <circle r={15} fill="#fff" stroke="#e24a3c" strokeWidth={hovered ? 3 : 2} />
      <clipPath id={id}>
        <circle r={13} />
      </clipPath>
      {url && <image href={url} x={-13} y={-13} width={26} height={26} clipPath={`url(#${id})`} preserveAspectRatio="xMidYMid slice" />}
      <circle cx={12} cy={-12} r={8} fill="#e24a3c" />
      <text x={12} y={-9} fontSize={9} textAnchor="middle" fill="#fff">
        {stop.photos}
      </text>
    </g>
  );
}

export function TripMap({
  stops,
  point,
  current,
  hovered,
  country,
  drawer = false,
}: {
  stops: TrackStop[];
  point?: { lat: number; lon: number } | null;
  current?: number;
  hovered?: number | null;
  /** The trip's own country, which decides the main stops the view is centred on. */
  country?: string | null;
  /** In the drawer the view also takes in the current and next stage, and a walker marks the current one. */
  drawer?: boolean;
}) {
  const { t } = useTranslation();
  const outlines = useQuery({ queryKey: ['geo-outlines'], queryFn: ({ signal }) => apiQuery<Outlines>('outlines', '/geo/outlines', signal), staleTime: Infinity });
  const framed = stops.length ? mainStops(stops, country) : [];
  if (drawer && current !== undefined)
    for (const at of [current, current + 1]) if (stops[at] && !framed.includes(stops[at]!)) framed.push(stops[at]!);
  const pts = framed.length ? framed : point ? [point] : [];
  const view = pts.length ? tripView(pts) : null;
  const centre = view?.project(view.centre.lat, view.centre.lon);
  const relief = useTripRelief(view && centre ? { lon: view.centre.lon, lat: view.centre.lat, scale: view.scale, cx: centre[0], cy: centre[1], width: MAP_W, height: MAP_H } : null);
  if (!view) return <p className="trip-map trip-map-empty">{t('trips.mapEmpty')}</p>;
  const b = view.bounds;
  const land = (outlines.data?.features ?? [])
    .filter((f) => !f.bbox || (f.bbox[0] <= b.e && f.bbox[2] >= b.w && f.bbox[1] <= b.n && f.bbox[3] >= b.s))
    .flatMap((f) => rings(f.geometry))
    .map((ring) => {
      const xy = ring.map(([lon, lat]) => view.project(lat, lon)).filter((p): p is [number, number] => !!p);
      return xy.length > 2 ? 'M' + xy.map((p) => p[0].toFixed(1) + ',' + p[1].toFixed(1)).join('L') + 'Z' : '';
    })
    .join('');
  const placed = stops.map((s) => view.project(s.lat, s.lon));
  const hops = placed.filter((p): p is [number, number] => !!p);
  const lone = !stops.length && point ? view.project(point.lat, point.lon) : null;
  return (
    <svg className="trip-map" viewBox={`0 0 ${MAP_W} ${MAP_H}`} aria-hidden="true">
      <rect width={MAP_W} height={MAP_H} className="sea" fill="#cfe3f0" />
      {relief ? <image className="trip-relief" href={relief} width={MAP_W} height={MAP_H} /> : <path d={land} className="land" fill="#e9e4d8" stroke="#b8b0a0" strokeWidth={0.6} />}
      {hops.length > 1 && <path d={'M' + hops.map((p) => p.join(',')).join('L')} fill="none" stroke="#e24a3c" strokeWidth={2} strokeDasharray="4 3" />}
      {placed.map((p, i) => p && i !== hovered && <Marker key={i} at={p} stop={stops[i]!} current={i === current} hovered={false} />)}
      {/* the hovered stage last, so it sits above its neighbours */}
      {hovered != null && placed[hovered] && <Marker key={'h' + hovered} at={placed[hovered]!} stop={stops[hovered]!} current={hovered === current} hovered />}
      {lone && <circle cx={lone[0]} cy={lone[1]} r={6} fill="#e24a3c" />}
      {/* The walker goes along the hop to the current stage (its move is a CSS transition). */}
      {drawer && current !== undefined && placed[current] && (
        <circle className="trip-walker" r={6} fill="#1d4ed8" stroke="#fff" strokeWidth={2} style={{ transform: `translate(${placed[current]![0]}px, ${placed[current]![1]}px)` }} />
      )}
    </svg>
  );
}

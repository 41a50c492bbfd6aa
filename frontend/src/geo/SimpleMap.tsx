// The simple map: country outlines on a Mercator projection, a graticule and the pin; a click
// gives the clicked point. It stands in whenever the vector map cannot be shown.
import { useQuery } from '@tanstack/react-query';
import type { MouseEvent } from 'react';
import { apiQuery } from '../api/http';

export const SIMPLE_MAP_CAPTION = 'Carte simplifiée — fond indisponible';
const W = 300;
const H = 150;
const RAD = Math.PI / 180;

type Ring = [number, number][];
interface Outlines {
  features?: { geometry?: { type: string; coordinates: unknown } | null }[];
}

const merc = (lat: number) => Math.log(Math.tan(Math.PI / 4 + (Math.max(-85, Math.min(85, lat)) * RAD) / 2)) / RAD;
const unmerc = (y: number) => (2 * Math.atan(Math.exp(y * RAD)) - Math.PI / 2) / RAD;

export function projection(focus: { lat: number; lon: number } | null) {
  const span = focus ? 14 : 360;
  const c = focus ?? { lat: 20, lon: 0 };
  const k = W / span;
  return {
    toXY: (lat: number, lon: number): [number, number] => [W / 2 + (lon - c.lon) * k, H / 2 - (merc(lat) - merc(c.lat)) * k],
    toLatLon: (x: number, y: number) => ({ lat: unmerc(merc(c.lat) + (H / 2 - y) / k), lon: c.lon + (x - W / 2) / k }),
  };
}

function rings(geometry: { type: string; coordinates: unknown } | null | undefined): Ring[] {
  if (!geometry) return [];
  if (geometry.type === 'Polygon') return geometry.coordinates as Ring[];
  if (geometry.type === 'MultiPolygon') return (geometry.coordinates as Ring[][]).flat();
  return [];
}

export function SimpleMap({ pin, onPick }: { pin: { lat: number; lon: number } | null; onPick?: (p: { lat: number; lon: number }) => void }) {
  const outlines = useQuery({ queryKey: ['geo-outlines'], queryFn: ({ signal }) => apiQuery<Outlines>('outlines', '/geo/outlines', signal), staleTime: Infinity });
  const proj = projection(pin);
  const paths = (outlines.data?.features ?? []).flatMap((f) =>
    rings(f.geometry).map((ring) => 'M' + ring.map(([lon, lat]) => proj.toXY(lat, lon).map((v) => v.toFixed(1)).join(',')).join('L') + 'Z'),
  );
  const grid: string[] = [];
  for (let lon = -180; lon <= 180; lon += 30) grid.push('M' + proj.toXY(-85, lon).join(',') + 'L' + proj.toXY(85, lon).join(','));
  for (let lat = -60; lat <= 60; lat += 30) grid.push('M' + proj.toXY(lat, -180).join(',') + 'L' + proj.toXY(lat, 180).join(','));
  const click = (e: MouseEvent<SVGSVGElement>) => {
    if (!onPick) return;
    const box = e.currentTarget.getBoundingClientRect();
    if (!box.width || !box.height) return;
    const p = proj.toLatLon(((e.clientX - box.left) / box.width) * W, ((e.clientY - box.top) / box.height) * H);
    if (Math.abs(p.lat) <= 90 && Math.abs(p.lon) <= 180) onPick(p);
  };
  const at = pin ? proj.toXY(pin.lat, pin.lon) : null;
  return (
    <figure className="simple-map">
      <svg viewBox={`0 0 ${W} ${H}`} role="img" aria-label={SIMPLE_MAP_CAPTION} onClick={click}>
        <path d={grid.join('')} className="graticule" fill="none" stroke="currentColor" strokeOpacity={0.15} strokeWidth={0.3} />
        <path d={paths.join('')} className="outlines" fill="currentColor" fillOpacity={0.12} stroke="currentColor" strokeOpacity={0.5} strokeWidth={0.3} />
        {at && (
          <g className="pin">
            <circle cx={at[0]} cy={at[1]} r={7} fill="#e24a3c" fillOpacity={0.3} />
            <circle cx={at[0]} cy={at[1]} r={3} fill="#e24a3c" />
          </g>
        )}
      </svg>
      <figcaption>{SIMPLE_MAP_CAPTION}</figcaption>
    </figure>
  );
}

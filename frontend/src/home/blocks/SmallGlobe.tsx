// The grid view's small globe: an orthographic SVG globe of the places, turning to the hovered
// one. Land comes from "/geo/land"; until it arrives a coarse outline of the continents stands in.
import { useQuery } from '@tanstack/react-query';
import { geoArea, geoDistance, geoGraticule10, geoInterpolate, geoOrthographic, geoPath, type GeoPermissibleObjects } from 'd3-geo';
import { useEffect, useMemo, useRef, useState } from 'react';
import { apiQuery } from '../../api/http';
import type { TravelPlace } from './travel';

export const GLOBE_BOX = 150;
export const GLOBE_R = 69;
export const REST: [number, number] = [-20, -12];
const EASE_RATE = 5;
const MAX_DT_S = 0.05;
const STOP_DEG = 0.15;
const HIDE_AT = Math.PI / 2 - 0.02;

// Continents and the largest islands, coarsely, as [lon, lat] rings.
const COARSE: [number, number][][] = [
  [[-168, 66], [-140, 70], [-100, 72], [-80, 68], [-62, 58], [-55, 50], [-70, 43], [-80, 30], [-82, 25], [-97, 27], [-97, 18], [-88, 15], [-80, 8], [-92, 15], [-106, 22], [-115, 31], [-124, 40], [-125, 49], [-135, 58], [-152, 60], [-166, 60]],
  [[-80, 8], [-73, 11], [-60, 10], [-50, 0], [-35, -6], [-39, -14], [-48, -26], [-58, -35], [-65, -42], [-68, -52], [-72, -50], [-74, -40], [-71, -20], [-76, -12], [-81, -5], [-78, 2]],
  [[-10, 36], [0, 36], [10, 37], [20, 32], [32, 31], [43, 12], [51, 11], [40, -4], [40, -15], [35, -25], [28, -33], [18, -34], [12, -18], [12, -5], [9, 4], [-8, 5], [-17, 14], [-17, 21]],
  [[-10, 36], [-9, 43], [-2, 44], [-5, 48], [2, 51], [8, 54], [10, 57], [5, 62], [15, 69], [28, 71], [40, 67], [60, 69], [80, 73], [105, 78], [140, 72], [170, 70], [180, 66], [163, 60], [156, 51], [141, 47], [135, 35], [122, 30], [120, 22], [108, 16], [104, 1], [98, 8], [92, 21], [80, 15], [77, 8], [68, 24], [57, 25], [48, 29], [35, 36], [27, 37], [22, 40], [14, 45], [12, 41], [3, 43]],
  [[114, -22], [122, -18], [130, -12], [137, -12], [142, -11], [146, -19], [153, -26], [150, -37], [141, -38], [135, -35], [129, -32], [115, -34]],
  [[-73, 78], [-55, 82], [-30, 83], [-20, 75], [-22, 70], [-40, 65], [-44, 60], [-52, 64], [-58, 75]],
  [[-180, -78], [-120, -74], [-60, -75], [-58, -64], [-30, -78], [0, -70], [60, -67], [120, -66], [170, -72], [180, -78], [180, -85], [-180, -85]],
  [[-6, 50], [2, 51], [0, 53], [-2, 56], [-5, 58], [-7, 57], [-5, 54], [-4, 52]],
  [[-10, 52], [-6, 52], [-6, 55], [-8, 55]],
  [[-24, 64], [-14, 65], [-15, 66], [-22, 66]],
  [[130, 31], [135, 34], [140, 35], [142, 40], [141, 45], [144, 44], [140, 41], [136, 37], [131, 34]],
  [[44, -25], [47, -25], [50, -15], [49, -12], [44, -17]],
  [[95, 5], [105, -6], [102, -4], [98, 2]],
  [[109, 1], [117, 7], [119, 5], [117, -2], [110, -3]],
  [[131, -1], [141, -3], [150, -10], [142, -9], [137, -6], [131, -3]],
  [[166, -46], [172, -40], [174, -37], [178, -38], [174, -42], [168, -47]],
  [[-85, 22], [-74, 20], [-78, 22], [-84, 23]],
  [[80, 6], [82, 7], [81, 9], [80, 8]],
  [[-130, 53], [-123, 48], [-128, 51]],
];

/** The coarse outline, each segment densified into 10 great-circle steps. */
export function coarseLand(): GeoPermissibleObjects {
  const rings = COARSE.map((ring) => {
    const out: [number, number][] = [];
    for (let i = 0; i < ring.length; i++) {
      const step = geoInterpolate(ring[i], ring[(i + 1) % ring.length]);
      for (let k = 0; k < 10; k++) out.push(step(k / 10) as [number, number]);
    }
    out.push(out[0]);
    return out;
  });
  return smallWinding({ type: 'MultiPolygon', coordinates: rings.map((r) => [r]) });
}

type Ring = [number, number][];

/** Rings that cover more than half the sphere are wound the wrong way for the projection: reversed. */
export function smallWinding(geo: GeoPermissibleObjects): GeoPermissibleObjects {
  const fixRing = (ring: Ring): Ring => (geoArea({ type: 'Polygon', coordinates: [ring] }) > 2 * Math.PI ? [...ring].reverse() : ring);
  const fix = (g: unknown): unknown => {
    const o = g as { type?: string; coordinates?: unknown; features?: unknown[]; geometry?: unknown; geometries?: unknown[] };
    if (!o || typeof o !== 'object') return o;
    if (o.type === 'FeatureCollection') return { ...o, features: (o.features ?? []).map(fix) };
    if (o.type === 'Feature') return { ...o, geometry: fix(o.geometry) };
    if (o.type === 'GeometryCollection') return { ...o, geometries: (o.geometries ?? []).map(fix) };
    if (o.type === 'Polygon') return { ...o, coordinates: (o.coordinates as Ring[]).map(fixRing) };
    if (o.type === 'MultiPolygon') return { ...o, coordinates: (o.coordinates as Ring[][]).map((p) => p.map(fixRing)) };
    return o;
  };
  return fix(geo) as GeoPermissibleObjects;
}

/** One easing step toward the target rotation; null once within the stopping distance. */
export function easeRotation(current: [number, number], target: [number, number], dtMs: number): [number, number] | null {
  const dλ = ((((target[0] - current[0]) % 360) + 540) % 360) - 180;
  const dφ = target[1] - current[1];
  if (Math.abs(dλ) < STOP_DEG && Math.abs(dφ) < STOP_DEG) return null;
  const k = 1 - Math.exp(-EASE_RATE * Math.min(MAX_DT_S, dtMs / 1000));
  return [current[0] + dλ * k, current[1] + dφ * k];
}

export function SmallGlobe({ places, hovered }: { places: readonly TravelPlace[]; hovered: number | null }) {
  const land = useQuery({
    queryKey: ['geo-land'],
    queryFn: ({ signal }) => apiQuery<GeoPermissibleObjects>('land', '/geo/land', signal),
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
  });
  const shape = useMemo(() => (land.data ? smallWinding(land.data) : coarseLand()), [land.data]);
  const [rotation, setRotation] = useState<[number, number]>(REST);
  const rotRef = useRef(rotation);
  rotRef.current = rotation;
  const target: [number, number] = useMemo(() => {
    const p = hovered !== null ? places[hovered] : null;
    return p && p.lon !== null && p.lat !== null ? [-p.lon, -p.lat] : REST;
  }, [hovered, places]);
  useEffect(() => {
    if (typeof requestAnimationFrame !== 'function') return undefined;
    let raf = 0;
    let last = performance.now();
    const step = (now: number) => {
      const next = easeRotation(rotRef.current, target, now - last);
      last = now;
      if (!next) return;
      setRotation(next);
      raf = requestAnimationFrame(step);
    };
    raf = requestAnimationFrame(step);
    return () => cancelAnimationFrame(raf);
  }, [target]);

  const projection = geoOrthographic().scale(GLOBE_R).translate([GLOBE_BOX / 2, GLOBE_BOX / 2]).clipAngle(90).rotate([rotation[0], rotation[1]]);
  const path = geoPath(projection);
  const centre: [number, number] = [-rotation[0], -rotation[1]];
  return (
    <svg className="home-small-globe" width={GLOBE_BOX} height={GLOBE_BOX} viewBox={`0 0 ${GLOBE_BOX} ${GLOBE_BOX}`} aria-hidden="true">
      <defs>
        <radialGradient id="home-globe-ocean" cx={0.5 - 0.35 / 2} cy={0.5 - 0.4 / 2} r="0.5">
          <stop offset="0" stopColor="var(--globe-ocean-1, var(--globe-ocean))" />
          <stop offset="0.75" stopColor="var(--globe-ocean-2, var(--globe-ocean))" />
          <stop offset="1" stopColor="var(--globe-ocean-3, var(--globe-ocean))" />
        </radialGradient>
      </defs>
      <circle cx={GLOBE_BOX / 2} cy={GLOBE_BOX / 2} r={GLOBE_R} fill="url(#home-globe-ocean)" />
      <path d={path(geoGraticule10()) ?? ''} fill="none" stroke="var(--globe-grat, rgba(255,255,255,.12))" strokeWidth={0.6} />
      <path d={path(shape) ?? ''} fill="var(--globe-land, #3b4a3f)" data-land={land.data ? 'loaded' : 'coarse'} />
      {places.map((p, i) => {
        if (p.lon === null || p.lat === null) return null;
        if (geoDistance([p.lon, p.lat], centre) > HIDE_AT) return null;
        const xy = projection([p.lon, p.lat]);
        if (!xy) return null;
        const on = i === hovered;
        return (
          <g key={p.name + i} className={'home-globe-place' + (on ? ' on' : '')}>
            <circle cx={xy[0]} cy={xy[1]} r={GLOBE_R * (on ? 0.085 : 0.05)} fill={on ? 'oklch(0.78 0.16 158 / 0.40)' : 'oklch(0.78 0.16 158 / 0.20)'} />
            <circle cx={xy[0]} cy={xy[1]} r={GLOBE_R * (on ? 0.04 : 0.024)} fill={on ? 'oklch(0.92 0.16 158)' : 'oklch(0.78 0.16 158)'} />
          </g>
        );
      })}
    </svg>
  );
}

// Relief pictures of the small trip maps: taken from the cache at once, else rendered one at a
// time by a single off-screen relief globe (560 × 300, opaque) and kept in both caches as JPEG.
// Without WebGL the maps keep their vector land.
import { useEffect, useState } from 'react';
import { cachedSnap, loadSnaps, snapKey, storeSnap } from '../trips/reliefSnaps';
import { useReliefSettings, type ReliefSettings } from './reliefPrefs';
import type { ReliefGlobe } from './renderer/reliefGlobe';

export interface SnapView {
  lon: number;
  lat: number;
  /** Pixels per Earth radius and the sphere's centre on the map. */
  scale: number;
  cx: number;
  cy: number;
  width: number;
  height: number;
}

const ROUNDS = 60;
const ROUND_MS = 200;

const theme = () => (document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark');
export const tripSnapKey = (v: SnapView, s: ReliefSettings) => snapKey({ ...v, colours: s.lut, depth: s.depth, shadows: s.shadows, detail: s.detail, theme: theme() });

let loaded: Promise<void> | null = null;
let maker: Promise<ReliefGlobe | null> | null = null;
let queue: Promise<unknown> = Promise.resolve();
const pending = new Map<string, Promise<string | null>>();

function offscreenGlobe(): Promise<ReliefGlobe | null> {
  maker ??= (async () => {
    try {
      const mod = await import('./renderer/reliefGlobe');
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:-10000px;top:-10000px;width:560px;height:300px;';
      document.body.appendChild(host);
      return mod.createReliefGlobe(host, { transparent: false });
    } catch {
      return null;
    }
  })();
  return maker;
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Renders one view until two rounds in a row drew tiles with none loading, then once more, and reads the picture. */
async function renderSnap(view: SnapView, s: ReliefSettings): Promise<string | null> {
  const globe = await offscreenGlobe();
  if (!globe) return null;
  const mod = await import('./renderer/reliefGlobe');
  const css = (name: string, fallback: string) => getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
  globe.setOptions({ exaggeration: s.depth, shadows: s.shadows, detail: s.detail });
  globe.setStyle(mod.wrenloStyle({ ocean: css('--globe-ocean', '#1f2c35'), land: css('--globe-land', '#2c3e3f'), stroke: css('--globe-land-stroke', 'rgba(255,255,255,0.1)') }, theme() === 'dark', s.lut));
  globe.setOrthoViews([{ centre: [view.lon, view.lat], pxPerRadius: view.scale, cx: view.cx, cy: view.cy }]);
  let settled = 0;
  for (let i = 0; i < ROUNDS && settled < 2; i++) {
    globe.renderNow();
    settled = globe.stats.tilesDrawn > 0 && globe.stats.tilesLoading === 0 ? settled + 1 : 0;
    if (settled < 2) await wait(ROUND_MS);
  }
  globe.renderNow();
  // A view the relief could not draw (status unreachable, tiles failing) is not kept.
  return globe.stats.tilesDrawn > 0 ? globe.canvas.toDataURL('image/jpeg', 0.86) : null;
}

/** The relief picture of a view: cached, or queued behind the renders before it. */
export function tripRelief(view: SnapView, s: ReliefSettings): Promise<string | null> {
  const key = tripSnapKey(view, s);
  const known = cachedSnap(key);
  if (known) return Promise.resolve(known);
  const running = pending.get(key);
  if (running) return running;
  loaded ??= loadSnaps().catch(() => undefined);
  const job = (queue = queue.then(async () => {
    await loaded;
    const again = cachedSnap(key);
    if (again) return again;
    const url = await renderSnap(view, s).catch(() => null);
    if (url) await storeSnap(key, url).catch(() => undefined);
    return url;
  })) as Promise<string | null>;
  pending.set(key, job);
  void job.finally(() => pending.delete(key));
  return job;
}

/** The relief picture for a trip map while relief is on; null with vector land. */
export function useTripRelief(view: SnapView | null): string | null {
  const settings = useReliefSettings();
  const key = view && settings ? tripSnapKey(view, settings) : null;
  const [url, setUrl] = useState<string | null>(() => (key ? cachedSnap(key) : null));
  useEffect(() => {
    if (!view || !settings) return setUrl(null);
    let live = true;
    void tripRelief(view, settings).then((u) => live && u && setUrl(u));
    return () => {
      live = false;
    };
  }, [key]);
  return url;
}

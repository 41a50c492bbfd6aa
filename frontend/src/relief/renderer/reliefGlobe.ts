// The relief globe: terrain tiles of the back-end drawn with WebGL in one or two orthographic
// views, lit by a sun with shadows, with water and parallel names in an HTML layer above.
// Loaded on demand; creation throws when WebGL is not available and the caller keeps its vectors.
import * as THREE from 'three';
import { RoomEnvironment } from 'three/examples/jsm/environments/RoomEnvironment.js';
import { API_BASE } from '../../api/base';
import { fetchApiBytes } from '../../api/images';
import { authorisedHeaders } from '../../api/token';
import type { ReliefStatus } from '../reliefPrefs';
import {
  altitudeFactor, defaultView, direction, dot, EARTH_RADIUS, projectIn, tileBounds, unprojectIn, viewAltitudeKm, viewFrame, visualHeight,
  type OrthoView, type Tile, type ViewFrame,
} from './geometry';
import { facingOpacity, haloFor, parallelOpacity, placeLabels, waterOpacity, type LabelCandidate, type Rect } from './labels';
import { errorThreshold, nextLevel, pixelRatio, shadowsWhileMoving, type Level } from './quality';
import { applyStyle, sharedUniforms, tileDepthMaterial } from './shading';
import { parseColour, resolveStyle, type ReliefStyle } from './styles';
import { buildTileMesh, disposeTileMesh } from './tileMesh';
import { chooseTiles, heightRange, TileStore, type TileEntry } from './tileStore';
import { labelLang, PARALLELS, WATER_NAMES, type LabelLang } from './waterNames';

export { wrenloStyle, STYLES } from './styles';
export type { ReliefStyle } from './styles';
export type { OrthoView } from './geometry';

export interface ReliefOptions {
  base?: string;
  transparent?: boolean;
  style?: ReliefStyle | string;
  lang?: string;
  labelObstacles?: () => Rect[];
  exaggeration?: number;
  shadows?: boolean;
  detail?: 'full' | 'simplified';
  onFrame?: () => void;
  onStatus?: (status: ReliefStatus) => void;
}

export interface ReliefStats {
  fps: number;
  tilesDrawn: number;
  tilesLoading: number;
  frames: number;
  renderMs: number;
  renderMsTotal: number;
  renders: number;
  buildMsTotal: number;
}

export interface ReliefGlobe {
  canvas: HTMLCanvasElement;
  stats: ReliefStats;
  readonly palier: Level;
  readonly maxLevel: number;
  getStatus(): ReliefStatus | null;
  refreshStatus(): Promise<ReliefStatus | null>;
  setStyle(style: ReliefStyle | string): void;
  setLang(lang: string): void;
  setOptions(options: Partial<ReliefOptions>): void;
  getOptions(): ReliefOptions;
  setMode(mode: 'ortho'): void;
  getMode(): 'ortho';
  setOrthoViews(views: OrthoView[]): void;
  renderNow(): void;
  requestRender(): void;
  setMoving(moving: boolean, coverage?: number, interacting?: boolean): void;
  project(lon: number, lat: number): [number, number] | null;
  unproject(x: number, y: number): [number, number] | null;
  groundRadiusFactor(lon: number, lat: number): number;
  pxPerRadianAtCenter(): number;
  dispose(): void;
}

const STATUS_RETRY_MS = 4000;
const FAILED_RENDER_MS = 5100;
const SETTLE_MS = 150;
const D2R = Math.PI / 180;

/** The deepest level drawn: the packs' own with full detail, at most 5 when simplified. */
export const deepestLevel = (status: ReliefStatus | null, detail: 'full' | 'simplified') =>
  !status?.maxLevel ? 0 : detail === 'full' ? status.maxLevel : Math.min(5, status.maxLevel);

function bytesFrom(base: string) {
  if (base === API_BASE) return (path: string, signal: AbortSignal) => fetchApiBytes(path, signal);
  return async (path: string, signal: AbortSignal) => {
    const res = await fetch(base + path, { headers: await authorisedHeaders(), signal });
    if (!res.ok) throw new Error(path + ' status ' + res.status);
    return res.arrayBuffer();
  };
}

export function createReliefGlobe(container: HTMLElement, initial: ReliefOptions = {}): ReliefGlobe {
  const options: ReliefOptions = { base: API_BASE, transparent: true, style: 'ink', lang: 'en', exaggeration: 1, shadows: true, detail: 'full', ...initial };
  const canvas = document.createElement('canvas');
  canvas.className = 'relief-canvas';
  canvas.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;';
  // Throws without WebGL: the caller falls back to its vector drawing.
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, alpha: true, logarithmicDepthBuffer: true, powerPreference: 'high-performance' });
  if (!renderer.getContext()) throw new Error('WebGL unavailable');
  container.appendChild(canvas);
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.toneMapping = THREE.NeutralToneMapping;
  renderer.toneMappingExposure = 0.9;
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFShadowMap;
  renderer.autoClear = false;
  const fullRatio = Math.min(2, globalThis.devicePixelRatio || 1);
  renderer.setPixelRatio(fullRatio);

  const scene = new THREE.Scene();
  const shared = sharedUniforms();
  const depthMaterial = tileDepthMaterial(shared);
  const sun = new THREE.DirectionalLight(0xffffff, 2);
  sun.castShadow = true;
  sun.shadow.mapSize.set(4096, 4096);
  sun.shadow.bias = -0.0004;
  sun.shadow.normalBias = 0.02;
  scene.add(sun, sun.target);
  const hemi = new THREE.HemisphereLight(0xffffff, 0x8f8f8f, 0.2);
  scene.add(hemi);
  const camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0.01, 8);
  let pmrem: THREE.PMREMGenerator | null = null;
  let envTarget: THREE.WebGLRenderTarget | null = null;
  const buildEnvironment = () => {
    envTarget?.dispose();
    pmrem?.dispose();
    pmrem = new THREE.PMREMGenerator(renderer);
    const room = new RoomEnvironment();
    envTarget = pmrem.fromScene(room, 0.04);
    room.dispose?.();
    scene.environment = envTarget.texture;
  };
  buildEnvironment();

  const labelLayer = document.createElement('div');
  labelLayer.className = 'relief-labels';
  labelLayer.style.cssText = 'position:absolute;inset:0;pointer-events:none;overflow:hidden;';
  container.appendChild(labelLayer);

  let style = resolveStyle(options.style);
  let lang: LabelLang = labelLang(options.lang);
  const stats: ReliefStats = { fps: 0, tilesDrawn: 0, tilesLoading: 0, frames: 0, renderMs: 0, renderMsTotal: 0, renders: 0, buildMsTotal: 0 };
  let status: ReliefStatus | null = null;
  let views: OrthoView[] = [];
  let level: Level = 0;
  let moving = false;
  let interacting = false;
  let coverage = 1;
  let disposed = false;
  let frameHandle = 0;
  let lastFrameAt = 0;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      timers.delete(t);
      if (!disposed) fn();
    }, ms);
    timers.add(t);
    return t;
  };
  let settleTimer: ReturnType<typeof setTimeout> | null = null;
  let failedRender: ReturnType<typeof setTimeout> | null = null;

  const store = new TileStore<THREE.Mesh>({
    fetchBytes: bytesFrom(options.base ?? API_BASE),
    onReady: () => requestRender(),
    onRelease: (e) => {
      if (e.built) {
        scene.remove(e.built);
        disposeTileMesh(e.built);
        e.built = null;
      }
    },
    onFailure: () => {
      if (!failedRender) failedRender = later(FAILED_RENDER_MS, () => ((failedRender = null), requestRender()));
    },
  });

  const applyLook = () => {
    applyStyle(shared, style);
    sun.color.set(style.sun);
    sun.intensity = style.sunIntensity;
    hemi.color.set(style.sky);
    hemi.groundColor.set(style.ground);
    hemi.intensity = 0.4 * style.envIntensity;
    scene.environmentIntensity = style.envIntensity;
    renderer.setClearColor(new THREE.Color(style.background), options.transparent ? 0 : 1);
    labelCache.clear();
    labelLayer.replaceChildren();
  };

  const size = () => ({ width: container.clientWidth || canvas.clientWidth || 1, height: container.clientHeight || canvas.clientHeight || 1 });
  const currentViews = (): OrthoView[] => (views.length ? views : [defaultView(size().width, size().height)]);

  async function readStatus(): Promise<ReliefStatus | null> {
    try {
      const bytes = await bytesFrom(options.base ?? API_BASE)('/geo/relief/status', new AbortController().signal);
      status = JSON.parse(new TextDecoder().decode(bytes)) as ReliefStatus;
      options.onStatus?.(status);
      requestRender();
      return status;
    } catch {
      if (!disposed) later(STATUS_RETRY_MS, () => void readStatus());
      return null;
    }
  }

  // The height under a ground point from the deepest ready tile holding it, for pins on the relief.
  function groundHeight(lon: number, lat: number): number {
    let best: TileEntry<THREE.Mesh> | null = null;
    const max = deepestLevel(status, options.detail ?? 'full');
    for (let z = 0; z <= max; z++) {
      const span = 180 / 2 ** z;
      const tile: Tile = { z, x: Math.min(2 ** (z + 1) - 1, Math.floor((lon + 180) / span)), y: Math.min(2 ** z - 1, Math.floor((90 - lat) / span)) };
      const e = store.entries.get(z + '/' + tile.x + '/' + tile.y);
      if (!e || e.state !== 'ready') break;
      best = e;
    }
    if (!best?.payload) return 0;
    const { west, north, span } = tileBounds(best.tile);
    const c = Math.min(128, Math.max(0, Math.round(((lon - west) / span) * 128)));
    const r = Math.min(128, Math.max(0, Math.round(((north - lat) / span) * 128)));
    return best.payload.heights[r * 129 + c] ?? 0;
  }
  const currentK = () => {
    const v = currentViews()[0]!;
    return altitudeFactor(viewAltitudeKm(v.pxPerRadius, size().height)) * (options.exaggeration ?? 1);
  };
  const groundRadiusFactor = (lon: number, lat: number) => 1 + visualHeight(groundHeight(lon, lat), currentK(), style.id === 3) / EARTH_RADIUS;

  // Sun and shadow box for one view, in that view's frame.
  function placeSun(frame: ViewFrame, width: number, height: number) {
    const az = style.sunAzimuth * D2R;
    const el = style.sunElevation * D2R;
    const f = frame.forward;
    const dir = new THREE.Vector3(...f).multiplyScalar(Math.sin(el))
      .addScaledVector(new THREE.Vector3(...frame.right), Math.cos(el) * Math.sin(az))
      .addScaledVector(new THREE.Vector3(...frame.up), Math.cos(el) * Math.cos(az))
      .normalize();
    const halfExtent = Math.max(width, height) / 2 / frame.view.pxPerRadius;
    const extent = Math.min(1.5, halfExtent * 1.3 + (9000 * currentK()) / EARTH_RADIUS);
    const focus = new THREE.Vector3(...f);
    sun.target.position.copy(focus);
    sun.position.copy(focus).addScaledVector(dir, 3 * extent);
    const cam = sun.shadow.camera;
    cam.left = -extent;
    cam.right = extent;
    cam.top = extent;
    cam.bottom = -extent;
    cam.near = 0.001;
    cam.far = 6 * extent + 2;
    cam.updateProjectionMatrix();
    sun.target.updateMatrixWorld();
  }

  const labelCache = new Map<string, { el: HTMLDivElement; w: number; h: number }>();
  let measuredScale = 0;
  function labelElement(id: string, text: string, textScale: number) {
    // Sizes are measured once per label and language, and again after a text-scale change.
    if (textScale !== measuredScale) {
      measuredScale = textScale;
      labelCache.clear();
      labelLayer.replaceChildren();
    }
    const key = id + ':' + lang;
    let known = labelCache.get(key);
    if (!known) {
      const el = document.createElement('div');
      el.className = 'relief-label';
      el.textContent = text;
      const colour = style.label;
      el.style.cssText = `position:absolute;left:0;top:0;white-space:pre;text-align:center;font:italic ${(12 * textScale).toFixed(1)}px/1.15 sans-serif;letter-spacing:0.04em;color:${colour};` +
        `text-shadow:0 0 3px ${haloFor(parseColour(colour) ?? [0, 0, 0])};visibility:hidden;`;
      labelLayer.appendChild(el);
      const lines = text.split('\n');
      known = { el, w: el.offsetWidth || (Math.max(...lines.map((l) => l.length)) * 7 + 4) * textScale, h: el.offsetHeight || lines.length * 14 * textScale };
      labelCache.set(key, known);
    }
    return known;
  }

  function drawLabels(frames: ViewFrame[], width: number, height: number) {
    const km = viewAltitudeKm(frames[0]!.view.pxPerRadius, height);
    const textScale = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--text-scale')) || 1;
    const candidates: (LabelCandidate & { opacity: number; angle: number })[] = [];
    const disc = (f: ViewFrame) => ({ cx: f.view.cx, cy: f.view.cy, r: f.view.pxPerRadius, x0: f.view.scissor?.x0, x1: f.view.scissor?.x1 });
    for (const name of WATER_NAMES) {
      const a = waterOpacity(name, km);
      if (a <= 0) continue;
      const p = direction(name.lon, name.lat);
      const f = frames.reduce((b, c) => (dot(p, c.forward) > dot(p, b.forward) ? c : b));
      const xy = projectIn(f, p);
      if (!xy) continue;
      const fade = a * facingOpacity(dot(p, f.forward));
      if (fade <= 0 || xy[0] < -100 || xy[1] < -100 || xy[0] > width + 100 || xy[1] > height + 100) continue;
      const { w, h } = labelElement(name.id, name.names[lang], textScale);
      candidates.push({ id: name.id + ':' + lang, kind: name.kind, x: xy[0], y: xy[1], w, h, distance: Math.hypot(xy[0] - f.view.cx, xy[1] - f.view.cy), disc: disc(f), opacity: fade, angle: 0 });
    }
    const pa = parallelOpacity(km);
    if (pa > 0)
      for (const f of frames)
        for (const par of PARALLELS) {
          const lon = f.view.centre[0];
          const p = direction(lon, par.lat);
          const xy = projectIn(f, p);
          const next = projectIn(f, direction(lon + 1, par.lat));
          if (!xy || !next) continue;
          const fade = pa * facingOpacity(dot(p, f.forward));
          if (fade <= 0) continue;
          const { w, h } = labelElement('par-' + par.id, par.text, textScale);
          candidates.push({ id: 'par-' + par.id + ':' + lang, kind: 'parallel', x: xy[0], y: xy[1] - 8, w, h, distance: Math.hypot(xy[0] - f.view.cx, xy[1] - f.view.cy), disc: disc(f), opacity: fade, angle: Math.atan2(next[1] - xy[1], next[0] - xy[0]) });
        }
    const kept = new Set(placeLabels(candidates, options.labelObstacles?.() ?? [], width, height, textScale).map((c) => c.id));
    for (const [key, entry] of labelCache) {
      const c = candidates.find((x) => x.id === key);
      if (!c || !kept.has(key)) {
        entry.el.style.visibility = 'hidden';
        continue;
      }
      entry.el.style.visibility = 'visible';
      entry.el.style.opacity = c.opacity.toFixed(3);
      entry.el.style.transform = `translate(${(c.x - c.w / 2).toFixed(1)}px, ${(c.y - c.h / 2).toFixed(1)}px) rotate(${c.angle.toFixed(3)}rad)`;
    }
  }

  function render() {
    frameHandle = 0;
    if (disposed) return;
    const t0 = performance.now();
    const now = t0;
    const dt = lastFrameAt ? Math.min(0.1, (now - lastFrameAt) / 1000) : 0;
    lastFrameAt = now;
    if (dt > 0) stats.fps = stats.fps * 0.9 + (1 / dt) * 0.1;
    const { width, height } = size();
    const ratio = pixelRatio(level, fullRatio, moving, width * height, coverage);
    if (renderer.getPixelRatio() !== ratio) renderer.setPixelRatio(ratio);
    const canvasSize = renderer.getSize(new THREE.Vector2());
    if (canvasSize.x !== width || canvasSize.y !== height) renderer.setSize(width, height, false);
    const castShadows = !!options.shadows && (!moving || shadowsWhileMoving(interacting, width * height, coverage, ratio));
    if (sun.castShadow !== castShadows) sun.castShadow = castShadows;

    const frames = currentViews().slice(0, 2).map(viewFrame);
    shared.uK.value = currentK();
    store.beginFrame();
    renderer.setScissorTest(false);
    renderer.clear();
    let drawn = 0;
    const ready = status?.ready === true;
    const maxLevel = deepestLevel(status, options.detail ?? 'full');
    const highest = 9000 * shared.uK.value;
    for (const f of frames) {
      const chosen = ready ? chooseTiles(store, f.view, { width, height, highest }, maxLevel, errorThreshold(level, moving, interacting)) : [];
      const shown = new Set(chosen);
      for (const e of store.entries.values()) if (e.built) e.built.visible = false;
      const b0 = performance.now();
      for (const e of shown) {
        if (!e.built && e.payload) {
          e.built = buildTileMesh(e.tile, e.payload, shared, depthMaterial);
          scene.add(e.built);
        }
        if (e.built) e.built.visible = true;
      }
      stats.buildMsTotal += performance.now() - b0;
      drawn += shown.size;
      const v = f.view;
      camera.left = -v.cx / v.pxPerRadius;
      camera.right = (width - v.cx) / v.pxPerRadius;
      camera.top = v.cy / v.pxPerRadius;
      camera.bottom = -(height - v.cy) / v.pxPerRadius;
      camera.position.set(...f.forward).multiplyScalar(3);
      camera.up.set(...f.up);
      camera.lookAt(0, 0, 0);
      camera.updateProjectionMatrix();
      placeSun(f, width, height);
      if (v.scissor) {
        renderer.setScissorTest(true);
        renderer.setScissor(v.scissor.x0, 0, Math.max(0, v.scissor.x1 - v.scissor.x0), height);
      } else renderer.setScissorTest(false);
      renderer.render(scene, camera);
    }
    renderer.setScissorTest(false);
    store.pump();
    stats.tilesDrawn = drawn;
    stats.tilesLoading = store.loading;
    stats.frames += 1;
    stats.renders += 1;
    const ms = performance.now() - t0;
    stats.renderMs = stats.renderMs * 0.8 + ms * 0.2;
    stats.renderMsTotal += ms;
    drawLabels(frames, width, height);
    options.onFrame?.();
    if (moving) requestRender();
    else lastFrameAt = 0;
  }

  function requestRender() {
    if (disposed || frameHandle) return;
    frameHandle = requestAnimationFrame(render);
  }

  const onLost = (e: Event) => e.preventDefault();
  const onRestored = () => {
    buildEnvironment();
    requestRender();
  };
  canvas.addEventListener('webglcontextlost', onLost);
  canvas.addEventListener('webglcontextrestored', onRestored);
  const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(() => requestRender()) : null;
  resize?.observe(container);

  applyLook();
  void readStatus();

  const handle: ReliefGlobe = {
    canvas,
    stats,
    get palier() {
      return level;
    },
    get maxLevel() {
      return deepestLevel(status, options.detail ?? 'full');
    },
    getStatus: () => status,
    refreshStatus: () => readStatus(),
    setStyle(next) {
      style = resolveStyle(next);
      options.style = next;
      applyLook();
      requestRender();
    },
    setLang(next) {
      options.lang = next;
      lang = labelLang(next);
      requestRender();
    },
    setOptions(partial) {
      Object.assign(options, partial);
      if (partial.style) handle.setStyle(partial.style);
      if (partial.lang) handle.setLang(partial.lang);
      if (partial.transparent !== undefined) applyLook();
      requestRender();
    },
    getOptions: () => ({ ...options }),
    setMode() {
      requestRender();
    },
    getMode: () => 'ortho',
    setOrthoViews(list) {
      views = list.slice(0, 2);
      requestRender();
    },
    renderNow() {
      if (frameHandle) cancelAnimationFrame(frameHandle);
      render();
    },
    requestRender,
    setMoving(next, cover = 1, user = false) {
      coverage = cover;
      interacting = user;
      if (next) {
        if (settleTimer) clearTimeout(settleTimer), timers.delete(settleTimer), (settleTimer = null);
        moving = true;
        level = nextLevel(level, cover, user);
        requestRender();
        return;
      }
      if (settleTimer || !moving) return;
      settleTimer = later(SETTLE_MS, () => {
        settleTimer = null;
        moving = false;
        interacting = false;
        level = 0;
        requestRender();
      });
    },
    project(lon, lat) {
      const p = direction(lon, lat);
      const frames = currentViews().slice(0, 2).map(viewFrame);
      const f = frames.reduce((b, c) => (dot(p, c.forward) > dot(p, b.forward) ? c : b));
      return projectIn(f, p, groundRadiusFactor(lon, lat));
    },
    unproject(x, y) {
      for (const f of currentViews().slice(0, 2).map(viewFrame)) {
        const hit = unprojectIn(f, x, y);
        if (hit) return hit;
      }
      return null;
    },
    groundRadiusFactor,
    pxPerRadianAtCenter: () => currentViews()[0]!.pxPerRadius,
    dispose() {
      if (disposed) return;
      disposed = true;
      if (frameHandle) cancelAnimationFrame(frameHandle);
      timers.forEach((t) => clearTimeout(t));
      timers.clear();
      resize?.disconnect();
      store.dispose();
      depthMaterial.dispose();
      envTarget?.dispose();
      pmrem?.dispose();
      canvas.removeEventListener('webglcontextlost', onLost);
      canvas.removeEventListener('webglcontextrestored', onRestored);
      renderer.dispose();
      renderer.forceContextLoss();
      canvas.remove();
      labelLayer.remove();
    },
  };
  return handle;
}

export { heightRange };

// Which terrain tiles a frame draws, and the tiles themselves: requested coarsest and nearest
// first, at most 8 in flight, failed ones retried after 5 s, and the ready ones trimmed back to
// 560 (least recently used, deepest first) once more than 700 are held.
import { dot, EARTH_RADIUS, children, ROOTS, tileKey, tileShape, viewFrame, type OrthoView, type Tile } from './geometry';
import { parseTilePayload, type TilePayload } from './payload';

export const MAX_IN_FLIGHT = 8;
export const MAX_READY = 700;
export const TRIM_TO = 560;
export const RETRY_MS = 5000;
const DEFAULT_RANGE: [number, number] = [-11_000, 9_000];

export type TileState = 'empty' | 'loading' | 'ready' | 'failed';
export interface TileEntry<T> {
  tile: Tile;
  key: string;
  state: TileState;
  payload: TilePayload | null;
  /** What the drawing side built from the payload (a mesh), released with the tile. */
  built: T | null;
  failedAt: number;
  lastUsed: number;
}

export interface StoreOptions<T> {
  fetchBytes: (path: string, signal: AbortSignal) => Promise<ArrayBuffer>;
  onReady?: (entry: TileEntry<T>) => void;
  onRelease?: (entry: TileEntry<T>) => void;
  onFailure?: () => void;
  now?: () => number;
}

export class TileStore<T = unknown> {
  readonly entries = new Map<string, TileEntry<T>>();
  private queue: { entry: TileEntry<T>; distance: number }[] = [];
  private inFlight = new Map<string, AbortController>();
  private frame = 0;
  private readyCount = 0;
  constructor(private readonly opts: StoreOptions<T>) {}

  get loading() {
    return this.inFlight.size;
  }
  get ready() {
    return this.readyCount;
  }
  private now() {
    return (this.opts.now ?? Date.now)();
  }

  entry(tile: Tile): TileEntry<T> {
    const key = tileKey(tile);
    let e = this.entries.get(key);
    if (!e) {
      e = { tile, key, state: 'empty', payload: null, built: null, failedAt: 0, lastUsed: 0 };
      this.entries.set(key, e);
    }
    return e;
  }
  isReady = (tile: Tile) => this.entries.get(tileKey(tile))?.state === 'ready';

  /** Starts a frame: tiles marked used from now on are kept by the next trim. */
  beginFrame(): number {
    this.frame += 1;
    this.queue = [];
    // Tiles asked for but never started are forgotten: the new frame asks again for those it needs.
    for (const [key, e] of this.entries) if (e.state === 'empty') this.entries.delete(key);
    return this.frame;
  }
  use(entry: TileEntry<T>) {
    entry.lastUsed = this.frame;
  }

  /** Asks for a tile (ignored while loading, ready or failed less than 5 s ago). */
  request(tile: Tile, distance: number) {
    const e = this.entry(tile);
    if (e.state === 'loading' || e.state === 'ready') return;
    if (e.state === 'failed' && this.now() - e.failedAt < RETRY_MS) return;
    if (this.queue.some((q) => q.entry === e)) return;
    this.queue.push({ entry: e, distance });
  }

  /** Starts queued requests, coarsest then nearest first, up to the limit in flight. */
  pump() {
    this.queue.sort((a, b) => a.entry.tile.z - b.entry.tile.z || a.distance - b.distance);
    while (this.inFlight.size < MAX_IN_FLIGHT && this.queue.length) {
      const { entry } = this.queue.shift()!;
      if (entry.state === 'loading' || entry.state === 'ready') continue;
      this.start(entry);
    }
  }

  private start(entry: TileEntry<T>) {
    const ctrl = new AbortController();
    entry.state = 'loading';
    this.inFlight.set(entry.key, ctrl);
    const { z, x, y } = entry.tile;
    this.opts
      .fetchBytes('/geo/terrain/' + z + '/' + x + '/' + y + '?v=2', ctrl.signal)
      .then((bytes) => this.arrived(entry, parseTilePayload(bytes)))
      .catch((err: unknown) => {
        if (ctrl.signal.aborted) return;
        console.warn('tuile de relief illisible', entry.key, err instanceof Error ? err.message : err);
        entry.state = 'failed';
        entry.failedAt = this.now();
        this.opts.onFailure?.();
      })
      .finally(() => {
        if (this.inFlight.get(entry.key) === ctrl) this.inFlight.delete(entry.key);
        if (!ctrl.signal.aborted) this.pump();
      });
  }

  /** Makes a tile ready (also used by tests and the bench to fill the store directly). */
  arrived(entry: TileEntry<T>, payload: TilePayload) {
    if (entry.state !== 'ready') this.readyCount += 1;
    entry.state = 'ready';
    entry.payload = payload;
    entry.lastUsed = Math.max(entry.lastUsed, this.frame);
    this.opts.onReady?.(entry);
    if (this.readyCount > MAX_READY) this.trim();
  }

  /** Drops ready tiles not used in this frame and deeper than level 1: oldest use first, deeper first among equals. */
  trim() {
    const candidates = [...this.entries.values()]
      .filter((e) => e.state === 'ready' && e.lastUsed < this.frame && e.tile.z > 1)
      .sort((a, b) => a.lastUsed - b.lastUsed || b.tile.z - a.tile.z);
    for (const e of candidates) {
      if (this.readyCount <= TRIM_TO) break;
      this.release(e);
    }
  }

  private release(e: TileEntry<T>) {
    if (e.state === 'ready') this.readyCount -= 1;
    this.opts.onRelease?.(e);
    this.entries.delete(e.key);
  }

  hasFailures() {
    for (const e of this.entries.values()) if (e.state === 'failed') return true;
    return false;
  }

  dispose() {
    for (const ctrl of this.inFlight.values()) ctrl.abort();
    this.inFlight.clear();
    for (const e of [...this.entries.values()]) this.release(e);
    this.queue = [];
  }
}

/** Screen error of a tile in a view: its grid step in pixels. */
export const screenError = (tile: Tile, view: OrthoView) => (tileShape(tile).spanRad * view.pxPerRadius) / 128;

export interface Visibility {
  width: number;
  height: number;
  /** Highest visual height drawn, in metres. */
  highest: number;
}

/** Whether a tile can show in a view: its bounding sphere meets the viewport and it is above the horizon. */
export function tileVisible(tile: Tile, view: OrthoView, vis: Visibility): boolean {
  const frame = viewFrame(view);
  const shape = tileShape(tile);
  const lift = Math.max(0, vis.highest) / EARTH_RADIUS;
  const cos = Math.max(-1, Math.min(1, dot(shape.centre, frame.forward)));
  if (Math.acos(cos) > Math.PI / 2 + Math.acos(1 / (1 + lift)) + 0.75 * shape.spanRad) return false;
  const r = (shape.radius + lift) * view.pxPerRadius;
  const x = view.cx + view.pxPerRadius * dot(shape.centre, frame.right);
  const y = view.cy - view.pxPerRadius * dot(shape.centre, frame.up);
  const x0 = view.scissor ? view.scissor.x0 : 0;
  const x1 = view.scissor ? view.scissor.x1 : vis.width;
  return x + r >= x0 && x - r <= x1 && y + r >= 0 && y - r <= vis.height;
}

export const heightRange = (payload: TilePayload | null): [number, number] => (payload ? [payload.min, payload.max] : DEFAULT_RANGE);

/**
 * The tiles one view draws: from the two roots, a ready tile whose screen error passes the
 * threshold is replaced by its visible children once all of them are ready (until then they are
 * requested and it stays drawn). Tiles not ready are requested.
 */
export function chooseTiles<T>(store: TileStore<T>, view: OrthoView, vis: Visibility, maxLevel: number, threshold: number): TileEntry<T>[] {
  const frame = viewFrame(view);
  const drawn: TileEntry<T>[] = [];
  const distance = (t: Tile) => 1 - dot(tileShape(t).centre, frame.forward);
  const visit = (tile: Tile) => {
    const e = store.entry(tile);
    if (e.state !== 'ready') {
      store.request(tile, distance(tile));
      return;
    }
    store.use(e);
    if (tile.z < maxLevel && screenError(tile, view) > threshold) {
      const visible = children(tile).filter((c) => tileVisible(c, view, vis));
      if (visible.length && visible.every((c) => store.isReady(c))) {
        visible.forEach(visit);
        return;
      }
      for (const c of visible) if (!store.isReady(c)) store.request(c, distance(c));
    }
    drawn.push(e);
  };
  for (const root of ROOTS) if (tileVisible(root, view, vis)) visit(root);
  return drawn;
}

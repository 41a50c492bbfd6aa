// Showing photos in Lightroom Classic: choose the catalog, switch or start Lightroom when needed,
// then select the photos through a pending action of the plug-in.
import { apiCommand, apiQuery } from '../api/http';
import { isCatalogPhoto } from '../sources/model';

export type LrState = 'connected' | 'plugin-silent' | 'closed' | 'unknown';
const STATES: LrState[] = ['connected', 'plugin-silent', 'closed', 'unknown'];

export interface LrItem {
  lrId: string;
  catalog?: string | null;
}
export interface CatalogInfo {
  name: string;
  path?: string | null;
  reachable?: boolean;
}

export type OpenResult =
  | { status: 'empty' | 'selected' | 'switching-selected'; target: string | null; selectedCount: number; skippedOtherCatalogs: number }
  | {
      status: 'need-relink';
      target: string | null;
      selectedCount: 0;
      skippedOtherCatalogs: number;
      relink: { name: string; path: string | null } | null;
      reason?: 'catalog-missing';
    }
  | { status: 'timeout'; target: string | null; selectedCount: 0; skippedOtherCatalogs: number; reason: string; current?: string; detail?: string };

export interface OpenOptions {
  currentCatalog: string | null;
  connected: boolean;
  catalogs: CatalogInfo[];
  onStatus?: (phase: 'opening' | 'launching', name: string) => void;
  cancelled?: () => boolean;
}

/** Waits and requests, replaceable in tests. */
export interface LrIo {
  heartbeat: () => Promise<{ lrState?: unknown; lr_connected?: unknown; catalog?: unknown } | null>;
  command: typeof apiCommand;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
}

export const defaultIo: LrIo = {
  heartbeat: () => apiQuery<Record<string, unknown>>('heartbeat', '/heartbeat').catch(() => null),
  command: apiCommand,
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  now: Date.now,
};

export const WAIT_MS = 45_000;
export const POLL_MS = 1500;

export async function readLr(io: LrIo): Promise<{ state: LrState; catalog: string | null }> {
  const hb = await io.heartbeat().catch(() => null);
  const state = STATES.includes(hb?.lrState as LrState) ? (hb!.lrState as LrState) : 'unknown';
  const catalog = hb?.lr_connected === true && typeof hb.catalog === 'string' ? hb.catalog : null;
  return { state, catalog };
}

async function waitUntil<T>(io: LrIo, limit: number, cancelled: () => boolean, test: (catalog: string) => T | null): Promise<T | null> {
  const end = io.now() + limit;
  while (!cancelled() && io.now() < end) {
    const hb = await io.heartbeat().catch(() => null);
    if (hb && hb.lr_connected === true && typeof hb.catalog === 'string') {
      const got = test(hb.catalog);
      if (got !== null) return got;
    }
    await io.sleep(POLL_MS);
  }
  return null;
}

/** True once Lightroom shows the named catalog. */
export async function waitForCatalog(name: string, limit: number, cancelled: () => boolean = () => false, io: LrIo = defaultIo): Promise<boolean> {
  return (await waitUntil(io, limit, cancelled, (c) => (c === name ? true : null))) === true;
}

/** The first catalog Lightroom reports, or null. */
export function waitForAnyCatalog(limit: number, cancelled: () => boolean = () => false, io: LrIo = defaultIo): Promise<string | null> {
  return waitUntil(io, limit, cancelled, (c) => c);
}

function reachable(name: string | null, catalogs: CatalogInfo[]): boolean {
  if (!name || !name.trim()) return true;
  const c = catalogs.find((x) => x.name === name);
  return !c || c.reachable === true;
}

async function postSelection(io: LrIo, ids: string[]): Promise<boolean> {
  const answer = await io.command('/pending-action', { type: 'open_in_lr', lr_id: ids[0], lr_ids: ids });
  return answer.status >= 200 && answer.status < 300;
}

export async function openInLr(given: LrItem[], o: OpenOptions, io: LrIo = defaultIo): Promise<OpenResult> {
  const cancelled = o.cancelled ?? (() => false);
  // Photos of folders and other local sources are in no catalog: their source is never relinked as one.
  const items = given.filter((it) => isCatalogPhoto(it.lrId));
  if (items.length === 0) return { status: 'empty', target: null, selectedCount: 0, skippedOtherCatalogs: 0 };

  const groups = new Map<string | null, string[]>();
  for (const it of items) {
    const key = it.catalog?.trim() || o.currentCatalog || null;
    groups.set(key, [...(groups.get(key) ?? []), it.lrId]);
  }
  let target: string | null = null;
  if (o.connected && o.currentCatalog && groups.has(o.currentCatalog)) target = o.currentCatalog;
  else {
    let best = 0;
    for (const [name, ids] of groups) if (name !== null && ids.length > best) [target, best] = [name, ids.length];
  }
  const ids = groups.get(target) ?? items.map((i) => i.lrId);
  const base = { target, skippedOtherCatalogs: items.length - ids.length };
  const timeout = (reason: string, extra: { current?: string; detail?: string } = {}): OpenResult => ({ status: 'timeout', selectedCount: 0, ...base, reason, ...extra });
  const done = (status: 'selected' | 'switching-selected', t = target): OpenResult => ({ status, ...base, target: t, selectedCount: ids.length });

  if (!reachable(target, o.catalogs)) {
    const c = o.catalogs.find((x) => x.name === target);
    return { status: 'need-relink', selectedCount: 0, ...base, relink: { name: target!, path: c?.path ?? null } };
  }

  const launch = async (): Promise<OpenResult> => {
    o.onStatus?.('launching', target ?? '');
    const answer = await io.command<{ detail?: string }>('/lightroom/launch');
    if (answer.status === 0) return timeout('launch-failed', { detail: 'Wrenlo server unreachable' });
    if (!(answer.status >= 200 && answer.status < 300 && answer.ok)) return timeout('launch-failed', { detail: answer.detail || answer.error || 'HTTP ' + answer.status });
    const seen = await waitForAnyCatalog(WAIT_MS, cancelled, io);
    if (!seen) return timeout((await readLr(io)).state);
    if (target !== null && seen !== target) return timeout('wrong-catalog', { current: seen });
    if (await postSelection(io, ids)) return done('switching-selected', seen);
    return timeout((await readLr(io)).state);
  };

  if (target === null || (o.connected && target === o.currentCatalog)) {
    if (!o.connected) {
      const { state } = await readLr(io);
      return state === 'closed' ? launch() : timeout(state);
    }
    if (await postSelection(io, ids)) return done('selected');
    return timeout((await readLr(io)).state);
  }

  const before = await readLr(io);
  if (before.state === 'plugin-silent') return timeout('plugin-silent');
  o.onStatus?.('opening', target);
  const answer = await io.command<{ detail?: string; path?: string }>('/catalog/open', { name: target });
  if (answer.error === 'lr_busy_same_catalog') {
    await postSelection(io, ids);
    return timeout('lr-busy');
  }
  if (answer.error === 'lr_busy_unknown_catalog') return timeout('plugin-silent');
  if (!answer.ok) {
    if (answer.error === 'unknown catalog path') return before.state === 'closed' ? launch() : timeout('catalog-unknown');
    if (answer.error === 'not_a_catalog') {
      const path = answer.path || o.catalogs.find((x) => x.name === target)?.path || null;
      return { status: 'need-relink', selectedCount: 0, ...base, relink: { name: target, path }, reason: 'catalog-missing' };
    }
    // No readable answer: what Lightroom does now.
    if (answer.error === 'unreachable') return timeout((await readLr(io)).state);
    return timeout('launch-failed', { detail: answer.detail || answer.error });
  }
  if (!(await waitForCatalog(target, WAIT_MS, cancelled, io))) {
    const now = await readLr(io);
    if (now.catalog && now.catalog !== target) return timeout('wrong-catalog', { current: now.catalog });
    return timeout(now.state);
  }
  if (await postSelection(io, ids)) return done('switching-selected');
  return timeout((await readLr(io)).state);
}

// What the range maps read: the species' squares (the 20 most recently shown kept), the land
// outline shared by every map, the warnings the user chose to ignore, and the panel's open flag.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { create } from 'zustand';
import { apiQuery } from '../api/http';
import { readLocal, writeLocal } from '../lib/storage';

export interface RangeMeta {
  quality: string | null;
  note: string | null;
  source: string | null;
}

export interface RangeEntry {
  cells: number[];
  meta: RangeMeta;
}

export const RANGE_CACHE_SIZE = 20;
const EMPTY_META: RangeMeta = { quality: null, note: null, source: null };

const cache = new Map<string, RangeEntry>();
const inflight = new Map<string, Promise<RangeEntry>>();

export function rangeKey(nodeId: number | null | undefined, form?: string | null): string | null {
  if (form) return 'form:' + form;
  return typeof nodeId === 'number' ? String(nodeId) : null;
}

/** A cached range, which becomes the most recent; undefined when it is not held. */
export function cachedRange(key: string): RangeEntry | undefined {
  const entry = cache.get(key);
  if (entry) {
    cache.delete(key);
    cache.set(key, entry);
  }
  return entry;
}

function store(key: string, entry: RangeEntry): void {
  cache.delete(key);
  cache.set(key, entry);
  while (cache.size > RANGE_CACHE_SIZE) cache.delete(cache.keys().next().value as string);
}

const text = (v: unknown) => (typeof v === 'string' ? v : null);

/** Reads a range once; a failed read is kept as no squares, so it is not asked again while held. */
export function loadRange(key: string): Promise<RangeEntry> {
  const held = cachedRange(key);
  if (held) return Promise.resolve(held);
  const running = inflight.get(key);
  if (running) return running;
  const path = key.startsWith('form:') ? '/taxonomy/range?form=' + encodeURIComponent(key.slice(5)) : '/taxonomy/range?nodeId=' + encodeURIComponent(key);
  const p = apiQuery<{ cells?: unknown; quality?: unknown; note?: unknown; source?: unknown }>('range', path)
    .then((a) => ({
      cells: Array.isArray(a?.cells) ? a.cells.filter((n): n is number => typeof n === 'number') : [],
      meta: { quality: text(a?.quality), note: text(a?.note), source: text(a?.source) },
    }))
    .catch(() => ({ cells: [], meta: EMPTY_META }))
    .then((entry) => {
      store(key, entry);
      inflight.delete(key);
      return entry;
    });
  inflight.set(key, p);
  return p;
}

export function useRange(key: string | null): RangeEntry | null {
  const [entry, setEntry] = useState<RangeEntry | null>(() => (key ? (cache.get(key) ?? null) : null));
  useEffect(() => {
    if (!key) return setEntry(null);
    let live = true;
    const held = cachedRange(key);
    setEntry(held ?? null);
    if (!held) void loadRange(key).then((e) => live && setEntry(e));
    return () => {
      live = false;
    };
  }, [key]);
  return entry;
}

export function resetRangesForTests(): void {
  cache.clear();
  inflight.clear();
}

// --- land --------------------------------------------------------------------------------------

export interface Land {
  features?: { geometry?: { type: string; coordinates: unknown } | null }[];
}

/** The land outline, read once per page; a failed read is not kept, so the next map asks again. */
export function useLand() {
  return useQuery({
    queryKey: ['geo-land'],
    queryFn: ({ signal }) => apiQuery<Land>('land', '/geo/land', signal),
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
    refetchOnWindowFocus: false,
  });
}

// --- ignored warnings --------------------------------------------------------------------------

export const IGNORED_KEY = 'wrenlo.rangeIgnored';
export const IGNORED_LIMIT = 2000;
const listeners = new Set<() => void>();
let ignored: Set<string> | null = null;

function readIgnored(): Set<string> {
  if (ignored) return ignored;
  let list: unknown = [];
  try {
    list = JSON.parse(readLocal(IGNORED_KEY) ?? '[]');
  } catch {
    list = [];
  }
  ignored = new Set(Array.isArray(list) ? list.filter((k): k is string => typeof k === 'string') : []);
  return ignored;
}

export const ignoreKey = (detectionId: number, nodeId: number) => detectionId + ':' + nodeId;

/** Ignores the warning of one animal for one species; the newest 2000 are kept. */
export function ignoreWarning(key: string): void {
  const list = [...readIgnored()].filter((k) => k !== key);
  list.push(key);
  ignored = new Set(list.slice(-IGNORED_LIMIT));
  writeLocal(IGNORED_KEY, JSON.stringify([...ignored]));
  listeners.forEach((l) => l());
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};

export function useIgnoredWarnings(): Set<string> {
  return useSyncExternalStore(subscribe, readIgnored);
}

export function resetIgnoredForTests(): void {
  ignored = null;
}

// --- the panel ----------------------------------------------------------------------------------

/** One flag for the whole page: the range panel is open until its close button is pressed. */
export const useRangePanel = create<{ open: boolean }>(() => ({ open: true }));
export const openRangePanel = () => useRangePanel.setState({ open: true });

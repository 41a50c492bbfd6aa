// The items behind the page's previewable tiles, and the one shared preview state. A tile carries
// `data-ql` (its key) and `data-ql-list` (its list); the item itself waits here under both.
import { useEffect } from 'react';
import { create } from 'zustand';
import { itemKey, type QuickLookItem } from './items';

/** Above this many entries the oldest go, down to TRIM_TO: long grid sessions must not grow it without end. */
export const REGISTRY_LIMIT = 20_000;
export const TRIM_TO = 19_000;

const SEP = '\u0001';
const entries = new Map<string, QuickLookItem>();

export function registerItem(list: string, item: QuickLookItem): string {
  const key = itemKey(item);
  const slot = list + SEP + key;
  entries.delete(slot); // re-registering moves the entry to the newest end
  entries.set(slot, item);
  if (entries.size > REGISTRY_LIMIT) {
    for (const old of entries.keys()) {
      if (entries.size <= TRIM_TO) break;
      entries.delete(old);
    }
  }
  return key;
}

export function registeredItem(list: string | null | undefined, key: string | null | undefined): QuickLookItem | null {
  if (list == null || key == null) return null;
  return entries.get(list + SEP + key) ?? null;
}

export function registrySize(): number {
  return entries.size;
}

export function clearRegistryForTests(): void {
  entries.clear();
}

/** Registers the tile's item while the caller is mounted; spread the answer on the tile. */
export function useQuickLookTile(list: string, item: QuickLookItem, selected = false): Record<string, string> {
  const key = itemKey(item);
  useEffect(() => {
    registerItem(list, item);
  }, [list, item]);
  const attrs: Record<string, string> = { 'data-ql': key, 'data-ql-list': list };
  if (selected) attrs['data-ql-selected'] = 'true';
  return attrs;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface QuickLookState {
  item: QuickLookItem | null;
  list: string | null;
  siblings: QuickLookItem[] | null;
  origin: Rect | null;
  seq: number;
}

export const useQuickLook = create<QuickLookState>(() => ({ item: null, list: null, siblings: null, origin: null, seq: 0 }));

export function openQuickLook(item: QuickLookItem, opts: { list?: string | null; siblings?: QuickLookItem[] | null; origin?: Rect | null } = {}): void {
  useQuickLook.setState((s) => ({ item, list: opts.list ?? null, siblings: opts.siblings ?? null, origin: opts.origin ?? null, seq: s.seq + 1 }));
}

export function closeQuickLook(): void {
  useQuickLook.setState({ item: null, list: null, siblings: null, origin: null });
}

/** Moves the open preview to another item of the same list or siblings; the origin is dropped. */
export function showQuickLookItem(item: QuickLookItem): void {
  useQuickLook.setState({ item, origin: null });
}

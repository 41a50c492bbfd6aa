// What the dashboard keeps across restarts: the view and the sources whose empty notice was
// dismissed.
import { readLocal, writeLocal } from '../lib/storage';

export type HomeView = 'globe' | 'grid';
export const VIEW_KEY = 'wrenlo-home-view';
export const IGNORED_KEY = 'wrenlo-empty-source-ignored';

export const readView = (): HomeView => (readLocal(VIEW_KEY) === 'grid' ? 'grid' : 'globe');
export const writeView = (v: HomeView) => writeLocal(VIEW_KEY, v);

function readList(key: string): unknown[] | null {
  try {
    const v: unknown = JSON.parse(readLocal(key) ?? 'null');
    return Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

export const ignoredSources = (): string[] => (readList(IGNORED_KEY) ?? []).filter((v): v is string => typeof v === 'string');
export function ignoreSource(name: string): void {
  const now = ignoredSources();
  if (!now.includes(name)) writeLocal(IGNORED_KEY, JSON.stringify([...now, name]));
}

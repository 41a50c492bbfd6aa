// The dashboard's selection history: snapshots of the whole dashboard state, kept page-wide under
// "h1", "h2", … so that back and forward on the home screen restore them.
import type { Filters } from '../explorer/filters';
import type { Selection } from './selection';

export const HISTORY_LIMIT = 500;

export interface Snapshot {
  sel: Selection;
  months: [string, string] | null;
  filters: Filters;
  query: string;
  species: string[];
}

const sorted = (v: string[]) => [...v].sort();

function sortedFilters(f: Filters): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of Object.keys(f).sort()) {
    const v = (f as unknown as Record<string, unknown>)[k];
    out[k] = v instanceof Set ? sorted([...v].map(String)) : Array.isArray(v) ? sorted(v.map(String)) : v;
  }
  return out;
}

/** Two states with the same identity show the same dashboard. */
export function identity(s: Snapshot): string {
  return JSON.stringify([sorted(s.sel.fams), sorted(s.sel.gears), sorted(s.sel.ctrys), s.sel.place, s.months, sortedFilters(s.filters), s.query.trim(), sorted(s.species)]);
}

const copy = (s: Snapshot): Snapshot => structuredCloneSafe(s);
function structuredCloneSafe<T>(v: T): T {
  return JSON.parse(JSON.stringify(v)) as T;
}

let counter = 0;
const entries = new Map<string, Snapshot>();

/** Stores a deep copy and answers its key; the oldest entries go beyond the limit. */
export function storeSnapshot(s: Snapshot): string {
  const key = 'h' + ++counter;
  entries.set(key, copy(s));
  while (entries.size > HISTORY_LIMIT) entries.delete(entries.keys().next().value!);
  return key;
}

export function snapshot(key: string | null | undefined): Snapshot | null {
  const s = key ? entries.get(key) : undefined;
  return s ? copy(s) : null;
}

export function historySize(): number {
  return entries.size;
}

export function clearHistoryForTests(): void {
  entries.clear();
  counter = 0;
}

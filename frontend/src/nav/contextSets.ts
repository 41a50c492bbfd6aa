// Named photo sets that navigation entries refer to by key ("c1", "c2", …). The tab keeps them
// in session storage so that history steps survive a reload.
import { readSession, writeSession } from '../lib/storage';

export const CTX_KEY = 'wrenlo-photo-ctx';
const MAX_SETS = 12;
const MAX_STORED_IDS = 5000;

export interface ContextSet {
  kind?: string;
  label: string;
  lrIds: string[];
  icon?: string;
  params?: Record<string, unknown>;
}

let sets: Map<string, ContextSet> | null = null;
let counter = 0;

function load(): Map<string, ContextSet> {
  if (sets) return sets;
  sets = new Map();
  try {
    const raw = readSession(CTX_KEY);
    const list = raw ? (JSON.parse(raw) as [string, ContextSet][]) : [];
    for (const [key, set] of list) {
      if (typeof key !== 'string' || !set || !Array.isArray(set.lrIds)) continue;
      sets.set(key, set);
      const n = Number(key.slice(1));
      if (Number.isInteger(n) && n > counter) counter = n;
    }
  } catch {
    /* an unreadable store starts empty */
  }
  return sets;
}

function save(): void {
  const list = [...load()].filter(([, s]) => s.lrIds.length <= MAX_STORED_IDS);
  writeSession(CTX_KEY, JSON.stringify(list));
}

function same(a: ContextSet, b: ContextSet): boolean {
  return (
    (a.kind ?? 'set') === (b.kind ?? 'set') &&
    a.label === b.label &&
    a.lrIds.length === b.lrIds.length &&
    a.lrIds[0] === b.lrIds[0] &&
    a.lrIds[a.lrIds.length - 1] === b.lrIds[b.lrIds.length - 1] &&
    JSON.stringify(a.params ?? null) === JSON.stringify(b.params ?? null)
  );
}

export function registerContextSet(set: ContextSet): string {
  const all = load();
  for (const [key, existing] of all) if (same(existing, set)) return key;
  counter += 1;
  const key = 'c' + counter;
  all.set(key, { ...set, kind: set.kind ?? 'set' });
  while (all.size > MAX_SETS) all.delete(all.keys().next().value as string);
  save();
  return key;
}

export function lookupContextSet(key: string): ContextSet | undefined {
  return load().get(key);
}

/** Tests: forget the registry (the next use reads session storage again). */
export function resetContextSetsForTests(): void {
  sets = null;
  counter = 0;
}

// The page's copy of the bursts: reading "/stacks", folding a list into burst tiles, widening a
// selection to whole bursts, sorting by burst size, and the optimistic edits of cover and members.
import { apiFetch } from '../api/http';
import { clientTrace } from '../api/clientErrors';

export interface Burst {
  key: string;
  /** Photo keys in shooting order. */
  members: string[];
  cover: string;
  timesMs: (number | null)[];
  timesSubsec: boolean[];
  spanMs: number | null;
  native: boolean;
}

export interface StacksAnswer {
  enabled: boolean;
  stacks: Burst[];
  /** Why grouping is unavailable; the grids are then shown unfolded. */
  failed: string | null;
}

export interface BurstIndex {
  enabled: boolean;
  byPhoto: Map<string, Burst>;
  failed: boolean;
}

export const EMPTY_INDEX: BurstIndex = { enabled: false, byPhoto: new Map(), failed: false };
export const STACKS_KEY = 'stacks';

const TRACE_PREFIX = '[stacks] grouping unavailable, grids shown unfolded: ';
const traced = new Set<string>();

/** Console line each time, client trace once per distinct reason for the page's life. */
export function reportGroupingFailure(reason: string): void {
  console.warn(TRACE_PREFIX + reason);
  if (traced.has(reason)) return;
  traced.add(reason);
  clientTrace(TRACE_PREFIX + reason);
}

export function resetTracedForTests(): void {
  traced.clear();
}

function readBurst(raw: unknown): Burst | null {
  const b = raw as Partial<Burst> | null;
  if (!b || typeof b.key !== 'string' || !Array.isArray(b.members)) return null;
  const members = b.members.filter((m): m is string => typeof m === 'string');
  if (members.length < 2) return null;
  return {
    key: b.key,
    members,
    cover: typeof b.cover === 'string' && members.includes(b.cover) ? b.cover : members[0],
    timesMs: Array.isArray(b.timesMs) ? b.timesMs.map((t) => (typeof t === 'number' ? t : null)) : members.map(() => null),
    timesSubsec: Array.isArray(b.timesSubsec) ? b.timesSubsec.map((s) => s === true) : members.map(() => false),
    spanMs: typeof b.spanMs === 'number' ? b.spanMs : null,
    native: b.native === true,
  };
}

/** GET "/stacks"; a failure never throws: it answers a failed copy with its reason. */
export async function readStacks(signal?: AbortSignal): Promise<StacksAnswer> {
  let failed: string;
  try {
    const res = await apiFetch('/stacks', { signal });
    if (res.ok) {
      const body = (await res.json().catch(() => null)) as { enabled?: unknown; stacks?: unknown; error?: unknown } | null;
      if (body && !body.error) {
        const stacks = (Array.isArray(body.stacks) ? body.stacks : []).map(readBurst).filter((b): b is Burst => b !== null);
        return { enabled: body.enabled === true, stacks, failed: null };
      }
      failed = 'server error "' + String(body?.error ?? 'unreadable answer') + '"';
    } else failed = 'HTTP ' + res.status;
  } catch (err) {
    failed = 'request failed (' + (err instanceof Error ? err.message : String(err)) + ')';
  }
  reportGroupingFailure(failed);
  return { enabled: false, stacks: [], failed };
}

export function indexOf(answer: StacksAnswer | undefined): BurstIndex {
  if (!answer) return EMPTY_INDEX;
  if (answer.failed !== null) return { enabled: false, byPhoto: new Map(), failed: true };
  const byPhoto = new Map<string, Burst>();
  for (const b of answer.stacks) for (const m of b.members) byPhoto.set(m, b);
  return { enabled: answer.enabled, byPhoto, failed: false };
}

// --- folding ------------------------------------------------------------------------------

export interface FoldedBurst<T> {
  kind: 'burst';
  burst: Burst;
  /** The member that stands for the burst: its cover when present, else the first present member. */
  shown: T;
  /** Members in the list, in the burst's member order. */
  present: T[];
  total: number;
}

export type FoldItem<T> = FoldedBurst<T> | { kind: 'photo'; photo: T };

export const itemKey = <T>(item: FoldItem<T>, keyOf: (p: T) => string): string =>
  item.kind === 'photo' ? keyOf(item.photo) : keyOf(item.shown);

/** Folds the bursts of a list; a burst with fewer than two members in the list stays unfolded. */
export function foldList<T>(list: T[], keyOf: (p: T) => string, index: BurstIndex): FoldItem<T>[] {
  if (!index.enabled || index.byPhoto.size === 0) return list.map((photo) => ({ kind: 'photo', photo }));
  const present = new Map<string, Map<string, T>>();
  for (const p of list) {
    const b = index.byPhoto.get(keyOf(p));
    if (!b) continue;
    let m = present.get(b.key);
    if (!m) present.set(b.key, (m = new Map()));
    m.set(keyOf(p), p);
  }
  const out: FoldItem<T>[] = [];
  const placed = new Set<string>();
  for (const p of list) {
    const b = index.byPhoto.get(keyOf(p));
    const here = b ? present.get(b.key)! : null;
    if (!b || !here || here.size < 2) {
      out.push({ kind: 'photo', photo: p });
      continue;
    }
    if (placed.has(b.key)) continue;
    placed.add(b.key);
    const members = b.members.filter((k) => here.has(k)).map((k) => here.get(k)!);
    out.push({ kind: 'burst', burst: b, shown: here.get(b.cover) ?? p, present: members, total: b.members.length });
  }
  return out;
}

/** The photo keys behind folded items. */
export function expandKeys<T>(items: FoldItem<T>[], keyOf: (p: T) => string): string[] {
  return items.flatMap((i) => (i.kind === 'photo' ? [keyOf(i.photo)] : i.present.map(keyOf)));
}

/** Two or more selected photos take every member of their bursts along. */
export function widenSelection(selected: string[], index: BurstIndex): string[] {
  if (selected.length < 2 || !index.enabled) return selected;
  const out = new Set(selected);
  for (const k of selected) for (const m of index.byPhoto.get(k)?.members ?? []) out.add(m);
  return [...out];
}

/** The frames of the bursts a selection touches, and how many of them are not selected. */
export function burstFrames(selected: string[], index: BurstIndex): { frames: number; unselected: number } {
  const chosen = new Set(selected);
  const seen = new Set<string>();
  let frames = 0;
  let unselected = 0;
  for (const k of selected) {
    const b = index.byPhoto.get(k);
    if (!b || seen.has(b.key)) continue;
    seen.add(b.key);
    frames += b.members.length;
    unselected += b.members.filter((m) => !chosen.has(m)).length;
  }
  return { frames, unselected };
}

/** Groups a date-sorted list by burst; groups by size, keeping the previous order among equals. */
export function sortByBurstSize<T>(list: T[], keyOf: (p: T) => string, index: BurstIndex, desc = true): T[] {
  const groups = new Map<string, T[]>();
  for (const p of list) {
    const k = keyOf(p);
    const g = index.byPhoto.get(k)?.key ?? '\u0000' + k;
    if (!groups.has(g)) groups.set(g, []);
    groups.get(g)!.push(p);
  }
  const ordered = [...groups.values()].map((g, i) => ({ g, i }));
  ordered.sort((a, b) => (desc ? b.g.length - a.g.length : a.g.length - b.g.length) || a.i - b.i);
  return ordered.flatMap((x) => x.g);
}

// --- optimistic edits of a cached answer ---------------------------------------------------------

export function withCover(answer: StacksAnswer, photo: string): StacksAnswer {
  let changed = false;
  const stacks = answer.stacks.map((b) => {
    if (!b.members.includes(photo) || b.cover === photo) return b;
    changed = true;
    return { ...b, cover: photo };
  });
  return changed ? { ...answer, stacks } : answer;
}

/** The photo leaves its burst: its time goes too; under two members the burst dissolves; a cover passes to the first remaining member. */
export function withoutMember(answer: StacksAnswer, photo: string): StacksAnswer {
  let changed = false;
  const stacks: Burst[] = [];
  for (const b of answer.stacks) {
    const at = b.members.indexOf(photo);
    if (at < 0) {
      stacks.push(b);
      continue;
    }
    changed = true;
    const members = b.members.filter((_, i) => i !== at);
    if (members.length < 2) continue;
    stacks.push({
      ...b,
      members,
      cover: b.cover === photo ? members[0] : b.cover,
      timesMs: b.timesMs.filter((_, i) => i !== at),
      timesSubsec: b.timesSubsec.filter((_, i) => i !== at),
    });
  }
  return changed ? { ...answer, stacks } : answer;
}

// --- times ------------------------------------------------------------------------------------

const two = (n: number) => String(n).padStart(2, '0');

/** UTC hours:minutes:seconds, with the tenths when the time has sub-second precision. */
export function formatBurstTime(ms: number, subsec: boolean): string {
  const d = new Date(ms);
  const base = two(d.getUTCHours()) + ':' + two(d.getUTCMinutes()) + ':' + two(d.getUTCSeconds());
  return subsec ? base + '.' + Math.floor(d.getUTCMilliseconds() / 100) : base;
}

/** The span of a burst: tenths below 10 s when both ends are precise, "< 1 s" below a second otherwise. */
export function formatBurstSpan(b: Pick<Burst, 'spanMs' | 'timesMs' | 'timesSubsec'>): string | null {
  const first = b.timesMs[0];
  if (b.spanMs === null || b.spanMs === undefined) return typeof first === 'number' ? '< 1 s' : null;
  const s = b.spanMs / 1000;
  const precise = b.timesSubsec[0] === true && b.timesSubsec[b.timesSubsec.length - 1] === true;
  if (precise) return s < 10 ? s.toFixed(1) + ' s' : Math.round(s) + ' s';
  return s < 1 ? '< 1 s' : Math.round(s) + ' s';
}

/** The member a pointer at `fraction` of the tile's width previews, the ticks drawn and the lit one. */
export function scrubPreview(fraction: number, members: number): { member: number; ticks: number; lit: number } {
  const member = Math.floor(Math.min(0.9999, Math.max(0, fraction)) * members);
  const ticks = Math.min(members, 24);
  return { member, ticks, lit: Math.floor((member / members) * ticks) };
}

/** Height of a plate or grid drawer of `frames` frames in `columns` columns across `width` pixels. */
export function drawerHeight(frames: number, columns: number, width: number): number {
  const rows = Math.max(1, Math.ceil(frames / columns));
  const tile = Math.max(40, (width - 28 - 8 * (columns - 1)) / columns);
  return 44 + rows * Math.round(tile * 0.75) + (rows - 1) * 8 + 28;
}

/** The badge of a folded tile: the present count, or "present/total" when filters hide some. */
export function burstBadge(item: { present: unknown[]; total: number }): { text: string; hidden: number } {
  const shown = item.present.length;
  const hidden = item.total - shown;
  return { text: hidden > 0 ? shown + '/' + item.total : String(shown), hidden };
}

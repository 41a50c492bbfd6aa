// The test bench's data: its answers, how values show and read back, statuses, source choice.
import { apiFetch } from '../api/http';

export interface BenchSource {
  name: string;
  kind: string;
  photos: number;
  confirmed: number;
  hasReference: boolean;
  refError?: string | null;
}
export interface FieldDef {
  id: string;
  tab: string;
  scope: 'photo' | 'box';
}
export interface SourcesAnswer {
  sources: BenchSource[];
  fields: FieldDef[];
  refDir: string;
}
export type Status = 'fail' | 'missing' | 'extra' | 'unset' | 'ok' | 'advisory' | 'absent';
export interface BenchField {
  field: string;
  tab: string;
  label: string;
  status: Status;
  observed: unknown;
  reference: unknown;
  changed?: boolean;
  pairIndex?: number;
  boxIndex?: number;
}
export type BoxValues = Record<string, unknown> | null;
export interface BenchRow {
  key: string;
  lrId?: string | null;
  thumbVersion?: number | string | null;
  inObserved: boolean;
  inReference: boolean;
  boxPairs: { observed: BoxValues; reference: BoxValues }[];
  fields: BenchField[];
}
export interface CompareAnswer {
  summary: { photos: number; ok: number; failed: number; unset: number; photosMissing: number; photosNew: number };
  thresholdUsed: number;
  photos: BenchRow[];
}

export const STATUS_WEIGHT: Record<Status, number> = { fail: 5, missing: 4, extra: 3, unset: 2, ok: 1, advisory: 0, absent: 0 };
export const UNRESOLVED: Status[] = ['fail', 'unset', 'extra', 'missing'];
export const MAX_ROWS = 500;

/** The heaviest status of the fields (by weight); `absent` with none. */
export function worstStatus(fields: BenchField[]): Status {
  let worst: Status = 'absent';
  for (const f of fields) if (STATUS_WEIGHT[f.status] > STATUS_WEIGHT[worst]) worst = f.status;
  return worst;
}

export function displayValue(v: unknown): { text: string; title?: string } {
  if (v === null || v === undefined) return { text: '—' };
  if (typeof v === 'boolean') return { text: v ? 'yes' : 'no' };
  if (typeof v === 'number') return { text: String(Math.round(v * 10000) / 10000) };
  if (Array.isArray(v)) {
    const items = v.map((x) => displayValue(x).text);
    if (items.length > 4) return { text: items.slice(0, 4).join(', ') + ', +' + (items.length - 4) + ' more', title: items.join(', ') };
    return { text: items.join(', ') };
  }
  return { text: String(v) };
}

/** A typed text read back by the type of the observed value (else the reference's). */
export function parseTyped(text: string, observed: unknown, reference: unknown): unknown {
  const like = observed !== null && observed !== undefined ? observed : reference;
  if (typeof like === 'number') {
    const n = Number(text.trim());
    return text.trim() !== '' && Number.isFinite(n) ? n : text;
  }
  if (typeof like === 'boolean') return ['yes', 'true', '1'].includes(text.trim().toLowerCase());
  if (Array.isArray(like))
    return text
      .split(',')
      .map((s) => s.trim())
      .filter(Boolean);
  return text;
}

export const tabName = (tab: string): string =>
  tab
    .split(/[_-]+/)
    .filter(Boolean)
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(' ');

/** The chosen source while it exists, else the first with a reference, with photos, or the first. */
export function chooseSource(sources: BenchSource[], current: string | null): string | null {
  if (current && sources.some((s) => s.name === current)) return current;
  return (sources.find((s) => s.hasReference) ?? sources.find((s) => s.photos > 0) ?? sources[0])?.name ?? null;
}

export const distinctTabs = (fields: FieldDef[]): string[] => [...new Set(fields.map((f) => f.tab))];

export type Filter = 'all' | 'failures' | 'unconfirmed';
export function rowPasses(row: BenchRow, tab: string, filter: Filter, text: string): boolean {
  if (text && !row.key.toLowerCase().includes(text.toLowerCase())) return false;
  if (filter === 'all' || !row.inObserved) return true;
  const statuses = filter === 'failures' ? ['fail', 'missing'] : UNRESOLVED;
  return row.fields.some((f) => f.tab === tab && statuses.includes(f.status));
}

export function unresolvedOnTab(rows: BenchRow[], tab: string): number {
  let n = 0;
  for (const r of rows) for (const f of r.fields) if (f.tab === tab && UNRESOLVED.includes(f.status)) n++;
  return n;
}

/** A read the bench is switched off for (403 "testbench_off"), or failed otherwise. */
export class BenchOff extends Error {}

export async function benchRead<T>(path: string, signal?: AbortSignal): Promise<T> {
  const res = await apiFetch(path, { signal });
  const json = (await res.json().catch(() => null)) as (T & { error?: string }) | null;
  if (res.status === 403 && json?.error === 'testbench_off') throw new BenchOff('testbench_off');
  if (!res.ok || !json) throw new Error('HTTP ' + res.status);
  return json;
}

/** A command's answer; a network failure is `error` "unreachable". */
export async function benchCommand(path: string, body: Record<string, unknown>): Promise<{ error?: string }> {
  try {
    const res = await apiFetch(path, { method: 'POST', body });
    const json = (await res.json().catch(() => null)) as { error?: string } | null;
    if (json?.error) return json;
    return res.ok ? {} : { error: 'HTTP ' + res.status };
  } catch {
    return { error: 'unreachable' };
  }
}

export function traceLine(where: string, message: string): string {
  return ('[testbench] ' + where + ': ' + message).replace(/\s+/g, ' ').slice(0, 480);
}
export function trace(where: string, message: string): void {
  void apiFetch('/debug/client-trace', { method: 'POST', body: { line: traceLine(where, message) } }).catch(() => undefined);
}

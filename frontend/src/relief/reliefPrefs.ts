// Relief status and preferences: the queries, the settings the relief renderers get, saving,
// pack downloads and the automatic installation (base pack, then detail) armed from the invitation.
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { apiFetch } from '../api/http';
import { readLocal, writeLocal } from '../lib/storage';

export type ReliefPart = 'base' | 'detail';
export type Lut = 'wrenlo' | 'relief' | 'red' | 'ink';
export interface ReliefStatus {
  ready: boolean;
  active: boolean;
  maxLevel?: number;
  download?: { state: 'idle' | 'running' | 'installing' | 'ready' | 'error' | 'cancelled'; part?: ReliefPart | null; done?: number; total?: number; error?: string | null };
  parts?: { name: ReliefPart; installed: boolean; bytes?: number }[];
  /** "none" when this installation names no address to download the packs from. */
  service?: 'none' | 'configured';
}
export interface ReliefPrefs {
  engine?: 'standard' | 'relief';
  depth?: number;
  shadows?: boolean;
  detail?: 'full' | 'simplified';
  lut?: string;
}
export interface ReliefSettings {
  depth: number;
  shadows: boolean;
  detail: 'full' | 'simplified';
  lut: Lut;
}

const AUTO_KEY = 'wrenlo.reliefAuto';
const LUTS: Lut[] = ['wrenlo', 'relief', 'red', 'ink'];

async function readJson<T>(path: string, label: string, signal?: AbortSignal): Promise<T> {
  const res = await apiFetch(path, { signal });
  if (!res.ok) throw new Error(label + ' ' + res.status);
  return (await res.json()) as T;
}

/** What the renderers draw with, or null to keep the vector globe. */
export function reliefSettings(status: ReliefStatus | undefined, prefs: ReliefPrefs | undefined): ReliefSettings | null {
  if (!status?.active || !prefs || prefs.depth === undefined || prefs.shadows === undefined || prefs.detail === undefined) return null;
  return { depth: prefs.depth, shadows: prefs.shadows, detail: prefs.detail, lut: LUTS.includes(prefs.lut as Lut) ? (prefs.lut as Lut) : 'wrenlo' };
}

const listeners = new Set<() => void>();
const notify = () => listeners.forEach((l) => l());
export const isAutoArmed = () => readLocal(AUTO_KEY) === '1';
function disarm() {
  writeLocal(AUTO_KEY, null);
  notify();
}
const useArmed = () => useSyncExternalStore((l) => (listeners.add(l), () => listeners.delete(l)), isAutoArmed);

const busy = (s: ReliefStatus | undefined) => s?.download?.state === 'running' || s?.download?.state === 'installing';

export function useReliefStatus() {
  const armed = useArmed();
  return useQuery({
    queryKey: ['relief-status'],
    queryFn: ({ signal }) => readJson<ReliefStatus>('/geo/relief/status', 'status', signal),
    staleTime: 30_000,
    refetchOnMount: 'always',
    retry: false,
    refetchInterval: (q) => (armed || busy(q.state.data) ? 500 : 300_000),
  });
}

export function useReliefPrefs() {
  return useQuery({ queryKey: ['relief-prefs'], queryFn: ({ signal }) => readJson<ReliefPrefs>('/geo/relief/prefs', 'prefs', signal), staleTime: 60_000, refetchOnMount: 'always', retry: false });
}

/** The settings for the renderers from the two queries. */
export function useReliefSettings(): ReliefSettings | null {
  return reliefSettings(useReliefStatus().data, useReliefPrefs().data);
}

export async function saveReliefPrefs(client: QueryClient, changed: ReliefPrefs): Promise<boolean> {
  try {
    const res = await apiFetch('/geo/relief/prefs', { method: 'POST', body: changed });
    if (!res.ok) return false;
    client.setQueryData(['relief-prefs'], (await res.json()) as ReliefPrefs);
    return true;
  } catch {
    return false;
  } finally {
    void client.invalidateQueries({ queryKey: ['relief-status'] });
  }
}

export async function startReliefDownload(client: QueryClient, part: ReliefPart): Promise<void> {
  await apiFetch('/geo/relief/download?part=' + part, { method: 'POST' }).catch(() => undefined);
  void client.invalidateQueries({ queryKey: ['relief-status'] });
}

export async function cancelReliefDownload(client: QueryClient): Promise<void> {
  await apiFetch('/geo/relief/cancel', { method: 'POST' }).catch(() => undefined);
  void client.invalidateQueries({ queryKey: ['relief-status'] });
}

/** Arms the automatic installation: relief as the engine, then the watcher takes over. */
export async function armReliefAuto(client: QueryClient): Promise<void> {
  await apiFetch('/geo/relief/prefs', { method: 'POST', body: { engine: 'relief' } }).catch(() => undefined);
  writeLocal(AUTO_KEY, '1');
  notify();
  void client.invalidateQueries({ queryKey: ['relief-prefs'] });
}

export interface AutoMemory {
  part: ReliefPart | null;
  at: number;
}

/** One look of the watcher at a status: what to start, whether to disarm. */
export function autoStep(status: ReliefStatus, memory: AutoMemory, now: number): { start: ReliefPart | null; disarm: boolean } {
  if (busy(status)) return { start: null, disarm: false };
  const d = status.download;
  if (memory.part && (d?.state === 'error' || d?.state === 'cancelled') && d.part === memory.part) return { start: null, disarm: true };
  const installed = (name: ReliefPart) => !!status.parts?.find((p) => p.name === name)?.installed;
  const part: ReliefPart | null = !installed('base') ? 'base' : !installed('detail') ? 'detail' : null;
  if (!part) return { start: null, disarm: true };
  if (memory.part === part && now - memory.at < 5000) return { start: null, disarm: false };
  return { start: part, disarm: false };
}

/** The watcher of the automatic installation, for the shell's life. */
export function useReliefAutoInstall(): void {
  const client = useQueryClient();
  const armed = useArmed();
  const status = useReliefStatus();
  const memory = useRef<AutoMemory>({ part: null, at: 0 });
  useEffect(() => {
    if (!armed || !status.data || status.isError) return;
    const step = autoStep(status.data, memory.current, Date.now());
    if (step.disarm) {
      disarm();
      memory.current = { part: null, at: 0 };
      void client.invalidateQueries({ queryKey: ['relief-status'] });
    } else if (step.start) {
      memory.current = { part: step.start, at: Date.now() };
      void startReliefDownload(client, step.start);
    }
  }, [armed, status.data, status.dataUpdatedAt, status.isError, client]);
}

// Requests to the local API. Every request carries the token: the server's guard wants it on
// every command and on the marked reads, and one rule cannot drift from the route table.
import { API_BASE } from './base';
import { authorisedHeaders } from './token';

export interface ApiInit {
  method?: 'GET' | 'POST' | 'PUT' | 'DELETE' | 'PATCH';
  body?: unknown;
  signal?: AbortSignal;
}

export async function apiFetch(path: string, init: ApiInit = {}): Promise<Response> {
  const headers: Record<string, string> = {};
  if (init.body !== undefined) headers['Content-Type'] = 'application/json';
  return fetch(API_BASE + path, {
    method: init.method ?? (init.body !== undefined ? 'POST' : 'GET'),
    headers: await authorisedHeaders(headers),
    body: init.body !== undefined ? JSON.stringify(init.body) : undefined,
    signal: init.signal,
  });
}

/** A failed read: its message is "<name> status <n>", its status the HTTP status. */
export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

/** The route exists in the API but this build does not carry it (501): not worth a retry. */
export function notInBuild(err: unknown): boolean {
  return err instanceof ApiError && err.status === 501;
}

/** A read inside a cached query: a non-success status fails as an ApiError "<name> status <n>". */
export async function apiQuery<T>(name: string, path: string, signal?: AbortSignal): Promise<T> {
  const res = await apiFetch(path, { signal });
  if (!res.ok) throw new ApiError(name + ' status ' + res.status, res.status);
  return (await res.json()) as T;
}

export type CommandAnswer<T = Record<string, unknown>> = (T & { ok?: boolean; error?: string }) & { status: number };

/** A command whose answer is read even on failure; no readable answer is "unreachable". */
export async function apiCommand<T = Record<string, unknown>>(path: string, body?: unknown, method: ApiInit['method'] = 'POST'): Promise<CommandAnswer<T>> {
  try {
    const res = await apiFetch(path, { method, body });
    const json = (await res.json().catch(() => null)) as Record<string, unknown> | null;
    if (!json || typeof json !== 'object') return { ok: false, error: 'unreachable', status: res.status } as CommandAnswer<T>;
    const ok = json.ok === undefined ? res.ok : json.ok === true;
    return { ...json, ok, status: res.status } as CommandAnswer<T>;
  } catch {
    return { ok: false, error: 'unreachable', status: 0 } as CommandAnswer<T>;
  }
}

/** Fire and forget: the answer and any failure are ignored. */
export function apiSend(path: string, body?: unknown): void {
  void apiFetch(path, { method: 'POST', body }).catch(() => undefined);
}

/** Query string from key–value pairs, standard form encoding; undefined values are left out. */
export function queryString(pairs: Record<string, string | number | boolean | undefined | null>): string {
  const params = new URLSearchParams();
  for (const [k, v] of Object.entries(pairs)) if (v !== undefined && v !== null) params.append(k, String(v));
  const text = params.toString();
  return text ? '?' + text : '';
}

/**
 * A JSON request whose failure (a non-2xx status or `ok` false) raises an ApiError named by the
 * answer's `error`, else by `unnamed` of the status.
 */
export async function apiJson<T>(
  path: string,
  method: ApiInit['method'] = 'GET',
  body?: unknown,
  unnamed: (status: number) => string = (s) => 'HTTP ' + s,
): Promise<T> {
  const res = await apiFetch(path, { method, body });
  const json = (await res.json().catch(() => null)) as (T & { ok?: boolean; error?: string }) | null;
  if (!res.ok || json?.ok === false) throw new ApiError(json?.error || unnamed(res.status), res.status);
  return json as T;
}

// The shell's script interface in a browser tab: commands over POST "/shell/invoke" (those that
// write a file the page made over POST "/shell/save-file", the bytes as the body) and events
// over one fetch-streamed GET "/shell/events" (EventSource cannot send the token header).
import { API_BASE } from '../api/base';
import { sessionToken } from './session';

export const WINDOW_LABEL = 'main';
let windowLabel = WINDOW_LABEL;

/** Names the window whose page this is in its bridge calls ("whats-new" for that tab). */
export function setWindowLabel(label: string): void {
  windowLabel = label;
}

export type EventHandler = (event: { event: string; payload: unknown; id?: string }) => void;
export type Unlisten = () => void;

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>(cmd, '/shell/invoke', 'application/json', JSON.stringify({ cmd, args, window: windowLabel }));
}

/** The commands that write a file: "save_share_file", "save_share_png", "write_png". */
export type FileCommand = 'save_share_file' | 'save_share_png' | 'write_png';

/** A command that writes `data` to a file: its text arguments in the address, the bytes whole as the body. */
export async function invokeWithBytes<T = unknown>(cmd: FileCommand, args: { filename: string; dir?: string }, data: Uint8Array): Promise<T> {
  const query = new URLSearchParams({ cmd, window: windowLabel, filename: args.filename, ...(args.dir !== undefined ? { dir: args.dir } : {}) });
  return call<T>(cmd, '/shell/save-file?' + query.toString(), 'application/octet-stream', data as BodyInit);
}

async function call<T>(cmd: string, path: string, type: string, payload: BodyInit): Promise<T> {
  const token = await sessionToken();
  const headers: Record<string, string> = { 'Content-Type': type };
  if (token) headers.Authorization = 'Bearer ' + token;
  const res = await fetch(API_BASE + path, { method: 'POST', headers, body: payload });
  const body = (await res.json().catch(() => null)) as { ok?: boolean; value?: unknown; error?: unknown } | null;
  if (!body || typeof body !== 'object') throw new Error('invoke ' + cmd + ': HTTP ' + res.status);
  if (body.ok === true) return body.value as T;
  throw new Error(typeof body.error === 'string' ? body.error : 'invoke ' + cmd + ': HTTP ' + res.status);
}

/** One server-sent-events record parsed from its lines. */
export interface SseRecord {
  id?: string;
  event: string;
  data: string;
}

/** Splits a growing text buffer into complete records; answers the records and the rest. */
export function parseSse(buffer: string): { records: SseRecord[]; rest: string } {
  const records: SseRecord[] = [];
  const normalised = buffer.replace(/\r\n?/g, '\n');
  const blocks = normalised.split('\n\n');
  const rest = blocks.pop() ?? '';
  for (const block of blocks) {
    let id: string | undefined;
    let event = 'message';
    const data: string[] = [];
    let any = false;
    for (const line of block.split('\n')) {
      if (line === '' || line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
      any = true;
      if (field === 'id') id = value;
      else if (field === 'event') event = value;
      else if (field === 'data') data.push(value);
    }
    if (any) records.push({ id, event, data: data.join('\n') });
  }
  return { records, rest };
}

const handlers = new Map<string, Set<EventHandler>>();
let lastEventId: string | null = null;
let streaming = false;
const RECONNECT_MS = 1000;

/** The reference tab this page opened: retargeted while open, never reopened by onlyIfOpen. */
let referenceTab: Window | null = null;
export const REFERENCE_TAB = 'wrenlo-reference';
/** The What's New tab: one at a time, brought forward when asked again. */
let whatsNewTab: Window | null = null;
export const WHATS_NEW_TAB = 'wrenlo-whats-new';

function openWhatsNew(url: string): void {
  if (whatsNewTab && !whatsNewTab.closed) {
    whatsNewTab.focus();
    return;
  }
  // An application page of the same origin: it keeps the session of this tab.
  whatsNewTab = window.open(url, WHATS_NEW_TAB);
}

function openTab(payload: unknown): void {
  const p = payload as { label?: unknown; url?: unknown; onlyIfOpen?: unknown } | null;
  if (!p || typeof p.url !== 'string') return;
  if (p.label === 'whats-new') return openWhatsNew(p.url);
  const open = referenceTab !== null && !referenceTab.closed;
  if (p.onlyIfOpen === true && !open) return;
  if (open && referenceTab) {
    referenceTab.location.href = p.url;
    return;
  }
  const tab = window.open(p.url, REFERENCE_TAB);
  if (!tab) return;
  // The outside page must not reach back into the application's page.
  tab.opener = null;
  referenceTab = tab;
}

export function resetReferenceTabForTests(): void {
  referenceTab = null;
  whatsNewTab = null;
}

function dispatch(record: SseRecord): void {
  if (record.id !== undefined) lastEventId = record.id;
  let payload: unknown = null;
  if (record.data !== '') {
    try {
      payload = JSON.parse(record.data);
    } catch {
      payload = record.data;
    }
  }
  if (record.event === 'shell://focus') window.focus();
  if (record.event === 'shell://open-tab') openTab(payload);
  for (const handler of [...(handlers.get(record.event) ?? [])]) {
    try {
      handler({ event: record.event, payload, id: record.id });
    } catch (err) {
      console.error('[wrenlo] event handler', record.event, err);
    }
  }
}

async function readStreamOnce(): Promise<void> {
  const token = await sessionToken();
  if (!token) return;
  const headers: Record<string, string> = { Authorization: 'Bearer ' + token, Accept: 'text/event-stream' };
  if (lastEventId !== null) headers['Last-Event-ID'] = lastEventId;
  const res = await fetch(API_BASE + '/shell/events?window=' + WINDOW_LABEL, { headers, cache: 'no-store' });
  if (!res.ok || !res.body) throw new Error('events: HTTP ' + res.status);
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffer += decoder.decode(value, { stream: true });
    const parsed = parseSse(buffer);
    buffer = parsed.rest;
    parsed.records.forEach(dispatch);
  }
}

function ensureStream(): void {
  if (streaming) return;
  streaming = true;
  const loop = async (): Promise<void> => {
    for (;;) {
      try {
        await readStreamOnce();
      } catch {
        /* reconnects below */
      }
      await new Promise((r) => setTimeout(r, RECONNECT_MS));
    }
  };
  void loop();
}

/** Subscribes to a shell event; answers the release function once the stream is asked for. */
export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  ensureStream();
  return () => unlisten(event, handler);
}

export function unlisten(event: string, handler: EventHandler): void {
  handlers.get(event)?.delete(handler);
}

/** Opens the event stream at start so that "shell://focus" and the window's visibility work. */
export function connectEvents(): void {
  ensureStream();
}

/** Tests: deliver a record as if it came from the stream. */
export function dispatchForTests(record: SseRecord): void {
  dispatch(record);
}

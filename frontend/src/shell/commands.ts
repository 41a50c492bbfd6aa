// What the page asks of the shell and how it answers the shell's own events.
import { apiFetch } from '../api/http';
import { registerContextSet } from '../nav/contextSets';
import { openLayer } from '../nav/history';
import { invoke, listen } from './window';

export { invoke, listen };

/** Calls a command and forgets it; failures are ignored. */
export function fireCommand(cmd: string, args: Record<string, unknown> = {}): void {
  invoke(cmd, args).catch(() => undefined);
}

// --- menu language ----------------------------------------------------------------------------

export function reduceLanguage(resolved: string | undefined, chosen: string | undefined): string {
  return (resolved || chosen || 'en').split(/[-_]/)[0].toLowerCase();
}

/** Sends `set_menu_language` at start and whenever the two-letter code changes. */
export function createMenuLanguageSender(send: (lang: string) => void) {
  let last: string | null = null;
  return (resolved: string | undefined, chosen: string | undefined) => {
    const code = reduceLanguage(resolved, chosen);
    if (code === last) return;
    last = code;
    send(code);
  };
}

// --- open-in-app claim ------------------------------------------------------------------------

export interface OpenRequest {
  lrIds: string[];
  focus?: string | null;
  origin?: string | null;
}

export async function claimOpenRequest(): Promise<OpenRequest | null> {
  const res = await apiFetch('/open-in-wrenlo/claim', { method: 'POST' });
  if (!res.ok) throw new Error('claim: HTTP ' + res.status);
  const body = (await res.json()) as { pending?: OpenRequest | null };
  return body?.pending ?? null;
}

function asOpenRequest(value: unknown): OpenRequest | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as { lrIds?: unknown; focus?: unknown; origin?: unknown };
  if (!Array.isArray(v.lrIds)) return null;
  return {
    lrIds: v.lrIds.filter((x): x is string => typeof x === 'string'),
    focus: typeof v.focus === 'string' ? v.focus : null,
    origin: typeof v.origin === 'string' ? v.origin : null,
  };
}

/** Opens the identification layer on the request's photos; nothing without ids. */
export function openRequest(req: OpenRequest | null): boolean {
  const r = asOpenRequest(req);
  if (!r || r.lrIds.length === 0) return false;
  const havrel = r.origin === 'havrel';
  const ctx = registerContextSet({
    label: havrel ? 'identify.havrelSelection' : 'identify.lrSelection',
    lrIds: r.lrIds,
    icon: havrel ? 'havrel' : undefined,
  });
  const focus = r.focus && r.lrIds.includes(r.focus) ? r.focus : r.lrIds[0];
  openLayer({ ctx, ctxFocusLrId: focus });
  return true;
}

/** At mount: a failed claim is ignored. On an event: a failed claim uses the event's payload. */
export async function claimAtMount(claim: () => Promise<OpenRequest | null> = claimOpenRequest): Promise<void> {
  try {
    openRequest(await claim());
  } catch {
    /* nothing pending that we can read */
  }
}

export async function claimForEvent(payload: unknown, claim: () => Promise<OpenRequest | null> = claimOpenRequest): Promise<void> {
  let req: OpenRequest | null;
  try {
    req = await claim();
  } catch {
    req = asOpenRequest(payload);
  }
  openRequest(req);
}

// --- menu undo and redo -----------------------------------------------------------------------

let lastRealUndoKey = -Infinity;
const ownPresses = new WeakSet<Event>();
const ECHO_MS = 150;

function editable(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || (el as HTMLElement).isContentEditable;
}

function recordUndoKey(ev: KeyboardEvent): void {
  if (ownPresses.has(ev)) return; // our own synthetic presses
  if ((ev.ctrlKey || ev.metaKey) && (ev.key === 'z' || ev.key === 'Z')) lastRealUndoKey = performance.now();
}

export function menuUndoRedo(redo: boolean): void {
  if (performance.now() - lastRealUndoKey < ECHO_MS) return;
  if (editable(document.activeElement)) {
    try {
      document.execCommand(redo ? 'redo' : 'undo');
    } catch {
      /* the browser has no editing command */
    }
    return;
  }
  const mac = /Mac/.test(navigator.platform);
  const press = new KeyboardEvent('keydown', {
    key: redo ? 'Z' : 'z',
    code: 'KeyZ',
    shiftKey: redo,
    ctrlKey: !mac,
    metaKey: mac,
    bubbles: true,
    cancelable: true,
  });
  ownPresses.add(press);
  document.body.dispatchEvent(press);
}

export function installUndoKeyWatch(): () => void {
  window.addEventListener('keydown', recordUndoKey, true);
  return () => window.removeEventListener('keydown', recordUndoKey, true);
}

/** Subscribes while a component is mounted; a subscription confirmed after release is dropped. */
export function subscribe(event: string, handler: (payload: unknown) => void): () => void {
  let released = false;
  let release: (() => void) | null = null;
  listen(event, (e) => handler(e.payload)).then(
    (r) => (released ? r() : (release = r)),
    () => undefined,
  );
  return () => {
    released = true;
    release?.();
  };
}

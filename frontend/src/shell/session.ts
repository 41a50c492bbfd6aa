// The page's session with the shell that serves it. The address arrives once with
// "#launch=<code>"; the code is taken out before anything reads the address and exchanged for
// the session token, which the tab keeps so that a reload keeps working.
import { API_BASE } from '../api/base';
import { readSession, writeSession } from '../lib/storage';

export const SESSION_TOKEN_KEY = 'wrenlo-shell-token';

let pending: Promise<string | null> | null = null;
let relaunchNeeded = false;
const relaunchListeners = new Set<() => void>();

/** Removes "launch=<code>" from the address fragment and answers the code. */
export function takeLaunchCode(): string | null {
  const hash = window.location.hash;
  const match = /^#launch=([^&]*)(?:&(.*))?$/.exec(hash);
  if (!match) return null;
  const rest = match[2] ? '#' + match[2] : '';
  const url = window.location.pathname + window.location.search + rest;
  window.history.replaceState(window.history.state, '', url);
  return decodeURIComponent(match[1]);
}

async function exchange(code: string): Promise<string | null> {
  try {
    const res = await fetch(API_BASE + '/shell/session', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code }),
    });
    const body = (await res.json().catch(() => null)) as { token?: unknown } | null;
    if (res.ok && body && typeof body.token === 'string' && body.token !== '') {
      writeSession(SESSION_TOKEN_KEY, body.token);
      return body.token;
    }
  } catch {
    /* unreachable: handled below */
  }
  // A refused code: a token this tab already holds still serves.
  return readSession(SESSION_TOKEN_KEY);
}

/** Starts the session: exchanges a launch code when there is one, else uses the kept token. */
export function startSession(): void {
  const code = takeLaunchCode();
  if (code) {
    pending = exchange(code).then((token) => {
      if (!token) markRelaunch();
      return token;
    });
  } else if (!readSession(SESSION_TOKEN_KEY)) {
    markRelaunch();
  }
}

function markRelaunch(): void {
  relaunchNeeded = true;
  relaunchListeners.forEach((l) => l());
}

/** The session token, after any pending exchange; null without one. */
export async function sessionToken(): Promise<string | null> {
  if (pending) await pending;
  return readSession(SESSION_TOKEN_KEY);
}

export function needsRelaunch(): boolean {
  return relaunchNeeded;
}

export function onRelaunchNeeded(listener: () => void): () => void {
  relaunchListeners.add(listener);
  return () => relaunchListeners.delete(listener);
}

/** Tests only: forget the state of this module. */
export function resetSessionForTests(): void {
  pending = null;
  relaunchNeeded = false;
}

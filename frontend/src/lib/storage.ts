// Local and session storage that never throws: reads fall back to a default, failed writes are
// skipped (private windows and full disks make the browser refuse).

function area(kind: 'local' | 'session'): Storage | null {
  try {
    return kind === 'local' ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readLocal(key: string): string | null {
  try {
    return area('local')?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string | null): void {
  try {
    const s = area('local');
    if (value === null) s?.removeItem(key);
    else s?.setItem(key, value);
  } catch {
    /* skipped */
  }
}

export function readSession(key: string): string | null {
  try {
    return area('session')?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeSession(key: string, value: string | null): void {
  try {
    const s = area('session');
    if (value === null) s?.removeItem(key);
    else s?.setItem(key, value);
  } catch {
    /* skipped */
  }
}

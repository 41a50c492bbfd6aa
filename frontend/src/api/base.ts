// Where the local API lives: "http://127.0.0.1:" plus the first valid port candidate.

declare global {
  interface Window {
    __WRENLO_PORT__?: unknown;
  }
}

export const DEFAULT_PORT = 3947;

/** A port given as a number or as decimal digits with optional blanks around them, 1..65535. */
export function validPort(candidate: unknown): number | null {
  let n: number;
  if (typeof candidate === 'number') {
    n = candidate;
  } else if (typeof candidate === 'string') {
    const text = candidate.trim();
    if (!/^[0-9]+$/.test(text)) return null;
    n = Number(text);
  } else {
    return null;
  }
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : null;
}

/**
 * The shell's init-script value first, then `wrenloPort` of the address (development builds only:
 * in a release a crafted link would send the token to another port), then the default.
 */
export function choosePort(initValue: unknown, search: string, allowQueryPort: boolean): number {
  const fromInit = validPort(initValue);
  if (fromInit !== null) return fromInit;
  if (allowQueryPort) {
    const fromQuery = validPort(new URLSearchParams(search).get('wrenloPort') ?? undefined);
    if (fromQuery !== null) return fromQuery;
  }
  return DEFAULT_PORT;
}

function computeBase(): string {
  const init = typeof window === 'undefined' ? undefined : window.__WRENLO_PORT__;
  const search = typeof window === 'undefined' ? '' : window.location.search;
  return 'http://127.0.0.1:' + choosePort(init, search, import.meta.env.DEV);
}

/** Computed once when the script is evaluated; never changes for the life of the page. */
export const API_BASE: string = computeBase();

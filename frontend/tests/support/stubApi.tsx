// A stub of the local API for screen tests: routes answer from a table, every call is recorded.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { vi } from 'vitest';
import { setTokenSourceForTests } from '../../src/api/token';
import '../../src/i18n';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Call {
  method: string;
  path: string;
  body: unknown;
}
type Answer = unknown | ((call: Call) => unknown);
/** "GET /models/status" → a JSON body, a Response, or a function of the call giving one (or a promise of one). */
export type Routes = Record<string, Answer>;

export function stubApi(routes: Routes) {
  const calls: Call[] = [];
  setTokenSourceForTests(async () => 'T');
  const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
    const u = new URL(url);
    // A file's bytes are kept as sent; any other body is JSON.
    const body = init?.body instanceof Uint8Array ? init.body : init?.body ? JSON.parse(String(init.body)) : undefined;
    const call: Call = { method: init?.method ?? 'GET', path: u.pathname + u.search, body };
    calls.push(call);
    const answer = routes[call.method + ' ' + call.path] ?? routes[call.method + ' ' + u.pathname];
    if (answer === undefined) return new Response('{"error":"not_implemented"}', { status: 501 });
    const value = await (typeof answer === 'function' ? (answer as (c: Call) => unknown)(call) : answer);
    if (value instanceof Response) return value;
    return new Response(JSON.stringify(value), { status: 200 });
  });
  vi.stubGlobal('fetch', fetchMock);
  return { calls, posts: (path: string) => calls.filter((c) => c.method === 'POST' && c.path.startsWith(path)) };
}

export function testClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { retry: false, networkMode: 'always' }, mutations: { retry: false } } });
}

export interface Mounted {
  host: HTMLElement;
  root: Root;
  client: QueryClient;
  text: () => string;
  button: (label: string) => HTMLButtonElement;
  click: (el: Element | null) => Promise<void>;
  unmount: () => void;
}

export async function mount(node: ReactNode, client = testClient()): Promise<Mounted> {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => root.render(<QueryClientProvider client={client}>{node}</QueryClientProvider>));
  const button = (label: string) => {
    const found = [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label);
    if (!found) throw new Error('no button "' + label + '" in: ' + host.textContent);
    return found;
  };
  return {
    host,
    root,
    client,
    text: () => host.textContent ?? '',
    button,
    click: async (el) => {
      if (!el) throw new Error('nothing to click');
      await act(async () => (el as HTMLElement).click());
    },
    unmount: () => {
      act(() => root.unmount());
      host.remove();
    },
  };
}

/** Lets pending requests and renders finish until the condition holds (real timers). */
export async function settle(until: () => boolean, what: string, rounds = 200): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    if (until()) return;
    await act(async () => new Promise((r) => setTimeout(r, 5)));
  }
  throw new Error('never happened: ' + what);
}

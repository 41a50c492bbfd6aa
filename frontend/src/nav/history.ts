// The navigation history: one entry per browser history step, tied to the page address.
import { focusReturner } from '../lib/focusReturn';
import { create } from 'zustand';
import { formatAddress, makeEntry, parseAddress, type NavEntry } from './entry';

interface NavState {
  keys: string[];
  entries: Record<string, NavEntry>;
  index: number;
  layerClosing: null | 'fading' | 'covered';
}

export const useNav = create<NavState>(() => ({ keys: [], entries: {}, index: -1, layerClosing: null }));

let keyCounter = 0;
const nextKey = (): string => 'n' + ++keyCounter;

export function currentEntry(): NavEntry {
  const s = useNav.getState();
  return s.entries[s.keys[s.index]] ?? makeEntry();
}

export function previousEntry(): NavEntry | undefined {
  const s = useNav.getState();
  return s.index > 0 ? s.entries[s.keys[s.index - 1]] : undefined;
}

export const canGoBack = (): boolean => useNav.getState().index > 0;
export const canGoForward = (): boolean => {
  const s = useNav.getState();
  return s.index < s.keys.length - 1;
};

function urlFor(entry: NavEntry): string {
  return window.location.pathname + window.location.search + formatAddress(entry);
}

/** Builds the first entry from the address (or the defaults) and takes over the history state. */
export function startNavigation(): void {
  const hash = window.location.hash;
  const entry = hash && hash !== '#/' && hash !== '#' ? parseAddress(hash) : makeEntry();
  const key = nextKey();
  useNav.setState({ keys: [key], entries: { [key]: entry }, index: 0, layerClosing: null });
  window.history.replaceState({ k: key }, '', urlFor(entry));
  window.addEventListener('popstate', onPopState);
}

export function stopNavigation(): void {
  window.removeEventListener('popstate', onPopState);
}

function onPopState(ev: PopStateEvent): void {
  const s = useNav.getState();
  const key = ev.state && typeof ev.state.k === 'string' ? (ev.state.k as string) : null;
  const known = key !== null ? s.keys.indexOf(key) : -1;
  if (known >= 0) {
    useNav.setState({ index: known });
    const canonical = formatAddress(s.entries[key!]);
    if (window.location.hash !== canonical) window.history.replaceState({ k: key }, '', urlFor(s.entries[key!]));
    return;
  }
  const entry = parseAddress(window.location.hash);
  const newKey = key ?? nextKey();
  const keys = [...s.keys.slice(0, s.index + 1), newKey];
  useNav.setState({ keys, entries: { ...s.entries, [newKey]: entry }, index: keys.length - 1 });
  if (!key) window.history.replaceState({ k: newKey }, '', urlFor(entry));
}

export function pushEntry(entry: NavEntry): void {
  const s = useNav.getState();
  const key = nextKey();
  const keys = [...s.keys.slice(0, s.index + 1), key];
  const entries: Record<string, NavEntry> = {};
  for (const k of keys.slice(0, -1)) entries[k] = s.entries[k];
  entries[key] = entry;
  useNav.setState({ keys, entries, index: keys.length - 1 });
  window.history.pushState({ k: key }, '', urlFor(entry));
}

export function push(fields: Partial<NavEntry>): void {
  pushEntry(makeEntry(fields));
}

export function pushFromCurrent(fn: (current: NavEntry) => NavEntry): void {
  pushEntry(fn(currentEntry()));
}

export function patch(fields: Partial<NavEntry>): void {
  const s = useNav.getState();
  const key = s.keys[s.index];
  if (!key) return;
  const entry = { ...s.entries[key], ...fields };
  useNav.setState({ entries: { ...s.entries, [key]: entry } });
  window.history.replaceState({ k: key }, '', urlFor(entry));
}

const GO_FALLBACK_MS = 150;

export function go(steps: number): void {
  const s = useNav.getState();
  const target = s.index + steps;
  if (steps === 0 || target < 0 || target >= s.keys.length) return;
  const targetKey = s.keys[target];
  window.history.go(steps);
  setTimeout(() => {
    const now = useNav.getState();
    if (now.keys[now.index] !== targetKey && now.keys.includes(targetKey)) {
      useNav.setState({ index: now.keys.indexOf(targetKey) });
    }
  }, GO_FALLBACK_MS);
}

export function stepsBackTo(predicate: (e: NavEntry) => boolean): number {
  const s = useNav.getState();
  for (let i = s.index - 1; i >= 0; i--) if (predicate(s.entries[s.keys[i]])) return s.index - i;
  return 0;
}

let closeTimer: ReturnType<typeof setTimeout> | null = null;
const LAYER_CLOSE_MS = 300;

/** The control that opened the identification layer takes the focus back when it closes. */
export const layerFocus = focusReturner();

export function openLayer(fields: Partial<NavEntry>): void {
  if (closeTimer) {
    clearTimeout(closeTimer);
    closeTimer = null;
    useNav.setState({ layerClosing: null });
  }
  const cur = currentEntry();
  if (!cur.identify) layerFocus.remember();
  const entry = makeEntry({
    ...fields,
    screen: cur.screen,
    catalogueMode: cur.catalogueMode,
    speciesDrill: cur.speciesDrill,
    identify: true,
  });
  if (cur.identify) patch(entry);
  else pushEntry(entry);
}

export function closeLayer(): void {
  if (closeTimer) return;
  const covered = typeof document !== 'undefined' && document.querySelector('.coll-overlay') !== null;
  useNav.setState({ layerClosing: covered ? 'covered' : 'fading' });
  closeTimer = setTimeout(() => {
    closeTimer = null;
    useNav.setState({ layerClosing: null });
    const steps = stepsBackTo((e) => !e.identify);
    if (steps > 0) go(-steps);
    else patch({ identify: false });
  }, LAYER_CLOSE_MS);
}

/** Inner back action of the home screen (its own view depth), registered by that screen. */
let homeBack: { depth: () => number; back: () => void } | null = null;
export function setHomeBack(handler: typeof homeBack): void {
  homeBack = handler;
}

/** Whether the back rule has something to do. */
export function backAvailable(): boolean {
  const cur = currentEntry();
  if (cur.screen === 'home' && !cur.identify && homeBack && homeBack.depth() > 0) return true;
  return canGoBack() || cur.identify;
}

export function goBack(): void {
  const cur = currentEntry();
  if (cur.screen === 'home' && !cur.identify && homeBack && homeBack.depth() > 0) {
    homeBack.back();
    return;
  }
  const prev = previousEntry();
  if (cur.identify && (!prev || !prev.identify)) {
    closeLayer();
    return;
  }
  go(-1);
}

export function goForward(): void {
  go(1);
}

/** Tests: start afresh. */
export function resetNavigationForTests(): void {
  keyCounter = 0;
  if (closeTimer) clearTimeout(closeTimer);
  closeTimer = null;
  useNav.setState({ keys: [], entries: {}, index: -1, layerClosing: null });
}

// The space bar and arrow keys of the preview: which tile Space opens, and where the arrows step.
import { registeredItem, type Rect } from './registry';
import { itemKey, type QuickLookItem } from './items';

const MODAL_LAYERS = '[aria-modal="true"], dialog[open], .notice-backdrop, .sheet-backdrop, .name-backdrop, .species-detail-backdrop, .viewer-overlay, .help-overlay, .wn-overlay';
const INTERACTIVE = 'button, a[href], summary, input, select, textarea, [role="button"], [role="checkbox"], [role="switch"], [role="radio"], [role="menuitem"], [role="tab"], [role="option"], [role="slider"]';

export function editable(el: Element | null): boolean {
  if (!el || !(el as HTMLElement).tagName) return false;
  const h = el as HTMLElement;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(h.tagName) || h.isContentEditable || h.closest('[contenteditable="true"], [contenteditable=""]') !== null;
}

function shown(el: HTMLElement): boolean {
  if (!el.isConnected || el.closest('[hidden], [inert]')) return false;
  for (let e: HTMLElement | null = el; e; e = e.parentElement) {
    const style = getComputedStyle(e);
    if (style.display === 'none' || style.visibility === 'hidden') return false;
  }
  return true;
}

/** The modal layers open over the page that do not hold `el` (the preview's own layer excepted). */
function coveredByModal(el: HTMLElement): boolean {
  for (const layer of document.querySelectorAll<HTMLElement>(MODAL_LAYERS)) {
    if (layer.closest('.ql-layer')) continue;
    if (!layer.contains(el) && shown(layer)) return true;
  }
  return false;
}

export function tileItem(tile: Element): QuickLookItem | null {
  return registeredItem(tile.getAttribute('data-ql-list'), tile.getAttribute('data-ql'));
}

export function validTile(tile: Element | null): tile is HTMLElement {
  return !!tile && tileItem(tile) !== null && shown(tile as HTMLElement) && !coveredByModal(tile as HTMLElement);
}

function keyboardFocused(el: Element): boolean {
  try {
    return el.matches(':focus-visible');
  } catch {
    return true;
  }
}

/**
 * The tile Space opens: the keyboard-focused element's tile (nothing when it is itself a control),
 * else the tile under the pointer (unless a `data-ql-space-owner` holds it), else the last selected one.
 */
export function tileForSpace(pointed: Element | null): HTMLElement | null {
  const focused = document.activeElement;
  if (focused && focused !== document.body && focused !== document.documentElement && keyboardFocused(focused)) {
    const tile = focused.closest('[data-ql]');
    if (tile) return validTile(tile) ? tile : null;
    if (focused.matches(INTERACTIVE)) return null;
  }
  if (pointed?.isConnected && !pointed.closest('[data-ql-space-owner]')) {
    const tile = pointed.closest('[data-ql]');
    if (validTile(tile)) return tile;
  }
  const selected = [...document.querySelectorAll('[data-ql-selected="true"]')].filter(validTile);
  return selected.length ? selected[selected.length - 1] : null;
}

export function rectOf(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** The list's visible tiles in document order, each key once. */
export function listTiles(list: string): HTMLElement[] {
  const seen = new Set<string>();
  const out: HTMLElement[] = [];
  for (const el of document.querySelectorAll<HTMLElement>('[data-ql-list]')) {
    if (el.getAttribute('data-ql-list') !== list) continue;
    const key = el.getAttribute('data-ql') ?? '';
    if (seen.has(key) || !validTile(el)) continue;
    seen.add(key);
    out.push(el);
  }
  return out;
}

/** The tile above (dir -1) or below (+1): the nearest row first, then the nearest column. */
export function verticalNeighbour(tiles: HTMLElement[], current: HTMLElement, dir: -1 | 1): HTMLElement | null {
  const c = rectOf(current);
  const cx = c.left + c.width / 2;
  const cy = c.top + c.height / 2;
  const gap = Math.max(4, c.height / 2);
  let best: HTMLElement | null = null;
  let bestScore = Infinity;
  for (const el of tiles) {
    if (el === current) continue;
    const r = rectOf(el);
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const dy = (y - cy) * dir;
    if (dy < gap) continue;
    const score = 1000 * dy + Math.abs(x - cx);
    if (score < bestScore) {
      bestScore = score;
      best = el;
    }
  }
  return best;
}

export type Step = 'prev' | 'next' | 'up' | 'down';

/** The item a step leads to, or null when there is none (the ends, the last row). */
export function stepTarget(item: QuickLookItem, list: string | null, siblings: QuickLookItem[] | null, step: Step): { item: QuickLookItem; tile: HTMLElement | null } | null {
  const key = itemKey(item);
  if (siblings) {
    const i = siblings.findIndex((s) => itemKey(s) === key);
    if (i < 0) return null;
    const j = step === 'prev' || step === 'up' ? i - 1 : i + 1;
    return j >= 0 && j < siblings.length ? { item: siblings[j], tile: null } : null;
  }
  if (!list) return null;
  const tiles = listTiles(list);
  const i = tiles.findIndex((t) => t.getAttribute('data-ql') === key);
  if (i < 0) return null;
  let target: HTMLElement | null;
  if (step === 'prev') target = tiles[i - 1] ?? null;
  else if (step === 'next') target = tiles[i + 1] ?? null;
  else target = verticalNeighbour(tiles, tiles[i], step === 'up' ? -1 : 1);
  const next = target && tileItem(target);
  return target && next ? { item: next, tile: target } : null;
}

/** Where the item stands among its siblings or list tiles: shown from two on. */
export function position(item: QuickLookItem, list: string | null, siblings: QuickLookItem[] | null): { n: number; total: number } | null {
  const key = itemKey(item);
  const keys = siblings ? siblings.map(itemKey) : list ? listTiles(list).map((t) => t.getAttribute('data-ql') ?? '') : [];
  const i = keys.indexOf(key);
  return i >= 0 && keys.length >= 2 ? { n: i + 1, total: keys.length } : null;
}

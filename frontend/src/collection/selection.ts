// Selection in the photo grids where a folded burst stands for all its frames.
import type { FoldItem } from '../bursts/stacks';

export interface GridSelection {
  keys: Set<string>;
  /** The item last clicked, by the key of its tile. */
  anchor: string | null;
}

export const EMPTY_SELECTION: GridSelection = { keys: new Set(), anchor: null };

export interface Mods {
  shift?: boolean;
  toggle?: boolean;
}

const framesOf = <T>(item: FoldItem<T>, keyOf: (p: T) => string): string[] =>
  item.kind === 'photo' ? [keyOf(item.photo)] : item.present.map(keyOf);
const tileKey = <T>(item: FoldItem<T>, keyOf: (p: T) => string): string => (item.kind === 'photo' ? keyOf(item.photo) : keyOf(item.shown));

/**
 * A click on a tile: alone it selects that tile (a burst: all its frames); Ctrl or Cmd toggles
 * the tile's frames together; Shift adds the range from the last clicked tile.
 */
export function clickTile<T>(sel: GridSelection, items: FoldItem<T>[], at: number, keyOf: (p: T) => string, mods: Mods = {}): GridSelection {
  const item = items[at];
  if (!item) return sel;
  const frames = framesOf(item, keyOf);
  const key = tileKey(item, keyOf);
  if (mods.shift && sel.anchor !== null) {
    const from = items.findIndex((i) => tileKey(i, keyOf) === sel.anchor);
    if (from >= 0) {
      const [lo, hi] = from < at ? [from, at] : [at, from];
      const keys = new Set(sel.keys);
      for (const i of items.slice(lo, hi + 1)) for (const k of framesOf(i, keyOf)) keys.add(k);
      return { keys, anchor: sel.anchor };
    }
  }
  if (mods.toggle || mods.shift) {
    const keys = new Set(sel.keys);
    const all = frames.every((k) => keys.has(k));
    for (const k of frames) {
      if (all) keys.delete(k);
      else keys.add(k);
    }
    return { keys, anchor: key };
  }
  return { keys: new Set(frames), anchor: key };
}

/** Whether a tile shows as selected: any of its frames is. */
export const tileSelected = <T>(sel: GridSelection, item: FoldItem<T>, keyOf: (p: T) => string): boolean =>
  framesOf(item, keyOf).some((k) => sel.keys.has(k));

/** Arrow keys between tiles: the next index, or null at an edge. */
export function arrowStep(at: number, key: string, columns: number, count: number): number | null {
  const next = key === 'ArrowRight' ? at + 1 : key === 'ArrowLeft' ? at - 1 : key === 'ArrowDown' ? at + columns : key === 'ArrowUp' ? at - columns : NaN;
  return Number.isFinite(next) && next >= 0 && next < count ? next : null;
}

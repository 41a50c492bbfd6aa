// The band's optional blocks the user shows, kept in local storage.
import { readLocal, writeLocal } from '../../lib/storage';

export type WidgetKey = 'fams' | 'iucn' | 'gear' | 'pays' | 'photos';

export const WIDGETS: readonly { key: WidgetKey; label: string }[] = [
  { key: 'fams', label: 'home.widgets.fams' },
  { key: 'iucn', label: 'home.widgets.iucn' },
  { key: 'gear', label: 'home.widgets.gear' },
  { key: 'pays', label: 'home.widgets.paysVoyages' },
  { key: 'photos', label: 'home.widgets.photos' },
];
export const DEFAULT_WIDGETS: readonly WidgetKey[] = ['fams', 'gear', 'pays'];
export const WIDGETS_KEY = 'wrenlo-home-widgets';

const ORDER = WIDGETS.map((w) => w.key);

/** The stored set in block order; an unreadable value or a non-list gives the default, unknown keys go. */
export function readWidgets(): WidgetKey[] {
  try {
    const v = JSON.parse(readLocal(WIDGETS_KEY) ?? 'null') as unknown;
    if (!Array.isArray(v)) return [...DEFAULT_WIDGETS];
    return ORDER.filter((k) => v.includes(k));
  } catch {
    return [...DEFAULT_WIDGETS];
  }
}

export function writeWidgets(set: readonly WidgetKey[]): void {
  writeLocal(WIDGETS_KEY, JSON.stringify(ORDER.filter((k) => set.includes(k))));
}

export function toggleWidget(set: readonly WidgetKey[], key: WidgetKey): WidgetKey[] {
  return set.includes(key) ? set.filter((k) => k !== key) : ORDER.filter((k) => k === key || set.includes(k));
}

// Which burst's drawer is open in each grid (at most one per grid) and the frame picked in it.
import { create } from 'zustand';

export interface DrawerState {
  open: string | null;
  picked: string | null;
}

export const useDrawers = create<Record<string, DrawerState>>(() => ({}));

export const drawerOf = (scope: string): DrawerState => useDrawers.getState()[scope] ?? { open: null, picked: null };

export function openDrawer(scope: string, burstKey: string): void {
  useDrawers.setState({ [scope]: { open: burstKey, picked: null } });
}

export function closeDrawer(scope: string): void {
  useDrawers.setState({ [scope]: { open: null, picked: null } });
}

export function toggleDrawer(scope: string, burstKey: string): void {
  if (drawerOf(scope).open === burstKey) closeDrawer(scope);
  else openDrawer(scope, burstKey);
}

export function pickFrame(scope: string, photo: string | null): void {
  useDrawers.setState({ [scope]: { ...drawerOf(scope), picked: photo } });
}

/** Extra width the drawer head needs, past where it overflowed, before its buttons come back. */
export const HEAD_SLACK = 24;

/**
 * The width at which the drawer head overflowed while its actions sit in the compact menu, or null
 * while the buttons fit. The compact head no longer overflows, so the buttons come back only once
 * the head is `HEAD_SLACK` wider than when it overflowed.
 */
export function headOverflow(was: number | null, width: number, overflows: boolean): number | null {
  if (was === null) return overflows ? width : null;
  return width >= was + HEAD_SLACK ? null : was;
}

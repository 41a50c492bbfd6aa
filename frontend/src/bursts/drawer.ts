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

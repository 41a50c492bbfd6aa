// Whether the release notes show by themselves: once after the version changed, never on a
// first start. The seen version is shared by the main window and the What's New tab.
import { create } from 'zustand';
import { newestVersion, type Release, RELEASES } from './releases';

export const SEEN_KEY = 'wrenlo.whatsNew.seenVersion';

function readSeen(): string | null {
  try {
    return localStorage.getItem(SEEN_KEY);
  } catch {
    return null;
  }
}

/** Stores `version` as the one whose notes were dismissed; storage failures are ignored. */
export function markSeen(version: string = newestVersion()): void {
  try {
    localStorage.setItem(SEEN_KEY, version);
  } catch {
    /* the notes may show again next time */
  }
}

let firstStart: boolean | null = null;
/** No seen version was stored when the page loaded: the application runs for the first time. */
export const firstStartAtLoad = (): boolean => firstStart ?? readSeen() === null;
export function setFirstStartForTests(value: boolean | null): void {
  firstStart = value;
}

/** The dialog's state at page load; a first start stores the newest version as seen. */
export function initialOpen(releases: Release[] = RELEASES): boolean {
  const newest = newestVersion(releases);
  const seen = readSeen();
  firstStart ??= seen === null;
  if (seen === null) {
    if (newest !== '') markSeen(newest);
    return false;
  }
  return newest !== '' && seen !== newest;
}

interface WhatsNewState {
  open: boolean;
  show: () => void;
  hide: () => void;
}

export const useWhatsNew = create<WhatsNewState>((set) => ({
  open: initialOpen(),
  show: () => set({ open: true }),
  hide: () => set({ open: false }),
}));

// What the share studio is open on. Any screen opens it with `openShare`; the studio is made
// afresh at every opening (`seq`) and lives while a target is set.
import { create } from 'zustand';
import { focusReturner } from '../lib/focusReturn';
import type { Shot } from '../collection/shots';
import type { ShareProject, ShareTarget } from './history';

export interface TripRecord {
  id: number;
  name?: string | null;
  place?: string | null;
  start?: string | null;
  end?: string | null;
}

export type StudioTarget =
  | { kind: 'photo'; lrId: string; shot?: Shot }
  | { kind: 'shots'; title: string; shots: Shot[]; titleSci?: string | null }
  | { kind: 'ids'; title: string; lrIds: string[] }
  | { kind: 'scope'; title: string; shotsUrl?: string; shotsUrls?: string[]; titleSci?: string | null; withYear?: boolean; catalog?: string | null }
  | { kind: 'trip'; trip: TripRecord };

interface ShareState {
  target: StudioTarget | null;
  template: string | null;
  project: ShareProject | null;
  pushIn: boolean;
  seq: number;
}

export const useShareStore = create<ShareState>(() => ({ target: null, template: null, project: null, pushIn: false, seq: 0 }));

/** The control that opened the studio takes the focus back when it closes. */
export const shareFocus = focusReturner();

export function openShare(target: StudioTarget, template: string | null = null, pushIn = false, project: ShareProject | null = null): void {
  if (!useShareStore.getState().target) shareFocus.remember();
  useShareStore.setState((s) => ({ target, template, project, pushIn, seq: s.seq + 1 }));
}

export function closeShare(): void {
  useShareStore.setState({ target: null, template: null, project: null });
}

/** The target as the history keeps it. A list of photos is kept by their keys. */
export function historyTarget(t: StudioTarget): ShareTarget {
  switch (t.kind) {
    case 'photo':
      return { lrId: t.lrId };
    case 'shots':
      return { lrIds: t.shots.map((s) => s.lrId).slice(0, 500) };
    case 'ids':
      return { lrIds: t.lrIds.slice(0, 500) };
    case 'scope': {
      const out: ShareTarget = { titleSci: t.titleSci ?? null };
      if (t.shotsUrl) out.shotsUrl = t.shotsUrl;
      if (t.shotsUrls?.length) out.shotsUrls = t.shotsUrls;
      return out;
    }
    case 'trip':
      return { trip: t.trip.id };
  }
}

/** A stored target back as something the studio can open (a trip by its id alone). */
export function studioTarget(t: ShareTarget, title: string): StudioTarget {
  if ('trip' in t) return { kind: 'trip', trip: { id: t.trip } };
  if ('lrId' in t) return { kind: 'photo', lrId: t.lrId };
  if ('lrIds' in t) return { kind: 'ids', title, lrIds: t.lrIds };
  return { kind: 'scope', title, shotsUrl: t.shotsUrl, shotsUrls: t.shotsUrls, titleSci: t.titleSci };
}

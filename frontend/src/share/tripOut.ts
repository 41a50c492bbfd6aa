// Photos the user left out of a trip on the trip card, shared with the trip's story. The trip
// card's project keeps them; while the page lives, the last word of the editor is kept here.
import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import { create } from 'zustand';
import type { Shot } from '../collection/shots';
import { findSameProject, readHistory, type HistoryDocument } from './history';
import { readChoice } from './setPhotos';
import type { StudioTarget } from './shareStore';

export const TRIP_CARD = 'collection:trip';

const useLeftOut = create<{ byTrip: Record<number, string[]> }>(() => ({ byTrip: {} }));

export function setTripLeftOut(tripId: number, keys: string[]): void {
  useLeftOut.setState((s) => ({ byTrip: { ...s.byTrip, [tripId]: keys } }));
}

/** What the trip card's latest project of this trip left out. */
export function leftOutInHistory(doc: HistoryDocument, tripId: number): string[] {
  const p = findSameProject(doc, TRIP_CARD, { trip: tripId });
  return readChoice(p?.card?.set).tripOut;
}

/** The trip's photos without those left out of it (other targets keep all their photos). */
export function useTripPhotos(target: StudioTarget, shots: Shot[]): Shot[] {
  const tripId = target.kind === 'trip' ? target.trip.id : null;
  const live = useLeftOut((s) => (tripId === null ? undefined : s.byTrip[tripId]));
  const history = useQuery({ queryKey: ['share-history'], queryFn: readHistory, enabled: tripId !== null && !live, staleTime: 0 });
  const out = tripId === null ? '' : (live ?? (history.data ? leftOutInHistory(history.data, tripId) : [])).join('\n');
  return useMemo(() => {
    if (!out) return shots;
    const skip = new Set(out.split('\n'));
    return shots.filter((s) => !skip.has(s.lrId));
  }, [shots, out]);
}

export function resetTripLeftOutForTests(): void {
  useLeftOut.setState({ byTrip: {} });
}

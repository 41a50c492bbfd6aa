// Photos that wait for the detector, from GET "/stats": what an empty catalogue or home says
// instead of "nothing here" while the library is there but not analysed yet.
import { useQuery } from '@tanstack/react-query';
import { apiQuery } from '../api/http';

export interface WaitingStats {
  /** Every photo of the library. */
  analyzed?: number;
  /** Photos no detector has seen yet. */
  waiting?: number;
  /** Photos whose boxes wait for the species model: neither with nor without animals. */
  waitingSpecies?: number;
  /** Photos with a position. */
  located?: number;
}

/** GET "/stats", read afresh every 5 s while `watch` (an empty view that waits for photos to arrive or be analysed). */
export function useLibraryStats(watch = false) {
  return useQuery({
    queryKey: ['stats'],
    queryFn: ({ signal }) => apiQuery<WaitingStats>('stats', '/stats', signal),
    staleTime: watch ? 5_000 : 30_000,
    refetchInterval: watch ? 5_000 : false,
  });
}

/** How many photos wait for analysis (0 without an answer). */
export function waitingPhotos(s: WaitingStats | null | undefined): number {
  return Math.max(0, s?.waiting ?? 0);
}

/** The photos waiting when photos with a position exist and none of the library is analysed yet; null otherwise. */
export function locatedAllWaiting(s: WaitingStats | null | undefined): number | null {
  const waiting = waitingPhotos(s);
  return (s?.located ?? 0) > 0 && waiting > 0 && waiting >= (s?.analyzed ?? 0) ? waiting : null;
}

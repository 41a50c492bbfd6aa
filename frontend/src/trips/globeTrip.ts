// The trip shown on the home globe: its track as the globe's trace, a hop of more than 600 km
// counting as a flight.
import { useQuery } from '@tanstack/react-query';
import { useEffect } from 'react';
import type { TraceStop } from '../globe/Globe';
import { refreshTrips, tripTrack, useTrips } from '../geo/trips';
import type { Track } from './tripFacts';

const EARTH_KM = 6371;
const FLIGHT_KM = 600;
const RAD = Math.PI / 180;

/** Great-circle distance in km between two points given in degrees. */
export function distanceKm(a: { lat: number; lon: number }, b: { lat: number; lon: number }): number {
  const h = Math.sin(((b.lat - a.lat) * RAD) / 2) ** 2 + Math.cos(a.lat * RAD) * Math.cos(b.lat * RAD) * Math.sin(((b.lon - a.lon) * RAD) / 2) ** 2;
  return 2 * EARTH_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

/** The globe's trace of a track: its stops, each hop longer than 600 km marked as a flight. */
export function tripTrace(track: Track | null | undefined): TraceStop[] | null {
  const stops = track?.stops ?? [];
  if (!stops.length) return null;
  return stops.map((s, i) => ({
    lat: s.lat,
    lon: s.lon,
    start: s.start ?? null,
    end: s.end ?? null,
    photos: s.photos,
    cover: s.cover ?? null,
    ...(s.place ? { place: s.place } : {}),
    ...(s.countryCode ? { countryCode: s.countryCode } : {}),
    flight: i > 0 && distanceKm(stops[i - 1]!, s) > FLIGHT_KM,
  }));
}

/** The trace of the trip the home screen was asked to show; null without one or while it loads. */
export function useTripTrace(tripId: number | undefined): TraceStop[] | null {
  const trip = useTrips((s) => (tripId === undefined ? undefined : s.trips.find((t) => t.id === tripId)));
  const loaded = useTrips((s) => s.loaded);
  // An address opened directly names a trip before the list was read.
  useEffect(() => {
    if (tripId !== undefined && !loaded) refreshTrips().catch(() => undefined);
  }, [tripId, loaded]);
  const track = useQuery({
    // The same key as the trips screen's cards, so the track read there is reused.
    queryKey: ['trip-track', trip?.id, trip?.start, trip?.end, null],
    queryFn: () => tripTrack(trip!.id) as Promise<Track>,
    enabled: !!trip,
    staleTime: 60_000,
    retry: false,
  });
  return trip ? tripTrace(track.data) : null;
}

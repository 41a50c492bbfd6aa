// The trip card as the editor draws it — its photos (the stage heroes, then the inset) and its texts
// with the whole trip's figures — shared by the editor and the gallery's miniature.
import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { shotSpecies, type Shot } from '../collection/shots';
import { useTrips } from '../geo/trips';
import type { Track } from '../trips/tripFacts';
import type { SetText } from './layouts';
import { tripCard, tripKept, type SetChoice, type TripCard } from './setPhotos';
import { firstSeen, setWords, tripSetText } from './setText';
import type { StudioTarget } from './shareStore';

/** The species of the trip's photos, in order: the key the trip story reads the first sightings under too. */
export const tripSpeciesOf = (shots: Shot[]): string[] => [...new Set(shots.flatMap((s) => shotSpecies(s).flatMap((x) => (x.sci ? [x.sci] : []))))];

export interface TripCardView {
  card: TripCard;
  set: SetText;
}

/**
 * The trip card of `shots` (all the trip's photos) for the choice made; null unless `on` and the
 * target is a trip. `title` is the card's own title (empty: the trip's name).
 */
export function useTripCard(on: boolean, target: StudioTarget, shots: Shot[], track: Track | null | undefined, choice: SetChoice, extras: Shot[], title: string): TripCardView | null {
  const { t, i18n } = useTranslation();
  const active = on && target.kind === 'trip';
  // A trip reopened from the history is known by its id alone; the trips store has its name and dates.
  const listed = useTrips((s) => (target.kind === 'trip' ? s.trips.find((x) => x.id === target.trip.id) : undefined));
  const trip = target.kind !== 'trip' ? null : target.trip.start ? target.trip : (listed ?? target.trip);
  const species = useMemo(() => (active ? tripSpeciesOf(shots) : []), [active, shots]);
  const seen = useQuery({ queryKey: ['share-first-seen', species], queryFn: () => firstSeen(species), enabled: species.length > 0, staleTime: 300_000, retry: false });
  const card = useMemo(() => (active ? tripCard(shots, track, choice, extras) : null), [active, shots, track, choice, extras]);
  return useMemo(() => {
    if (!card || !trip) return null;
    const set = tripSetText({ title, trip, shots: tripKept(shots, choice), track, card, firstSeen: seen.data ?? null, words: setWords(t), lang: i18n.language });
    return { card, set };
  }, [card, trip, title, shots, choice, track, seen.data, t, i18n.language]);
}

// What a set or trip card writes besides its photos: title, figures, the most photographed
// species, and for a trip the species first seen during it.
import type { TFunction } from 'i18next';
import { apiQuery, queryString } from '../api/http';
import { perSpecies, type Shot } from '../collection/shots';
import type { SetText } from './layouts';
import type { Track } from '../trips/tripFacts';
import type { TripCard } from './setPhotos';
import { nameOf } from './stories/recap';
import { tripFacts, tripStages, type TripInput } from './stories/trip';
import { period, speciesCount } from './targets';
import { tripDateRange } from '../geo/trips';

/** {scientific name: capture time of its earliest photo} for the species named. */
export async function firstSeen(species: string[]): Promise<Record<string, string>> {
  if (!species.length) return {};
  const answer = await apiQuery<{ firstSeen?: Record<string, string> }>('first seen', '/share/first-seen' + queryString({ species: species.join('|') }));
  return answer.firstSeen && typeof answer.firstSeen === 'object' ? answer.firstSeen : {};
}

export interface SetWords {
  photos: (n: number) => string;
  species: (n: number) => string;
  brand: string;
}

/** The trip card's further figure words. */
export interface TripWords extends SetWords {
  days: (n: number) => string;
  km: string;
}

export function setWords(t: TFunction): TripWords {
  return {
    photos: (n) => t('share.studio.photos', { count: n, n }),
    species: (n) => t('share.studio.species', { count: n, n }),
    days: (n) => t('share.trip.daysCount', { count: n, n }),
    km: t('share.trip.km'),
    brand: 'WRENLO',
  };
}

/** "12 photos" → "photos": the word of a counted text, for a figure drawn apart from its number. */
const wordOf = (counted: string) => counted.replace(/^[\d\s.,]+/, '');

/**
 * The set text of a set's photos (all of them, not only those its card shows), its species
 * counted as the studio's header counts them. Its date label spans `span` when given, else the
 * photos.
 */
export function setText(shots: Shot[], title: string, words: SetWords, lang: string, firsts?: string[], track?: Track | null, span?: [string, string] | null): SetText {
  const counts = new Map<string, number>();
  for (const s of perSpecies(shots)) {
    const name = nameOf(s);
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  const top = [...counts].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([name, count]) => ({ name, count }));
  const species = speciesCount(shots) || counts.size;
  const dates = span ?? period(shots);
  const fmt = new Intl.DateTimeFormat(lang, { month: 'short', year: 'numeric' });
  const dateLabel = dates ? [...new Set(dates.map((d) => fmt.format(new Date(d + 'T12:00:00'))))].join(' – ') : undefined;
  const out: SetText = {
    title,
    kicker: dateLabel ?? '',
    brand: words.brand,
    figures: words.photos(shots.length) + ' · ' + words.species(species),
    stats: [
      { value: shots.length, label: wordOf(words.photos(shots.length)) },
      { value: species, label: wordOf(words.species(species)) },
    ],
    top,
    dateLabel,
    total: shots.length,
  };
  if (firsts) out.firsts = firsts;
  const stops = track?.stops ?? [];
  if (stops.length) {
    out.route = stops.map((s) => ({ lat: s.lat, lon: s.lon }));
    out.stages = stops.flatMap((s, i) => (s.place ? [{ index: i + 1, place: s.place }] : []));
    const flags = [...new Set(stops.map((s) => s.countryCode?.toLowerCase()).filter((c): c is string => !!c))];
    if (flags.length) out.flags = flags;
  }
  return out;
}

export interface TripTextInput {
  /** The card's title; the trip's name (else its place or dates) when empty. */
  title: string;
  trip: TripInput;
  /** The trip's photos, without those left out of it. */
  shots: Shot[];
  track: Track | null | undefined;
  card: TripCard;
  /** Each species' earliest capture in the library, when read. */
  firstSeen: Record<string, string> | null;
  words: TripWords;
  lang: string;
}

/**
 * The trip card's texts. Its figures are the whole trip's — days, kilometres (when the track
 * says), species and photos — and so are its first sightings, whatever photos the card shows.
 */
export function tripSetText(p: TripTextInput): SetText {
  const facts = tripFacts({ ...p.trip, km: p.track?.km ?? p.trip.km }, p.shots, tripStages(p.shots, p.track ?? null), p.firstSeen);
  const span: [string, string] | null = p.trip.start ? [p.trip.start.slice(0, 10), (p.trip.end || p.trip.start).slice(0, 10)] : null;
  const base = setText(p.shots, p.title || facts.title, p.words, p.lang, facts.firsts.map((f) => f.name), p.track, span);
  const stats = [
    { value: facts.days, label: wordOf(p.words.days(facts.days)) },
    ...(facts.km !== null ? [{ value: facts.km, label: p.words.km }] : []),
    { value: facts.species, label: wordOf(p.words.species(facts.species)) },
    { value: facts.photos, label: wordOf(p.words.photos(facts.photos)) },
  ];
  const out: SetText = { ...base, stats, stages: p.card.stages };
  // The card writes the trip's dates under its title.
  if (p.trip.start) out.subtitle = tripDateRange({ start: p.trip.start, end: p.trip.end ?? p.trip.start }, p.lang);
  if (p.card.rarest) out.rarest = p.card.rarest;
  if (!out.flags && facts.flags.length) out.flags = facts.flags;
  // Without a track the map shows the trip's place.
  if (!out.route?.length && typeof p.trip.lat === 'number' && typeof p.trip.lon === 'number') out.route = [{ lat: p.trip.lat, lon: p.trip.lon }];
  return out;
}

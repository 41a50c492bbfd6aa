// What a set or trip card writes besides its photos: title, figures, the most photographed
// species, and for a trip the species first seen during it.
import { apiQuery, queryString } from '../api/http';
import type { Shot } from '../collection/shots';
import type { SetText } from './layouts';
import type { Track } from '../trips/tripFacts';
import { period } from './targets';

const sciOf = (s: Shot) => s.sci ?? s.speciesAll?.[0]?.sci ?? null;
const nameOf = (s: Shot) => s.species ?? s.speciesAll?.[0]?.name ?? sciOf(s) ?? '';

/** {scientific name: capture time of its earliest photo} for the species named. */
export async function firstSeen(species: string[]): Promise<Record<string, string>> {
  if (!species.length) return {};
  const answer = await apiQuery<{ firstSeen?: Record<string, string> }>('first seen', '/share/first-seen' + queryString({ species: species.join('|') }));
  return answer.firstSeen && typeof answer.firstSeen === 'object' ? answer.firstSeen : {};
}

/** The species of the photos whose earliest photo in the library falls within [start, end]. */
export function firstsWithin(shots: Shot[], seen: Record<string, string>, start: string, end: string): string[] {
  const names = new Map<string, string>();
  for (const s of shots) {
    const sci = sciOf(s);
    if (sci && !names.has(sci)) names.set(sci, nameOf(s));
  }
  return [...names].filter(([sci]) => {
    const day = seen[sci]?.slice(0, 10);
    return !!day && day >= start.slice(0, 10) && day <= end.slice(0, 10);
  }).map(([, name]) => name);
}

export interface SetWords {
  photos: (n: number) => string;
  species: (n: number) => string;
  brand: string;
}

export function setText(shots: Shot[], title: string, words: SetWords, lang: string, firsts?: string[], track?: Track | null): SetText {
  const counts = new Map<string, number>();
  for (const s of shots) {
    const name = nameOf(s);
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  const top = [...counts].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([name, count]) => ({ name, count }));
  const span = period(shots);
  const fmt = new Intl.DateTimeFormat(lang, { month: 'short', year: 'numeric' });
  const dateLabel = span ? [...new Set(span.map((d) => fmt.format(new Date(d + 'T12:00:00'))))].join(' – ') : undefined;
  const out: SetText = {
    title,
    kicker: dateLabel ?? '',
    brand: words.brand,
    figures: words.photos(shots.length) + ' · ' + words.species(counts.size),
    stats: [
      { value: shots.length, label: words.photos(shots.length).replace(/^[\d\s.,]+/, '') },
      { value: counts.size, label: words.species(counts.size).replace(/^[\d\s.,]+/, '') },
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

// The trip story's web page: the page document filled from the story's own figures — its stages as
// groups of species cards, the first sightings, the trip's mosaic and its route map.
import { perSpecies, type Shot } from '../../collection/shots';
import type { Track } from '../../trips/tripFacts';
import { choosePictures, tripFacts, tripStages, type Stage, type TripFacts, type TripInput } from '../stories/trip';
import { sciOf } from '../stories/recap';
import { routeMapSvg, type LandOutlines, type RouteForm } from './routeMap';
import { categoriesOf, speciesCards, type PageContent, type PageGroup, type PageWords } from './webPage';
import { localisedPlace } from '../../tables/countries';
import { speciesCount } from '../targets';
import { withoutMarks } from '../../tables/normalise';

export interface TripPageInput {
  trip: TripInput;
  shots: Shot[];
  track: Track | null;
  firstSeen: Record<string, string> | null;
  words: PageWords;
  accent: string;
  ground: string;
  /** The route as a flat map or a globe; none leaves the map out. */
  route: RouteForm | null;
  land: LandOutlines | null;
}

const best = (list: Shot[]) => choosePictures(list, 1)[0]!;
const earliest = (list: Shot[]) => [...list].sort((a, b) => (a.capturedAt ?? '').localeCompare(b.capturedAt ?? ''))[0]!;

function dayRange(first: string, last: string, lang: string): string {
  const day = (d: string) => (d ? new Intl.DateTimeFormat(lang, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' }).format(new Date(d + 'T12:00:00Z')) : '');
  return first === last || !last ? day(first) : `${day(first)} – ${day(last)}`;
}

function stageGroup(st: Stage, words: PageWords): PageGroup {
  const { t, lang } = words;
  return {
    key: st.place || 'none',
    heading: (st.place && localisedPlace(st.place, lang)) || t('share.card.unknownPlace'),
    sub: [dayRange(st.first, st.last, lang), t('share.trip.speciesCount', { count: st.species, n: st.species })].filter(Boolean).join(' · '),
    ...(st.flag ? { flag: st.flag } : {}),
    cards: speciesCards(st.shots, lang, best),
  };
}

/** The photos the trip placed that no stop holds, under the trip's place: the trip counts them too. */
function placedGroup(p: TripPageInput, stages: Stage[]): { group: PageGroup; shots: Shot[] } | null {
  const ids = new Set(p.track?.placed?.lrIds ?? []);
  for (const st of stages) for (const s of st.shots) ids.delete(s.lrId);
  const shots = p.shots.filter((s) => ids.has(s.lrId));
  const cards = speciesCards(shots, p.words.lang, best);
  if (!cards.length) return null;
  const { t, lang } = p.words;
  const place = p.trip.place?.trim();
  return {
    shots,
    group: {
      key: 'placed',
      heading: (place && localisedPlace(place, lang)) || t('share.card.unknownPlace'),
      sub: t('share.trip.speciesCount', { count: cards.length, n: cards.length }),
      ...(p.trip.country ? { flag: p.trip.country.toLowerCase() } : {}),
      cards,
    },
  };
}

/** The trip page's contents, with the story's stages and figures (null without a stage). */
export function tripPageContent(p: TripPageInput): { content: PageContent; facts: TripFacts } | null {
  const stages = tripStages(p.shots, p.track);
  if (!stages.length) return null;
  const facts = tripFacts({ ...p.trip, km: p.track?.km ?? p.trip.km }, p.shots, stages, p.firstSeen);
  const { t, lang } = p.words;
  const nf = new Intl.NumberFormat(lang);
  // The trip's own days, as the story's cover gives them, not its photos' first and last.
  const subtitle = [dayRange(facts.start, facts.end, lang), t('share.trip.daysCount', { count: facts.days, n: nf.format(facts.days) }), facts.km !== null ? `${nf.format(facts.km)} ${t('share.trip.km')}` : '']
    .filter(Boolean)
    .join(' · ');
  const groups = stages.map((st) => stageGroup(st, p.words));
  const placed = placedGroup(p, stages);
  if (placed) groups.push(placed.group);
  // The page counts the species it cards: those of its stages and of the photos the trip placed.
  const counted = [...stages.flatMap((st) => st.shots), ...(placed?.shots ?? [])];
  if (facts.firsts.length) {
    const firstSci = new Set(facts.firsts.map((f) => f.sci));
    groups.push({ key: 'firsts', heading: t('share.trip.firsts'), cards: speciesCards(perSpecies(p.shots).filter((s) => firstSci.has(sciOf(s) ?? '')), lang, earliest) });
  }
  const points = stages.flatMap((st) => (st.at ? [{ ...st.at, number: st.number }] : []));
  const map = p.route ? routeMapSvg(points, p.route, { accent: p.accent, ground: p.ground, label: t('share.trip.route') }, p.land) : undefined;
  return {
    facts,
    content: {
      eyebrow: t('share.trip.journalEyebrow'),
      title: facts.title,
      subtitle,
      mosaic: facts.mosaic,
      stats: { species: speciesCount(counted), captures: facts.photos, countries: facts.flags.length, categories: categoriesOf(counted) },
      ...(map ? { map } : {}),
      groups,
    },
  };
}

/** The trip title as a share file name: accents removed, other runs as "_", outer "_" removed. */
export function tripPageFileName(title: string): string {
  const base = withoutMarks(title)
    .replace(/[^\p{L}\p{N}_-]+/gu, '_')
    .replace(/^_+|_+$/g, '');
  return (base || 'wrenlo-trip') + '.html';
}

// The trip story put together for the player and the exports, in one of the story formats.
import type { Shot } from '../../collection/shots';
import { localisedPlace } from '../../tables/countries';
import type { Track } from '../../trips/tripFacts';
import type { Story } from './draw';
import { STORY_FORMATS, type StoryFormat } from './formats';
import { tripDuration, tripFacts, tripSlides, tripStages, type TripInput, type TripTiming } from './trip';
import { tripSlideOps, type TripLook } from './tripSlides';

export interface TripSources {
  track: Track | null;
  firstSeen: Record<string, string> | null;
  /** The language the slides name their stages' places and countries in. */
  lang?: string;
}

export function tripStory(trip: TripInput, shots: Shot[], src: TripSources, format: StoryFormat, timing: TripTiming, look: TripLook): Story | null {
  const lang = src.lang ?? 'en';
  const stages = tripStages(shots, src.track).map((st) => ({ ...st, place: st.place && localisedPlace(st.place, lang) }));
  if (!stages.length) return null;
  const facts = tripFacts({ ...trip, km: src.track?.km ?? trip.km }, shots, stages, src.firstSeen);
  const { w: W, h: H } = STORY_FORMATS[format];
  const refs = tripSlides(stages, facts);
  const pics = [...facts.mosaic, ...stages.flatMap((s) => [s.hero, ...s.gallery]), ...facts.tally.slice(0, 24).map((t) => t.pic), ...facts.firsts.slice(0, 6).map((f) => f.pic), facts.rarest?.pic]
    .filter((s): s is Shot => !!s)
    .map(look.pic);
  return {
    W,
    H,
    slides: refs.map((ref) => {
      const duration = tripDuration(ref.base, timing);
      return { key: ref.kind, duration, ops: (t, m) => tripSlideOps(ref, facts, stages, look, W, H, t, m, duration) };
    }),
    pictures: [...pics, ...facts.flags.map((f) => 'flag:' + f)],
  };
}

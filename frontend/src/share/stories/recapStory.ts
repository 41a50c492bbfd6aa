// A recap or year story put together: the shown slides with their texts and photos, the speed's
// durations and the look, ready for the player and the exports.
import type { Shot } from '../../collection/shots';
import { cardPhotoOf } from '../render/shotPainter';
import type { Story } from './draw';
import { RECAP_DURATIONS, STORY_FORMATS, type Speed } from './formats';
import { PHOTO_SLOTS, sciOf, shownSlides, storyPhotos, type RecapSlideKind, type RecapStats } from './recap';
import { RECAP_H, RECAP_W, recapSlideOps, isHero, type RecapLook, type RecapSlide } from './recapSlides';

export interface SlideEdit {
  texts?: Record<string, string>;
  /** Photos the user put in the slide's slots (keys of the story's photos). */
  photos?: string[];
}

export interface RecapChoices {
  hidden: ReadonlySet<RecapSlideKind>;
  edits: Partial<Record<RecapSlideKind, SlideEdit>>;
  speed: Speed;
}

/** The display picture of a photo (the thumbnail when it has none). */
export const pictureOf = (s: Shot) => cardPhotoOf(s, false).img ?? '';

/** The hero of a slide: its own first photo, else a photo of the species it names, else the first. */
function heroFor(kind: RecapSlideKind, own: Shot[], photos: Shot[], stats: RecapStats): Shot | undefined {
  if (own[0]) return own[0];
  const sci = kind === 'top' ? stats.top?.sci : kind === 'rarest' ? stats.rarest?.sci : undefined;
  return (sci ? photos.find((p) => sciOf(p) === sci) : undefined) ?? photos[0];
}

export function recapStory(
  stats: RecapStats,
  shots: Shot[],
  choices: RecapChoices,
  look: RecapLook,
  defaults: (kind: RecapSlideKind) => Record<string, string>,
): Story {
  const photos = storyPhotos(shots, stats);
  const byId = new Map(shots.map((s) => [s.lrId, s]));
  const slides: RecapSlide[] = shownSlides(stats, choices.hidden).map((kind) => {
    const edit = choices.edits[kind] ?? {};
    const own = (edit.photos ?? []).map((id) => byId.get(id)).filter((s): s is Shot => !!s).slice(0, PHOTO_SLOTS[kind] ?? 0);
    const texts = { ...defaults(kind), ...Object.fromEntries(Object.entries(edit.texts ?? {}).filter(([, v]) => v.trim() !== '')) };
    let list: Shot[];
    if (isHero(kind)) list = [heroFor(kind, own, photos, stats)].filter((s): s is Shot => !!s);
    else list = [...own, ...photos.filter((p) => !own.includes(p))].slice(0, PHOTO_SLOTS[kind] ?? 0);
    return { kind, texts, photos: list.map(pictureOf) };
  });
  const duration = RECAP_DURATIONS[choices.speed];
  const wide = STORY_FORMATS.wide;
  return {
    W: RECAP_W,
    H: RECAP_H,
    slides: slides.map((s) => ({ key: s.kind, duration, ops: (t, m) => recapSlideOps(s, stats, look, t, m) })),
    pictures: slides.flatMap((s) => s.photos),
    wideFrame: { W: wide.w, H: wide.h },
  };
}

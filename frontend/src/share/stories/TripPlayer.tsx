// The trip's story over the whole window, opened from the trips screen: each slide stays at least
// 5.2 s (1.6 s more than its base); it saves the slide on show, every slide, or a video that keeps
// the base durations.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { pushEscape } from '../../nav/escape';
import type { Shot } from '../../collection/shots';
import { firstSeen } from '../setText';
import type { TripRecord } from '../shareStore';
import { loadTarget } from '../targets';
import { useTripPhotos } from '../tripOut';
import { tripSpeciesOf } from '../useTripCard';
import { loadStoryPictures, slideDrawer, type Story, type StoryPictures } from './draw';
import { fileBase, THEMES } from './formats';
import { pictureOf } from './recapStory';
import { StoryPlayer } from './StoryPlayer';
import { StoryExportButtons, useStoryExports } from './StoryExports';
import { useStoryPictures } from './useStoryPictures';
import type { TripTiming } from './trip';
import { tripStory } from './tripStory';
import { tripWords } from './words';
import { namedShots, useShotNames } from '../../collection/shotNames';
import './stories.css';

interface Props {
  trip: TripRecord;
  /** The trip's name as the trips screen shows it, for the video's file name. */
  title: string;
  onClose: () => void;
  /** The clock and the picture loader (tests pass their own). */
  now?: () => number;
  loadPictures?: (story: Story) => Promise<StoryPictures>;
}

const NO_SHOTS: Shot[] = [];

export function TripPlayer({ trip, title, onClose, now, loadPictures = loadStoryPictures }: Props) {
  const { t, i18n } = useTranslation();
  const target = useMemo(() => ({ kind: 'trip' as const, trip }), [trip]);
  const photos = useQuery({ queryKey: ['share-target', target], queryFn: () => loadTarget(target), staleTime: 60_000, retry: false });
  // The photos the trip card left out stay out of its story, as in the studio.
  const shots = useTripPhotos(target, photos.data?.shots ?? NO_SHOTS);
  const species = useMemo(() => tripSpeciesOf(shots), [shots]);
  // The story's species read in the chosen name language, as on every screen.
  const names = useShotNames(shots);
  const named = useMemo(() => namedShots(shots, names), [shots, names]);
  const seen = useQuery({ queryKey: ['share-first-seen', species], queryFn: () => firstSeen(species), enabled: species.length > 0, staleTime: 300_000, retry: false });
  const ready = photos.isSuccess && (species.length === 0 || !seen.isPending);
  const build = useMemo(() => {
    if (!ready) return null;
    const nf = new Intl.NumberFormat(i18n.language);
    const look = { theme: THEMES.forest, brandWords: 'Wrenlo', signature: '', madeWith: t('share.recap.made'), pic: pictureOf, words: tripWords(t, i18n.language), formatCount: (n: number) => nf.format(n) };
    return (timing: TripTiming) => tripStory(trip, named, { track: photos.data?.track ?? null, firstSeen: seen.data ?? null, lang: i18n.language }, 'story', timing, look);
  }, [ready, trip, named, photos.data, seen.data, t, i18n.language]);
  const story = useMemo(() => build?.('player') ?? null, [build]);
  const pics = useStoryPictures(story, loadPictures);
  const drawer = useMemo(() => (pics && story ? (c: HTMLCanvasElement) => slideDrawer(c, story, pics) : () => null), [pics, story]);

  // The studio's three exports; the video keeps the story's base durations, not the player's longer ones.
  const [index, setIndex] = useState(0);
  const videoStory = useMemo(() => build?.('normal') ?? null, [build]);
  const exports = useStoryExports({ story, pics, base: 'wrenlo-trip-' + fileBase(title), format: 'story', index, video: { story: videoStory, format: 'story', wide: false, recap: false } });

  // Over the whole window the page under it is out of reach: no Tab stop, nothing read aloud. Let
  // go in the layout phase, so that the opener can take the focus back as the player closes.
  useLayoutEffect(() => {
    const page = document.querySelector<HTMLElement>('.app-window');
    if (!page || page.inert) return;
    page.inert = true;
    return () => void (page.inert = false);
  }, []);

  // The player takes the focus on its pause button, so that Space pauses rather than closes.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.querySelector<HTMLElement>('.story-pause, .story-close')?.focus({ preventScroll: true }), [pics, photos.status]);

  // Until the player shows, Escape leaves from here.
  const playing = !!story && !!pics;
  useEffect(() => (playing ? undefined : pushEscape(onClose)), [playing, onClose]);

  const waiting = !ready || (story !== null && !pics);
  const notice = photos.isError ? 'trips.error.generic' : waiting ? 'share.studio.loading' : 'share.story.noTripStory';
  return createPortal(
    <div className="story-full trip-player" ref={box}>
      {playing ? (
        <StoryPlayer
          story={story!}
          drawer={drawer}
          onClose={onClose}
          now={now}
          onSlide={setIndex}
          actions={<StoryExportButtons exports={exports} ready={!!pics} />}
        />
      ) : (
        <div className="story-player" role="dialog" aria-modal="true" aria-label={t('share.story.player')}>
          <p role="status" className="story-loading">{t(notice)}</p>
          <button type="button" className="story-close" onClick={onClose}>
            {t('share.recap.close')}
          </button>
        </div>
      )}
    </div>,
    document.body,
  );
}

// The studio's story editor: recap, year and trip stories played in the studio or over the whole
// window, with their options and exports (the current slide, all slides, the video).
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../../api/ApiImage';
import type { Shot } from '../../collection/shots';
import type { Track } from '../../trips/tripFacts';
import { useTrips } from '../../geo/trips';
import { firstSeen } from '../setText';
import { useQuery } from '@tanstack/react-query';
import { thumbPath } from '../targets';
import { setShareContext } from '../projects';
import { useTripPhotos } from '../tripOut';
import { namedShots, useShotNames } from '../../collection/shotNames';
import { tripSpeciesOf } from '../useTripCard';
import { historyTarget, type StudioTarget } from '../shareStore';
import { slideDrawer, type Story } from './draw';
import { useStoryPictures } from './useStoryPictures';
import { fileBase, RECAP_THEMES, SPEEDS, STORY_FORMATS, THEMES, TRIP_THEMES, type Speed, type StoryFormat, type ThemeId } from './formats';
import { periodOf, PHOTO_SLOTS, recapStats, shownSlides, availableSlides, TEXT_FIELDS, type RecapSlideKind } from './recap';
import { pictureOf, recapStory, type SlideEdit } from './recapStory';
import type { MadeWithPos } from './recapSlides';
import { StoryPlayer } from './StoryPlayer';
import { StoryExportButtons, useStoryExports } from './StoryExports';
import { TripPage } from './TripPage';
import { tripTitle } from './trip';
import { tripStory } from './tripStory';
import { categoryLabel, recapDefaults, tripWords } from './words';
import './stories.css';

export type StoryKind = 'recap' | 'year' | 'trip';
export const storyKindOf = (designId: string): StoryKind | null =>
  designId === 'play:recap' ? 'recap' : designId === 'play:year' ? 'year' : designId === 'play:trip' ? 'trip' : null;

const MADE_WITH_POS: MadeWithPos[] = ['bottom-left', 'bottom-center', 'bottom-right', 'off'];

interface Props {
  kind: StoryKind;
  designId: string;
  templateName: string;
  target: StudioTarget;
  title: string;
  shots: Shot[];
  /** The trip's track (trip stories), null when it could not be read. */
  track?: Track | null;
  /** Leaves the story (back to the gallery). */
  onLeave: () => void;
}

export function StoryStudio({ kind, designId, templateName, target, title, shots, track = null, onLeave }: Props) {
  const { t, i18n } = useTranslation();
  const nf = useMemo(() => new Intl.NumberFormat(i18n.language), [i18n.language]);
  const [theme, setTheme] = useState<ThemeId>('forest');
  const [speed, setSpeed] = useState<Speed>('normal');
  const [format, setFormat] = useState<StoryFormat>('story');
  const [hidden, setHidden] = useState<Set<RecapSlideKind>>(new Set());
  const [edits, setEdits] = useState<Partial<Record<RecapSlideKind, SlideEdit>>>({});
  const [editing, setEditing] = useState<RecapSlideKind>('intro');
  const [signature, setSignature] = useState('');
  const [madeWithPos, setMadeWithPos] = useState<MadeWithPos>('bottom-left');
  const [year, setYear] = useState<string>('all');
  const [full, setFull] = useState(false);

  const tripSpecies = useMemo(() => (kind === 'trip' ? tripSpeciesOf(shots) : []), [kind, shots]);
  const seen = useQuery({ queryKey: ['share-first-seen', tripSpecies], queryFn: () => firstSeen(tripSpecies), enabled: tripSpecies.length > 0, staleTime: 300_000, retry: false });
  const years = useMemo(() => [...new Set(shots.map((s) => s.capturedAt?.slice(0, 4)).filter((y): y is string => !!y && /^\d{4}$/.test(y)))].sort().reverse(), [shots]);
  // A trip's story leaves out the photos the trip card left out of the trip.
  const kept = useTripPhotos(target, shots);
  // The story's species read in the chosen name language, as on every screen.
  const keptNames = useShotNames(kept);
  const named = useMemo(() => namedShots(kept, keptNames), [kept, keptNames]);
  const scoped = useMemo(() => (kind === 'year' && year !== 'all' ? named.filter((s) => s.capturedAt?.startsWith(year)) : named), [kind, year, named]);
  const stats = useMemo(() => (kind === 'trip' ? null : recapStats(scoped)), [kind, scoped]);
  const period = kind === 'year' && year !== 'all' ? year : periodOf(scoped);
  const madeWith = madeWithPos === 'off' ? '' : t('share.recap.made');
  const brandWords = 'Wrenlo';

  // A trip reopened from the history is known by its id alone; the trips store has its name and dates.
  const listed = useTrips((s) => (target.kind === 'trip' ? s.trips.find((x) => x.id === target.trip.id) : undefined));
  const trip = useMemo(() => (target.kind !== 'trip' ? {} : target.trip.start ? target.trip : (listed ?? target.trip)), [target, listed]);

  const story = useMemo<Story | null>(() => {
    const look = { theme: THEMES[theme], brandWords, signature: signature.trim(), madeWith };
    if (kind === 'trip') {
      return tripStory(trip, scoped, { track, firstSeen: seen.data ?? null, lang: i18n.language }, format, speed, { ...look, pic: pictureOf, words: tripWords(t, i18n.language), formatCount: (n) => nf.format(n) });
    }
    if (!stats) return null;
    const top = stats.categories[0];
    return recapStory(
      stats,
      scoped,
      { hidden, edits, speed },
      {
        ...look,
        madeWithPos,
        figures: { captures: nf.format(stats.captures), species: nf.format(stats.species), countries: nf.format(stats.countries), topCategory: top ? categoryLabel(t, top.group) : '—' },
        labels: { species: t('share.recap.tileSpecies', { count: stats.species }), captures: t('share.recap.tileCaptures', { count: stats.captures }), countries: t('share.recap.tileCountries', { count: stats.countries }), category: t('share.story.labelCategory') },
        categoryLabel: (g) => categoryLabel(t, g),
        formatCount: (n) => nf.format(n),
      },
      recapDefaults(t, stats, period, nf),
    );
  }, [kind, stats, scoped, hidden, edits, speed, theme, signature, madeWith, madeWithPos, format, trip, period, nf, t, i18n.language, track, seen.data]);

  const pics = useStoryPictures(story);

  const base = kind === 'trip' ? 'wrenlo-trip-' + fileBase(title || period) : 'wrenlo-recap-' + fileBase(period);
  const shownFormat: StoryFormat = kind === 'trip' ? format : 'story';
  const drawer = useMemo(() => (pics && story ? (c: HTMLCanvasElement) => slideDrawer(c, story, pics) : () => null), [pics, story]);

  // A trip's share is known by the trip's title, as its cover and saved page are, not by its year.
  const shareTitle = (kind === 'trip' ? tripTitle(trip) : '') || title || period;
  useEffect(() => {
    setShareContext({ template: designId, templateName, title: shareTitle, target: historyTarget(target), thumbs: scoped.slice(0, 4).map((s) => s.lrId) });
    return () => setShareContext(null);
  }, [designId, templateName, shareTitle, target, scoped]);

  const [index, setIndex] = useState(0);
  const wide = kind !== 'trip' && format === 'wide';
  const exports = useStoryExports({ story, pics, base, format: shownFormat, index, video: { story, format: kind === 'trip' ? format : wide ? 'wide' : 'story', wide, recap: kind !== 'trip' } });

  if (kind !== 'trip' && !stats) return <p role="status" className="story-empty">{t('share.story.noStory')}</p>;
  if (!story) return <p role="status" className="story-empty">{t(kind === 'trip' ? 'share.story.noTripStory' : 'share.story.noStory')}</p>;

  const slideKinds = stats ? availableSlides(stats) : [];
  const shown = stats ? shownSlides(stats, hidden) : [];
  const themes = kind === 'trip' ? TRIP_THEMES : RECAP_THEMES;
  const formats: StoryFormat[] = kind === 'trip' ? ['story', 'portrait', 'square', 'wide'] : ['story', 'wide'];
  const slots = PHOTO_SLOTS[editing] ?? 0;
  const own = edits[editing]?.photos ?? [];
  const swapPhoto = (lrId: string) =>
    setEdits((e) => {
      const list = e[editing]?.photos ?? [];
      const next = list.includes(lrId) ? list.filter((id) => id !== lrId) : [...list, lrId].slice(-slots);
      return { ...e, [editing]: { ...e[editing], photos: next } };
    });
  const editEdit = (field: string, value: string) =>
    setEdits((e) => ({ ...e, [editing]: { ...e[editing], texts: { ...e[editing]?.texts, [field]: value } } }));

  const player = pics ? (
    <StoryPlayer key={String(full)} story={story} drawer={drawer} onClose={full ? () => setFull(false) : onLeave} embedded={!full} onSlide={setIndex} />
  ) : (
    <p role="status" className="story-loading">{t('share.studio.loading')}</p>
  );

  return (
    <div className="story-studio">
      <div className="story-stage">{full ? null : player}</div>
      {full && <div className="story-full">{player}</div>}
      <div className="story-settings">
        {kind === 'year' && (
          <label>
            {t('share.story.year')}
            <select value={year} onChange={(e) => setYear(e.target.value)}>
              <option value="all">{t('share.story.allTime')}</option>
              {years.map((y) => (
                <option key={y} value={y}>{y}</option>
              ))}
            </select>
          </label>
        )}
        <fieldset>
          <legend>{t('share.story.theme')}</legend>
          {themes.map((id) => (
            <button key={id} type="button" aria-pressed={theme === id} onClick={() => setTheme(id)} style={{ background: THEMES[id].ground, color: THEMES[id].accent }}>
              {t(`share.story.theme_${id}`)}
            </button>
          ))}
        </fieldset>
        <fieldset>
          <legend>{t('share.story.speed')}</legend>
          {SPEEDS.map((s) => (
            <button key={s} type="button" aria-pressed={speed === s} onClick={() => setSpeed(s)}>
              {t(`share.story.speed_${s}`)}
            </button>
          ))}
        </fieldset>
        <fieldset>
          <legend>{t('share.story.format')}</legend>
          {formats.map((f) => (
            <button key={f} type="button" aria-pressed={format === f} onClick={() => setFormat(f)}>
              {STORY_FORMATS[f].label}
            </button>
          ))}
        </fieldset>
        {stats && (
          <fieldset>
            <legend>{t('share.story.slides')}</legend>
            {slideKinds.map((k) => (
              <label key={k} className="story-slide-toggle">
                <input
                  type="checkbox"
                  checked={!hidden.has(k)}
                  disabled={!hidden.has(k) && shown.length === 1}
                  onChange={() => setHidden((h) => { const n = new Set(h); if (n.has(k)) n.delete(k); else n.add(k); return n; })}
                />
                {t(`share.story.slide_${k}`)}
              </label>
            ))}
            <label>
              {t('share.story.editSlide')}
              <select value={editing} onChange={(e) => setEditing(e.target.value as RecapSlideKind)}>
                {slideKinds.map((k) => (
                  <option key={k} value={k}>{t(`share.story.slide_${k}`)}</option>
                ))}
              </select>
            </label>
            {TEXT_FIELDS[editing].map((field) => (
              <label key={editing + field}>
                {t(`share.story.field_${field}`)}
                <input type="text" value={edits[editing]?.texts?.[field] ?? ''} placeholder={recapDefaults(t, stats, period, nf)(editing)[field]} onChange={(e) => editEdit(field, e.target.value)} />
              </label>
            ))}
            {slots > 0 && (
              <div className="story-swap" role="group" aria-label={t('share.story.slidePhotos', { count: slots })}>
                {scoped.slice(0, 24).map((p) => (
                  <button key={p.lrId} type="button" aria-pressed={own.includes(p.lrId)} aria-label={p.species ?? p.lrId} onClick={() => swapPhoto(p.lrId)}>
                    <ApiImage path={thumbPath(p)} alt="" />
                  </button>
                ))}
              </div>
            )}
          </fieldset>
        )}
        <label>
          {t('share.story.signature')}
          <input type="text" value={signature} maxLength={80} onChange={(e) => setSignature(e.target.value)} />
        </label>
        <label>
          {t('share.story.madeWith')}
          <select value={madeWithPos} onChange={(e) => setMadeWithPos(e.target.value as MadeWithPos)}>
            {MADE_WITH_POS.map((p) => (
              <option key={p} value={p}>{t(`share.story.madeWith_${p}`)}</option>
            ))}
          </select>
        </label>
        <StoryExportButtons exports={exports} ready={!!pics}>
          <button type="button" onClick={() => setFull(true)} disabled={!pics}>{t('share.story.fullWindow')}</button>
        </StoryExportButtons>
        {kind === 'trip' && <TripPage trip={trip} shots={scoped} track={track} firstSeen={seen.data ?? null} theme={THEMES[theme]} />}
      </div>
    </div>
  );
}

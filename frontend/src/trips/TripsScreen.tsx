// The trips screen: the saved trips as cards (with suggestions merged in when asked), a drawer with
// a trip's stages, the trip form and the CSV import preview.
import { useQueries, useQuery, useQueryClient } from '@tanstack/react-query';
import { Fragment, lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { notInBuild } from '../api/http';
import { openShareDesigner, tripShareRequest } from '../app/shareDesigner';
import { useEscape } from '../nav/escape';
import { push } from '../nav/history';
import { readLocal, writeLocal } from '../lib/storage';
import { formatNumber } from '../i18n/units';
import { flagClass } from '../tables/flags';
import { localisedCountryName, localisedPlace } from '../tables/countries';
import { acceptSuggestion, dismissSuggestion, refreshTrips, suggestionName, tripDateRange, tripRequest, tripSuggestions, tripTrack, useTrips } from '../geo/trips';
import { containsFolded, countriesLine, SORTS, sortRows, stageAtScroll, stagePage, stagePlace, tripCountries, tripDays, tripName, tripSpecies, type ListedTrip, type SortRow, type Track, type TripSort } from './tripFacts';
import { TripMap } from './TripMap';
import { useCommonNames } from '../names/nameLanguages';
import { commonOr } from '../collection/shotNames';
import { ApiImage } from '../api/ApiImage';
import { openPhotoSet } from '../sources/openPhotos';
import { CsvFormatHelp } from './CsvFormatHelp';
import { HelpButton } from '../guide/HelpButton';
import { focusReturner, useFocusReturn } from '../lib/focusReturn';
import { QuickIdentifyCard } from './QuickIdentifyCard';
import { LocationPickerHost } from '../geo/LocationPicker';
import { itemKey, type QuickLookItem } from '../quicklook/items';
import { registerItem } from '../quicklook/registry';
import './trips.css';
import { TripForm } from './TripForm';
import { ImportPreview } from './ImportPreview';

const SORT_KEY = 'wrenlo.trips.sort';
const SORT_LABELS: Record<TripSort, string> = { dateDesc: 'trips.sort.dateDesc', dateAsc: 'trips.sort.dateAsc', country: 'trips.sort.country', photos: 'trips.sort.photos', species: 'trips.sort.species', name: 'trips.sort.name' };

export interface SuggestionAnswer {
  start: string;
  end: string;
  countries: { code: string; name?: string | null }[];
  place?: string | null;
  lat?: number | null;
  lon?: number | null;
  radiusKm?: number | null;
  photos: number;
  flightDays?: number;
  stops?: { start: string; end: string; place?: string | null; lat: number; lon: number }[];
}

type Row = SortRow & ({ kind: 'trip'; trip: ListedTrip; track: Track | null } | { kind: 'suggestion'; s: SuggestionAnswer });

/** A suggestion's shown name from its country codes. */
export const suggestedName = (s: SuggestionAnswer, lang: string) => suggestionName(s.countries.map((c) => c.code), lang);

/** Suggestions kept by the minimum photo count and the search text. */
export function shownSuggestions(all: SuggestionAnswer[], minPhotos: number, search: string, lang: string): SuggestionAnswer[] {
  return all.filter(
    (s) =>
      s.photos >= minPhotos &&
      (!search.trim() ||
        [suggestedName(s, lang), s.place, ...s.countries.map((c) => localisedCountryName(c.code, lang)), ...(s.stops ?? []).map((p) => p.place)].some((x) => containsFolded(x, search))),
  );
}

function Flags({ codes }: { codes: string[] }) {
  return (
    <span className="trip-flags">
      {codes.slice(0, 3).map((c) => (
        <span key={c} className={flagClass(c)} title={c} />
      ))}
    </span>
  );
}

function Facts({ trip, track }: { trip: ListedTrip; track: Track | null }) {
  const { t } = useTranslation();
  const species = track ? tripSpecies(track).length : null;
  const days = tripDays(trip.start, trip.end);
  return (
    <div className="trip-facts">
      <span>
        {days} {t('trips.daysUnit', { count: days })}
      </span>
      <span>
        {track ? track.photos : '–'} {t('trips.photosUnit', { count: track ? track.photos : 0 })}
      </span>
      <span>
        {species ?? '–'} {t('trips.speciesUnit', { count: species ?? 0 })}
      </span>
    </div>
  );
}

/** A cover picture; a right-click opens the quick identify card of its photo. */
function Cover({ lrId, onQuick }: { lrId: string; onQuick: (lrId: string, at: { x: number; y: number }) => void }) {
  return (
    <ApiImage
      className="stage-cover"
      path={'/thumbnail/' + encodeURIComponent(lrId) + '?s=xs'}
      onContextMenu={(e) => (e.preventDefault(), e.stopPropagation(), onQuick(lrId, { x: e.clientX, y: e.clientY }))}
    />
  );
}

// The story's drawing and fonts load with the first play.
const TripPlayer = lazy(() => import('../share/stories/TripPlayer').then((m) => ({ default: m.TripPlayer })));

const FOLD_MS = 420;
/** Suggestions hold at least this many photos already: an empty minimum shows it. */
const SUGGESTED_MIN_PHOTOS = 10;
const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

/** Cards in the first row: those sharing the first card's top. */
function tripPreview(trip: ListedTrip, open?: (id: number) => void): QuickLookItem {
  return { kind: 'trip', trip: { id: trip.id, start: trip.start, end: trip.end, name: trip.name || null }, onOpen: open && (() => open(trip.id)) };
}

function cardsPerRow(cards: HTMLElement[]): number {
  const top = cards[0]?.offsetTop;
  return Math.max(1, cards.filter((c) => c.offsetTop === top).length);
}

function Drawer({ trip, track, folding = false, onEdit, onClose }: { trip: ListedTrip; track: Track | null; folding?: boolean; onEdit: () => void; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const [stage, setStage] = useState(0);
  const [shareAsked, setShareAsked] = useState(false);
  const [playing, setPlaying] = useState(false);
  const playFocus = useMemo(focusReturner, []);
  useFocusReturn(playing, playFocus);
  const closePlayer = useCallback(() => setPlaying(false), []);
  const [quick, setQuick] = useState<{ lrId: string; at: { x: number; y: number } } | null>(null);
  const onQuick = (lrId: string, at: { x: number; y: number }) => setQuick({ lrId, at });
  const [hovered, setHovered] = useState<number | null>(null);
  const strip = useRef<HTMLOListElement>(null);
  // The first stage and a stage chosen by scrolling need no scroll of their own; after a scroll made
  // here, the strip's own scroll events are not the user's for a while.
  const skipScroll = useRef(true);
  const ignoreScrollUntil = useRef(0);
  const stops = track?.stops ?? [];
  const names = useCommonNames(stops.flatMap((s) => (s.species ?? []).map((sp) => sp.sci)));
  useEffect(() => {
    if (skipScroll.current) {
      skipScroll.current = false;
      return;
    }
    const tile = strip.current?.children[stage] as HTMLElement | undefined;
    if (!tile?.scrollIntoView) return;
    ignoreScrollUntil.current = Date.now() + 600;
    tile.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'smooth' });
  }, [stage]);
  const tiles = () => [...(strip.current?.children ?? [])] as HTMLElement[];
  const pageBy = (direction: 1 | -1) => {
    const el = strip.current;
    if (!el) return;
    const lefts = tiles().map((t) => t.offsetLeft);
    const pitch = lefts.length > 1 ? lefts[1]! - lefts[0]! : (tiles()[0]?.offsetWidth ?? 0);
    el.scrollBy?.({ left: direction * stagePage(el.clientWidth, pitch), behavior: 'smooth' });
  };
  const onStripScroll = () => {
    if (Date.now() < ignoreScrollUntil.current || !strip.current) return;
    const next = stageAtScroll(tiles().map((t) => t.offsetLeft), strip.current.scrollLeft);
    if (next === stage) return;
    skipScroll.current = true;
    setStage(next);
  };
  useEffect(() => {
    if (folding || playing) return;
    const key = (e: KeyboardEvent) => {
      const el = e.target as HTMLElement | null;
      if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable)) return;
      if (e.key === 'ArrowLeft') setStage((s) => Math.max(0, s - 1));
      else if (e.key === 'ArrowRight') setStage((s) => Math.min(Math.max(0, stops.length - 1), s + 1));
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [stops.length, folding, playing]);
  useEscape(folding || playing ? null : onClose);
  const dates = tripDateRange(trip, i18n.language);
  const dayMonth = new Intl.DateTimeFormat(i18n.language, { day: 'numeric', month: 'short', timeZone: 'UTC' });
  const fmt = (d: string) => dayMonth.format(new Date(d.slice(0, 10) + 'T00:00:00Z'));
  return (
    <section className={'trip-drawer' + (folding ? ' folding' : '')} role="region" aria-label={tripName(trip, i18n.language, dates)} aria-hidden={folding || undefined} inert={folding || undefined}>
      <header>
        <Flags codes={tripCountries(trip, track)} />
        <h3>{tripName(trip, i18n.language, dates)}</h3>
        <span>{countriesLine(tripCountries(trip, track), i18n.language)}</span>
        <span>{dates}</span>
        <Facts trip={trip} track={track} />
        {track && <span>{Math.round(track.km)} km</span>}
        <button type="button" onClick={() => setShareAsked(!openShareDesigner(tripShareRequest(trip)))}>
          {t('trips.share')}
        </button>
        <button type="button" onClick={() => (playFocus.remember(), setPlaying(true))}>
          {t('trips.playStory')}
        </button>
        <button type="button" onClick={() => push({ screen: 'home', homeTrip: trip.id })}>
          {t('trips.showOnGlobe')}
        </button>
        <button type="button" onClick={onEdit}>
          {t('trips.edit')}
        </button>
        <button type="button" onClick={onClose}>
          {t('trips.collapse')}
        </button>
      </header>
      {shareAsked && (
        <p className="not-in-build" role="status">
          {t('app.notInBuild')}
        </p>
      )}
      {!!trip.overlaps?.length && <p className="trip-overlaps">{t('trips.overlaps', { places: trip.overlaps.map((id) => tripName(useTrips.getState().trips.find((x) => x.id === id) as ListedTrip ?? { ...trip, name: '#' + id }, i18n.language, '')).join(', ') })}</p>}
      <TripMap stops={stops} point={trip.lat !== null && trip.lon !== null ? { lat: trip.lat, lon: trip.lon } : null} current={stage} hovered={hovered} country={trip.countryCode} drawer />
      <div className="trip-stages-strip">
      <button type="button" className="stages-arrow" aria-label={t('trips.stagesPrevious')} title={t('trips.stagesPrevious')} onClick={() => pageBy(-1)}>
        ‹
      </button>
      <ol className="trip-stages" ref={strip} onScroll={onStripScroll}>
        {stops.map((s, i) => {
          const where = localisedPlace(stagePlace(s.place), i18n.language);
          return (
            <li key={i} className={i === stage ? 'current' : ''} onClick={() => setStage(i)} onMouseEnter={() => setHovered(i)} onMouseLeave={() => setHovered((h) => (h === i ? null : h))}>
              {s.cover && <Cover lrId={s.cover} onQuick={onQuick} />}
              <span className="stage-number">{i + 1}</span> <span>{where}</span> {s.countryCode && <span className={flagClass(s.countryCode)} />}{' '}
              {s.start && <span>{!s.end || s.start.slice(0, 10) === s.end.slice(0, 10) ? fmt(s.start) : fmt(s.start) + ' – ' + fmt(s.end)}</span>}{' '}
              {s.species?.length ? (
                <>
                  <button type="button" className="link" title={t('trips.openStagePhotos')} disabled={!s.lrIds?.length} onClick={(e) => (e.stopPropagation(), openPhotoSet(where, s.lrIds ?? []))}>
                    {t('trips.photosCount', { count: s.photos })}
                  </button>
                  <ul className="stage-species">
                    {s.species.map((sp) => {
                      const shown = commonOr(names, sp.sci, sp.common);
                      return (
                        <li key={sp.sci}>
                          <button type="button" disabled={!sp.lrIds?.length} onClick={(e) => (e.stopPropagation(), openPhotoSet(shown + ' · ' + where, sp.lrIds ?? []))}>
                            {sp.cover && <Cover lrId={sp.cover} onQuick={onQuick} />} {shown}
                            {sp.photos > 1 && <span className="count"> {sp.photos}</span>}
                          </button>
                        </li>
                      );
                    })}
                  </ul>
                </>
              ) : (
                <span>{t('trips.stageNoAnimal', { count: s.photos })}</span>
              )}
            </li>
          );
        })}
      </ol>
      <button type="button" className="stages-arrow" aria-label={t('trips.stagesNext')} title={t('trips.stagesNext')} onClick={() => pageBy(1)}>
        ›
      </button>
      </div>
      {quick && <QuickIdentifyCard lrId={quick.lrId} at={quick.at} onClose={() => setQuick(null)} />}
      {playing && (
        <Suspense fallback={null}>
          <TripPlayer trip={tripShareRequest(trip).trip} title={tripName(trip, i18n.language, dates)} onClose={closePlayer} />
        </Suspense>
      )}
    </section>
  );
}

/** The "Import…" menu: a CSV file, or the trips found in the photos. */
export function ImportMenu({ onFile, onDetect }: { onFile: (file: File | undefined) => void; onDetect: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  useEscape(open ? () => setOpen(false) : null);
  return (
    <span className="trips-import-menu">
      <button type="button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {t('trips.importMenu')}
      </button>
      {open && (
        <span role="menu">
          <label role="menuitem" tabIndex={0} onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), e.currentTarget.querySelector('input')?.click())}>
            {t('trips.importCsv')}
            <input type="file" hidden accept=".csv,.tsv,.txt,text/*" onChange={(e) => (setOpen(false), onFile(e.target.files?.[0]))} />
          </label>
          <button type="button" role="menuitem" onClick={() => (setOpen(false), onDetect())}>
            {t('trips.detect')}
          </button>
        </span>
      )}
    </span>
  );
}

export function TripsScreen() {
  const { t, i18n } = useTranslation();
  const lang = i18n.language;
  const qc = useQueryClient();
  const { trips, loaded } = useTrips();
  const [failed, setFailed] = useState<unknown>(null);
  const [search, setSearch] = useState('');
  const [sort, setSortState] = useState<TripSort>(() => (SORTS as readonly string[]).includes(readLocal(SORT_KEY) ?? '') ? (readLocal(SORT_KEY) as TripSort) : 'dateDesc');
  const [open, setOpen] = useState<number | null>(null);
  const [form, setForm] = useState<ListedTrip | 'new' | null>(null);
  const [importText, setImportText] = useState<string | null>(null);
  const [suggesting, setSuggesting] = useState(false);
  const [flights, setFlights] = useState(false);
  const [minPhotos, setMinPhotos] = useState('');
  const [busy, setBusy] = useState(false);
  const [highlight, setHighlight] = useState<number | null>(null);
  // A drawer left in another row folds away while the new one opens.
  const [folding, setFolding] = useState<number | null>(null);
  const [perRow, setPerRow] = useState(1);
  const cardsBox = useRef<HTMLDivElement>(null);
  const measureRows = () => setPerRow(cardsPerRow([...(cardsBox.current?.querySelectorAll<HTMLElement>(':scope > .trip-card') ?? [])]));
  useLayoutEffect(measureRows);
  useEffect(() => {
    window.addEventListener('resize', measureRows);
    return () => window.removeEventListener('resize', measureRows);
  }, []);
  useEffect(() => {
    if (folding === null) return;
    const timer = setTimeout(() => setFolding(null), FOLD_MS);
    return () => clearTimeout(timer);
  }, [folding]);

  useEffect(() => {
    refreshTrips().then(() => setFailed(null), setFailed);
  }, []);
  useEffect(() => {
    if (highlight === null) return;
    document.querySelector(`[data-trip-id="${highlight}"]`)?.scrollIntoView?.({ block: 'nearest' });
    const timer = setTimeout(() => setHighlight(null), 2200);
    return () => clearTimeout(timer);
  }, [highlight]);

  const listed = trips as ListedTrip[];
  const tracks = useQueries({
    queries: listed.map((trip) => ({ queryKey: ['trip-track', trip.id, trip.start, trip.end, null], queryFn: () => tripTrack(trip.id) as Promise<Track>, staleTime: 60_000, retry: false })),
  });
  const suggestions = useQuery({ queryKey: ['trip-suggest', flights], queryFn: () => tripSuggestions(flights) as Promise<SuggestionAnswer[]>, enabled: suggesting, retry: false });
  const shown = suggesting ? shownSuggestions(suggestions.data ?? [], Math.max(0, Math.floor(Number(minPhotos) || 0)), search, lang) : [];

  const rows = useMemo(() => {
    const out: Row[] = [];
    listed.forEach((trip, i) => {
      const track = (tracks[i]?.data as Track | undefined) ?? null;
      const codes = tripCountries(trip, track);
      const dates = tripDateRange(trip, lang);
      const name = tripName(trip, lang, dates);
      if (search.trim() && ![name, trip.place, ...codes.map((c) => localisedCountryName(c, lang))].some((x) => containsFolded(x, search))) return;
      out.push({ kind: 'trip', trip, track, start: trip.start, name, country: codes[0] ? localisedCountryName(codes[0], lang) : '', photos: track ? track.photos : null, species: track ? tripSpecies(track).length : null });
    });
    for (const s of shown) out.push({ kind: 'suggestion', s, start: s.start, name: suggestedName(s, lang), country: s.countries[0] ? localisedCountryName(s.countries[0].code, lang) : '', photos: s.photos, species: null });
    return sortRows(out, sort, lang);
  }, [listed, tracks, shown, search, sort, lang]);

  // Trip cards take part in the quick look; its "Open" unfolds the trip's drawer.
  useEffect(() => {
    for (const trip of listed) registerItem('trips', tripPreview(trip, setOpen));
  }, [listed]);

  const setSort = (s: TripSort) => {
    setSortState(s);
    writeLocal(SORT_KEY, s);
  };
  const afterSuggestion = () => {
    void qc.invalidateQueries({ queryKey: ['trips'] });
    void qc.invalidateQueries({ queryKey: ['trip-suggest'] });
  };
  const add = async (s: SuggestionAnswer) => {
    const id = await acceptSuggestion({ ...s, countries: s.countries.map((c) => c.code), stops: s.stops }, lang);
    setHighlight(id);
  };
  const run = (work: () => Promise<unknown>) => {
    setBusy(true);
    work()
      .catch(() => undefined)
      .finally(() => {
        setBusy(false);
        afterSuggestion();
      });
  };
  const readFile = async (file: File | undefined) => {
    if (!file) return;
    const { decodeCsv } = await import('../geo/trips');
    setImportText(decodeCsv(await file.arrayBuffer()));
  };

  if (failed && notInBuild(failed))
    return (
      <div className="trips-screen" data-screen="trips">
        <h2>{t('trips.title')}</h2>
        <p className="not-in-build">{t('app.notInBuild')}</p>
      </div>
    );

  const rowOf = (tripId: number) => Math.floor(rows.findIndex((r) => r.kind === 'trip' && r.trip.id === tripId) / perRow);
  const toggle = (tripId: number) => {
    if (open === tripId) return setOpen(null);
    setFolding(open !== null && rowOf(open) !== rowOf(tripId) && !reducedMotion() ? open : null);
    setOpen(tripId);
  };
  const drawerOf = (trip: ListedTrip, track: Track | null) => (
    <Drawer key={'d' + trip.id} trip={trip} track={track} folding={trip.id === folding} onEdit={() => setForm(trip)} onClose={() => setOpen(null)} />
  );

  const card = (r: Row) => {
    if (r.kind === 'suggestion') {
      const s = r.s;
      return (
        <article className="trip-card suggested">
          <span className="badge">{t('trips.suggested')}</span>
          <Flags codes={s.countries.map((c) => c.code)} />
          <h3>{r.name}</h3>
          <span>{tripDateRange(s, lang)}</span>
          <div className="trip-facts">
            <span>
              {tripDays(s.start, s.end)} {t('trips.daysUnit', { count: tripDays(s.start, s.end) })}
            </span>
            <span>
              {s.photos} {t('trips.photosUnit', { count: s.photos })}
            </span>
            {!flights && !!s.flightDays && <span>{t('trips.suggestFlightDays', { count: s.flightDays })}</span>}
          </div>
          <button type="button" disabled={busy} onClick={() => run(() => dismissSuggestion(s.start, s.end))}>
            {t('trips.suggestIgnore')}
          </button>
          <button type="button" disabled={busy} className="primary" onClick={() => run(() => add(s))}>
            {t('trips.suggestAdd')}
          </button>
        </article>
      );
    }
    const { trip, track } = r;
    const codes = tripCountries(trip, track);
    const line = countriesLine(codes, lang);
    return (
      // A button, not an article: an article takes no button role.
      <div
        className={'trip-card' + (highlight === trip.id ? ' highlight' : '') + (open === trip.id ? ' open' : '')}
        data-trip-id={trip.id}
        data-ql={itemKey(tripPreview(trip))}
        data-ql-list="trips"
        tabIndex={0}
        role="button"
        aria-expanded={open === trip.id}
        onClick={() => toggle(trip.id)}
        onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), toggle(trip.id))}
      >
        <TripMap stops={track?.stops ?? []} point={trip.lat !== null && trip.lon !== null ? { lat: trip.lat, lon: trip.lon } : null} country={trip.countryCode} />
        {line !== r.name && <span className="trip-countries">{line}</span>}
        <Flags codes={codes} />
        <h3>{r.name}</h3>
        <span className="trip-dates">{tripDateRange(trip, lang)}</span>
        <Facts trip={trip} track={track} />
      </div>
    );
  };

  const countryCount = new Set(rows.flatMap((r) => (r.kind === 'trip' ? tripCountries(r.trip, r.track) : []))).size;
  return (
    <div className="trips-screen" data-screen="trips">
      <header className="trips-head">
        <h2>{t('trips.title')}</h2>
        <span>
          {countryCount} {t('trips.countriesUnit', { count: countryCount })}
        </span>
        <HelpButton anchor="s5-6" />
        <input type="search" value={search} placeholder={t('trips.searchPlaceholder')} aria-label={t('trips.searchPlaceholder')} onChange={(e) => setSearch(e.target.value)} />
        <label>
          {t('trips.sortBy')}{' '}
          <select value={sort} onChange={(e) => setSort(e.target.value as TripSort)}>
            {SORTS.map((s) => (
              <option key={s} value={s}>
                {t(SORT_LABELS[s])}
              </option>
            ))}
          </select>
        </label>
        <ImportMenu onFile={(file) => void readFile(file)} onDetect={() => setSuggesting(true)} />
        <CsvFormatHelp />
        <button type="button" className="primary" onClick={() => setForm('new')}>
          {t('trips.add')}
        </button>
      </header>
      {failed !== null && <p className="error">{t('trips.error.generic')}</p>}
      {suggesting && (
        <div className="trips-suggest-banner" role="status">
          <strong>{t('trips.suggestBannerTitle')}</strong> <span>{t('trips.suggestedCount', { count: shown.length })}</span> <span>{t('trips.suggestBannerText')}</span>
          <label>
            {t('trips.suggestMinPhotos')} <input type="number" min={0} step={1} value={minPhotos} placeholder={formatNumber(SUGGESTED_MIN_PHOTOS, lang)} onChange={(e) => setMinPhotos(e.target.value)} /> {t('trips.photosUnit', { count: Number(minPhotos) || SUGGESTED_MIN_PHOTOS })}
          </label>
          <label>
            <input type="checkbox" role="switch" checked={flights} onChange={(e) => setFlights(e.target.checked)} /> {t('trips.suggestFlights')}
          </label>
          {suggestions.isFetching && <span className="spinner">{t('trips.suggestLooking')}</span>}
          {suggestions.isError && <span className="error">{t('trips.error.generic')}</span>}
          {suggestions.isSuccess && !suggestions.data.length && <span className="trips-suggest-none">{t('trips.suggestNone')}</span>}
          {shown.length > 1 && (
            <button type="button" disabled={busy} onClick={() => run(async () => { for (const s of shown) await add(s); })}>
              {t('trips.suggestAddAll', { n: shown.length })}
            </button>
          )}
          <button type="button" onClick={() => setSuggesting(false)}>
            {t('trips.suggestBannerClose')}
          </button>
        </div>
      )}
      {loaded && !rows.length && !suggesting && !search && (
        <div className="trips-empty">
          <p>{t('trips.empty')}</p>
          <p>{t('trips.emptyHint')}</p>
          <button type="button" onClick={() => setSuggesting(true)}>
            {t('trips.detect')}
          </button>
        </div>
      )}
      <div className="trip-cards" ref={cardsBox}>
        {rows.map((r, index) => {
          // Open drawers sit under the last card of their trip's row.
          const rowEnd = index % perRow === perRow - 1 || index === rows.length - 1;
          const drawers = rowEnd
            ? rows.slice(index - (index % perRow), index + 1).flatMap((x) => (x.kind === 'trip' && (x.trip.id === open || x.trip.id === folding) ? [drawerOf(x.trip, x.track)] : []))
            : [];
          return (
            <Fragment key={r.kind === 'trip' ? r.trip.id : 's' + r.s.start + r.s.end}>
              {card(r)}
              {drawers}
            </Fragment>
          );
        })}
      </div>
      {form && (
        <TripForm
          trip={form === 'new' ? null : form}
          track={form === 'new' ? null : ((tracks[listed.indexOf(form)]?.data as Track | undefined) ?? null)}
          stages={form === 'new' ? [] : []}
          onClose={(id) => {
            setForm(null);
            if (id) setHighlight(id);
          }}
          loadStages={(id) => tripRequest<{ trips?: ListedTrip[] }>('/trips').then((a) => (a.trips ?? []).filter((x) => x.parentId === id))}
        />
      )}
      {importText !== null && <ImportPreview text={importText} onClose={() => setImportText(null)} />}
      <LocationPickerHost help="s5-6" />
    </div>
  );
}

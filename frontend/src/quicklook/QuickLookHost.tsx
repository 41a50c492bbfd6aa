// The preview panel over the page. Mount one host where previews may open: it owns the key
// listener while mounted and shows the panel of the shared preview state.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useLayoutEffect, useMemo, useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { openInIdentify } from '../app/photoSets';
import { apiJson, apiQuery, queryString } from '../api/http';
import { readShots, type Shot, type ShotsAnswer } from '../collection/shots';
import { commonOr, useShotNames } from '../collection/shotNames';
import type { ShownName } from '../names/nameLanguages';
import type { Taxon } from '../identify/candidates/SpeciesPicker';
import { RangeMap } from '../range/RangeMap';
import { tripTrack } from '../geo/trips';
import { localisedCountryName, localisedPlace, shownPlace } from '../tables/countries';
import { TripMap } from '../trips/TripMap';
import { tripDays, tripSpecies, type Track } from '../trips/tripFacts';
import { formatNumber } from '../i18n/units';
import { useEscape } from '../nav/escape';
import { flagClass } from '../tables/flags';
import { attachQuickLookKeys, stepQuickLook } from './keyboard';
import { position } from './keys';
import { closeQuickLook, useQuickLook, type Rect } from './registry';
import type { BrowseQuery, QuickLookItem, QuickLookTrip } from './items';
import { PhotoActions } from './PhotoActions';
import { usePhotoRow } from './photoRow';
import './quicklook.css';

export const MOSAIC_LIMIT = 12;
export const SPECIES_MOSAIC_LIMIT = 8;
const CACHE_MS = 60_000;
const ENTRANCE_MS = 240;
const EASING = 'cubic-bezier(0.2, 0.8, 0.2, 1)';

const reducedMotion = () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/** The panel's starting transform: on the tile's centre, scaled to the tile (never below 0.08). */
export function entranceTransform(tile: Rect, panel: Rect): string {
  const scale = Math.max(0.08, Math.min(tile.width / panel.width, tile.height / panel.height));
  const dx = tile.left + tile.width / 2 - (panel.left + panel.width / 2);
  const dy = tile.top + tile.height / 2 - (panel.top + panel.height / 2);
  return `translate(${dx}px, ${dy}px) scale(${scale})`;
}

/** The best photos of a query (GET) or of explicit photo keys (POST), lean, cached a minute. */
function useMosaic(query: BrowseQuery | null, lrIds: string[] | null, limit = MOSAIC_LIMIT) {
  const enabled = query !== null || (lrIds !== null && lrIds.length > 0);
  return useQuery<ShotsAnswer>({
    queryKey: ['quicklook-mosaic', query, lrIds, limit],
    enabled,
    staleTime: CACHE_MS,
    queryFn: ({ signal }) =>
      query
        ? apiQuery<unknown>('browse-shots', '/browse-shots' + queryString({ ...query, order: 'best', limit, lean: 1 }), signal).then(readShots)
        : apiJson<unknown>('/browse-shots', 'POST', { ids: lrIds!.join(','), lean: '1', order: 'best', limit: String(limit) }).then(readShots),
  });
}

function Mosaic({ query, lrIds, limit = MOSAIC_LIMIT }: { query: BrowseQuery | null; lrIds: string[] | null; limit?: number }) {
  const { t } = useTranslation();
  const q = useMosaic(query, lrIds, limit);
  if (q.isPending && q.fetchStatus !== 'idle')
    return (
      <div className="ql-mosaic-state">
        <span className="spinner" aria-hidden="true" /> {t('quickLook.loading')}
      </div>
    );
  const shots = q.data?.shots ?? [];
  if (!shots.length) return <div className="ql-mosaic-state">{t('quickLook.noPhotos')}</div>;
  return (
    <div className="ql-mosaic">
      {shots.slice(0, limit).map((s) => (
        <ApiImage key={s.lrId} path={'/thumbnail/' + encodeURIComponent(s.lrId) + '?s=1'} decoding="async" draggable={false} />
      ))}
    </div>
  );
}

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="ql-fact">
      <span className="ql-fact-value">{children}</span> <span className="ql-fact-label">{label}</span>
    </div>
  );
}

/** The browse query behind a set kind; null when it previews explicit photo keys instead. */
export function setQuery(item: QuickLookItem): BrowseQuery | null {
  switch (item.kind) {
    case 'place':
      if (item.query) return item.query;
      if (item.place) return { place: item.place };
      return item.countryCode ? { country_code: item.countryCode } : null;
    case 'session':
      return { session: String(item.id) };
    case 'family':
    case 'scope':
      return item.query ?? null;
    default:
      return null;
  }
}

function SetBody({ item, photos, species }: { item: QuickLookItem; photos?: number; species?: number }) {
  const { t, i18n } = useTranslation();
  const query = setQuery(item);
  const lrIds = query ? null : item.kind === 'family' ? (item.lrIds ?? item.covers ?? []) : item.kind === 'scope' ? (item.lrIds ?? []) : [];
  const answer = useMosaic(query, lrIds).data;
  const shownSpecies = query && answer?.species !== undefined ? answer.species : species;
  const num = (n: number | undefined) => (n === undefined ? '—' : formatNumber(n, i18n.language));
  return (
    <div className="ql-body">
      <div className="ql-facts">
        <Fact label={t('quickLook.photos')}>{num(photos ?? answer?.total)}</Fact>
        <Fact label={t('quickLook.species')}>{num(shownSpecies)}</Fact>
      </div>
      <h3>{t('quickLook.bestPhotos')}</h3>
      <Mosaic query={query} lrIds={lrIds} />
    </div>
  );
}

function SpeciesBody({ item }: { item: Extract<QuickLookItem, { kind: 'species' }> }) {
  const { t, i18n } = useTranslation();
  const query = item.query ?? { species: item.sci };
  const answer = useMosaic(query, null, SPECIES_MOSAIC_LIMIT).data;
  const photos = item.photos ?? answer?.total;
  const found = useQuery({
    queryKey: ['quicklook-taxon', item.sci],
    staleTime: CACHE_MS,
    queryFn: ({ signal }) =>
      apiQuery<{ taxa?: Taxon[] }>('taxonomy search', '/taxonomy/search' + queryString({ q: item.sci, limit: 1, rank: 'species' }), signal).then((a) => a.taxa?.[0] ?? null),
  });
  const taxon = found.data && found.data.name.toLowerCase() === item.sci.toLowerCase() ? found.data : null;
  return (
    <div className="ql-body ql-columns">
      <div>
        <div className="ql-facts">
          <Fact label={t('quickLook.photos')}>{photos === undefined ? '—' : formatNumber(photos, i18n.language)}</Fact>
        </div>
        <h3>{t('quickLook.bestPhotos')}</h3>
        <Mosaic query={query} lrIds={null} limit={SPECIES_MOSAIC_LIMIT} />
      </div>
      <div>
        <h3>{t('quickLook.range')}</h3>
        {taxon ? (
          <RangeMap nodeId={taxon.id} name={item.name || item.sci} />
        ) : found.isPending ? (
          <span className="spinner" aria-hidden="true" />
        ) : (
          <div className="ql-mosaic-state">{t('quickLook.noRange')}</div>
        )}
      </div>
    </div>
  );
}

const dayText = (iso: string | null | undefined, lang: string) => {
  if (!iso) return '';
  const d = new Date(iso.length <= 10 ? iso + 'T12:00:00Z' : iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleDateString(lang, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
};

/** The trip's dates as one range, "start – end" (one day when they agree). */
export function tripRange(trip: QuickLookTrip, lang: string): string {
  const a = dayText(trip.start, lang);
  const b = dayText(trip.end, lang);
  return a && b && a !== b ? a + ' – ' + b : a || b;
}

function TripBody({ item }: { item: Extract<QuickLookItem, { kind: 'trip' }> }) {
  const { t, i18n } = useTranslation();
  const trip = item.trip;
  const id = Number(trip.id);
  const track = useQuery({
    queryKey: ['trip-track', id, trip.start, trip.end, null],
    staleTime: CACHE_MS,
    retry: false,
    queryFn: () => tripTrack(id) as Promise<Track>,
  }).data;
  const stops = track?.stops ?? [];
  const lang = i18n.language;
  const num = (n: number | null | undefined) => (n == null ? '—' : formatNumber(n, lang));
  return (
    <div className="ql-body ql-columns">
      <div>
        <TripMap stops={stops} />
        <div className="ql-facts">
          <Fact label={t('quickLook.days')}>{trip.start ? num(tripDays(trip.start, trip.end)) : '—'}</Fact>
          <Fact label="km">{track ? num(Math.round(Math.abs(track.km))) : '—'}</Fact>
          <Fact label={t('quickLook.photos')}>{num(track?.photos)}</Fact>
          <Fact label={t('quickLook.species')}>{track ? num(tripSpecies(track).length) : '—'}</Fact>
          <Fact label={t('quickLook.stagesUnit')}>{track ? num(stops.length) : '—'}</Fact>
        </div>
      </div>
      <div>
        <h3>{t('quickLook.stages')}</h3>
        {stops.length ? (
          <ul className="ql-stages">
            {stops.map((s, i) => {
              const flag = flagClass(s.countryCode);
              return (
                <li key={i}>
                  {s.cover && <ApiImage path={'/thumbnail/' + encodeURIComponent(s.cover) + '?s=1'} decoding="async" draggable={false} />}
                  <div>
                    <div>
                      {flag && <span className={flag} aria-hidden="true" />} {(s.place ? localisedPlace(s.place, lang) : '') || (s.countryCode ? localisedCountryName(s.countryCode, lang) : t('quickLook.noPlace'))}
                    </div>
                    <div className="ql-stage-facts">
                      {tripRange({ id: i, start: s.start, end: s.end }, lang)} · {t('home.catalog.images', { count: s.photos ?? 0 })} · {t('catalogue.stats.species', { count: s.species?.length ?? 0 })}
                    </div>
                  </div>
                </li>
              );
            })}
          </ul>
        ) : (
          <div className="ql-mosaic-state">{t('quickLook.noPhotos')}</div>
        )}
      </div>
    </div>
  );
}

/** The photo's title: its species' display names, else its file name; the scientific names when any differs. */
export function photoTitle(shot: Shot | null | undefined, common: Map<string, ShownName> = new Map()): { title: string | null; sub?: string } {
  const seen = new Map<string, string>();
  for (const sp of shot?.speciesAll ?? []) {
    const sci = sp.sci ?? '';
    const name = commonOr(common, sp.sci, sp.name);
    if (name && !seen.has(name)) seen.set(name, sci);
  }
  if (!seen.size && (shot?.species || shot?.sci)) seen.set(commonOr(common, shot.sci, shot.species), shot.sci ?? '');
  if (seen.size) {
    const names = [...seen.keys()];
    const scis = [...seen.values()];
    const differs = names.some((n, i) => scis[i] && scis[i] !== n);
    return { title: names.join(' · '), sub: differs ? scis.filter(Boolean).join(' · ') : undefined };
  }
  return { title: shot?.filename || null };
}

function PhotoBody({ item }: { item: Extract<QuickLookItem, { kind: 'photo' }> }) {
  const { t, i18n } = useTranslation();
  const read = usePhotoRow(item);
  const shot = item.shot ?? read.data ?? null;
  const lang = i18n.language;
  const enc = encodeURIComponent(item.lrId);
  const when = shot?.capturedAt ? new Date(shot.capturedAt) : null;
  const flag = flagClass(shot?.countryCode, shot?.country);
  const rating = Math.max(0, Math.min(5, Math.round(shot?.rating ?? 0)));
  return (
    <div className="ql-body ql-columns">
      <div className="ql-stage">
        {shot ? (
          <>
            <ApiImage path={'/thumbnail/' + enc + '?s=1&v=' + (shot.thumbVersion ?? 0)} className="ql-thumb" draggable={false} />
            <ApiImage path={'/thumbnail/' + enc + '?v=' + (shot.displayVersion ?? 0)} className="ql-display" draggable={false} />
          </>
        ) : (
          <span className="spinner" aria-hidden="true" />
        )}
      </div>
      {shot && (
        <dl className="ql-photo-facts">
          <dt>{t('quickLook.place')}</dt>
          <dd>
            {flag && <span className={flag} aria-hidden="true" />} {shownPlace(shot.location, shot.country, lang) || t('quickLook.noPlace')}
          </dd>
          <dt>{t('quickLook.date')}</dt>
          <dd>
            {when && !Number.isNaN(when.getTime())
              ? when.toLocaleDateString(lang, { dateStyle: 'long' }) + ' ' + when.toLocaleTimeString(lang, { timeStyle: 'short' })
              : t('quickLook.dateUnknown')}
          </dd>
          {rating > 0 && (
            <>
              <dt>{t('quickLook.rating')}</dt>
              <dd aria-label={t('quickLook.stars', { count: rating })}>{'★'.repeat(rating) + '☆'.repeat(5 - rating)}</dd>
            </>
          )}
          <dt>{t('quickLook.file')}</dt>
          <dd>{shot.filename || shot.lrPath || item.lrId}</dd>
        </dl>
      )}
    </div>
  );
}

function PhotoHeading({ item }: { item: Extract<QuickLookItem, { kind: 'photo' }> }) {
  const { t } = useTranslation();
  const read = usePhotoRow(item);
  const shot = item.shot ?? read.data;
  const common = useShotNames(useMemo(() => [shot], [shot]));
  const { title, sub } = photoTitle(shot, common);
  return (
    <>
      <h2 className="ql-title">{title ?? t('quickLook.noSpecies')}</h2>
      {sub && <div className="ql-sub sci">{sub}</div>}
    </>
  );
}

function CollectionBody({ item }: { item: Extract<QuickLookItem, { kind: 'collection' }> }) {
  const { t, i18n } = useTranslation();
  const c = item.collection;
  const flag = flagClass(c.countryCode);
  const covers = c.covers ?? [];
  const num = (n: number | null | undefined) => (n == null ? '—' : formatNumber(n, i18n.language));
  return (
    <div className="ql-body">
      <div className="ql-facts">
        <Fact label={t('quickLook.photos')}>{num(c.photos)}</Fact>
        <Fact label={t('quickLook.species')}>{num(c.species)}</Fact>
        {flag && <span className={flag} aria-label={c.countryCode ?? ''} />}
      </div>
      {covers.length ? (
        <div className="ql-mosaic">
          {covers.slice(0, MOSAIC_LIMIT).map((k) => (
            <ApiImage key={k} path={'/thumbnail/' + encodeURIComponent(k) + '?s=1'} decoding="async" draggable={false} />
          ))}
        </div>
      ) : (
        <div className="ql-mosaic-state">{t('quickLook.noPhotos')}</div>
      )}
    </div>
  );
}

const KIND_LABEL: Record<QuickLookItem['kind'], string> = {
  photo: 'quickLook.kind.photo',
  species: 'quickLook.kind.species',
  trip: 'quickLook.kind.trip',
  place: 'quickLook.kind.place',
  family: 'quickLook.kind.family',
  session: 'quickLook.kind.session',
  collection: 'quickLook.kind.collection',
  scope: 'quickLook.kind.scope',
};

function titleOf(item: QuickLookItem, lang: string): { title: string; sub?: string } {
  switch (item.kind) {
    case 'photo':
      return { title: item.lrId }; // the heading reads the photo's own title from its row
    case 'species':
      return { title: item.name || item.sci, sub: item.name ? item.sci : undefined };
    case 'trip':
      return item.trip.name ? { title: item.trip.name, sub: tripRange(item.trip, lang) } : { title: tripRange(item.trip, lang) };
    case 'place':
      return { title: item.label };
    case 'family':
    case 'session':
      return { title: item.label, sub: item.sub };
    case 'collection':
      return { title: item.collection.name, sub: item.collection.setPath ? item.collection.setPath.split('/').join(' › ') : undefined };
    case 'scope':
      return { title: item.title, sub: item.sub };
  }
}

function Body({ item }: { item: QuickLookItem }) {
  switch (item.kind) {
    case 'place':
    case 'family':
    case 'session':
    case 'scope':
      return <SetBody item={item} photos={item.photos} species={item.species} />;
    case 'collection':
      return <CollectionBody item={item} />;
    case 'species':
      return <SpeciesBody item={item} />;
    case 'trip':
      return <TripBody item={item} />;
    case 'photo':
      return <PhotoBody item={item} />;
  }
}

function Panel({ item, list, siblings, origin, seq }: { item: QuickLookItem; list: string | null; siblings: QuickLookItem[] | null; origin: Rect | null; seq: number }) {
  const { t, i18n } = useTranslation();
  const panel = useRef<HTMLDivElement>(null);
  const returnTo = useRef<Element | null>(null);
  useEscape(closeQuickLook);

  // Each opening: take the focus (given back on close) and grow out of the tile.
  useLayoutEffect(() => {
    const el = panel.current;
    if (!el) return;
    if (!returnTo.current) returnTo.current = document.activeElement;
    el.focus({ preventScroll: true });
    if (!origin || reducedMotion() || typeof el.animate !== 'function') return;
    const box = el.getBoundingClientRect();
    if (!box.width || !box.height) return;
    el.animate([{ transform: entranceTransform(origin, box), opacity: 0.35 }, { transform: 'none', opacity: 1 }], { duration: ENTRANCE_MS, easing: EASING });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seq]);
  useEffect(
    () => () => {
      const back = returnTo.current as HTMLElement | null;
      if (back?.isConnected) back.focus?.({ preventScroll: true });
    },
    [],
  );

  const { title, sub } = titleOf(item, i18n.language);
  const pos = position(item, list, siblings);
  const onOpen = item.onOpen ?? (item.kind === 'photo' ? () => void openInIdentify(t('quickLook.kind.photo'), [item.lrId]) : undefined);
  const open = () => {
    const run = onOpen;
    closeQuickLook();
    run?.();
  };
  return (
    <div className="ql-layer" onPointerDown={(e) => e.target === e.currentTarget && closeQuickLook()}>
      <div ref={panel} className={'ql-panel ' + item.kind} role="dialog" aria-modal="true" aria-label={item.kind === 'photo' ? t('quickLook.kind.photo') : title} tabIndex={-1}>
        <div className="ql-head">
          {pos && (
            <div className="ql-position">
              <button type="button" onClick={() => stepQuickLook('prev')} disabled={pos.n <= 1}>
                {t('quickLook.previous')}
              </button>
              <span>{t('quickLook.position', { n: formatNumber(pos.n, i18n.language), total: formatNumber(pos.total, i18n.language) })}</span>
              <button type="button" onClick={() => stepQuickLook('next')} disabled={pos.n >= pos.total}>
                {t('quickLook.next')}
              </button>
            </div>
          )}
          <span className="ql-kind">{t(KIND_LABEL[item.kind])}</span>
          {item.kind === 'photo' ? (
            <PhotoHeading item={item} />
          ) : (
            <>
              <h2 className="ql-title">{title}</h2>
              {sub && <div className={'ql-sub' + (item.kind === 'species' ? ' sci' : '')}>{sub}</div>}
            </>
          )}
          <div className="ql-head-actions">
            {onOpen && (
              <button type="button" onClick={open}>
                {t(item.kind === 'photo' ? 'quickLook.openPhoto' : 'quickLook.open')}
              </button>
            )}
            <button type="button" onClick={closeQuickLook}>
              {t('quickLook.close')}
            </button>
          </div>
        </div>
        <Body item={item} />
        {item.kind === 'photo' && <PhotoActions item={item} panel={panel} />}
      </div>
    </div>
  );
}

export function QuickLookHost() {
  useEffect(() => attachQuickLookKeys(), []);
  const s = useQuickLook();
  if (!s.item) return null;
  return <Panel item={s.item} list={s.list} siblings={s.siblings} origin={s.origin} seq={s.seq} />;
}

// The location picker: places from the place index and the online geocoder, countries and a point
// on the map, written to one or many photos in chunks, or handed back to a caller that only wants
// a place. One host serves the page-wide request to open it.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiError, apiFetch, apiQuery, queryString } from '../api/http';
import { ReadFailure } from '../app/ReadFailure';
import { refreshAfterLocationChange } from '../data/invalidate';
import { useSettled } from '../lib/useSettled';
import { useEscape } from '../nav/escape';
import { localisedCountryName, localisedPlace } from '../tables/countries';
import { containsMatch } from '../tables/normalise';
import { createDialogHost } from '../lib/dialogHost';
import { PickerMap, type MapFocus } from './PickerMap';
import { geocodeSearch, indexSuggestion, mergePlaces, reverseGeocode, type IndexPlace } from './places';
import { writeLocation, type LocationBody, type LocationUndo } from './writes';
import { HelpButton } from '../guide/HelpButton';

export interface PickedPlace {
  lat: number | null;
  lon: number | null;
  label: string;
  countryCode?: string;
}

type Done = (label: string, undo: LocationUndo | null, written: number) => void;

export interface PickerRequest {
  lrIds: string[];
  title?: string;
  onDone?: Done;
  /** Picking mode: the caller only wants a place, nothing is written. */
  pick?: (place: PickedPlace) => void;
  initial?: { lat: number; lon: number } | null;
}

const host = createDialogHost<PickerRequest>();

/** Opens the picker for the photos (or to pick a place); false when no host is mounted or there is nothing to place. */
export function openLocationPicker(request: PickerRequest): boolean {
  if (!host.mounted()) {
    console.warn('[location] picker requested with no host mounted');
    return false;
  }
  return (request.lrIds.length > 0 || !!request.pick) && host.open(request);
}

interface Staged {
  label: string;
  body: LocationBody;
  focus: MapFocus | null;
  countryCode?: string;
  context?: string;
}

interface MapPoint {
  lat: number;
  lon: number;
  name: string | null;
  pending: boolean;
}

interface Country {
  code: string;
  name: string;
  lat?: number;
  lon?: number;
}

interface StoredLocation {
  lat?: number | null;
  lon?: number | null;
  location?: string | null;
  country?: string | null;
  countryCode?: string | null;
}

const filled = (v: unknown) => typeof v === 'string' && v.trim() !== '';

/** A photo has a location when its stored location has coordinates, a label, a country or a code. */
export function hasLocation(l: StoredLocation | null | undefined): boolean {
  return !!l && ((typeof l.lat === 'number' && typeof l.lon === 'number') || filled(l.location) || filled(l.country) || filled(l.countryCode));
}

const coords = (lat: number, lon: number, decimals: number) => lat.toFixed(decimals) + ', ' + lon.toFixed(decimals);

type LocatedShot = { lrId: string; location?: string | null; country?: string | null };

// Beyond this length the id list travels in a request body: the address would grow past what the
// server reads of a request head.
const LONG_QUERY = 8000;

async function locatedShots(lrIds: string[], signal?: AbortSignal): Promise<{ shots?: LocatedShot[] }> {
  const ids = lrIds.join(',');
  if (ids.length <= LONG_QUERY) return apiQuery('shots', '/browse-shots' + queryString({ ids, animals: 'all', limit: lrIds.length }), signal);
  const res = await apiFetch('/browse-shots', { method: 'POST', body: { ids, animals: 'all', limit: String(lrIds.length) }, signal });
  if (!res.ok) throw new ApiError('shots status ' + res.status, res.status);
  return (await res.json()) as { shots?: LocatedShot[] };
}

/** The photos that already have a place: one photo from its stored location, several from their shots. */
function useLocated(lrIds: string[], enabled: boolean) {
  const single = lrIds.length === 1;
  const [opened] = useState(() => Date.now());
  const one = useQuery({
    queryKey: ['image-location', lrIds[0], opened],
    queryFn: ({ signal }) => apiQuery<{ location?: StoredLocation | null }>('location', '/images/' + encodeURIComponent(lrIds[0]) + '/location', signal),
    enabled: enabled && single,
    retry: false,
    gcTime: 0,
  });
  const many = useQuery({
    queryKey: ['location-shots', lrIds],
    queryFn: ({ signal }) => locatedShots(lrIds, signal),
    enabled: enabled && lrIds.length > 1,
    retry: false,
  });
  return useMemo(() => {
    if (single) {
      const l = one.data?.location;
      const here = l && typeof l.lat === 'number' && typeof l.lon === 'number' ? { lat: l.lat, lon: l.lon } : null;
      return { located: hasLocation(l) ? new Set(lrIds) : new Set<string>(), here };
    }
    const located = new Set((many.data?.shots ?? []).filter((s) => filled(s.location) || filled(s.country)).map((s) => s.lrId));
    return { located, here: null };
  }, [single, one.data, many.data, lrIds]);
}

function Picker({ request, close, onDone, help }: { request: PickerRequest; close: () => void; onDone?: Done; help: string }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const lang = i18n.language;
  const picking = !!request.pick;
  const [text, setText] = useState('');
  const [staged, setStaged] = useState<Staged | null>(null);
  const [point, setPoint] = useState<MapPoint | null>(null);
  const [onlyUnlocated, setOnlyUnlocated] = useState(false);
  const [saving, setSaving] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const reverse = useRef<AbortController | null>(null);
  const q = useSettled(text.trim(), 300);
  const searching = q.length >= 2;
  useEscape(close);
  useEffect(() => {
    box.current?.querySelector<HTMLInputElement>('input')?.focus();
    return () => reverse.current?.abort();
  }, []);
  const { located, here } = useLocated(request.lrIds, !picking);
  const places = useQuery({
    queryKey: ['geo-places', q],
    queryFn: ({ signal }) => apiQuery<{ places?: IndexPlace[] }>('places', '/geo/places/search' + queryString({ q, limit: 6 }), signal),
    enabled: searching,
    retry: false,
  });
  const online = useQuery({ queryKey: ['geo-online', q, lang], queryFn: ({ signal }) => geocodeSearch(q, lang, signal), enabled: searching, retry: false });
  const suggestions = useMemo(
    () => (searching ? mergePlaces((places.data?.places ?? []).map(indexSuggestion), online.data ?? []) : []),
    [searching, places.data, online.data],
  );
  const countries = useQuery({ queryKey: ['geo-countries'], queryFn: ({ signal }) => apiQuery<{ countries?: Country[] }>('countries', '/geo/countries', signal), staleTime: Infinity, retry: false });
  const countryList = useMemo(() => {
    const all = (countries.data?.countries ?? []).map((c) => ({ ...c, shown: localisedCountryName(c.code, lang) || c.name }));
    const list = q ? all.filter((c) => containsMatch(c.shown, q) || containsMatch(c.name, q) || c.code.toLowerCase() === q.toLowerCase()) : all;
    return list.sort((a, b) => a.shown.localeCompare(b.shown, lang));
  }, [countries.data, q, lang]);

  const count = request.lrIds.length;
  const targets = onlyUnlocated ? request.lrIds.filter((id) => !located.has(id)) : request.lrIds;
  const label = point ? (point.name ?? coords(point.lat, point.lon, point.pending ? 3 : 4)) : (staged?.label ?? null);
  const focus: MapFocus | null = point
    ? { lat: point.lat, lon: point.lon, zoom: 9 }
    : (staged?.focus ?? (here ? { ...here, zoom: 9 } : request.initial ? { ...request.initial, zoom: 7 } : null));

  const stage = (s: Staged) => {
    reverse.current?.abort();
    setPoint(null);
    setStaged(s);
  };
  const placePoint = (p: { lat: number; lon: number }) => {
    reverse.current?.abort();
    const ctl = new AbortController();
    reverse.current = ctl;
    setPoint({ ...p, name: null, pending: true });
    void reverseGeocode(p.lat, p.lon, lang, ctl.signal).then((name) => {
      if (!ctl.signal.aborted) setPoint({ ...p, name, pending: false });
    });
  };

  const write = async (ids: string[], body: LocationBody, shown: string) => {
    if (!ids.length) return setError(t('identify.locationNothingToDo'));
    setSaving(0);
    setError(null);
    const result = await writeLocation(ids, body, shown, setSaving);
    setSaving(null);
    if (!result.written) return setError(t('identify.locationSaveFailed'));
    if (result.failed) setError(t('identify.locationSavePartial', { count: result.failed }));
    await refreshAfterLocationChange(client, ids);
    for (const key of ['places', 'places-scope', 'filter-options']) void client.invalidateQueries({ queryKey: [key] });
    request.onDone?.(shown, result.undo, result.written);
    onDone?.(shown, result.undo, result.written);
    close();
  };
  const commit = () => {
    if (!label) return;
    if (request.pick) {
      const at = point ?? (staged?.focus ? staged.focus : null);
      request.pick({ lat: at?.lat ?? null, lon: at?.lon ?? null, label, ...(!point && staged?.countryCode ? { countryCode: staged.countryCode } : {}) });
      return close();
    }
    const body: LocationBody = point ? { lat: point.lat, lon: point.lon, location: label } : staged!.body;
    void write(targets, body, label);
  };
  const title = request.title ?? (count > 1 ? t('identify.locationPickerTitleBulk', { count }) : t('identify.locationPickerTitle'));
  const canRemove = !picking && located.size > 0;
  return (
    <div className="notice-backdrop" onClick={close}>
      <div className="location-picker" role="dialog" aria-modal="true" aria-label={title} ref={box} onClick={(e) => e.stopPropagation()}>
        {/* A dialog's title is the heading after the page's own: the lists' headings come under it. */}
        <h2 className="location-picker-title">
          {title}
          <HelpButton anchor={help} />
        </h2>
        <input
          type="search"
          aria-label={t('identify.locationSearchPlaceholderPlace')}
          placeholder={t('identify.locationSearchPlaceholderPlace')}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), close())}
        />
        <div className="picker-columns">
          <div className="picker-lists">
            {searching && (
              <>
                <h3>
                  {t('identify.locationPlaces')} <span className="dim">© OpenStreetMap</span>
                </h3>
                {places.error && !suggestions.length ? (
                  <ReadFailure error={places.error} />
                ) : (
                  <ul>
                    {suggestions.map((p) => (
                      <li key={p.key}>
                        <button type="button" onClick={() => stage({ label: p.name, context: p.context, body: { lat: p.lat, lon: p.lon, location: p.name }, focus: { lat: p.lat, lon: p.lon, zoom: 9 } })}>
                          {p.name} <span className="dim">{p.context && localisedPlace(p.context, i18n.language)}</span>
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
                <h3>{t('identify.locationCountries')}</h3>
              </>
            )}
            {countries.error ? (
              <ReadFailure error={countries.error} />
            ) : countryList.length === 0 && countries.isSuccess ? (
              <p className="dim">{t('identify.locationNoMatches')}</p>
            ) : (
              <ul>
                {countryList.map((c) => (
                  <li key={c.code}>
                    <button
                      type="button"
                      onClick={() =>
                        stage({ label: c.shown, countryCode: c.code, body: { country_code: c.code }, focus: typeof c.lat === 'number' && typeof c.lon === 'number' ? { lat: c.lat, lon: c.lon, zoom: 4 } : null })
                      }
                    >
                      {c.shown}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
          <div className="picker-map">
            <PickerMap focus={focus} onPick={placePoint} />
            <p className="dim picker-hint">
              {staged && !point && (
                <>
                  <b>{staged.label}</b> {staged.context && localisedPlace(staged.context, i18n.language)}{' '}
                </>
              )}
              {t('identify.locationMapHint')}
              {point && (
                <>
                  {' '}
                  {t('identify.locationAdjusted')} {point.pending ? '…' : (point.name ?? t('identify.locationCustomPoint'))} · {coords(point.lat, point.lon, 4)}
                </>
              )}
            </p>
          </div>
        </div>
        {error && <p role="alert">{error}</p>}
        <div className="notice-actions">
          {!picking && count > 1 && located.size > 0 && (
            <label>
              <input type="checkbox" checked={onlyUnlocated} onChange={(e) => setOnlyUnlocated(e.target.checked)} /> {t('identify.locationOnlyUnlocated', { count: located.size })}
            </label>
          )}
          {canRemove && (
            <button type="button" disabled={saving !== null} onClick={() => void write([...located], { clear: true }, '')}>
              {t('identify.removeLocation')}
            </button>
          )}
          <button type="button" onClick={close}>
            {t('home.cancel')}
          </button>
          <button type="button" className="primary" disabled={!label || saving !== null || (!picking && targets.length === 0) || point?.pending === true} onClick={commit}>
            {saving !== null ? (
              <>
                <span className="spinner" aria-hidden="true" /> {t('identify.locationSaving', { done: saving, total: targets.length })}
              </>
            ) : !label ? (
              t('identify.locationPickFirst')
            ) : picking ? (
              t('trips.useThisPlace')
            ) : (
              t('identify.locationCommit', { count: targets.length, place: label })
            )}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Mounted by the screen that owns the result; serves the page-wide request, and `onDone` hears every write made through it. */
export function LocationPickerHost({ onDone, help = 's7-11' }: { onDone?: Done; help?: string } = {}) {
  const request = host.useHost();
  return request ? <Picker request={request} close={host.close} onDone={onDone} help={help} /> : null;
}

// The location picker: places from the place index, countries and a point on the map, written to
// one or many photos in chunks. One host serves the page-wide request to open it.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery, queryString } from '../api/http';
import { clientTrace } from '../api/clientErrors';
import { ReadFailure } from '../app/ReadFailure';
import { refreshAfterDetectionChange } from '../data/invalidate';
import { useSettled } from '../lib/useSettled';
import { useEscape } from '../nav/escape';
import { localisedCountryName } from '../tables/countries';
import { containsMatch } from '../tables/normalise';
import { createDialogHost } from '../lib/dialogHost';
import { SimpleMap } from './SimpleMap';
import { writeLocation, type LocationBody, type LocationUndo } from './writes';

export interface PickerRequest {
  lrIds: string[];
  title?: string;
  onDone?: (label: string, undo: LocationUndo | null, written: number) => void;
}

const host = createDialogHost<PickerRequest>();

/** Opens the picker for the photos; false when no host is mounted or there is no photo. */
export function openLocationPicker(request: PickerRequest): boolean {
  if (!host.mounted()) {
    console.warn('[location] picker requested with no host mounted');
    return false;
  }
  return request.lrIds.length > 0 && host.open(request);
}

interface Staged {
  label: string;
  body: LocationBody;
  focus: { lat: number; lon: number } | null;
}

interface Country {
  code: string;
  name: string;
  lat?: number;
  lon?: number;
}

function webglState(): string {
  try {
    const c = document.createElement('canvas');
    if (c.getContext('webgl2')) return 'webgl2';
    const gl = c.getContext('webgl') as WebGLRenderingContext | null;
    if (!gl) return 'AUCUN CONTEXTE WEBGL';
    return 'webgl1 (' + String(gl.getParameter(gl.RENDERER)).slice(0, 40) + ')';
  } catch (err) {
    return 'webgl a levé: ' + String(err);
  }
}

function Picker({ request, close }: { request: PickerRequest; close: () => void }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const [text, setText] = useState('');
  const [staged, setStaged] = useState<Staged | null>(null);
  const [saving, setSaving] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const q = useSettled(text.trim(), 300);
  useEscape(close);
  useEffect(() => {
    box.current?.querySelector<HTMLInputElement>('input')?.focus();
    // Without a map style address the simple map is the map.
    clientTrace('map: début — ' + webglState());
  }, []);
  const places = useQuery({
    queryKey: ['geo-places', q],
    queryFn: ({ signal }) => apiQuery<{ places?: { name: string; country?: string; cc?: string; lat: number; lon: number }[] }>('places', '/geo/places/search' + queryString({ q, limit: 6 }), signal),
    enabled: q.length >= 2,
    retry: false,
  });
  const countries = useQuery({ queryKey: ['geo-countries'], queryFn: ({ signal }) => apiQuery<{ countries?: Country[] }>('countries', '/geo/countries', signal), staleTime: Infinity, retry: false });
  const lang = i18n.language;
  const countryList = useMemo(() => {
    const all = (countries.data?.countries ?? []).map((c) => ({ ...c, shown: localisedCountryName(c.code, lang) || c.name }));
    const list = q ? all.filter((c) => containsMatch(c.shown, q) || containsMatch(c.name, q) || c.code.toLowerCase() === q.toLowerCase()) : all;
    return list.sort((a, b) => a.shown.localeCompare(b.shown, lang));
  }, [countries.data, q, lang]);
  const count = request.lrIds.length;
  const commit = async () => {
    if (!staged) return;
    setSaving(0);
    setError(null);
    const result = await writeLocation(request.lrIds, staged.body, staged.label, setSaving);
    setSaving(null);
    if (!result.written) return setError(t('identify.locationSaveFailed'));
    if (result.failed) setError(t('identify.locationSavePartial', { count: result.failed }));
    await refreshAfterDetectionChange(client, { lrIds: request.lrIds });
    for (const key of ['places', 'places-scope', 'filter-options']) void client.invalidateQueries({ queryKey: [key] });
    request.onDone?.(staged.label, result.undo, result.written);
    close();
  };
  return (
    <div className="notice-backdrop" onClick={close}>
      <div className="location-picker" role="dialog" aria-modal="true" aria-label={request.title ?? (count > 1 ? t('identify.locationPickerTitleBulk', { count }) : t('identify.locationPickerTitle'))} ref={box} onClick={(e) => e.stopPropagation()}>
        <h3>{request.title ?? (count > 1 ? t('identify.locationPickerTitleBulk', { count }) : t('identify.locationPickerTitle'))}</h3>
        <input type="search" aria-label={t('identify.locationSearchPlaceholderPlace')} placeholder={t('identify.locationSearchPlaceholderPlace')} value={text} onChange={(e) => setText(e.target.value)} />
        <div className="picker-columns">
          <div className="picker-lists">
            {q.length >= 2 && (
              <>
                <h4>
                  {t('identify.locationPlaces')} <span className="dim">© OpenStreetMap</span>
                </h4>
                {places.error ? (
                  <ReadFailure error={places.error} />
                ) : (
                  <ul>
                    {(places.data?.places ?? []).map((p) => (
                      <li key={'gn:' + p.name + ':' + p.lat.toFixed(4) + ':' + p.lon.toFixed(4)}>
                        <button type="button" onClick={() => setStaged({ label: p.name, body: { lat: p.lat, lon: p.lon, location: p.name }, focus: { lat: p.lat, lon: p.lon } })}>
                          {p.name} <span className="dim">{p.country ?? ''}</span>
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
                <h4>{t('identify.locationCountries')}</h4>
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
                    <button type="button" onClick={() => setStaged({ label: c.shown, body: { country_code: c.code }, focus: typeof c.lat === 'number' && typeof c.lon === 'number' ? { lat: c.lat, lon: c.lon } : null })}>
                      {c.shown}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
          <div className="picker-map">
            <SimpleMap
              pin={staged?.focus ?? null}
              onPick={(p) => {
                const label = p.lat.toFixed(4) + ', ' + p.lon.toFixed(4);
                setStaged({ label, body: { lat: p.lat, lon: p.lon, location: label }, focus: p });
              }}
            />
            <p className="dim">{staged ? staged.label : t('identify.locationMapHint')}</p>
          </div>
        </div>
        {error && <p role="alert">{error}</p>}
        <div className="notice-actions">
          <button type="button" onClick={close}>
            {t('home.cancel')}
          </button>
          <button type="button" className="primary" disabled={!staged || saving !== null} onClick={() => void commit()}>
            {saving !== null ? t('identify.locationSaving', { done: saving, count }) : staged ? t('identify.locationCommit', { count, place: staged.label }) : t('identify.locationPickFirst')}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Mounted by the screen that owns the result; serves the page-wide request. */
export function LocationPickerHost() {
  const request = host.useHost();
  return request ? <Picker request={request} close={host.close} /> : null;
}

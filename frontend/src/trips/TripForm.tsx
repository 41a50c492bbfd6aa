// The trip form: dates, place (with its resolution), coordinates, name and the trip's stages.
import { localisedCountryName, localisedPlace } from '../tables/countries';
import { useEffect, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { changeTrip, createTrip, deleteTrip, refreshTrips, resolveTripPlace, tripRequest, tripBody } from '../geo/trips';
import { openLocationPicker, type PickedPlace } from '../geo/LocationPicker';
import { ApiImage } from '../api/ApiImage';
import { Icon } from '../lib/Icon';
import { useEscape } from '../nav/escape';
import { flagClass } from '../tables/flags';
import { nextStageStart, tripCovers, tripDays, tripErrorKey, type ListedTrip, type Track } from './tripFacts';

interface Stage {
  id?: number;
  start: string;
  end: string;
  place: string;
  lat: number | null;
  lon: number | null;
  radiusKm: number | null;
}
interface Resolved {
  place?: string;
  country?: string | null;
  countryCode?: string | null;
  accuracyM?: number | null;
}

const num = (s: string) => (s.trim() === '' || !Number.isFinite(Number(s)) ? null : Number(s));
const five = (v: number) => String(Math.round(v * 100_000) / 100_000);
const sameStage = (a: Stage, b: Stage) => a.start === b.start && a.end === b.end && a.place === b.place && a.lat === b.lat && a.lon === b.lon && a.radiusKm === b.radiusKm;

/** Coordinates of a picked place as the form's fields hold them (5 decimals); none for a country. */
export function pickedPoint(p: PickedPlace): { lat: string; lon: string } | null {
  if (p.countryCode || p.lat === null || p.lon === null) return null;
  return { lat: five(p.lat), lon: five(p.lon) };
}

/**
 * The place values a save sends back for a listed trip or stage: its coordinates and its radius
 * (`accuracyM` in km) when precise; none for a country-wide one, whose coordinates are the
 * country's centre and would make it a point.
 */
export function storedPlace(t: Pick<ListedTrip, 'lat' | 'lon' | 'accuracyM'> | null): { lat: number | null; lon: number | null; radiusKm: number | null } {
  const precise = !!t && typeof t.lat === 'number' && typeof t.lon === 'number' && !(typeof t.accuracyM === 'number' && t.accuracyM >= 500_000);
  if (!precise) return { lat: null, lon: null, radiusKm: null };
  return { lat: t.lat, lon: t.lon, radiusKm: typeof t.accuracyM === 'number' && t.accuracyM > 0 ? t.accuracyM / 1000 : null };
}

/** A number as its field opened, and the stored value sent while the field still reads so. */
interface Opened {
  text: string;
  value: number | null;
}
const opened = (value: number | null, show: (v: number) => string): Opened => ({ text: value === null ? '' : show(value), value });
const sent = (text: string, from: Opened) => (text === from.text ? from.value : num(text));

/** Opens a date field's own picker; where the browser has none, the field takes the focus. */
function openCalendar(field: RefObject<HTMLInputElement | null>) {
  const input = field.current;
  if (!input) return;
  try {
    if (typeof input.showPicker === 'function') return input.showPicker();
  } catch {
    // A browser that refuses the picker here still lets the user type the date.
  }
  input.focus();
}

const pickPlace = (initial: { lat: number; lon: number } | null, use: (p: PickedPlace) => void) => openLocationPicker({ lrIds: [], pick: use, initial });

/**
 * Saves the stages: removed ones deleted, new dated ones created under the trip, changed ones
 * updated. After each saved step `saved` hears the stages as stored and as the form lists them
 * (a new stage with its id), so that a save that stops half-way is never repeated.
 */
export async function syncStages(tripId: number, before: Stage[], after: Stage[], saved: (stored: Stage[], listed: Stage[]) => void = () => undefined): Promise<void> {
  let stored = before;
  let listed = after;
  for (const old of before)
    if (old.id !== undefined && !after.some((s) => s.id === old.id)) {
      await deleteTrip(old.id);
      stored = stored.filter((s) => s.id !== old.id);
      saved(stored, listed);
    }
  for (let i = 0; i < listed.length; i++) {
    const s = listed[i]!;
    const body = { ...s, name: '', parentId: tripId };
    if (s.id === undefined) {
      if (!s.start) continue;
      const { id } = await tripRequest<{ id: number }>('/trips', 'POST', tripBody(body));
      const made = { ...s, id };
      listed = listed.map((x, j) => (j === i ? made : x));
      stored = [...stored, made];
      saved(stored, listed);
    } else {
      const old = stored.find((b) => b.id === s.id);
      if (old && sameStage(old, s)) continue;
      await tripRequest('/trips/' + s.id, 'PUT', tripBody(body));
      stored = [...stored.filter((b) => b.id !== s.id), s];
      saved(stored, listed);
    }
  }
}

export function TripForm({ trip, track, onClose, loadStages }: { trip: ListedTrip | null; track: Track | null; stages: Stage[]; onClose: (created?: number) => void; loadStages: (id: number) => Promise<ListedTrip[]> }) {
  const { t, i18n } = useTranslation();
  const [start, setStart] = useState(trip?.start ?? '');
  const [end, setEnd] = useState(trip?.end && trip.end !== trip.start ? trip.end : trip?.end ?? '');
  const [place, setPlace] = useState(trip?.place ?? '');
  // The form shows the stored place rounded; a save sends what is stored unless the user changed it.
  const [from] = useState(() => {
    const at = storedPlace(trip);
    return { lat: opened(at.lat, five), lon: opened(at.lon, five), radius: opened(at.radiusKm, (km) => String(Math.round(km))) };
  });
  const [lat, setLat] = useState(from.lat.text);
  const [lon, setLon] = useState(from.lon.text);
  const [radius, setRadius] = useState(from.radius.text);
  // Once "Create trip" made the trip, the sheet edits it.
  const [tripId, setTripId] = useState<number | null>(trip?.id ?? null);
  const [name, setName] = useState(trip?.name ?? '');
  const [stages, setStages] = useState<Stage[]>([]);
  const [before, setBefore] = useState<Stage[]>([]);
  const [resolved, setResolved] = useState<Resolved | null>(null);
  const [resolveError, setResolveError] = useState<string | null>(null);
  const [resolving, setResolving] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!trip) return;
    loadStages(trip.id)
      .then((list) => {
        const s = list.map((x) => ({ id: x.id, start: x.start, end: x.end, place: x.place ?? '', ...storedPlace(x) }));
        setStages(s);
        setBefore(s);
      })
      .catch(() => undefined);
  }, [trip, loadStages]);
  // The location picker, when open, sits above the form in the Escape order.
  useEscape(() => onClose());
  useEffect(() => {
    if (!place.trim() && !lat && !lon) return setResolved(null);
    const timer = setTimeout(() => {
      setResolving(true);
      resolveTripPlace({ place, lat: sent(lat, from.lat), lon: sent(lon, from.lon), radiusKm: sent(radius, from.radius), start: start || '2000-01-01', end: start || '2000-01-01' })
        .then((p) => (setResolved((p as Resolved) ?? null), setResolveError(null)), (e) => (setResolved(null), setResolveError(tripErrorKey(e))))
        .finally(() => setResolving(false));
    }, 300);
    return () => clearTimeout(timer);
  }, [place, lat, lon, radius]);

  const startField = useRef<HTMLInputElement>(null);
  const endField = useRef<HTMLInputElement>(null);
  const covers = tripCovers(track);
  // Only stops holding a photo were found in the photos; the stops made from the trip's or its
  // stages' own places are there for the map.
  const found = (track?.stops ?? []).filter((s) => !!s.lrIds?.length);
  const here = num(lat) !== null && num(lon) !== null ? { lat: num(lat)!, lon: num(lon)! } : null;
  const endBad = !!end && !!start && end < start;
  const canSave = !!start && !endBad && !saving;
  const tripEnd = end || start;
  const title = name.trim() || resolved?.place || place.trim() || (tripId !== null ? t('trips.editTrip') : t('trips.newTrip'));
  const save = async () => {
    setSaving(true);
    setError(null);
    const body = { start, end: end || start, name, place, lat: sent(lat, from.lat), lon: sent(lon, from.lon), radiusKm: sent(radius, from.radius), parentId: null };
    try {
      let id = tripId;
      if (id !== null) await changeTrip(id, body);
      else {
        id = (await createTrip(body)).id;
        setTripId(id);
      }
      await syncStages(id, before, stages, (stored, listed) => (setBefore(stored), setStages(listed)));
      await refreshTrips().catch(() => undefined);
      onClose(trip ? undefined : id);
    } catch (e) {
      setError(tripErrorKey(e));
      await refreshTrips().catch(() => undefined);
    } finally {
      setSaving(false);
    }
  };
  const setStage = (i: number, patch: Partial<Stage>) => setStages((list) => list.map((s, j) => (j === i ? { ...s, ...patch } : s)));

  return (
    <div className="sheet-backdrop" onClick={() => onClose()}>
      <div className="trip-form sheet" role="dialog" aria-modal="true" aria-label={title} onClick={(e) => e.stopPropagation()}>
        <form className="trip-form-fields" onSubmit={(e) => (e.preventDefault(), canSave && void save())}>
          <div className="trip-form-head">
            {covers.length > 0 && (
              <div className="trip-form-covers">
                {covers.map((id) => (
                  <ApiImage key={id} path={'/thumbnail/' + encodeURIComponent(id) + '?s=1'} />
                ))}
              </div>
            )}
            <h2 className="pill trip-form-title">{title}</h2>
            {start && <span className="trip-form-days">{t('trips.days', { count: tripDays(start, end || start) })}</span>}
          </div>
          <div className="trip-date">
            <label>
              {t('trips.start')} <input ref={startField} type="date" required value={start} onChange={(e) => setStart(e.target.value)} />
            </label>
            <button type="button" className="trip-calendar" aria-label={t('trips.openCalendar')} title={t('trips.openCalendar')} onClick={() => openCalendar(startField)}>
              <Icon name="calendar" />
            </button>
          </div>
          <div className="trip-date">
            <label>
              {t('trips.end')} <input ref={endField} type="date" min={start} value={end} onChange={(e) => setEnd(e.target.value)} />
            </label>
            <button type="button" className="trip-calendar" aria-label={t('trips.openCalendar')} title={t('trips.openCalendar')} onClick={() => openCalendar(endField)}>
              <Icon name="calendar" />
            </button>
          </div>
          {endBad && <p className="error">{t('trips.error.end_before_start')}</p>}
          <label>
            {t('trips.place')} <input value={place} onChange={(e) => setPlace(e.target.value)} />
          </label>
          <button
            type="button"
            onClick={() =>
              pickPlace(here, (p) => {
                setPlace(p.label);
                const at = pickedPoint(p);
                setLat(at ? at.lat : '');
                setLon(at ? at.lon : '');
                if (!at) setRadius('');
                else if (!radius) setRadius('10');
              })
            }
          >
            {t('trips.pickOnMap')}
          </button>
          {resolving && <span className="spinner" aria-busy="true" />}
          {!resolving && resolved && (
            <p className="trip-resolved">
              {resolved.countryCode && <span className={flagClass(resolved.countryCode)} />} {t('trips.resolvesTo', { place: localisedPlace(resolved.place ?? place, i18n.language), country: resolved.country ? localisedCountryName(resolved.country, i18n.language) : '—' })} ·{' '}
              {resolved.accuracyM && resolved.accuracyM < 500_000 ? t('trips.precisionRadius', { km: Math.round(resolved.accuracyM / 1000) }) : t('trips.precisionCountry')}
            </p>
          )}
          {!resolving && resolveError && <p className="error">{t(resolveError)}</p>}
          {(lat || lon) && (
            <>
              <label>
                {t('trips.lat')} <input inputMode="decimal" value={lat} onChange={(e) => setLat(e.target.value)} />
              </label>
              <label>
                {t('trips.lon')} <input inputMode="decimal" value={lon} onChange={(e) => setLon(e.target.value)} />
              </label>
              <label>
                {t('trips.radiusKm')} <input inputMode="decimal" value={radius} onChange={(e) => setRadius(e.target.value)} />
              </label>
            </>
          )}
          <label>
            {t('trips.name')} <input value={name} placeholder={t('trips.namePlaceholder')} onChange={(e) => setName(e.target.value)} />
          </label>
          {found.length > 0 && (
            <section>
              <h3>{t('trips.stagesFound')}</h3>
              <ol>
                {found.map((s, i) => (
                  <li key={i}>
                    {localisedPlace(s.place ?? '', i18n.language)}
                    {s.start ? ' · ' + s.start.slice(0, 10) + (s.end && s.end !== s.start ? ' – ' + s.end.slice(0, 10) : '') : ''} · {t('trips.photosCount', { count: s.photos })}
                  </li>
                ))}
              </ol>
            </section>
          )}
          <section>
            <h3>{t('trips.stagesAdded')}</h3>
            {stages.map((s, i) => (
              <div key={s.id ?? 'n' + i} className="trip-stage-row">
                <input type="date" aria-label={t('trips.start')} min={start} max={tripEnd} value={s.start} onChange={(e) => setStage(i, { start: e.target.value })} />
                <input type="date" aria-label={t('trips.end')} min={s.start || start} max={tripEnd} value={s.end} onChange={(e) => setStage(i, { end: e.target.value })} />
                <input aria-label={t('trips.place')} value={s.place} onChange={(e) => setStage(i, { place: e.target.value, lat: null, lon: null })} />
                <button
                  type="button"
                  onClick={() =>
                    pickPlace(s.lat !== null && s.lon !== null ? { lat: s.lat, lon: s.lon } : here, (p) => {
                      const at = pickedPoint(p);
                      setStage(i, { place: p.label, lat: at ? Number(at.lat) : null, lon: at ? Number(at.lon) : null });
                    })
                  }
                >
                  {t('trips.pickOnMap')}
                </button>
                <button type="button" aria-label={t('trips.removeStage')} onClick={() => setStages((list) => list.filter((_, j) => j !== i))}>
                  ×
                </button>
              </div>
            ))}
            <button
              type="button"
              disabled={!start}
              onClick={() => {
                const first = nextStageStart({ start, end: tripEnd }, stages);
                setStages((list) => [...list, { start: first, end: first, place: '', lat: null, lon: null, radiusKm: null }]);
              }}
            >
              {t('trips.addStage')}
            </button>
          </section>
          {error && <p className="error" role="alert">{t(error)}</p>}
          <footer>
            <button type="button" onClick={() => onClose()}>
              {t('app.close')}
            </button>
            <button type="submit" className="primary" disabled={!canSave}>
              {tripId !== null ? t('trips.save') : t('trips.create')}
            </button>
          </footer>
        </form>
      </div>
    </div>
  );
}

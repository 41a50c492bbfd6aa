// The trips tab of the countries and trips card: a row per trip with edit, delete and share, the
// active trip's stages under it (a stage's place is picked on the globe, hovering it moves the
// trip's comet there), and "Add a trip" with the import menu below.
import './blocks.css';
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { decodeCsv, deleteTrip, refreshTrips, tripDateRange, tripDisplayName, tripRequest, tripTrack, useTrips } from '../../geo/trips';
import { openShareDesigner, tripShareRequest } from '../../app/shareDesigner';
import { push } from '../../nav/history';
import { localisedPlace } from '../../tables/countries';
import { flagClass } from '../../tables/flags';
import { dayNumber } from '../../timeline/timelineModel';
import { scrubTo } from '../../timeline/scrub';
import { ImportPreview } from '../../trips/ImportPreview';
import { stagePlace, type ListedTrip, type Track } from '../../trips/tripFacts';
import { TripForm } from '../../trips/TripForm';
import { ImportMenu } from '../../trips/TripsScreen';
import { HelpButton } from '../../guide/HelpButton';

export interface DashboardTripsProps {
  active: number | null;
  onPick: (trip: ListedTrip) => void;
  /** A stage with a place picks that place on the globe. */
  onPickPlace: (place: string) => void;
  /** The place under the pointer in the list (a trip's or a stage's), or null when it leaves. */
  onHover: (place: string | null) => void;
}

function Stages({ trip, onPickPlace, onHover }: { trip: ListedTrip } & Pick<DashboardTripsProps, 'onPickPlace' | 'onHover'>) {
  const { t, i18n } = useTranslation();
  // The same read as the globe's trace of the active trip.
  const track = useQuery({ queryKey: ['trip-track', trip.id, trip.start, trip.end, null], queryFn: () => tripTrack(trip.id) as Promise<Track>, staleTime: 60_000, retry: false });
  const day = new Intl.DateTimeFormat(i18n.language, { day: 'numeric', month: 'short', timeZone: 'UTC' });
  const stops = track.data?.stops ?? [];
  if (!stops.length) return null;
  const leave = () => (onHover(null), scrubTo(null));
  return (
    <ol className="home-trip-stages" onMouseLeave={leave}>
      {stops.map((s, i) => {
        const label = (s.place ? localisedPlace(stagePlace(s.place), i18n.language) : '') || (s.start ? day.format(new Date(s.start.slice(0, 10) + 'T00:00:00Z')) : String(i + 1));
        const hover = () => {
          onHover(s.place ?? null);
          scrubTo(s.start ? dayNumber(s.start.slice(0, 10)) : null);
        };
        return (
          <li key={i}>
            <button type="button" disabled={!s.place} onMouseEnter={hover} onFocus={hover} onBlur={leave} onClick={() => s.place && onPickPlace(s.place)}>
              <span className="home-trip-stage-name">{label}</span> <span className="home-trip-stage-photos">{t('trips.photosCount', { count: s.photos })}</span>
            </button>
          </li>
        );
      })}
    </ol>
  );
}

export function DashboardTrips({ active, onPick, onPickPlace, onHover }: DashboardTripsProps) {
  const { t, i18n } = useTranslation();
  const trips = useTrips((s) => s.trips) as ListedTrip[];
  const loaded = useTrips((s) => s.loaded);
  const [armed, setArmed] = useState<number | null>(null);
  const [shareAsked, setShareAsked] = useState<number | null>(null);
  const [form, setForm] = useState<ListedTrip | 'new' | null>(null);
  const [importText, setImportText] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (!loaded) void refreshTrips().catch(() => undefined);
  }, [loaded]);

  const remove = (trip: ListedTrip) => {
    if (armed !== trip.id) return setArmed(trip.id);
    setArmed(null);
    deleteTrip(trip.id).catch((e: unknown) => setFailed(e instanceof Error ? e.message : String(e)));
  };
  const readFile = async (file: File | undefined) => {
    if (file) setImportText(decodeCsv(await file.arrayBuffer()));
  };

  return (
    <div className="home-trips-list">
      <HelpButton anchor="s5-6" className="home-trips-help" />
      {loaded && trips.length === 0 ? (
        <p className="home-empty">{t('trips.empty')}</p>
      ) : (
        <ul className="home-trips">
          {trips.map((trip) => {
            const flag = flagClass(trip.countryCode, trip.country);
            const on = trip.id === active;
            return (
              <li key={trip.id} className={on ? 'on' : undefined} onMouseEnter={() => onHover(trip.place ?? null)} onMouseLeave={() => onHover(null)}>
                <button type="button" aria-pressed={on} onClick={() => onPick(trip)}>
                  {flag ? <span className={flag} aria-hidden="true" /> : <span aria-hidden="true">·</span>}
                  <span className="home-trip-name">{tripDisplayName(trip, i18n.language)}</span>
                  <span className="home-trip-dates">{tripDateRange(trip, i18n.language)}</span>
                </button>
                <span className="home-trip-actions">
                  <button type="button" onClick={() => setForm(trip)}>
                    {t('trips.edit')}
                  </button>
                  <button type="button" className={armed === trip.id ? 'is-armed' : undefined} onClick={() => remove(trip)} onBlur={() => setArmed((a) => (a === trip.id ? null : a))}>
                    {armed === trip.id ? t('home.trips.deleteAgain') : t('home.trips.delete')}
                  </button>
                  <button type="button" onClick={() => setShareAsked(openShareDesigner(tripShareRequest(trip)) ? null : trip.id)}>
                    {t('trips.share')}
                  </button>
                </span>
                {shareAsked === trip.id && (
                  <p className="not-in-build" role="status">
                    {t('app.notInBuild')}
                  </p>
                )}
                {on && <Stages trip={trip} onPickPlace={onPickPlace} onHover={onHover} />}
              </li>
            );
          })}
        </ul>
      )}
      {failed && (
        <p className="home-trips-error" role="alert">
          {failed}
        </p>
      )}
      <div className="home-trips-foot">
        <button type="button" onClick={() => setForm('new')}>
          {t('trips.add')}
        </button>
        <ImportMenu onFile={(f) => void readFile(f)} onDetect={() => push({ screen: 'trips' })} />
      </div>
      {form && (
        <TripForm
          trip={form === 'new' ? null : form}
          track={null}
          stages={[]}
          onClose={() => setForm(null)}
          loadStages={(id) => tripRequest<{ trips?: ListedTrip[] }>('/trips').then((a) => (a.trips ?? []).filter((x) => x.parentId === id))}
        />
      )}
      {importText !== null && <ImportPreview text={importText} onClose={() => setImportText(null)} />}
    </div>
  );
}

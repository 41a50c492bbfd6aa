// The countries and trips card of the band: the countries of the band's places with their photos
// (one unfolded to its places), every country in a pop-up, and the trips list in its own tab.
import './blocks.css';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useQuickLookTile } from '../../quicklook/registry';
import { flagClass } from '../../tables/flags';
import { refreshTrips, tripDateRange, tripDisplayName, useTrips } from '../../geo/trips';
import type { ListedTrip } from '../../trips/tripFacts';
import { localisedCountryName } from '../../tables/countries';
import { autoUnfolded, countryEntries, nextTab, type CountryEntry } from './countries';
import { Popup } from './Popup';
import type { PlaceRow } from './types';

export interface CountriesTripsCardProps {
  /** The band's places list. */
  places: readonly PlaceRow[];
  /** The unscoped places list (to tell whole countries). */
  allPlaces: readonly PlaceRow[];
  /** The chosen or framed set, when one is active: only its countries are listed. */
  chosen?: readonly string[] | null;
  /** The framed set alone (a single framed country unfolds). */
  framed?: readonly string[] | null;
  /** The selection's `ctrys` and `place`. */
  ctrys: readonly string[];
  place: string | null;
  /** The context source (the hover card's query begins with it). */
  catalog: string | null;
  /** A country row pins the country. */
  onPinCountry: (country: CountryEntry) => void;
  /** A place row picks the place. */
  onPickPlace: (name: string) => void;
  /** The trips list for the trips tab; without one the card has no trips tab. */
  trips?: ReactNode;
  /** Opens the trips pop-up (the expand button, shown when there are trips). */
  onExpandTrips?: () => void;
  /** Without a `trips` list, a plain list of the trips picks them through this. */
  onPickTrip?: (trip: ListedTrip) => void;
  /** The active trip (marked on). */
  activeTrip?: number | null;
  /** Photos waiting for analysis while none of the located ones is analysed: the empty list says so; null otherwise. */
  waiting?: number | null;
}

/** The trips as rows (flag, name, dates); a click picks the trip, the active one is marked. */
export function TripRows({ onPick, active }: { onPick: (trip: ListedTrip) => void; active?: number | null }) {
  const { t, i18n } = useTranslation();
  const trips = useTrips((s) => s.trips) as ListedTrip[];
  const loaded = useTrips((s) => s.loaded);
  useEffect(() => {
    if (!loaded) void refreshTrips().catch(() => undefined);
  }, [loaded]);
  if (loaded && trips.length === 0) return <p className="home-empty">{t('trips.empty')}</p>;
  return (
    <ul className="home-trips">
      {trips.map((trip) => {
        const flag = flagClass(trip.countryCode, trip.country);
        return (
          <li key={trip.id} className={trip.id === active ? 'on' : undefined}>
            <button type="button" aria-pressed={trip.id === active} onClick={() => onPick(trip)}>
              {flag ? <span className={flag} aria-hidden="true" /> : <span aria-hidden="true">·</span>}
              <span className="home-trip-name">{tripDisplayName(trip, i18n.language)}</span>
              <span className="home-trip-dates">{tripDateRange(trip, i18n.language)}</span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function placeQuery(catalog: string | null, key: 'country' | 'place', name: string): Record<string, string> {
  return catalog ? { catalog, [key]: name } : { [key]: name };
}

function PlaceLine({ name, label, photos, on, catalog, onPick }: { name: string; label: string; photos: number; on: boolean; catalog: string | null; onPick: () => void }) {
  const ql = useQuickLookTile('home-countries', { kind: 'place', label, place: name, query: placeQuery(catalog, 'place', name), photos, onOpen: onPick });
  return (
    <li {...ql} className={'home-country-place' + (on ? ' on' : '')}>
      <button type="button" onClick={onPick} aria-pressed={on}>
        <span className="home-country-name">{label}</span>
        <span className="home-country-photos">{photos.toLocaleString()}</span>
      </button>
    </li>
  );
}

function CountryLine({ entry, unfolded, onFold, catalog, onPin, onPick }: { entry: CountryEntry; unfolded: boolean; onFold?: () => void; catalog: string | null; onPin: () => void; onPick: (name: string) => void }) {
  const { t, i18n } = useTranslation();
  const name = localisedCountryName(entry.country, i18n.language);
  const ql = useQuickLookTile('home-countries', { kind: 'place', label: name, countryCode: entry.cc ?? undefined, query: placeQuery(catalog, 'country', entry.country), photos: entry.photos, onOpen: onPin });
  return (
    <li className="home-country">
      <div {...ql} className="home-country-row">
        <button type="button" className="home-country-pin" onClick={onPin}>
          <span className={flagClass(entry.cc, entry.country, 'home-flag')} aria-hidden="true" />
          <span className="home-country-name">{name}</span>
          <span className="home-country-photos">{entry.photos.toLocaleString()}</span>
        </button>
        {onFold && entry.places.length > 0 && (
          <button type="button" className="home-country-fold" aria-expanded={unfolded} aria-label={t(unfolded ? 'home.travel.hidePlaces' : 'home.travel.showPlaces')} title={t(unfolded ? 'home.travel.hidePlaces' : 'home.travel.showPlaces')} onClick={onFold}>
            {unfolded ? '▾' : '▸'}
          </button>
        )}
      </div>
      {unfolded && entry.places.length > 0 && (
        <ul className="home-country-places">
          {entry.places.map((p) => (
            <PlaceLine key={p.name} {...p} catalog={catalog} onPick={() => onPick(p.name)} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function CountriesTripsCard({ places, allPlaces, chosen, framed, ctrys, place, catalog, onPinCountry, onPickPlace, trips: given, onExpandTrips, onPickTrip, activeTrip, waiting = null }: CountriesTripsCardProps) {
  const { t } = useTranslation();
  const tripCount = useTrips((s) => s.trips.length);
  const trips = given ?? (onPickTrip ? <TripRows onPick={onPickTrip} active={activeTrip} /> : undefined);
  const entries = countryEntries(places, allPlaces, place, chosen);
  const everyCountry = countryEntries(allPlaces, allPlaces, place, null);
  const auto = autoUnfolded(entries, ctrys, place, framed);
  const [folds, setFolds] = useState<Record<string, boolean>>({});
  const [tab, setTab] = useState<{ tab: 'countries' | 'trips'; auto: boolean }>({ tab: 'countries', auto: false });
  const [allOpen, setAllOpen] = useState(false);
  const allRef = useRef<HTMLButtonElement>(null);
  const countryCount = new Set(places.map((p) => p.country || p.place)).size;
  useEffect(() => {
    if (trips) setTab((s) => nextTab(s, countryCount));
  }, [countryCount, trips]);
  const shownTab = trips ? tab.tab : 'countries';
  const unfolded = (c: string) => folds[c] ?? c === auto;
  const pick = (k: 'countries' | 'trips') => setTab({ tab: k, auto: false });
  const onKey = (e: React.KeyboardEvent) => {
    if (!trips || (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight')) return;
    e.preventDefault();
    pick(shownTab === 'countries' ? 'trips' : 'countries');
  };
  return (
    <section className="home-card home-countries-card" aria-label={t('home.widgets.paysVoyages')}>
      <div className="home-tabs" role="tablist" onKeyDown={onKey}>
        <button type="button" role="tab" aria-selected={shownTab === 'countries'} tabIndex={shownTab === 'countries' ? 0 : -1} onClick={() => pick('countries')}>
          {t('home.travel.countriesTitle')}
        </button>
        {trips && (
          <button type="button" role="tab" aria-selected={shownTab === 'trips'} tabIndex={shownTab === 'trips' ? 0 : -1} onClick={() => pick('trips')}>
            {t('home.travel.tripsTitle')}
          </button>
        )}
        {shownTab === 'trips' && onExpandTrips && (given || tripCount > 0) && (
          <button type="button" className="home-card-expand" aria-label={t('home.travel.expandTrips')} title={t('home.travel.expandTrips')} onClick={onExpandTrips}>
            ⤢
          </button>
        )}
      </div>
      {shownTab === 'trips' ? (
        <div role="tabpanel">{trips}</div>
      ) : (
        <div role="tabpanel">
          {entries.length === 0 && waiting !== null && (
            <p className="home-countries-waiting" role="status">
              <strong>{t('home.travel.waiting', { count: waiting })}</strong> {t('home.travel.waitingHint')}
            </p>
          )}
          <ul className="home-countries">
            {entries.map((e) => (
              <CountryLine
                key={e.country}
                entry={e}
                unfolded={unfolded(e.country)}
                onFold={() => setFolds((f) => ({ ...f, [e.country]: !unfolded(e.country) }))}
                catalog={catalog}
                onPin={() => onPinCountry(e)}
                onPick={onPickPlace}
              />
            ))}
          </ul>
          {everyCountry.length > 0 && (
            <button ref={allRef} type="button" className="home-all-countries" aria-expanded={allOpen} onClick={() => setAllOpen((o) => !o)}>
              {t('home.travel.allCountries')} <span className="home-count">{everyCountry.length}</span>
            </button>
          )}
          {allOpen && (
            <Popup anchor={allRef} width={280} label={t('home.travel.allCountries')} onClose={() => setAllOpen(false)}>
              <ul className="home-countries">
                {everyCountry.map((e) => (
                  <CountryLine key={e.country} entry={e} unfolded={false} catalog={catalog} onPin={() => { setAllOpen(false); onPinCountry(e); }} onPick={onPickPlace} />
                ))}
              </ul>
            </Popup>
          )}
        </div>
      )}
    </section>
  );
}

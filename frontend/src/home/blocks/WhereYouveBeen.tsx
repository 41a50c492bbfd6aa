// "Where you've been": the places of the source (or the countries of the dashboard's scope)
// beside the small globe, which turns to the hovered row.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { locatedAllWaiting, useLibraryStats } from '../../data/analysisWaiting';
import { apiQuery, notInBuild, queryString } from '../../api/http';
import { adaptivePolling } from '../../data/queryClient';
import { useQuickLookTile } from '../../quicklook/registry';
import { localisedCountryName } from '../../tables/countries';
import { flagClass } from '../../tables/flags';
import { AnimatedNumber } from './AnimatedNumber';
import { SmallGlobe } from './SmallGlobe';
import { travelFromAnswer, travelFromScope, travelPlaceName, type TravelAnswer, type TravelPlace } from './travel';
import type { BlockOps, PlaceRow } from './types';

const LIVE_BASE_MS = 4000;
const IDLE_MS = 30_000;

export interface WhereYouveBeenProps {
  catalog: string | null;
  /** The dashboard's scope places; when given they replace the travel answer. */
  scopePlaces?: readonly PlaceRow[] | null;
  /** A processing run is active (faster refresh). */
  live: boolean;
  /** Picks the country in the dashboard (adds it to `ctrys` and opens the catalogue). */
  onPickCountry?: (country: string) => void;
  ops: BlockOps;
}

function PlaceRowLine({ p, i, scoped, catalog, onHover, onOpen }: { p: TravelPlace; i: number; scoped: boolean; catalog: string | null; onHover: (i: number | null) => void; onOpen: () => void }) {
  const { t, i18n } = useTranslation();
  const flag = flagClass(p.cc, p.country);
  const name = travelPlaceName(p, scoped, i18n.language);
  const query: Record<string, string> = catalog ? { catalog } : {};
  if (scoped) query.country = p.country;
  else query.place = p.name;
  const ql = useQuickLookTile('home-travel', { kind: 'place', label: name, place: scoped ? undefined : p.name, countryCode: p.cc ?? undefined, query, photos: p.photos, species: p.species || undefined, onOpen });
  return (
    <li {...ql} onMouseEnter={() => onHover(i)} onMouseLeave={() => onHover(null)} onFocus={() => onHover(i)} onBlur={() => onHover(null)}>
      <button type="button" onClick={onOpen}>
        {flag ? <span className={flag} aria-hidden="true" /> : <span aria-hidden="true">📍</span>}
        <span className="home-travel-name">{name}</span>
        {!scoped && p.country && p.country !== p.name && <span className="home-travel-country">{localisedCountryName(p.country, i18n.language)}</span>}
        <span className="home-travel-count">{scoped ? t('home.cat.photos', { count: p.photos }) : p.species + ' ' + t('home.travel.spAbbr')}</span>
      </button>
    </li>
  );
}

export function WhereYouveBeen({ catalog, scopePlaces, live, onPickCountry, ops }: WhereYouveBeenProps) {
  const { t, i18n } = useTranslation();
  const path = '/travel' + queryString({ catalog: catalog ?? undefined });
  const travel = useQuery({
    queryKey: ['travel', catalog],
    queryFn: ({ signal }) => apiQuery<TravelAnswer>('travel', path, signal),
    refetchInterval: (q) => adaptivePolling(LIVE_BASE_MS, IDLE_MS, live)(q as never),
    enabled: !scopePlaces,
  });
  const view = scopePlaces ? travelFromScope(scopePlaces) : travelFromAnswer(travel.data);
  const library = useLibraryStats();
  const waiting = scopePlaces ? null : locatedAllWaiting(library.data);
  const [hovered, setHovered] = useState<number | null>(null);
  const hoveredPlace = hovered !== null ? view.places[hovered] : null;
  const open = (p: TravelPlace) => {
    if (onPickCountry) return onPickCountry(p.country || p.name);
    const q = new URLSearchParams();
    if (p.cc) q.set('country_code', p.cc);
    q.set('country', p.country || p.name);
    ops.drill?.('q:' + q.toString(), travelPlaceName(p, view.scoped, i18n.language));
  };
  return (
    <section className="home-section home-travel" aria-label={t('home.whereYouveBeen')}>
      <header className="home-section-head">
        <h3>{t('home.whereYouveBeen')}</h3>
        <span className="home-count">{view.countries}</span>
      </header>
      {view.places.length === 0 ? (
        <div className="home-travel-body home-travel-body--empty">
          <span className="home-small-globe home-small-globe--ghost" aria-hidden="true" />
          <p className="home-empty">
            {waiting !== null ? (
              <>
                <strong>{t('home.travel.waiting', { count: waiting })}</strong> {t('home.travel.waitingHint')}
              </>
            ) : (
              <>
                <strong>{t('home.travel.empty')}</strong> {t('home.travel.emptyHint')}
              </>
            )}
          </p>
          {!scopePlaces && notInBuild(travel.error) && <p className="not-in-build" role="status">{t('app.notInBuild')}</p>}
        </div>
      ) : (
        <div className="home-travel-body">
          <div className="home-travel-globe">
            <SmallGlobe places={view.places} hovered={hovered} />
            <div className="home-travel-caption" aria-live="polite">
              {hoveredPlace ? (
                <>
                  <strong>{travelPlaceName(hoveredPlace, view.scoped, i18n.language)}</strong>
                  <span className="home-travel-iucn">
                    <span style={{ color: '#ef4444' }}>{hoveredPlace.cr} CR</span> <span style={{ color: '#f97316' }}>{hoveredPlace.en} EN</span>{' '}
                    <span style={{ color: '#eab308' }}>{hoveredPlace.vu} VU</span>
                  </span>
                  <span>{t('home.travel.threatened')}</span>
                </>
              ) : (
                <>
                  <AnimatedNumber value={view.countries} /> {t('home.travel.countryWord', { count: view.countries })} · {t('home.travel.hotspots', { count: view.hotspots })}
                </>
              )}
            </div>
          </div>
          <ul className="home-travel-list">
            {view.places.map((p, i) => (
              <PlaceRowLine key={p.name + i} p={p} i={i} scoped={view.scoped} catalog={catalog} onHover={setHovered} onOpen={() => open(p)} />
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

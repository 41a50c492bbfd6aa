// A trip picked on the globe, in a block or by the address: its period and places become the
// selection, the globe frames its track, and the pick goes when the period leaves its dates.
import { useEffect, useRef, type Dispatch, type SetStateAction } from 'react';
import { apiQuery } from '../api/http';
import { setFilters, useExplorer } from '../explorer/store';
import type { FrameOptions } from '../globe/Globe';
import { useTrips } from '../geo/trips';
import type { NavEntry } from '../nav/entry';
import { patch } from '../nav/history';
import { setContext } from '../sources/api';
import { ALL_SOURCES } from '../sources/model';
import { useTripTrace } from '../trips/globeTrip';
import type { DashboardBlockInput } from './dashboardInput';
import { periodOf, type Period } from './scope';
import type { Selection } from './selection';
import type { PlaceRow } from './textSearch';
import { mustSwitchToAll, SWITCH_DELAY_MS, tripBox, TRIP_FRAME, tripFrameStops, tripStep, tripZone } from './tripPick';
import { globeHeight } from './useBandLayout';

export interface TripPickInput {
  entry: NavEntry;
  activeTrip: number | null;
  setActiveTrip: Dispatch<SetStateAction<number | null>>;
  period: Period | null;
  sel: Selection;
  countryOf: (name: string) => string | null;
  pushBack: () => void;
  setChosen: Dispatch<SetStateAction<string[]>>;
  setSelState: Dispatch<SetStateAction<Selection>>;
  contextCatalog: string | null;
  catalog: string | null;
  size: { w: number; h: number };
  allPlaces: PlaceRow[];
  setCountryFrame: (points: { lon: number; lat: number }[] | null, options?: FrameOptions | null) => void;
}

export function useTripPick({ entry, activeTrip, setActiveTrip, period, sel, countryOf, pushBack, setChosen, setSelState, contextCatalog, catalog, size, allPlaces, setCountryFrame }: TripPickInput) {
  const trips = useTrips((s) => s.trips);
  const trace = useTripTrace(activeTrip ?? undefined);
  const activeTripRow = trips.find((x) => x.id === activeTrip) ?? null;
  // An address naming a trip (the trips screen's "Show on the globe") picks it once it is known.
  const namedTrip = entry.homeTrip !== undefined ? (trips.find((x) => x.id === entry.homeTrip) ?? null) : null;
  useEffect(() => {
    if (!namedTrip || (namedTrip.id === activeTrip && period?.from === namedTrip.start && period?.to === namedTrip.end)) return;
    setActiveTrip(null);
    applyTrip({ ...namedTrip, active: null });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [namedTrip?.id]);
  useEffect(() => {
    // The active trip goes when the period leaves its dates.
    const now = periodOf(useExplorer.getState().filters);
    if (!activeTripRow || !now) return;
    if (now.from !== activeTripRow.start || now.to !== activeTripRow.end) {
      setActiveTrip(null);
      patch({ homeTrip: undefined });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [period?.from, period?.to]);
  // The picked trip's country, whose stops the track frames (the trips list does not carry it).
  const tripCountry = useRef<string | null>(null);
  const applyTrip = (trip: Parameters<DashboardBlockInput['pickTrip']>[0] & { active?: number | null }) => {
    tripCountry.current = trip.country ?? null;
    const step = tripStep(trip, trip.active !== undefined ? trip.active : activeTrip, period, sel, countryOf);
    if (step.kind === 'clear') {
      setActiveTrip(null);
      patch({ homeTrip: undefined });
      if (step.clearPeriod) setFilters({ dateFrom: '', dateTo: '' });
      return;
    }
    pushBack();
    setChosen([]);
    setSelState(step.sel);
    setFilters({ dateFrom: step.period.from, dateTo: step.period.to });
    setActiveTrip(step.active);
    patch({ homeTrip: step.active });
    if (typeof trip.lat === 'number' && typeof trip.lon === 'number') frameTrip(tripBox(trip.lat, trip.lon, trip.accuracyM));
  };
  const pickTrip: DashboardBlockInput['pickTrip'] = (trip) => {
    if (activeTrip === trip.id) return applyTrip(trip);
    void mustSwitchToAll(trip, contextCatalog ?? catalog, (q) => apiQuery<{ total?: number }>('browse shots', '/browse-shots?' + q)).then((switchFirst) => {
      if (!switchFirst) return applyTrip(trip);
      setContext(ALL_SOURCES);
      setTimeout(() => applyTrip(trip), SWITCH_DELAY_MS);
    });
  };
  // The track, once it arrives, frames the stops of the trip's main country, close and above the timeline.
  const frameTrip = (points: { lon: number; lat: number }[]) => setCountryFrame(points, { ...TRIP_FRAME, zone: tripZone({ x: 0, y: 0, w: size.w, h: globeHeight(size.h) }) });
  useEffect(() => {
    if (!trace?.length) return;
    frameTrip(tripFrameStops(trace, { country: tripCountry.current }, allPlaces).map((s) => ({ lon: s.lon, lat: s.lat })));
  }, [trace]);
  return { trace, activeTripRow, pickTrip };
}

// What the home dashboard hands its slots and blocks.
import type { ReactNode, RefObject } from 'react';
import type { useBaseRequests, useScopedRequests } from './requests';
import type { familySize } from './layout';
import type { Period } from './scope';
import type { Selection } from './selection';
import type { PlaceRow } from './textSearch';

import type { TripShareRequest } from '../app/shareDesigner';
export interface DashboardSlots {
  /** The family column at the right edge. */
  familyColumn?: (p: DashboardBlockInput) => ReactNode;
  /** The blocks of the band, in the globe view. */
  band?: (p: DashboardBlockInput) => ReactNode;
  /** The grid view's body. */
  grid?: (p: DashboardBlockInput) => ReactNode;
  /** Drawn over the empty home while the onboarding wants it. */
  onboarding?: ReactNode;
}

/** What the dashboard hands every block: its data and scopes. */
export interface DashboardBlockInput {
  data: ReturnType<typeof useBaseRequests> & ReturnType<typeof useScopedRequests>;
  sel: Selection;
  bandSel: Selection;
  catalog: string | null;
  bandScope: string;
  bandNoFams: string;
  gearScope: string;
  gearBrowseScope: string;
  period: Period | null;
  band: PlaceRow[];
  allPlaces: PlaceRow[];
  chosen: string[];
  framed: string[] | null;
  compact: boolean;
  familySizeLevel: ReturnType<typeof familySize>;
  familyNarrow: boolean;
  setSel: (next: (s: Selection) => Selection) => void;
  pinCountry: (country: string, code?: string | null) => void;
  pickPlace: (name: string) => void;
  pickTrip: (trip: { id: number; start: string; end: string; country?: string | null; lat?: number | null; lon?: number | null; accuracyM?: number | null }) => void;
  activeTrip: number | null;
  /** The trip the band shows (its dates are the period): what the band's share button shares. */
  shownTrip: TripShareRequest['trip'] | null;
  setTripHover: (place: string | null) => void;
  openCatalogue: (view: 'species' | 'photos', family?: string) => void;
  /** The band's heading and its controls. */
  title: { text: string; filter: { on: boolean; onToggle: () => void } | null; updating: boolean; reset: () => void; resetEnabled: boolean };
  /** Strips shown full under the band, or mini inside it. */
  stripsMini: boolean;
  /** The band's box: its blocks (`data-block`) animate when the shown widgets change. */
  bandRef: RefObject<HTMLDivElement | null>;
  running: boolean;
  catalogueOpen: boolean;
  zoom: (factor: number) => void;
  scoped: boolean;
}

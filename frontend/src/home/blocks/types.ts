// What the dashboard hands its blocks: answers it read, and the operations the shell carries out.
import type { ReactNode } from 'react';

/** GET "/stats" and "/catalog-stats" as far as the blocks read them. */
export interface StatsAnswer {
  images?: number;
  analyzed?: number;
  speciesFound?: number;
  validatedPhotos?: number;
  sessions?: number;
  sectionImages?: Partial<Record<string, number>>;
  sectionSpecies?: Partial<Record<string, number>>;
  sectionDetections?: Partial<Record<string, number>>;
}

/** One row of GET "/places". A row whose `place` equals its `country` stands for the whole country. */
export interface PlaceRow {
  place: string;
  country?: string | null;
  cc?: string | null;
  lat?: number | null;
  lon?: number | null;
  photos: number;
  byGroup?: Partial<Record<string, number>>;
}

/** One level of GET "/iucn/summary". */
export interface IucnLevel {
  code: string;
  species: number;
  photos: number;
  speciesConfirmed?: number;
}

/** One card of GET "/species-cards" as the strips read it. */
export interface HomeSpeciesCard {
  sci: string;
  name?: string | null;
  photos?: number;
  covers?: { lrId: string; v?: number; thumbVersion?: number }[];
  catalogs?: string[];
  breeds?: unknown;
  groups?: unknown;
  family?: string | null;
  order?: string | null;
}

/** A period: start and end dates (YYYY-MM-DD). */
export interface Period {
  from: string;
  to: string;
}

/** Operations the shell carries out for the blocks (the dashboard passes them on). */
export interface BlockOps {
  /** Opens a set of photos in the identification workspace. */
  openPhotos: (title: string, lrIds: string[], focus?: string) => void;
  /** Opens one photo alone. */
  openPhoto?: (lrId: string) => void;
  /** Opens a session in the identification workspace. */
  openSession?: (id: number) => void;
  /** Opens all photos. */
  openAll?: () => void;
  /** Opens the review queue. */
  openReview?: () => void;
  /** Drills into a filtered list ("q:ids=1,2", "q:country_code=KE&country=Kenya"), titled. */
  drill?: (target: string, title: string) => void;
  /** Opens the catalogue: its species or photos view, with the family added to the selection. */
  openCatalogue?: (view: 'species' | 'photos', family?: string) => void;
}

export type Slot = ReactNode;

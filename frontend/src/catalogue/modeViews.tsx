// The catalogue's modes and what each one shows; a mode whose screen is not in this build says so.
import type { ReactNode } from 'react';
import type { CatalogueMode } from '../nav/entry';
import { SpeciesExplorer } from '../species/SpeciesExplorer';
import { TreeOfLife } from '../tree/TreeOfLife';
import { WorkList } from '../worklist/WorkList';

/** The order of the sliding transition between modes. */
export const MODE_ORDER: CatalogueMode[] = ['species', 'tol', 'photos', 'bulk'];

/** Modes drawn by their own screens; the photo grid is the catalogue's own. */
export const MODE_VIEWS: Partial<Record<CatalogueMode, () => ReactNode>> = {
  species: () => <SpeciesExplorer searchBar={false} />,
  tol: () => <TreeOfLife searchBar={false} />,
  bulk: () => <WorkList searchBar={false} />,
};

/** "fwd" when the new mode comes later in the order, else "back". */
export function slideDirection(from: CatalogueMode | null, to: CatalogueMode): 'fwd' | 'back' {
  if (from === null) return 'fwd';
  return MODE_ORDER.indexOf(to) >= MODE_ORDER.indexOf(from) ? 'fwd' : 'back';
}

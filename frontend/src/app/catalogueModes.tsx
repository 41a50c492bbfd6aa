// The catalogue's modes that have their own screen component; the catalogue frame draws them,
// with `searchBar` false when it draws the search bar itself.
import type { ComponentType } from 'react';
import type { CatalogueMode } from '../nav/entry';
import { SpeciesExplorer } from '../species/SpeciesExplorer';
import { TreeOfLife } from '../tree/TreeOfLife';
import { WorkList } from '../worklist/WorkList';

export const CATALOGUE_MODE_VIEWS: Partial<Record<CatalogueMode, ComponentType<{ searchBar?: boolean }>>> = {
  species: SpeciesExplorer,
  tol: TreeOfLife,
  bulk: WorkList,
};

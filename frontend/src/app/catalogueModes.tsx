// The catalogue's modes that have their own screen component; the catalogue frame draws them.
import type { ComponentType } from 'react';
import type { CatalogueMode } from '../nav/entry';
import { SpeciesExplorer } from '../species/SpeciesExplorer';
import { TreeOfLife } from '../tree/TreeOfLife';
import { WorkList } from '../worklist/WorkList';

export const CATALOGUE_MODE_VIEWS: Partial<Record<CatalogueMode, ComponentType>> = {
  species: SpeciesExplorer,
  tol: TreeOfLife,
  bulk: WorkList,
};

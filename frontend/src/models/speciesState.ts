// Whether the species model names the boxes the detector found, and if not, why: "/health"'s
// load error decides, not the presence of the files alone. A model that failed to load, or that
// waits for the species list, will not name anything until the user acts.
import { useQuery } from '@tanstack/react-query';
import { useActivity } from '../data/activity';
import { healthQueryOptions, type Health } from '../data/health';
import type { ModelStatus } from './format';
import { modelFilesPresent, modelStatusQueryOptions } from './status';

/** `absent`: files not installed; `failed`: there but would not load; `needsList`: no taxonomy.duckdb. */
export type SpeciesModelState = 'loaded' | 'loading' | 'absent' | 'failed' | 'needsList';

export function speciesModelState(status: ModelStatus | undefined, health: Health | undefined): SpeciesModelState {
  if (health?.bioclipReady === true) return 'loaded';
  // Files not installed (or removed since they failed) are missing, whatever else waits.
  if (status && !modelFilesPresent(status, 'species')) return 'absent';
  const kind = health?.speciesLoadError?.kind;
  if (!kind) return 'loading';
  if (kind === 'notFound') return 'absent';
  if (kind === 'noSpeciesList') return 'needsList';
  return 'failed';
}

/** Names will come by themselves: the model is loaded or loading (or not known yet). */
export const speciesNamesComing = (state: SpeciesModelState): boolean => state === 'loaded' || state === 'loading';

export function useSpeciesModelState(): SpeciesModelState {
  const status = useQuery(modelStatusQueryOptions).data;
  const health = useQuery(healthQueryOptions).data;
  return speciesModelState(status, health);
}

/** The species model is not loaded and will not load by itself: boxes waiting for a name wait for the user. */
export function useSpeciesModelUnavailable(): boolean {
  return !speciesNamesComing(useSpeciesModelState());
}

/**
 * Species identification is pending: boxes wait for a name and a species model is there to give
 * it. Otherwise they would wait for ever, and the screens that hold unnamed boxes back while
 * names come (the open photo, the work list, home's recent sightings, the first run's end) would
 * hold them for ever.
 */
export function useSpeciesPending(): boolean {
  const coming = speciesNamesComing(useSpeciesModelState());
  return useActivity((a) => a.bioclipPending > 0) && coming;
}

/** Unnamed boxes are held back while names are coming: during an analysis or an identification. */
export function useHoldUnnamed(analysing: boolean): boolean {
  const coming = speciesNamesComing(useSpeciesModelState());
  const pending = useActivity((a) => a.bioclipPending > 0);
  return coming && (analysing || pending);
}

/** The sentence for photos whose boxes wait for a species model that will not come by itself, and its hint. */
export function speciesWaitKeys(state: SpeciesModelState): { line: string; hint: string } {
  if (state === 'failed') return { line: 'home.bioclip.waitingForFailedModel', hint: 'identify.speciesModelFailed' };
  if (state === 'needsList') return { line: 'home.bioclip.waitingForSpeciesList', hint: 'settings.models.needsSpeciesList' };
  return { line: 'home.bioclip.waitingForModel', hint: 'models.needed.identify' };
}

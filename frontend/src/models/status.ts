// The model status query, and the user's choice to go on without models while no download is
// possible: it holds until a status answers ready or a download address appears.
import { useQuery } from '@tanstack/react-query';
import { create } from 'zustand';
import { apiQuery } from '../api/http';
import { detectorState, healthQueryOptions } from '../data/health';
import { readLocal, writeLocal } from '../lib/storage';
import type { ModelStatus } from './format';
import { optionalMissing, requiredFilesMissing } from './ModelFiles';

export const MODELS_STATUS_KEY = ['models-status'] as const;
export const modelStatusQueryOptions = {
  queryKey: MODELS_STATUS_KEY,
  queryFn: () => apiQuery<ModelStatus>('models status', '/models/status'),
  // Every 4 s until ready: files placed in a folder are found without a click.
  refetchInterval: (q: { state: { data?: ModelStatus } }) => (q.state.data?.ready === false || !q.state.data ? 4000 : false),
};

/** The insects' index is an optional module of its own: the species model loads without it. */
const OPTIONAL_INDEX = 'index-insect';

/**
 * The required files of a model are all there ("detector", or "species": the index and encoder).
 * A file placed by hand is there though the status calls it "outdated" (no installed version).
 */
export function modelFilesPresent(status: ModelStatus | undefined, model: 'detector' | 'species'): boolean {
  const prefixes = model === 'detector' ? ['detector'] : ['index', 'encoder'];
  const absent = (r: NonNullable<ModelStatus['resources']>[number]) => (r.need ? r.need === 'absent' : !r.present);
  const required = (id: string) => id !== OPTIONAL_INDEX && prefixes.some((p) => id.startsWith(p));
  return !(status?.resources ?? []).some((r) => absent(r) && required(r.id ?? ''));
}

/** What the first step says of the analysis to come: it starts, it waits for the models, or for a detector that would not load. */
export function useOneStepKey(): string {
  const missing = useDetectorMissing();
  const failed = detectorState(useQuery(healthQueryOptions).data) === 'failed';
  if (missing) return 'onb.oneStepNoModels';
  return failed ? 'onb.oneStepDetectorFailed' : 'onb.oneStep';
}

/** The detector's file is known to be missing: nothing added can be analysed yet. */
export function useDetectorMissing(): boolean {
  const status = useQuery(modelStatusQueryOptions).data;
  return !!status && !modelFilesPresent(status, 'detector');
}

export const WITHOUT_MODELS_KEY = 'wrenlo.models.continueWithout';

export const useWithoutModels = create<{ chosen: boolean }>(() => ({ chosen: readLocal(WITHOUT_MODELS_KEY) === '1' }));

export function continueWithoutModels(): void {
  writeLocal(WITHOUT_MODELS_KEY, '1');
  useWithoutModels.setState({ chosen: true });
}

/** Forgets the choice once the status no longer calls for it: every file there, optional ones too
 *  (the models the user installed since), or a service to download them from. */
export function reviewWithoutModels(status: ModelStatus | undefined): void {
  if (!status || !useWithoutModels.getState().chosen) return;
  if ((status.ready === true && optionalMissing(status).length === 0) || status.service === 'configured') {
    writeLocal(WITHOUT_MODELS_KEY, null);
    useWithoutModels.setState({ chosen: false });
  }
}

/** Files the models cannot run without are missing; the optional ones (insect index, gates) never hold the page. */
export const modelsMissing = (status: ModelStatus | undefined): status is ModelStatus =>
  !!status && status.ready === false && (!status.resources?.length || requiredFilesMissing(status));

/** The setup screen stands in for every screen: models missing, unless the user chose to go on without. */
export function setupScreenShown(status: ModelStatus | undefined, chosen: boolean): boolean {
  if (!modelsMissing(status)) return false;
  return !(status.service === 'none' && chosen);
}

/** The page works without its models: a screen that needs one says so in place. */
export const workingWithoutModels = (status: ModelStatus | undefined, chosen: boolean): boolean =>
  modelsMissing(status) && status.service === 'none' && chosen;

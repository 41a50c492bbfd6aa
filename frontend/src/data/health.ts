// GET "/health": model readiness, the detector's load error, platform and edition.
import { apiQuery } from '../api/http';

export interface ModelInfo {
  name?: string;
  version?: string;
  engine?: string;
  accelerator?: string;
  encrypted?: boolean;
}
export interface LoadError {
  kind?: string;
  message?: string;
  at?: string | number;
  accelRequested?: boolean;
  hint?: string;
}
export interface Health {
  modelReady?: boolean;
  bioclipReady?: boolean;
  detectorLoadError?: LoadError | null;
  /** Why the species model is not loaded ("notFound", "noSpeciesList", "failed"); null once loaded. */
  speciesLoadError?: LoadError | null;
  modelsReloading?: boolean;
  detector?: ModelInfo;
  speciesId?: ModelInfo;
  platform?: string;
  version?: string;
  edition?: string;
  channel?: string;
  gpuAccelDegraded?: boolean;
  detectorGpuDisabled?: boolean;
  taxonomyReady?: boolean;
  /** Where a species list placed by hand goes, as the user would type it. */
  taxonomyFolder?: string;
}

/** `missing`: the detector's files are not installed (told by the model status, not by health). */
export type AiReadiness = 'ready' | 'failed' | 'loading' | 'missing';

export function aiReadiness(h: Health | undefined): AiReadiness {
  if (h?.modelReady && h.bioclipReady) return 'ready';
  // A species model that said why it is not loaded will not load by itself: the detector runs,
  // and its boxes wait for the species model, rather than the page waiting for ever.
  if (h?.modelReady && h.speciesLoadError) return 'ready';
  if (!h?.modelReady && h?.detectorLoadError) return 'failed';
  return 'loading';
}

/** The detector alone: failed when it is not ready and says why. */
export function detectorState(h: Health | undefined): AiReadiness {
  if (h?.modelReady) return 'ready';
  return h?.detectorLoadError ? 'failed' : 'loading';
}

const EVERY: Record<AiReadiness, number> = { loading: 1500, failed: 10_000, missing: 10_000, ready: 30_000 };

export const HEALTH_KEY = ['health'] as const;
export const healthQueryOptions = {
  queryKey: HEALTH_KEY,
  queryFn: ({ signal }: { signal?: AbortSignal }) => apiQuery<Health>('health', '/health', signal),
  refetchInterval: (q: { state: { data?: Health } }) => EVERY[aiReadiness(q.state.data)],
  networkMode: 'always' as const,
};

export const notReadyText = (r: AiReadiness): string => (r === 'missing' ? 'models.needed.analyse' : r === 'failed' ? 'ai.failed.short' : 'home.aiLoading');

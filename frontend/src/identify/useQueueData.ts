// The queue's reads: the compact queue answer, the open photo's full rows and the settings.
import { hashKey, keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { apiQuery } from '../api/http';
import { useActivity } from '../data/activity';
import { fetchStampedQueue, QUEUE_KEY, queuePollInterval } from '../data/detectionQueue';
import { healthQueryOptions } from '../data/health';
import { decodeQueue, type DetectionRow } from './queue';
import { useHoldUnnamed } from '../models/speciesState';

export function queueParams(catalog: string | null, sessionId: number | null): string {
  let p = 'fields=queue&compact=1';
  if (catalog) p += '&catalog=' + encodeURIComponent(catalog);
  if (sessionId !== null) p += '&session_id=' + sessionId;
  return p + '&identified=1';
}

export function useQueue(catalog: string | null, sessionId: number | null, fast: boolean) {
  const client = useQueryClient();
  const params = queueParams(catalog, sessionId);
  const key = [QUEUE_KEY, params];
  return useQuery({
    queryKey: key,
    queryFn: ({ signal }) =>
      fetchStampedQueue(client, hashKey(key), async () => ({
        detections: decodeQueue(await apiQuery<unknown>('detection queue', '/detections?' + params, signal)),
      })),
    refetchInterval: (q) => queuePollInterval(client, q.queryHash, fast ? 2500 : 10_000),
    placeholderData: keepPreviousData,
  });
}

export function useImageDetections(lrId: string | null) {
  const busy = useHoldUnnamed(useActivity((a) => a.batch?.active === true || a.processing?.active === true));
  return useQuery({
    queryKey: ['image-dets', lrId, busy],
    queryFn: async ({ signal }) => {
      const answer = await apiQuery<{ detections?: DetectionRow[] } | DetectionRow[]>(
        'photo detections',
        '/detections?min_conf=0' + (busy ? '&identified=1' : '') + '&lr_id=' + encodeURIComponent(lrId!),
        signal,
      );
      return { detections: Array.isArray(answer) ? answer : (answer?.detections ?? []) };
    },
    enabled: !!lrId,
    staleTime: 2000,
    refetchInterval: 8000,
  });
}

export function useWorkspaceSettings() {
  return useQuery({
    queryKey: ['settings', 'workspace'],
    queryFn: ({ signal }) => apiQuery<{ rtdetr_min_confidence?: number; auto_write_keywords?: boolean }>('settings', '/settings', signal),
    staleTime: 30_000,
    select: (s) => ({ threshold: typeof s?.rtdetr_min_confidence === 'number' ? Math.round(s.rtdetr_min_confidence * 100) : 50, autoWrite: s?.auto_write_keywords === true }),
  });
}

export const HEALTH_POLL_MS = 5000;

/** Species identification is ready ("/health" `bioclipReady`); read every 5 s while the workspace shows, and shared with the gates that wait on it. */
export function useBioclipReady(): boolean {
  const health = useQuery({ ...healthQueryOptions, refetchInterval: HEALTH_POLL_MS });
  return health.data?.bioclipReady === true;
}

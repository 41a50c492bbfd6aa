// The browse row of a previewed photo: the one the opener gave, else read by its key.
import { useQuery } from '@tanstack/react-query';
import { apiQuery, queryString } from '../api/http';
import { readShots, type Shot } from '../collection/shots';
import type { QuickLookItem } from './items';

export type PhotoItem = Extract<QuickLookItem, { kind: 'photo' }>;
export const photoRowKey = (lrId: string) => ['quicklook-photo', lrId] as const;

export function usePhotoRow(item: PhotoItem) {
  return useQuery<Shot | null>({
    queryKey: photoRowKey(item.lrId),
    enabled: !item.shot,
    staleTime: 60_000,
    retry: false,
    queryFn: ({ signal }) => apiQuery<unknown>('browse-shots', '/browse-shots' + queryString({ ids: item.lrId, limit: 1 }), signal).then((a) => readShots(a).shots[0] ?? null),
  });
}

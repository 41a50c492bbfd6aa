// Where a photo can be shown outside the page, by its source: Lightroom, DxO PhotoLab, the file
// manager, Apple Photos, Google Photos, Lightroom cloud and Havrel. Each request is fire and forget.
import { useQuery } from '@tanstack/react-query';
import { apiCommand, apiQuery } from '../../api/http';
import { photoKind } from '../../sources/model';

export interface RevealItem {
  key: string;
  run: () => void;
}

const post = (path: string, body: unknown = {}) => void apiCommand(path, body).catch(() => undefined);
const enc = encodeURIComponent;

/** The request that shows a folder, independent or cloud photo where it lives, with its label. */
export function sourceReveal(lrId: string): RevealItem | null {
  switch (photoKind(lrId)) {
    case 'folder':
    case 'independent':
      return { key: 'identify.revealInFileManager', run: () => post('/thumbnail/' + enc(lrId) + '/reveal') };
    case 'apple':
      return { key: 'identify.openInPhotos', run: () => post('/source/apple/reveal', { lr_id: lrId }) };
    case 'google':
      return { key: 'identify.showInGooglePhotos', run: () => post('/source/google/reveal', { lr_id: lrId }) };
    case 'lrcloud':
      return { key: 'identify.openInLrCloud', run: () => post('/source/lrcloud/reveal', { lr_id: lrId }) };
    default:
      return null;
  }
}

/** The reveal items of one photo, in menu order; PhotoLab only with a DxO sidecar. */
export function revealItems(lrId: string, opts: { dop: boolean; openInLr: () => void }): RevealItem[] {
  const kind = photoKind(lrId);
  const out: RevealItem[] = [];
  if (kind === 'lightroom') out.push({ key: 'identify.showInLightroom', run: opts.openInLr });
  if (opts.dop && (kind === 'lightroom' || kind === 'folder' || kind === 'independent'))
    out.push({ key: 'identify.showInPhotoLab', run: () => post('/photo/open-in-photolab', { lr_id: lrId }) });
  if (kind === 'lightroom') out.push({ key: 'identify.revealInFileManager', run: () => post('/thumbnail/' + enc(lrId) + '/reveal') });
  const own = sourceReveal(lrId);
  if (own) out.push(own);
  return out;
}

/** The Havrel address of a linked photo, or null. */
export function useHavrelLink(lrId: string | null) {
  return useQuery({
    queryKey: ['havrel-link', lrId],
    queryFn: async ({ signal }) => {
      const a = await apiQuery<{ url?: string | null }>('Havrel link', '/havrel/reveal-url/' + enc(lrId!), signal);
      return typeof a?.url === 'string' && a.url ? a.url : null;
    },
    enabled: !!lrId,
    staleTime: 60_000,
    retry: false,
  });
}

export const revealInHavrel = (lrId: string) => post('/havrel/reveal', { lr_id: lrId });

// The viewer's full-size rendering: asked once per photo, its version patched into the cached
// list; Lightroom asked for it when the local rendering is missing or low; the catalog switch.
import type { QueryClient } from '@tanstack/react-query';
import { apiCommand, apiSend } from '../api/http';
import { keyIs } from '../data/invalidate';
import { photoKind } from '../sources/model';
import type { Shot } from './shots';

/** Puts a photo's new display version into every cached list of the browser. */
export function patchDisplayVersion(client: QueryClient, lrId: string, displayVersion: number): boolean {
  let patched = false;
  for (const q of client.getQueryCache().findAll(keyIs('collection-shots', 'collection-shots-page1', 'collection-shot-primer'))) {
    const data = q.state.data as { shots?: Shot[] } | undefined;
    if (!data?.shots?.some((s) => s.lrId === lrId)) continue;
    client.setQueryData(q.queryKey, { ...data, shots: data.shots.map((s) => (s.lrId === lrId ? { ...s, displayVersion } : s)) });
    patched = true;
  }
  return patched;
}

/**
 * Asks the local full-size rendering of a photo; answers whether the list must be read again.
 * A failure or a low-resolution answer asks Lightroom for it while Lightroom is connected.
 */
export async function requestHires(client: QueryClient, lrId: string, lrConnected: boolean): Promise<'patched' | 'reread' | 'none'> {
  const a = await apiCommand<{ displayVersion?: number; lowRes?: boolean }>('/thumbnail/' + encodeURIComponent(lrId) + '/local-hires', {});
  if (!a.ok || a.lowRes) {
    if (lrConnected) apiSend('/pending-action', { type: 'request_hires', lr_id: lrId });
    return 'none';
  }
  if (typeof a.displayVersion === 'number' && a.displayVersion > 0) return patchDisplayVersion(client, lrId, a.displayVersion) ? 'patched' : 'reread';
  return 'reread';
}

/** Reopens Lightroom on the photo's catalog: "blocked" when Lightroom could not be closed. */
export async function switchCatalog(name: string): Promise<'done' | 'blocked' | 'failed'> {
  const a = await apiCommand('/catalog/open', { name });
  if (a.ok) return 'done';
  return a.error === 'lr_close_blocked' ? 'blocked' : 'failed';
}

/** What the viewer says about a photo without a full-size rendering. */
export function lowResState(shot: Shot, lr: { connected: boolean; catalog: string | null }, waitedMs: number): { key: string; canSwitch: boolean } | null {
  if ((shot.displayVersion ?? 0) > 0) return null;
  const isLr = photoKind(shot.lrId) === 'lightroom';
  if (!lr.connected) return { key: isLr ? 'collection.lightbox.fullResUnavailable' : 'collection.lightbox.fullResUnavailableGeneric', canSwitch: false };
  if (isLr && shot.catalog !== lr.catalog) return { key: 'collection.lightbox.lowRes', canSwitch: true };
  if (waitedMs >= 12_000) return { key: 'collection.lightbox.lowRes', canSwitch: isLr };
  return { key: 'collection.lightbox.loadingFullRes', canSwitch: false };
}

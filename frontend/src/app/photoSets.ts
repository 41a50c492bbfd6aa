// Opening a set of photos from any screen. The collection browser registers itself here; until
// one is mounted, a set opens in the identification workspace, which every build has.
import { apiQuery } from '../api/http';
import { openLayer } from '../nav/history';
import { registerContextSet } from '../nav/contextSets';

export interface PhotoSetRequest {
  /** The set's id ("species:…", "virtual:iucn:cr" …). */
  id: string;
  title: string;
  /** GET address of the set's shots, or the explicit photo keys. */
  shotsPath?: string;
  ids?: string[];
  /** What the POST form of "/browse-shots" needs next to explicit ids. */
  species?: string;
  breed?: string | null;
  counts?: { species?: number; photos?: number };
}

type Opener = (r: PhotoSetRequest) => void;
let browser: Opener | null = null;

/** The collection browser's hook; returns the function that lets go of it. */
export function registerPhotoSetOpener(fn: Opener): () => void {
  browser = fn;
  return () => {
    if (browser === fn) browser = null;
  };
}

/** Distinct photo keys of a "/browse-shots" answer, in its order. */
export function shotKeys(answer: unknown): string[] {
  const a = answer as { shots?: { lrId?: string }[]; images?: { lrId?: string }[] } | null;
  const list = a?.shots ?? a?.images ?? [];
  return [...new Set(list.map((s) => s?.lrId).filter((k): k is string => typeof k === 'string' && k !== ''))];
}

/** Opens photo keys in the identification workspace under a label. */
export function openInIdentify(label: string, lrIds: string[], focus?: string): boolean {
  if (lrIds.length === 0) return false;
  const ctx = registerContextSet({ label, lrIds });
  openLayer({ ctx, ctxFocusLrId: focus && lrIds.includes(focus) ? focus : lrIds[0] });
  return true;
}

/** Opens the set in the collection browser, else its photos in the identification workspace. */
export async function openPhotoSet(r: PhotoSetRequest): Promise<boolean> {
  if (browser) {
    browser(r);
    return true;
  }
  const ids = r.ids ?? (r.shotsPath ? shotKeys(await apiQuery('browse-shots', r.shotsPath)) : []);
  return openInIdentify(r.title, ids);
}

// The Lightroom collections list: reading the answer, grouping by collection set, what is shared.
import type { Collection } from '../collection/CollectionBrowser';
import type { ShareRequest } from '../app/shareDesigner';

export interface SyncedCollection extends Collection {
  setPath: string;
  covers: { lrId: string; thumbVersion?: number }[];
}

export function readCollections(answer: unknown): SyncedCollection[] {
  const list = (answer as { collections?: unknown })?.collections;
  if (!Array.isArray(list)) return [];
  return list
    .filter((c): c is Record<string, unknown> => !!c && typeof c === 'object' && c.id !== undefined && c.id !== null)
    .map((c) => ({
      ...(c as unknown as Collection),
      id: String(c.id),
      name: typeof c.name === 'string' ? c.name : '',
      setPath: typeof c.setPath === 'string' ? c.setPath : '',
      covers: Array.isArray(c.covers) ? (c.covers as SyncedCollection['covers']).filter((v) => v && v.lrId) : [],
    }));
}

export interface CollectionGroup {
  setPath: string;
  items: SyncedCollection[];
}

/** Groups by collection set, in the order each set first appears in the answer. */
export function groupBySet(list: SyncedCollection[]): CollectionGroup[] {
  const groups = new Map<string, SyncedCollection[]>();
  for (const c of list) {
    const g = groups.get(c.setPath);
    if (g) g.push(c);
    else groups.set(c.setPath, [c]);
  }
  return [...groups].map(([setPath, items]) => ({ setPath, items }));
}

export function shareRequest(list: SyncedCollection[]): ShareRequest {
  const title = list.length > 1 ? list[0].name + ' +' + (list.length - 1) : (list[0]?.name ?? '');
  return { kind: 'scope', title, lists: list.map((c) => '/collection/' + encodeURIComponent(c.id) + '/shots') };
}

export function figures(list: SyncedCollection[]): { collections: number; species: number; photos: number } {
  return {
    collections: list.length,
    species: list.reduce((n, c) => n + (c.species ?? 0), 0),
    photos: list.reduce((n, c) => n + (c.photos ?? 0), 0),
  };
}

/** The Lightroom total, shown only where Lightroom holds photos not analysed yet. */
export function lightroomTotal(c: Collection): number | null {
  return (c.totalPhotos ?? 0) > (c.photos ?? 0) ? (c.totalPhotos as number) : null;
}

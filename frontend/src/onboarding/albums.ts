// The Apple Photos album tree of the import picker: search over the flattened albums, folder
// check boxes over everything beneath them, and the photo count of a choice. The picker sends album
// ids, so a folder's box stands for the albums under it rather than for the folder itself.
import { normalise } from '../sources/model';

export interface AlbumNode {
  id: string;
  title: string;
  isFolder: boolean;
  children: AlbumNode[];
  /** Photos in the album; null while unknown. */
  count: number | null;
}

/** Reads one node of GET "/source/apple/albums"; anything malformed is dropped. */
export function readAlbumNode(raw: unknown): AlbumNode | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'string' && typeof r.id !== 'number') return null;
  const children = Array.isArray(r.children) ? r.children.map(readAlbumNode).filter((n): n is AlbumNode => n !== null) : [];
  const count = typeof r.count === 'number' && Number.isFinite(r.count) && r.count >= 0 ? r.count : null;
  return {
    id: String(r.id),
    title: typeof r.title === 'string' ? r.title : '',
    isFolder: r.isFolder === true,
    children,
    count,
  };
}

/** Every album (not folder) of the tree, depth first. */
export function flattenAlbums(nodes: readonly AlbumNode[]): AlbumNode[] {
  const out: AlbumNode[] = [];
  const walk = (list: readonly AlbumNode[]) => {
    for (const n of list) {
      if (n.isFolder) walk(n.children);
      else out.push(n);
    }
  };
  walk(nodes);
  return out;
}

/** Albums whose title holds the query, ignoring case and accents; an empty query matches none (the tree shows instead). */
export function searchAlbums(nodes: readonly AlbumNode[], query: string): AlbumNode[] {
  const q = normalise(query.trim());
  if (!q) return [];
  return flattenAlbums(nodes).filter((a) => normalise(a.title).includes(q));
}

export type CheckState = 'checked' | 'unchecked' | 'mixed';

/** A folder's box: checked when all its albums are, mixed when some are; an album's own box otherwise. */
export function checkState(node: AlbumNode, chosen: ReadonlySet<string>): CheckState {
  if (!node.isFolder) return chosen.has(node.id) ? 'checked' : 'unchecked';
  const albums = flattenAlbums(node.children);
  const on = albums.filter((a) => chosen.has(a.id)).length;
  if (on === 0) return 'unchecked';
  return on === albums.length ? 'checked' : 'mixed';
}

/** Clicking a box: a folder that is fully checked clears all its albums, else checks them all. */
export function toggleNode(node: AlbumNode, chosen: ReadonlySet<string>): Set<string> {
  const next = new Set(chosen);
  const ids = node.isFolder ? flattenAlbums(node.children).map((a) => a.id) : [node.id];
  const clear = checkState(node, chosen) === 'checked';
  for (const id of ids) {
    if (clear) next.delete(id);
    else next.add(id);
  }
  return next;
}

/** Photos in the chosen albums; null as soon as one of them has no known count. */
export function chosenCount(nodes: readonly AlbumNode[], chosen: ReadonlySet<string>): number | null {
  let sum = 0;
  for (const a of flattenAlbums(nodes)) {
    if (!chosen.has(a.id)) continue;
    if (a.count === null) return null;
    sum += a.count;
  }
  return sum;
}

/** A period can be analysed when both ends are set and in order (ISO dates compare as text). */
export function periodReady(from: string, to: string): boolean {
  return !!from && !!to && from <= to;
}

/** The body of POST "/source/add" for an Apple Photos choice: the albums, or the period, or the whole library. */
export function appleSourceBody(albums: readonly string[] | null, period: { from: string; to: string } | null): Record<string, unknown> {
  const body: Record<string, unknown> = { kind: 'apple' };
  if (albums && albums.length > 0) body.albums = [...albums];
  else if (period) body.period = { from: period.from, to: period.to };
  return body;
}

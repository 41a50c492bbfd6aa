// The folder tree of a folder source: every path prefix becomes a node with its subtree's sums.
import { normalise } from './model';

export interface FolderEntry {
  path: string;
  count?: number;
  aphotos?: number;
  species?: string[];
}
export interface Exclusion {
  path: string;
  photos?: number;
}

export interface FolderNode {
  path: string;
  name: string;
  count: number;
  aphotos: number;
  species: number;
  children: FolderNode[];
}

const trimSlashes = (p: string) => p.replace(/^\/+|\/+$/g, '');

export function buildFolderTree(folders: FolderEntry[], excluded: Exclusion[] = [], locale?: string): FolderNode {
  interface Raw {
    path: string;
    name: string;
    count: number;
    aphotos: number;
    species: Set<string>;
    children: Map<string, Raw>;
  }
  const root: Raw = { path: '', name: '', count: 0, aphotos: 0, species: new Set(), children: new Map() };
  const nodeAt = (path: string): Raw => {
    let node = root;
    let sofar = '';
    for (const part of trimSlashes(path).split('/').filter(Boolean)) {
      sofar = sofar ? sofar + '/' + part : part;
      let next = node.children.get(part);
      if (!next) node.children.set(part, (next = { path: sofar, name: part, count: 0, aphotos: 0, species: new Set(), children: new Map() }));
      node = next;
    }
    return node;
  };
  for (const f of folders) {
    const n = nodeAt(f.path);
    n.count += f.count ?? 0;
    n.aphotos += f.aphotos ?? 0;
    for (const s of f.species ?? []) n.species.add(s);
  }
  for (const e of excluded) nodeAt(e.path);
  const collator = new Intl.Collator(locale);
  const finish = (r: Raw): FolderNode & { speciesSet: Set<string> } => {
    const kids = [...r.children.values()].sort((a, b) => collator.compare(a.name, b.name)).map(finish);
    const species = new Set(r.species);
    for (const k of kids) for (const s of k.speciesSet) species.add(s);
    return {
      path: r.path,
      name: r.name,
      count: r.count + kids.reduce((n, k) => n + k.count, 0),
      aphotos: r.aphotos + kids.reduce((n, k) => n + k.aphotos, 0),
      species: species.size,
      children: kids,
      speciesSet: species,
    };
  };
  const strip = (n: FolderNode & { speciesSet?: Set<string> }): FolderNode => ({
    path: n.path,
    name: n.name,
    count: n.count,
    aphotos: n.aphotos,
    species: n.species,
    children: n.children.map(strip),
  });
  return strip(finish(root));
}

/** Whether a folder is excluded itself, lies under an excluded one, or neither. */
export function exclusionOf(path: string, excluded: Exclusion[]): 'self' | 'under' | null {
  const p = trimSlashes(path);
  let under = false;
  for (const e of excluded) {
    const x = trimSlashes(e.path);
    if (x === p) return 'self';
    if (x === '' || p.startsWith(x + '/')) under = true;
  }
  return under ? 'under' : null;
}

/** With a filter: the nodes whose name or path matches, with their ancestors; null when none. */
export function filterTree(node: FolderNode, query: string): FolderNode | null {
  const q = normalise(query);
  if (!q) return node;
  const kids = node.children.map((c) => filterTree(c, query)).filter((c): c is FolderNode => c !== null);
  const self = node.path !== '' && (normalise(node.name).includes(q) || normalise(node.path).includes(q));
  if (!self && kids.length === 0) return null;
  return { ...node, children: kids };
}

/** What a folder row counts: its photos, or its distinct species and its photos ("12 sp · 340 ph"). */
export type FolderCounts = 'photos' | 'speciesAndPhotos';

export function folderCountText(node: Pick<FolderNode, 'count' | 'species'>, mode: FolderCounts, locale?: string): string {
  const photos = node.count.toLocaleString(locale);
  return mode === 'speciesAndPhotos' ? node.species.toLocaleString(locale) + ' sp · ' + photos + ' ph' : photos;
}


// Source records, how they are named and shown, and the order of the sources list.
import { INDEPENDENT_CATALOG } from '../app/drop';

export type SourceKind = 'lightroom' | 'folder' | 'apple' | 'google' | 'lrcloud' | 'independent';

export interface Source {
  name: string;
  path?: string | null;
  kind?: string;
  reachable?: boolean;
  images?: number;
  scanned?: boolean;
  importable?: boolean;
}


export const INDEPENDENT = INDEPENDENT_CATALOG;
/** The context that shows every source: a text no source can be named. */
export const ALL_SOURCES = '\u0000__all_sources__';

const LOCAL_KINDS = new Set(['folder', 'apple', 'google', 'lrcloud', 'independent']);

export function kindOf(s: Pick<Source, 'kind'> | null | undefined): SourceKind {
  const k = s?.kind;
  return k && LOCAL_KINDS.has(k) ? (k as SourceKind) : 'lightroom';
}

export const isLocalKind = (kind: string | undefined | null): boolean => !!kind && LOCAL_KINDS.has(kind);

/** The source kind of a photo from its id prefix. */
export function photoKind(lrId: string | null | undefined): SourceKind | 'havrel' {
  const prefix = (lrId ?? '').slice(0, 3);
  switch (prefix) {
    case 'fp:':
    case 'fs:':
      return 'folder';
    case 'ap:':
      return 'apple';
    case 'gp:':
      return 'google';
    case 'lc:':
      return 'lrcloud';
    case 'if:':
      return 'independent';
    case 'hv:':
      return 'havrel';
    default:
      return 'lightroom';
  }
}

/** A photo of a Lightroom catalog source: the only photos Lightroom can be asked to show. */
export const isCatalogPhoto = (lrId: string | null | undefined): boolean => photoKind(lrId) === 'lightroom';

/** Windows extended prefixes removed: "\\?\UNC\srv\x" reads "\\srv\x", "\\?\C:\x" reads "C:\x". */
export function displayPath(path: string): string {
  if (path.startsWith('\\\\?\\UNC\\')) return '\\\\' + path.slice(8);
  if (path.startsWith('\\\\?\\')) return path.slice(4);
  return path;
}

/** A shown path split into its dim head and its last component. */
export function splitPath(path: string): { head: string; tail: string } {
  const shown = displayPath(path).replace(/[\\/]+$/, '');
  const cut = Math.max(shown.lastIndexOf('/'), shown.lastIndexOf('\\'));
  return cut < 0 ? { head: '', tail: shown } : { head: shown.slice(0, cut + 1), tail: shown.slice(cut + 1) };
}

/** Lower case, accents removed, punctuation turned into blanks, blanks collapsed. */
export function normalise(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[-_'’./()[\],;:]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

export function sourceLabel(s: Pick<Source, 'name'>, independentName: string): string {
  return s.name === INDEPENDENT ? independentName : s.name;
}

export function matchesSearch(s: Source, query: string, independentName: string): boolean {
  const q = normalise(query);
  if (!q) return true;
  return [s.name, sourceLabel(s, independentName), s.path ?? ''].some((text) => normalise(text).includes(q));
}

export type ListItem = { type: 'all' } | { type: 'label'; key: 'home.sources.title' | 'home.sources.importable' } | { type: 'source'; source: Source };

/** The panel's list: "All sources", the analysed sources, the importable ones, independent files last. */
export function listItems(sources: Source[], query: string, independentName: string): ListItem[] {
  const searching = normalise(query) !== '';
  const shown = sources.filter((s) => matchesSearch(s, query, independentName));
  const independent = shown.filter((s) => s.name === INDEPENDENT);
  const rest = shown.filter((s) => s.name !== INDEPENDENT);
  const plain = rest.filter((s) => !s.importable);
  const importable = rest.filter((s) => s.importable);
  const items: ListItem[] = [];
  if (!searching) items.push({ type: 'all' });
  if (plain.length && importable.length) items.push({ type: 'label', key: 'home.sources.title' });
  for (const s of plain) items.push({ type: 'source', source: s });
  if (importable.length) items.push({ type: 'label', key: 'home.sources.importable' });
  for (const s of importable) items.push({ type: 'source', source: s });
  for (const s of independent) items.push({ type: 'source', source: s });
  return items;
}

/** The source the views are scoped to: null for all sources or when nothing is open. */
export function activeSource(contextCatalog: string | null, catalog: string | null): string | null {
  if (contextCatalog === ALL_SOURCES) return null;
  return contextCatalog ?? catalog;
}

/** The tooltip of the offline badge by kind. */
export function offlineTitleKey(kind: SourceKind): string {
  if (kind === 'folder') return 'catalog.offlineFolderTitle';
  if (kind === 'apple') return 'catalog.offlineAppleTitle';
  return 'catalog.offlineTitle';
}

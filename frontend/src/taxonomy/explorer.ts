// The taxonomy explorer's shared state (where it stands and how it got there) and the pure
// helpers its views render with.
import { focusReturner } from '../lib/focusReturn';
import { create } from 'zustand';
import { normalise as searchForm } from '../sources/model';

export interface Position {
  nodeId: number | null;
  form: string | null;
}

export interface ExplorerState extends Position {
  open: boolean;
  highlight: string | null;
  history: Position[];
}

const START: ExplorerState = { open: false, nodeId: null, form: null, highlight: null, history: [] };
export const useExplorer = create<ExplorerState>(() => ({ ...START }));

// The current position joins the history only while a taxon is shown.
const pushed = (s: ExplorerState): Position[] => (s.nodeId !== null ? [...s.history, { nodeId: s.nodeId, form: s.form }] : s.history);

const focus = focusReturner();

export function showExplorer(n?: number | null): void {
  if (!useExplorer.getState().open) focus.remember();
  useExplorer.setState((s) => {
    if (n === undefined || n === null || (n === s.nodeId && s.form === null)) return { open: true };
    return { open: true, history: pushed(s), nodeId: n, form: null, highlight: null };
  });
}

export function selectTaxon(n: number, form: string | null = null): void {
  useExplorer.setState((s) => (s.nodeId === n && s.form === form ? {} : { history: pushed(s), nodeId: n, form, highlight: null }));
}

/** From a form, its species with the form brought forward. */
export function toSpecies(): void {
  useExplorer.setState((s) => (s.form === null ? {} : { history: pushed(s), form: null, highlight: s.form }));
}

export function explorerBack(): void {
  useExplorer.setState((s) => {
    const last = s.history[s.history.length - 1];
    return last ? { history: s.history.slice(0, -1), nodeId: last.nodeId, form: last.form, highlight: null } : {};
  });
}

export function clearExplorer(): void {
  useExplorer.setState({ nodeId: null, form: null, highlight: null, history: [] });
}

export function closeExplorer(): void {
  useExplorer.setState({ open: false });
  focus.restore();
}

export function resetExplorerForTests(): void {
  useExplorer.setState({ ...START });
}

// --- identification levels -----------------------------------------------------------------

export const LEVELS = ['core', 'former_name', 'by_location', 'candidate', 'not_identifiable'] as const;
export type Level = (typeof LEVELS)[number];
export const LEVEL_TONE: Record<Level, string> = { core: 'ok', former_name: 'ok', by_location: 'ok-soft', candidate: 'choice', not_identifiable: 'muted' };
export const isLevel = (v: unknown): v is Level => typeof v === 'string' && (LEVELS as readonly string[]).includes(v);

/** A level's share of all species: "<0.1 %" for a sliver, else at most one decimal. */
export function levelShare(count: number, species: number, locale = 'en'): string {
  if (!(species > 0)) return '0 %';
  const p = (100 * count) / species;
  if (p > 0 && p < 0.1) return '<0.1 %';
  return p.toLocaleString(locale, { maximumFractionDigits: 1 }) + ' %';
}

// --- sources and licences ------------------------------------------------------------------

const SOURCE_NAMES: Record<string, string> = {
  inat_taxon_change: 'iNaturalist',
  inat_search: 'iNaturalist',
  mdd_synonym: 'Mammal Diversity Database',
  mdd_order: 'Mammal Diversity Database',
  ebird_issf: 'eBird / Clements',
};
export const NAME_MATCH_SOURCE = 'english_name_match';
export const INFERRED_SOURCES = new Set(['english_name_match', 'inat_search']);

/** A source's shown name; the name-match source has its own text key. */
export const sourceName = (source: string, nameMatchText: string): string =>
  source === NAME_MATCH_SOURCE ? nameMatchText : (SOURCE_NAMES[source] ?? source);

const AUTHORITIES: Record<string, string> = { avilist: 'AviList', mdd: 'Mammal Diversity Database', 'shark-references': 'Shark-References' };
export function authorityName(a: unknown): string | null {
  if (typeof a !== 'string' || !a || a === 'bioclip') return null;
  return AUTHORITIES[a] ?? a;
}

/** The licence's short form: "CC BY 4.0", "CC BY-SA 3.0 Unported", "CC0", "Public domain", else none. */
export function shortLicence(licence: unknown): string | null {
  if (typeof licence !== 'string') return null;
  const cc = /^\s*(CC BY(?:-[A-Z]{2})*(?:-[A-Z]{2})?)\s*([0-9.]+)?(\s+Unported)?/i.exec(licence);
  if (cc) return [cc[1].toUpperCase(), cc[2], cc[3] ? 'Unported' : null].filter(Boolean).join(' ');
  if (/^\s*CC0/i.test(licence)) return 'CC0';
  if (/^\s*public domain/i.test(licence)) return 'Public domain';
  return null;
}

/** A source's use without its leading "Phase …—" part. */
export function sourceUse(used: unknown): string {
  if (typeof used !== 'string') return '';
  const m = /^\s*Phase[^—]*—\s*/.exec(used);
  return (m ? used.slice(m[0].length) : used).trim();
}

export const doiAddress = (doi: string): string => 'https://doi.org/' + doi.replace(/^https?:\/\/(dx\.)?doi\.org\//i, '');

/** A date of ten characters read as a local date, in the long form; else the text as it is. */
export function longDate(text: unknown, locale: string): string {
  if (typeof text !== 'string') return '';
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.slice(0, 10));
  if (!m) return text;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (Number.isNaN(d.getTime())) return text;
  return d.toLocaleDateString(locale, { year: 'numeric', month: 'long', day: 'numeric' });
}

// --- identification paths ------------------------------------------------------------------

const ELSEWHERE_REASONS = new Set(['split', 'homonym', 'also_known_as', 'direct', 'unresolved']);

/** The text key of a step's edge; reasons the page does not know read "name retired". */
export function edgeKey(kind: string, reason?: string | null): string {
  switch (kind) {
    case 'direct':
      return 'taxExplorer.edge.direct';
    case 'renamed':
      return 'taxExplorer.edge.renamed';
    case 'split':
      return 'taxExplorer.edge.split';
    case 'also_known_as':
      return 'taxExplorer.edge.alsoKnownAs';
    default:
      return 'taxExplorer.reason.' + (reason && ELSEWHERE_REASONS.has(reason) ? reason : 'renamed');
  }
}

// --- events ---------------------------------------------------------------------------------

export const EVENT_ORDER = ['now_known_as', 'split_into', 'split_from', 'renamed_from', 'homonym'];

/** Events by kind, keeping their order within a kind; unknown kinds last. */
export function sortEvents<T extends { kind?: string }>(events: T[]): T[] {
  const rank = (k?: string) => {
    const i = EVENT_ORDER.indexOf(k ?? '');
    return i < 0 ? EVENT_ORDER.length : i;
  };
  return events.map((e, i) => ({ e, i })).sort((a, b) => rank(a.e.kind) - rank(b.e.kind) || a.i - b.i).map((x) => x.e);
}

// --- search ---------------------------------------------------------------------------------

export interface SpeciesHit {
  id: number;
  name: string;
  common?: string | null;
}
export interface OldNameHit extends SpeciesHit {
  oldName: string;
}
export interface SubspeciesHit extends SpeciesHit {
  trinomial: string;
  subspecies?: string | null;
  matched?: string | null;
}
export interface AliasHit {
  sci: string;
  matched: string;
  lang?: string | null;
}
export interface SearchResult extends SpeciesHit {
  oldName?: string;
  trinomial?: string;
  subspecies?: string | null;
  matched?: string | null;
}

export const SEARCH_DEBOUNCE_MS = 220;
export const SPECIES_LIMIT = 50;

/** Which searches a trimmed query runs. */
export const searchesFor = (q: string) => ({ main: q.length >= 2, alias: q.length >= 3 });

/** Species, then former names, then subspecies, each id once. */
export function mergeResults(species: SpeciesHit[], oldNames: OldNameHit[], subspecies: SubspeciesHit[]): SearchResult[] {
  const seen = new Set<number>();
  const out: SearchResult[] = [];
  for (const list of [species, oldNames, subspecies] as SearchResult[][])
    for (const r of list) {
      if (seen.has(r.id)) continue;
      seen.add(r.id);
      out.push(r);
    }
  return out;
}

export type Tag =
  | { kind: 'former'; name: string }
  | { kind: 'subspecies'; name: string }
  | { kind: 'synonym'; name: string }
  | { kind: 'language'; name: string; lang: string };

/** The tag a result carries: why it matched when its shown names do not say. */
export function resultTag(r: SearchResult, display: string, query: string, alias: AliasHit | undefined, firstNameLang: string): Tag | null {
  if (r.oldName) return { kind: 'former', name: r.oldName };
  if (r.trinomial) return { kind: 'subspecies', name: r.matched || r.subspecies || r.trinomial };
  if (!alias) return null;
  const q = searchForm(query);
  if (searchForm(display).includes(q) || searchForm(r.name).includes(q)) return null;
  if (alias.matched.trim().toLowerCase() === display.trim().toLowerCase()) return null;
  const lang = (alias.lang ?? '').split('-')[0].toLowerCase();
  if (lang && lang !== firstNameLang.split('-')[0].toLowerCase()) return { kind: 'language', name: alias.matched, lang: lang.toUpperCase() };
  return { kind: 'synonym', name: alias.matched };
}

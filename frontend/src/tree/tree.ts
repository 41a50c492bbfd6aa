// The tree of life: rows from the back-end or from detections, nodes per hierarchy mode with their
// counts, the visible nodes of the cascade, node search, the request's query and the CSV export.
import { confirmedTaxonomy, groupOfClass, type DisplayGroup } from '../tables/groups';
import { isGenusPlaceholder } from '../names/nameLanguages';

export interface TreeRow {
  kingdom: string | null;
  phylum: string | null;
  className: string | null;
  orderName: string | null;
  family: string | null;
  genus: string | null;
  speciesName: string | null;
  vCount: number;
  uvCount: number;
}

export interface TreeDetection {
  state: string;
  validatedSpecies?: string | null;
  /** The ranks of the confirmed species, as the server stores them (a JSON text). */
  validatedTaxonomy?: unknown;
  candidates?: { label?: string; taxonomy?: Record<string, string | null | undefined> | null }[] | null;
}

const confirmed = (s: string) => s === 'validated' || s === 'overridden';
const clean = (s: unknown) => (typeof s === 'string' && s.trim() ? s.trim() : null);

/**
 * One detection as a tree row; null when it has neither a kingdom nor a species. A confirmed box
 * takes the ranks of its own species; only without them does it keep its first suggestion's, and
 * then its genus still comes from its name.
 */
export function rowFromDetection(d: TreeDetection): TreeRow | null {
  const own = confirmedTaxonomy(d);
  const tax: Record<string, unknown> = own ?? d.candidates?.[0]?.taxonomy ?? {};
  const validated = clean(d.validatedSpecies?.replace(/\s*\([^)]*\)\s*$/, ''));
  const named = validated ? validated.split(/\s+/)[0] : null;
  const done = confirmed(d.state);
  const genus = (done && !own ? named : clean(tax.genus)) ?? named;
  const candSpecies = clean(tax.species);
  const speciesName = validated ?? (genus && candSpecies ? (candSpecies.includes(' ') ? candSpecies : genus + ' ' + candSpecies) : genus);
  const kingdom = clean(tax.kingdom);
  if (!kingdom && !speciesName) return null;
  return {
    kingdom,
    phylum: clean(tax.phylum),
    className: clean(tax.class),
    orderName: clean(tax.order),
    family: clean(tax.family),
    genus,
    speciesName,
    vCount: done ? 1 : 0,
    uvCount: done ? 0 : 1,
  };
}

export type TreeMode = 'simple' | 'extended';
export type Rank = 'group' | 'kingdom' | 'phylum' | 'class' | 'order' | 'family' | 'genus' | 'species';

const GROUP_COMMON: Record<DisplayGroup, string> = {
  bird: 'Birds',
  mammal: 'Mammals',
  insect: 'Insects',
  reptiles: 'Reptiles',
  amphibian: 'Amphibians',
  'marine animals': 'Marine Animals',
};

/** The path of ranks a row takes in the mode; empty ranks are skipped. */
export function rowPath(r: TreeRow, mode: TreeMode): [Rank, string][] {
  const ranks: [Rank, string | null][] =
    mode === 'extended'
      ? [['kingdom', r.kingdom], ['phylum', r.phylum], ['class', r.className], ['order', r.orderName], ['family', r.family], ['genus', r.genus], ['species', r.speciesName]]
      : [['group', groupOfClass(r.className)], ['order', r.orderName], ['family', r.family], ['species', r.speciesName]];
  return ranks.filter((x): x is [Rank, string] => !!x[1]);
}

export const SEP = '\u0000';

export interface TreeNode {
  path: string;
  parentPath: string | null;
  rank: Rank;
  name: string;
  common: string | null;
  depth: number;
  v: number;
  uv: number;
  childCount: number;
  speciesCount: number;
  group: DisplayGroup | null;
}

const codeOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Nodes of the hierarchy, in path order (code points), with their sums over their rows. */
export function buildNodes(rows: TreeRow[], mode: TreeMode): TreeNode[] {
  const nodes = new Map<string, TreeNode & { species: Set<string>; children: Set<string> }>();
  for (const r of rows) {
    const steps = rowPath(r, mode);
    let parent: string | null = null;
    let group: DisplayGroup | null = null;
    steps.forEach(([rank, name], depth) => {
      const path: string = parent === null ? name : parent + SEP + name;
      if (rank === 'group') group = name as DisplayGroup;
      else if (rank === 'class') group = groupOfClass(name);
      let n = nodes.get(path);
      if (!n) {
        n = {
          path, parentPath: parent, rank, name, common: rank === 'group' ? GROUP_COMMON[name as DisplayGroup] ?? null : null, depth,
          v: 0, uv: 0, childCount: 0, speciesCount: 0, group, species: new Set(), children: new Set(),
        };
        nodes.set(path, n);
        if (parent !== null) nodes.get(parent)!.children.add(path);
      }
      n.v += r.vCount;
      n.uv += r.uvCount;
      if (r.speciesName && !isGenusPlaceholder(r.speciesName)) n.species.add(r.speciesName);
      parent = path;
    });
  }
  return [...nodes.values()]
    .map(({ species, children, ...n }) => ({ ...n, childCount: children.size, speciesCount: species.size }))
    .sort((a, b) => codeOrder(a.path, b.path));
}

/** Folded at the start and after a change of mode: every node of depth 2 or more. */
export const initialFolds = (nodes: TreeNode[]): Set<string> => new Set(nodes.filter((n) => n.depth >= 2).map((n) => n.path));

export type StatusFilter = '' | 'validated' | 'to_review';

/** The cascade's visible nodes without search: parents shown and unfolded, and the status filter. */
export function visibleNodes(nodes: TreeNode[], folded: ReadonlySet<string>, status: StatusFilter): TreeNode[] {
  const shown = new Set<string>();
  const out: TreeNode[] = [];
  for (const n of nodes) {
    if (n.parentPath !== null && (!shown.has(n.parentPath) || folded.has(n.parentPath))) continue;
    if (status === 'validated' && n.v <= 0) continue;
    if (status === 'to_review' && n.uv <= 0) continue;
    shown.add(n.path);
    out.push(n);
  }
  return out;
}

/** The nodes matching every search word, with all their ancestors; the matches themselves apart. */
export function searchNodes(nodes: TreeNode[], query: string, localName: (n: TreeNode) => string | null | undefined): { shown: TreeNode[]; matches: TreeNode[] } {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return { shown: nodes, matches: [] };
  const matches = nodes.filter((n) => {
    const text = [n.name, n.common, localName(n)].filter(Boolean).join(' ').toLowerCase();
    return words.every((w) => text.includes(w));
  });
  const keep = new Set<string>();
  const byPath = new Map(nodes.map((n) => [n.path, n]));
  for (const m of matches) {
    for (let p: string | null = m.path; p !== null && !keep.has(p); p = byPath.get(p)?.parentPath ?? null) keep.add(p);
  }
  return { shown: nodes.filter((n) => keep.has(n.path)), matches };
}

/** Up to eight suggestions: smallest depth first, then by name. */
export const suggestions = (matches: TreeNode[]): TreeNode[] => [...matches].sort((a, b) => a.depth - b.depth || a.name.localeCompare(b.name)).slice(0, 8);

/** Classes a display group stands for when the back-end scope cannot carry the group filter. */
export const GROUP_CLASSES: Record<DisplayGroup, string[]> = {
  bird: ['Aves'],
  mammal: ['Mammalia'],
  reptiles: ['Reptilia', 'Squamata', 'Lepidosauria'],
  amphibian: ['Amphibia', 'Anura', 'Caudata', 'Gymnophiona'],
  'marine animals': ['Actinopterygii', 'Chondrichthyes', 'Elasmobranchii', 'Cephalopoda', 'Cetacea'],
  insect: ['Insecta', 'Arachnida', 'Myriapoda'],
};

/** The tree request's query: the scope (else the catalog, dates, places and counts), then the confidence. */
export function treeQuery(scope: string | null, plain: { catalog?: string; from?: string; to?: string; places?: string; counts?: string }, minConf: number): string {
  const p = new URLSearchParams(scope ?? '');
  if (scope === null || scope === '') {
    if (plain.catalog) p.set('catalog', plain.catalog);
    if (plain.from) p.set('from', plain.from);
    if (plain.to) p.set('to', plain.to);
    if (plain.places) p.set('places', plain.places);
    for (const [k, v] of new URLSearchParams(plain.counts ?? '')) p.set(k, v);
  }
  if (minConf > 0) p.set('ident_conf', String(minConf / 100));
  return p.toString();
}

// --- export ----------------------------------------------------------------------------------

export interface ExportDetection extends TreeDetection {
  lrPath?: string | null;
  filename?: string | null;
  validatedForm?: string | null;
  bboxX?: number;
  bboxY?: number;
  bboxW?: number;
  bboxH?: number;
}

const CSV_COLUMNS = ['kingdom', 'phylum', 'className', 'orderName', 'family', 'genus', 'speciesName', 'state', 'path', 'x%', 'y%', 'w%', 'h%', 'filename'];

const capital = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);
const quote = (v: string) => '"' + v.replace(/"/g, '""') + '"';
const pct = (v: number | undefined) => (typeof v === 'number' && Number.isFinite(v) ? (v * 100).toFixed(1) : '');

/** The species as a scientific name: capital genus, the rest lower case, no parenthesis, the genus once. */
function exportSpecies(d: ExportDetection, genus: string | null): string {
  const t = d.candidates?.[0]?.taxonomy ?? {};
  const raw = clean(d.validatedForm) ?? clean(d.validatedSpecies) ?? (genus && t.species ? (t.species.includes(' ') ? t.species : genus + ' ' + t.species) : '') ?? '';
  const bare = raw.replace(/\s*\([^)]*\)\s*$/, '').trim();
  if (!bare) return '';
  const words = bare.split(/\s+/);
  if (words.length > 2 && words[0].toLowerCase() === words[1].toLowerCase()) words.splice(1, 1);
  return [capital(words[0].toLowerCase()), ...words.slice(1).map((w) => w.toLowerCase())].join(' ');
}

/** "taxonomy.csv": a byte-order mark, an unquoted header, one fully quoted line per detection. */
export function taxonomyCsv(dets: ExportDetection[]): string {
  const lines = [CSV_COLUMNS.join(',')];
  for (const d of dets) {
    // The same ranks as the detection's row of the tree.
    const row = rowFromDetection(d);
    const genus = row?.genus ?? null;
    const path = d.lrPath ?? '';
    const file = d.filename ?? path.split(/[\\/]/).pop() ?? '';
    const values = [
      row?.kingdom ?? '', row?.phylum ?? '', row?.className ?? '', row?.orderName ?? '', row?.family ?? '',
      genus ? capital(genus) : '', exportSpecies(d, genus), d.state, path, pct(d.bboxX), pct(d.bboxY), pct(d.bboxW), pct(d.bboxH), file,
    ];
    lines.push(values.map(quote).join(','));
  }
  return '\uFEFF' + lines.join('\n');
}

// --- search by place -------------------------------------------------------------------------

/** Places whose name or country starts a word with the search text, sorted. */
export function matchingPlaces(places: { place?: string | null; country?: string | null }[], query: string, wordMatch: (text: string | null | undefined, q: string) => boolean): string[] {
  const q = query.trim();
  if (!q) return [];
  return [...new Set(places.filter((p) => wordMatch(p.place, q) || wordMatch(p.country, q)).map((p) => p.place ?? '').filter(Boolean))].sort();
}

/** The extra tree parameters of a search that matches places: the places and the species matching by name. */
export function placeSearchQuery(base: string, places: string[], matches: TreeNode[], nodes: TreeNode[]): string | null {
  if (places.length === 0) return null;
  const species = new Set<string>();
  for (const m of matches)
    for (const n of nodes) if (n.rank === 'species' && (n.path === m.path || n.path.startsWith(m.path + SEP))) species.add(n.name);
  const p = new URLSearchParams(base);
  p.set('text_places', places.join('|'));
  if (species.size) p.set('species', [...species].sort().join('|'));
  return p.toString();
}

// --- cascade rows ----------------------------------------------------------------------------

export const ROW_GAP = 9;
export const STRIP_CUT = 64;

/** Height of an open photo strip of n photos: rows of eight, at most four, plus the cell that opens the rest. */
export function stripHeight(n: number): number {
  const m = n > STRIP_CUT ? STRIP_CUT + 1 : n;
  return Math.min(4, Math.ceil(m / 8)) * 38 + 8;
}

/** Top offsets of the rows and the full height: node rows of 48 px (60 for leaves) × scale, gaps, open strips. */
export function cascadeOffsets(nodes: TreeNode[], scale: number, strip: (n: TreeNode) => number | null): { tops: number[]; heights: number[]; total: number } {
  const tops: number[] = [];
  const heights: number[] = [];
  let y = 0;
  for (const n of nodes) {
    const photos = strip(n);
    const h = (n.childCount === 0 ? 60 : 48) * scale + (photos !== null && photos > 0 ? stripHeight(photos) : 0);
    tops.push(y);
    heights.push(h);
    y += h + ROW_GAP;
  }
  return { tops, heights, total: y };
}

/** The first and last row index that meet the view, with `spare` rows each side. */
export function rowsInView(tops: number[], heights: number[], top: number, height: number, spare = 4): [number, number] {
  if (tops.length === 0) return [0, -1];
  let first = 0;
  while (first < tops.length - 1 && tops[first] + heights[first] < top) first++;
  let last = first;
  while (last < tops.length - 1 && tops[last + 1] < top + height) last++;
  return [Math.max(0, first - spare), Math.min(tops.length - 1, last + spare)];
}

export type FocusLevel = '' | 'sharp' | 'soft' | 'blurry';

/** A photo of a branch: its best frame, with what its detections on the branch are. */
export interface BranchPhoto {
  lrId: string;
  catalog: string | null;
  thumbVersion: number;
  aesthetics: number;
  toReview: boolean;
  confirmed: boolean;
  /** The sharpness labels of its detections on the branch. */
  focus: string[];
}

/** A branch's photos as its strip shows them: kept by the status filter and by the sharpness asked. */
export function stripPhotos(all: BranchPhoto[], status: StatusFilter, focus: FocusLevel): BranchPhoto[] {
  return all.filter((p) => (status === 'to_review' ? p.toReview : status === 'validated' ? p.confirmed : true) && (!focus || p.focus.includes(focus)));
}

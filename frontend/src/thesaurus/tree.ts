// The thesaurus as the manager edits it: the leaves the back-end matched, the tree built from
// their paths, the rows a filter lists, the virtual list's geometry and the edits of one leaf.
export type LeafStatus = 'resolved' | 'manual' | 'unresolved' | 'not_species';
export type Method = 'exact' | 'normalized' | 'sibling' | 'spelling' | 'manual';

export interface Target {
  nodeId: number;
  form?: string | null;
}

export interface Leaf {
  pathKey: string;
  segments: string[];
  status: LeafStatus;
  method?: Method | null;
  nodeId?: number | null;
  form?: string | null;
  scientific?: string | null;
  warning?: string | null;
  suggestionNodeId?: number | null;
  suggestionForm?: string | null;
  alternatives?: Target[];
  [other: string]: unknown;
}

export interface TreeNode {
  key: string;
  name: string;
  depth: number;
  parent: string | null;
  children: string[];
  /** The leaf that ends at this node. */
  leaf: number | null;
  all: number;
  resolved: number;
  manual: number;
  unresolved: number;
}

export interface TreeIndex {
  nodes: Map<string, TreeNode>;
  top: string[];
}

export const segmentKey = (s: string): string => s.trim().toLowerCase();
const fold = (s: string): string => s.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
const byName = (nodes: Map<string, TreeNode>) => (a: string, b: string) => fold(nodes.get(a)!.name).localeCompare(fold(nodes.get(b)!.name));

/** Nodes keyed by their trimmed, lower-cased path; the first leaf through a node names it. */
export function buildTree(leaves: Leaf[]): TreeIndex {
  const nodes = new Map<string, TreeNode>();
  const top: string[] = [];
  leaves.forEach((leaf, index) => {
    let parent: string | null = null;
    const segs = leaf.segments;
    for (let d = 0; d < segs.length; d++) {
      const key = segs.slice(0, d + 1).map(segmentKey).join('|');
      let node = nodes.get(key);
      if (!node) {
        node = { key, name: segs[d].trim(), depth: d, parent, children: [], leaf: null, all: 0, resolved: 0, manual: 0, unresolved: 0 };
        nodes.set(key, node);
        if (parent === null) top.push(key);
        else nodes.get(parent)!.children.push(key);
      }
      node.all++;
      if (leaf.status === 'resolved') node.resolved++;
      else if (leaf.status === 'manual') node.manual++;
      else if (leaf.status === 'unresolved') node.unresolved++;
      if (d === segs.length - 1 && node.leaf === null) node.leaf = index;
      parent = key;
    }
  });
  const sort = byName(nodes);
  top.sort(sort);
  for (const n of nodes.values()) n.children.sort(sort);
  return { nodes, top };
}

/** Only the top level open: every node deeper than the top that does not end a leaf is folded. */
export function defaultCollapsed(index: TreeIndex): Set<string> {
  const out = new Set<string>();
  for (const n of index.nodes.values()) if (n.depth >= 1 && n.leaf === null) out.add(n.key);
  return out;
}

export type Filter = 'all' | 'resolved' | 'unresolved' | 'manual';

export function leafMatches(leaf: Leaf, filter: Filter, search: string): boolean {
  if (filter !== 'all' && leaf.status !== filter) return false;
  const q = fold(search.trim());
  return !q || leaf.segments.some((s) => fold(s).includes(q));
}

export interface ListedRow {
  key: string;
  depth: number;
}

/** The listed rows, depth first; a filter or a search opens every node that holds a match. */
export function listRows(index: TreeIndex, leaves: Leaf[], filter: Filter, search: string, collapsed: ReadonlySet<string>): ListedRow[] {
  const active = filter !== 'all' || search.trim() !== '';
  const listed = new Map<string, boolean>();
  const holds = (key: string): boolean => {
    const known = listed.get(key);
    if (known !== undefined) return known;
    const n = index.nodes.get(key)!;
    let ok = n.leaf !== null && leafMatches(leaves[n.leaf], filter, search);
    for (const c of n.children) if (holds(c)) ok = true;
    listed.set(key, ok);
    return ok;
  };
  const out: ListedRow[] = [];
  const walk = (key: string) => {
    if (!holds(key)) return;
    const n = index.nodes.get(key)!;
    out.push({ key, depth: n.depth });
    if (active || !collapsed.has(key)) n.children.forEach(walk);
  };
  index.top.forEach(walk);
  return out;
}

// --- geometry of the virtual list ---------------------------------------------------------

export const ROW_GAP = 6;
export const TOP_PAD = 8;
export const INDENT = 26;
export const MARGIN = 10;
export const OVERSCAN = 400;

export const rowHeight = (textScale: number): number => Math.round(32 * Math.max(1, textScale));
export const rowTop = (i: number, h: number): number => TOP_PAD + i * (h + ROW_GAP);
export const rowX = (depth: number): number => MARGIN + depth * INDENT;
export const canvasHeight = (count: number, h: number): number => (count === 0 ? 0 : rowTop(count, h) - ROW_GAP + TOP_PAD);

/** The rows within the overscan above and below the visible part. */
export function drawnRange(scrollTop: number, viewHeight: number, h: number, count: number): [number, number] {
  const step = h + ROW_GAP;
  const first = Math.max(0, Math.floor((scrollTop - OVERSCAN - TOP_PAD) / step));
  const last = Math.min(count - 1, Math.ceil((scrollTop + viewHeight + OVERSCAN - TOP_PAD) / step));
  return [first, last];
}

/** One path: from below each listed parent straight down, a rounded corner, then across to the row. */
export function connectorPath(rows: ListedRow[], index: TreeIndex, first: number, last: number, h: number): string {
  const at = new Map(rows.map((r, i) => [r.key, i]));
  const parts: string[] = [];
  for (let i = first; i <= last && i < rows.length; i++) {
    const parent = index.nodes.get(rows[i].key)?.parent;
    const p = parent !== null && parent !== undefined ? at.get(parent) : undefined;
    if (p === undefined) continue;
    const px = rowX(rows[p].depth) + 14;
    const y0 = rowTop(p, h) + h;
    const y1 = rowTop(i, h) + h / 2;
    const r = Math.min(10, Math.max(3, y1 - y0 - 3));
    parts.push(`M${px} ${y0}V${y1 - r}Q${px} ${y1} ${px + r} ${y1}H${rowX(rows[i].depth)}`);
  }
  return parts.join('');
}

// --- one leaf -------------------------------------------------------------------------------

export type Association = 'automatic' | 'manual' | 'never' | 'not_species' | 'none';

export function associationOf(leaf: Leaf): Association {
  if (leaf.status === 'resolved') return 'automatic';
  if (leaf.status === 'manual') return leaf.nodeId ? 'manual' : 'never';
  if (leaf.status === 'not_species') return 'not_species';
  return 'none';
}

/** The taxon the leaf is written with, if any. */
export const currentTarget = (leaf: Leaf): Target | null =>
  (leaf.status === 'resolved' || leaf.status === 'manual') && leaf.nodeId ? { nodeId: leaf.nodeId, form: leaf.form ?? null } : null;

export const sameTarget = (a: Target | null, b: Target | null): boolean => (a?.nodeId ?? null) === (b?.nodeId ?? null) && (a?.form ?? null) === (b?.form ?? null);

/** The leaf differs from how it was loaded in status, taxon or form. */
export const differsFrom = (leaf: Leaf, original: Leaf | undefined): boolean =>
  !!original && (leaf.status !== original.status || (leaf.nodeId ?? null) !== (original.nodeId ?? null) || (leaf.form ?? null) !== (original.form ?? null));

export const associate = (leaf: Leaf, target: Target | null): Leaf => ({
  ...leaf,
  status: 'manual',
  method: 'manual',
  nodeId: target?.nodeId ?? null,
  form: target?.form ?? null,
  scientific: null,
  warning: null,
});

/** The suggestion first, then the alternatives, each taxon and form once. */
export function suggestionsOf(leaf: Leaf): Target[] {
  const out: Target[] = [];
  const add = (t: Target) => {
    if (!out.some((o) => sameTarget(o, t))) out.push({ nodeId: t.nodeId, form: t.form ?? null });
  };
  if (leaf.suggestionNodeId) add({ nodeId: leaf.suggestionNodeId, form: leaf.suggestionForm ?? null });
  for (const a of leaf.alternatives ?? []) if (a?.nodeId) add(a);
  return out;
}

export const KNOWN_ERRORS = new Set(['lightroom_open_wal', 'catalog_unreachable', 'empty_thesaurus', 'taxonomy_not_ready', 'unknown_catalog', 'not_lightroom', 'missing_path']);
export const errorCode = (code: unknown): string => (typeof code === 'string' && code && code !== 'unreachable' ? code : 'generic');

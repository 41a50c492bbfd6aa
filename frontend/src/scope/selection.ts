// Ticking and unticking nodes of a scope tree; a node is on when it or an ancestor is ticked.
import { normalise } from '../sources/model';

export interface ScopeNode {
  id: string;
  title: string;
  children?: ScopeNode[];
  count?: number | null;
  done?: number;
  dynamic?: boolean;
  group?: boolean;
}

export type TickState = 'on' | 'partial' | 'off';

function subtreeIds(node: ScopeNode, out: string[] = []): string[] {
  out.push(node.id);
  for (const c of node.children ?? []) subtreeIds(c, out);
  return out;
}

/** The chain of nodes from a top-level node down to the one with the id; null when absent. */
export function chainTo(roots: ScopeNode[], id: string): ScopeNode[] | null {
  for (const r of roots) {
    if (r.id === id) return [r];
    const below = chainTo(r.children ?? [], id);
    if (below) return [r, ...below];
  }
  return null;
}

export function tickState(chain: ScopeNode[], selected: ReadonlySet<string>): TickState {
  if (chain.some((n) => selected.has(n.id))) return 'on';
  const node = chain[chain.length - 1];
  return subtreeIds(node).some((id) => id !== node.id && selected.has(id)) ? 'partial' : 'off';
}

export function tick(chain: ScopeNode[], selected: ReadonlySet<string>): Set<string> {
  const node = chain[chain.length - 1];
  const next = new Set(selected);
  for (const id of subtreeIds(node)) next.delete(id);
  next.add(node.id);
  return next;
}

/** Unticking under a ticked ancestor keeps the siblings along the way ticked. */
export function untick(chain: ScopeNode[], selected: ReadonlySet<string>): Set<string> {
  const first = chain.findIndex((n) => selected.has(n.id));
  if (first < 0) return new Set(selected);
  const next = new Set(selected);
  for (let i = first; i < chain.length - 1; i++) {
    const n = chain[i];
    next.delete(n.id);
    for (const c of n.children ?? []) if (c.id !== chain[i + 1].id) next.add(c.id);
  }
  next.delete(chain[chain.length - 1].id);
  return next;
}

export function toggle(chain: ScopeNode[], selected: ReadonlySet<string>): Set<string> {
  return tickState(chain, selected) === 'on' ? untick(chain, selected) : tick(chain, selected);
}

/** Search mode: a plain checkbox on direct membership. */
export function toggleDirect(node: ScopeNode, selected: ReadonlySet<string>): Set<string> {
  if (selected.has(node.id)) return untick([node], selected);
  return tick([node], selected);
}

export function flatten(roots: ScopeNode[], out: ScopeNode[] = []): ScopeNode[] {
  for (const r of roots) {
    out.push(r);
    flatten(r.children ?? [], out);
  }
  return out;
}

export function searchNodes(roots: ScopeNode[], query: string, title: (n: ScopeNode) => string): ScopeNode[] {
  const q = normalise(query);
  return flatten(roots).filter((n) => normalise(title(n)).includes(q));
}

/** A folder tree's count computed in the page: a ticked node counts with its whole subtree. */
export function localCount(roots: ScopeNode[], selected: ReadonlySet<string>): { count: number; done: number } {
  let count = 0;
  let done = 0;
  const walk = (nodes: ScopeNode[]) => {
    for (const n of nodes) {
      if (selected.has(n.id)) {
        count += n.count ?? 0;
        done += n.done ?? 0;
      } else walk(n.children ?? []);
    }
  };
  walk(roots);
  return { count, done };
}

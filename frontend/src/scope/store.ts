// The analysis scope chooser's state: which tree is shown, how it is opened, and how a choice
// becomes chained batch requests.
import type { QueryClient } from '@tanstack/react-query';
import { create } from 'zustand';
import { apiCommand, apiQuery, queryString } from '../api/http';
import { useActivity, type Chain } from '../data/activity';
import { keyIs } from '../data/invalidate';
import { batchControl, enqueueLrTarget, newChains, startRerun, syncNow, type ControlDeps, type Selection } from '../batch/control';
import { armPendingBatch } from '../batch/flags';
import type { ScopeNode } from './selection';

export type ScopeKind = 'lightroom' | 'folder' | 'apple';

export interface ScopeTree {
  kind: ScopeKind;
  catalog: string;
  total: number;
  done: number;
  folders: ScopeNode[];
  collections: ScopeNode[];
  imports: ScopeNode[];
  dynamicResolvable: boolean;
  toDownload: number | null;
  loading: boolean;
}

export type ScopeChoice =
  | { action: 'new' }
  | { syncEdits: boolean; syncMetadata: boolean; reanalyze: boolean }
  | { metadata: boolean; rescan: boolean; reanalyze: boolean };

/** `anchor`: the control the chooser was asked from; the card is placed beside it. */
export const useScope = create<{ tree: ScopeTree | null; request: number; anchor?: Element | null }>(() => ({ tree: null, request: 0, anchor: null }));

/** The control the next chooser belongs to (null: the card is centred in the window). */
export function setScopeAnchor(anchor: Element | null): void {
  useScope.setState({ anchor });
}

export function closeScope(): void {
  useScope.setState((s) => ({ tree: null, request: s.request + 1, anchor: null }));
}

interface LrTreeAnswer {
  ok?: boolean;
  catalog?: string;
  total?: number;
  done?: number;
  folders?: ScopeNode[];
  collections?: ScopeNode[];
  imports?: ScopeNode[];
  dynamicResolvable?: boolean;
}

/** Reads the Lightroom tree and opens the chooser; without a tree, a whole-catalog analysis. */
export async function askLrScope(deps: ControlDeps, catalog?: string): Promise<void> {
  if (useActivity.getState().lrScopeLoading) return;
  useActivity.setState({ autoAnalyzeArmedAt: null, lrScopeLoading: true });
  const answer = await apiQuery<LrTreeAnswer>('scope tree', '/lr-scope/tree' + queryString({ catalog })).catch(() => null);
  useActivity.setState({ lrScopeLoading: false });
  if (!answer || answer.ok === false) {
    if (catalog) await enqueueLrTarget(deps.client, catalog, 'new');
    else await batchControl(deps, 'start_lr');
    return;
  }
  useScope.setState((s) => ({
    request: s.request + 1,
    tree: {
      kind: 'lightroom',
      catalog: answer.catalog ?? '',
      total: answer.total ?? 0,
      done: answer.done ?? 0,
      folders: answer.folders ?? [],
      collections: answer.collections ?? [],
      imports: answer.imports ?? [],
      dynamicResolvable: answer.dynamicResolvable !== false,
      toDownload: null,
      loading: false,
    },
  }));
}

/** Shows a loading card, then the local tree; false when the tree could not be read. */
export async function askLocalScope(name: string, kind: 'folder' | 'apple'): Promise<boolean> {
  const request = useScope.getState().request + 1;
  const empty = { catalog: name, total: 0, done: 0, folders: [], collections: [], imports: [], dynamicResolvable: true, toDownload: null };
  useScope.setState({ request, tree: { ...empty, kind, loading: true } });
  const answer = await apiQuery<{ ok?: boolean; kind?: string; total?: number; nodes?: ScopeNode[]; done?: number; toDownload?: number }>(
    'scope tree',
    '/source/scope/tree' + queryString({ name }),
  ).catch(() => null);
  if (useScope.getState().request !== request) return true;
  if (!answer || answer.ok === false || (answer.kind !== 'folder' && answer.kind !== 'apple')) {
    useScope.setState({ tree: null });
    return false;
  }
  useScope.setState({
    tree: {
      ...empty,
      kind: answer.kind,
      total: answer.total ?? 0,
      done: answer.done ?? 0,
      folders: answer.nodes ?? [],
      toDownload: typeof answer.toDownload === 'number' ? answer.toDownload : null,
      loading: false,
    },
  });
  return true;
}

/** Runs a Lightroom choice as chained requests. */
export async function runLrScope(deps: ControlDeps, tree: ScopeTree, ids: string[], choice: ScopeChoice): Promise<void> {
  closeScope();
  const a = useActivity.getState();
  const selection: Selection = { nodes: ids };
  const catalog = tree.catalog || a.catalog || undefined;
  const here = a.connected && !!catalog && catalog === a.catalog;
  const target = here ? undefined : catalog;
  if ('action' in choice) {
    if (here) await syncNow(deps, false, selection);
    else await batchControl(deps, 'start_lr', 'new', selection, target);
    void deps.client.invalidateQueries({ queryKey: ['heartbeat'] });
    return;
  }
  if (!('syncEdits' in choice)) return;
  const lrScope = choice.syncEdits && choice.syncMetadata ? 'refresh' : choice.syncMetadata ? 'metadata' : choice.syncEdits ? 'new' : null;
  const opportunistic = choice.reanalyze && !choice.syncEdits;
  const steps = (lrScope ? 1 : 0) + (choice.reanalyze ? (opportunistic && here ? 2 : 1) : 0);
  const chains = newChains(steps);
  let i = 0;
  if (lrScope) await batchControl(deps, 'start_lr', lrScope, selection, target, chains[i++]);
  if (choice.reanalyze) {
    if (opportunistic && here) await batchControl(deps, 'start_lr', 'new', selection, undefined, chains[i++]);
    await startRerun('all', catalog, selection, chains[i++]);
  }
}

/** Runs a local choice: metadata, rescan and re-analysis steps as chosen. */
export async function runLocalScope(client: QueryClient, name: string, ids: string[], choice: ScopeChoice, kind: 'folder' | 'apple'): Promise<void> {
  closeScope();
  const selection: Selection | undefined = ids.length ? { nodes: ids } : undefined;
  const steps: ('metadata' | 'rescan' | 'reanalyze')[] = [];
  if ('action' in choice) steps.push('rescan');
  else if ('rescan' in choice) {
    if (choice.metadata) steps.push('metadata');
    if (choice.rescan) steps.push('rescan');
    if (choice.reanalyze) steps.push('reanalyze');
  }
  const chains = newChains(steps.length);
  for (const [i, step] of steps.entries()) {
    const chain: Chain | undefined = chains[i];
    if (step === 'metadata') {
      armPendingBatch();
      await apiCommand('/source/metadata', { name, selection, chain });
    } else if (step === 'rescan') {
      armPendingBatch();
      await apiCommand('/source/scan', { name, selection, whole: kind === 'apple' && !selection ? true : undefined, chain });
    } else await startRerun('all', name, selection, chain);
  }
  void client.invalidateQueries(keyIs('catalogs', 'heartbeat'));
}

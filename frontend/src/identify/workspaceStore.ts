// What the identification workspace keeps for the page's life: the committed order, its filters,
// the open photo and detection, the selection and the scope.
import { create } from 'zustand';
import { readLocal, writeLocal } from '../lib/storage';
import { DEFAULT_QUEUE_FILTERS, readSort, SORT_KEY, type QueueFilters, type QueueSort, type Selection } from './queue';

export interface WorkspaceState {
  committed: string[] | null;
  filters: QueueFilters;
  sort: QueueSort;
  catalog: string | null;
  sessionId: number | null;
  scope: string[] | null;
  current: string | null;
  detIndex: number;
  selection: Selection;
  /** Detections confirmed during this visit of their photo. */
  doneThisVisit: Set<number>;
  /** Photos just confirmed, skipped when a photo is chosen automatically. */
  skipAuto: Set<string>;
  busy: boolean;
  /** A photo kept open while the queue does not list it (a box just restored on it). */
  held: string | null;
}

export const useWorkspace = create<WorkspaceState>(() => ({
  committed: null,
  filters: DEFAULT_QUEUE_FILTERS,
  sort: readSort(readLocal(SORT_KEY)),
  catalog: null,
  sessionId: null,
  scope: null,
  current: null,
  detIndex: 0,
  selection: { keys: new Set(), anchor: null },
  doneThisVisit: new Set(),
  skipAuto: new Set(),
  busy: false,
  held: null,
}));

export function setQueueSort(sort: QueueSort): void {
  writeLocal(SORT_KEY, JSON.stringify(sort));
  useWorkspace.setState({ sort });
}

export function setQueueFilters(patch: Partial<QueueFilters>): void {
  useWorkspace.setState((s) => ({ filters: { ...s.filters, ...patch } }));
}

export function openPhoto(lrId: string | null, detIndex = 0): void {
  useWorkspace.setState((s) => (s.current === lrId ? { detIndex } : { current: lrId, detIndex, doneThisVisit: new Set(), held: null }));
}

export function clearSelection(): void {
  useWorkspace.setState({ selection: { keys: new Set(), anchor: null } });
}

/** Selections remembered per scope name for the page's life. */
const remembered = new Map<string, Selection>();
export function rememberSelection(scope: string, sel: Selection): void {
  remembered.set(scope, { keys: new Set(sel.keys), anchor: sel.anchor });
}
export function recallSelection(scope: string): Selection {
  const s = remembered.get(scope);
  return s ? { keys: new Set(s.keys), anchor: s.anchor } : { keys: new Set(), anchor: null };
}

export function resetWorkspaceForTests(): void {
  useWorkspace.setState({
    committed: null,
    filters: DEFAULT_QUEUE_FILTERS,
    sort: readSort(readLocal(SORT_KEY)),
    catalog: null,
    sessionId: null,
    scope: null,
    current: null,
    detIndex: 0,
    held: null,
    selection: { keys: new Set(), anchor: null },
    doneThisVisit: new Set(),
    skipAuto: new Set(),
    busy: false,
  });
}

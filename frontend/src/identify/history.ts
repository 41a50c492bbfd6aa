// Undo and redo stacks with a bound: the oldest entry goes first, a new action clears redo.
import type { CaptureUndo, LocationUndo } from '../geo/writes';

export class History<E> {
  undo: E[] = [];
  redo: E[] = [];
  constructor(
    readonly limit: number,
    private readonly keep: (e: E) => boolean = () => true,
  ) {}

  /** A new user action. */
  push(entry: E): void {
    if (!this.keep(entry)) return;
    this.undo.push(entry);
    if (this.undo.length > this.limit) this.undo.splice(0, this.undo.length - this.limit);
    this.redo = [];
  }

  /** Takes the entry to undo (or redo) and moves it to the other stack first. */
  take(redo: boolean): E | undefined {
    const from = redo ? this.redo : this.undo;
    const to = redo ? this.undo : this.redo;
    const e = from.pop();
    if (e === undefined) return undefined;
    to.push(e);
    if (to.length > this.limit) to.splice(0, to.length - this.limit);
    return e;
  }

  /** A failed undo or redo: the entry goes back onto the stack it came from. */
  putBack(entry: E, redo: boolean): void {
    const from = redo ? this.redo : this.undo;
    const to = redo ? this.undo : this.redo;
    const i = to.lastIndexOf(entry);
    if (i >= 0) to.splice(i, 1);
    from.push(entry);
  }

  /** An undo or redo done in part: the moved entry keeps what was done, the rest goes back to be tried again. */
  split(entry: E, done: E, rest: E, redo: boolean): void {
    this.replace(entry, done);
    (redo ? this.redo : this.undo).push(rest);
  }

  /**
   * Settles a batch undo or redo by what the answer wrote. When some boxes were left as they were,
   * the entry is split: the written boxes move on, the others stay to be tried again. Null when
   * nothing was written; the caller then puts the entry back whole.
   */
  settleBatch(entry: E, asked: number[], answer: { affected?: number[]; notSaved?: number[] }, withIds: (ids: number[]) => E, redo: boolean): { written: number[]; notSaved: number[] } | null {
    const notSaved = answer.notSaved ?? [];
    const written = answer.affected ?? asked.filter((id) => !notSaved.includes(id));
    if (notSaved.length && !written.length) return null;
    if (notSaved.length) this.split(entry, withIds(written), withIds(notSaved), redo);
    return { written, notSaved };
  }

  /** Replaces an entry moved by `take` (a redo that names new ids). */
  replace(old: E, next: E): void {
    for (const stack of [this.undo, this.redo]) {
      const i = stack.lastIndexOf(old);
      if (i >= 0) stack[i] = next;
    }
  }
}

export interface SpeciesState {
  state: string;
  species: string | null;
}

export interface DetectionSnapshotRecord {
  lrId: string;
  bboxX?: number;
  bboxY?: number;
  bboxW?: number;
  bboxH?: number;
  animalClass?: string | null;
  state?: string;
  validatedSpecies?: string | null;
  candidates?: unknown[];
  manual?: boolean;
  rtdetrConfidence?: number | null;
}

export type WorkspaceEntry =
  | { kind: 'validate'; detectionId: number; lrId: string; prev: SpeciesState; next: SpeciesState }
  | { kind: 'confirm'; detectionIds: number[]; lrIds: string[] }
  | { kind: 'batch'; detectionIds: number[]; species: string; form?: string | null }
  | { kind: 'delete'; lrId: string; snapshot: DetectionSnapshotRecord; currentId: number }
  | { kind: 'bbox'; detectionId: number; lrId: string; prev: BoxRecord; next: BoxRecord }
  | { kind: 'breed'; detectionId: number; lrId: string; prev: { breed: string | null; manual: boolean }; next: string | null }
  | { kind: 'location'; undo: LocationUndo }
  | { kind: 'captureDate'; undo: CaptureUndo }
  | { kind: 'stack'; op: unknown };

export interface BoxRecord {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const WORKSPACE_HISTORY_LIMIT = 100;
export const GRID_HISTORY_LIMIT = 50;

export interface GridEntry {
  lrIds: string[];
  detectionIds: number[];
  species: string | null;
  reopened?: { id: number; state: string; species: string | null }[];
  deleted?: DetectionSnapshotRecord[];
  stackOp?: unknown;
}

export const workspaceHistory = new History<WorkspaceEntry>(WORKSPACE_HISTORY_LIMIT);
/** The other photo grids share one history for the page's life. */
export const gridHistory = new History<GridEntry>(GRID_HISTORY_LIMIT, (e) => e.detectionIds.length > 0 || e.stackOp !== undefined);

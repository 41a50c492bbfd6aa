// State of the window frame that events and drops change.
import { create } from 'zustand';

export interface ModelError {
  id: number;
  source?: string;
  model?: string;
  paths?: string[];
}
export interface UpdateProgress {
  phase: string;
  downloaded?: number;
  total?: number;
  attempt?: number;
  of?: number;
}

export interface ShellState {
  dragging: boolean;
  dropAlert: { message: string; insectAction: boolean; detail?: string | null } | null;
  modelErrors: ModelError[];
  portConflict: { port?: number; process?: string | null; pid?: number | null } | null;
  update: UpdateProgress | null;
  quitDialog: boolean;
  bugDialog: null | 'bug' | 'suggestion';
  /** The home dashboard's catalogue is slid up (more than half way). */
  homeCatalogueOpen: boolean;
  /** The home dashboard shows its grid view. */
  homeGridView: boolean;
}

export const useShellState = create<ShellState>(() => ({
  dragging: false,
  dropAlert: null,
  modelErrors: [],
  portConflict: null,
  update: null,
  quitDialog: false,
  bugDialog: null,
  homeCatalogueOpen: false,
  homeGridView: false,
}));

/** Opens or closes the home dashboard's catalogue; registered by the dashboard while it is mounted. */
let homeCatalogue: ((open: boolean) => void) | null = null;
export function setHomeCatalogueHandler(handler: typeof homeCatalogue): void {
  homeCatalogue = handler;
}
/** False when no dashboard is there to do it. */
export function showHomeCatalogue(open: boolean): boolean {
  if (!homeCatalogue) return false;
  homeCatalogue(open);
  return true;
}

let errorCounter = 0;
/** One banner per failure: a failure of the same model replaces its banner. */
export function addModelError(payload: Omit<ModelError, 'id'>): void {
  useShellState.setState((s) => ({
    modelErrors: [...s.modelErrors.filter((e) => e.model !== payload.model || e.source !== payload.source), { ...payload, id: ++errorCounter }],
  }));
}

/** A later text replaces an earlier one. */
export function showDropAlert(message: string, insectAction = false, detail: string | null = null): void {
  useShellState.setState({ dropAlert: { message, insectAction, detail } });
}

// The photo grids' undo and redo keys (the shell menu's undo arrives as the same key press). The
// most recently mounted enabled grid handles them, one request at a time; while the
// identification workspace is open its own keys have them.
import { useEffect, useRef } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { showGridToast } from '../actions/gridToast';
import { currentEntry } from '../nav/history';
import { gridUndoRedo } from './confirm';
import { gridHistory } from './history';
import { typingIn } from './useWorkspaceKeys';

type Run = (redo: boolean) => Promise<unknown>;
interface Grid {
  enabled: boolean;
  run: Run;
}

const grids: Grid[] = [];
let running = false;

function onKey(ev: KeyboardEvent): void {
  if (ev.defaultPrevented || !(ev.ctrlKey || ev.metaKey) || ev.altKey || typingIn(document.activeElement) || currentEntry().identify) return;
  const k = ev.key.toLowerCase();
  if (k !== 'z' && k !== 'y') return;
  let grid: Grid | undefined;
  for (const g of grids) if (g.enabled) grid = g;
  if (!grid) return;
  ev.preventDefault();
  if (running) return;
  running = true;
  void grid.run(k === 'y' || ev.shiftKey).finally(() => (running = false));
}

/**
 * Registers the calling grid for the undo keys while it is mounted. Without `run` the keys play
 * the page's grid history back or forward and say the outcome in the grid toast.
 */
export function useGridUndoKeys(enabled: boolean, run?: Run): void {
  const client = useQueryClient();
  const { t } = useTranslation();
  const own: Run = async (redo) => {
    const r = await gridUndoRedo(client, gridHistory, redo);
    if (r) showGridToast(t(r.key, { count: r.count, n: r.n }));
  };
  const grid = useRef<Grid>({ enabled, run: run ?? own });
  grid.current.enabled = enabled;
  grid.current.run = run ?? own;
  useEffect(() => {
    const g = grid.current;
    grids.push(g);
    if (grids.length === 1) window.addEventListener('keydown', onKey);
    return () => {
      grids.splice(grids.indexOf(g), 1);
      if (!grids.length) window.removeEventListener('keydown', onKey);
    };
  }, []);
}

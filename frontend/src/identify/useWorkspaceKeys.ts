// The workspace's keys, while no text field has focus and no dialog is open, and the shell menu's
// select all and deselect all.
import { useEffect, useRef, type Dispatch, type SetStateAction } from 'react';
import { subscribe } from '../shell/commands';
import { setPanels, type PhotoPanels } from './layout';
import { stepDetection, stepPhoto, type DetectionRow, type QueuePhoto } from './queue';
import { keyIndex } from './candidates/candidates';
import { clearSelection, openPhoto, useWorkspace, type WorkspaceState } from './workspaceStore';

export function typingIn(el: Element | null): boolean {
  const h = el as HTMLElement | null;
  return !!h && (['INPUT', 'TEXTAREA', 'SELECT'].includes(h.tagName) || h.isContentEditable);
}

export interface WorkspaceKeysInput {
  confirmCurrent: (as?: string) => Promise<void>;
  undoRedo: (redo: boolean) => Promise<void>;
  order: string[];
  det: DetectionRow | undefined;
  dets: DetectionRow[];
  ws: WorkspaceState;
  shown: QueuePhoto[];
  panels: PhotoPanels;
  deleteDetection: (d: DetectionRow) => Promise<void>;
  shownCandidates: { label: string }[];
}

/** The handlers read `now` and `open` as of the latest render (`setPick` is a state setter, the same in every render). */
export function useWorkspaceKeys(now: WorkspaceKeysInput, open: (lrId: string | null) => void, setPick: Dispatch<SetStateAction<{ id: number; species: string } | null>>) {
  // The keyboard, while no text field has focus and no dialog is open.
  const latest = useRef(now);
  latest.current = now;
  const latestOpen = useRef(open);
  latestOpen.current = open;
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (ev.defaultPrevented || typingIn(document.activeElement) || document.querySelector('[aria-modal="true"]')) return;
      const L = latest.current;
      const mod = ev.ctrlKey || ev.metaKey;
      const key = ev.key;
      const take = () => ev.preventDefault();
      if (mod && (key === 'z' || key === 'Z')) return take(), void L.undoRedo(ev.shiftKey);
      if (mod && (key === 'y' || key === 'Y')) return take(), void L.undoRedo(true);
      if (mod && key === '1') return take(), setPanels({ queue: !L.panels.queue });
      if (mod && key === '2') return take(), setPanels({ info: !L.panels.info });
      if (mod && (key === 'a' || key === 'A')) {
        take();
        if (ev.shiftKey) return clearSelection();
        return useWorkspace.setState({ selection: { keys: new Set(L.order), anchor: L.order[0] ?? null } });
      }
      if (mod && (key === 'd' || key === 'D')) return take(), clearSelection();
      if (mod || ev.altKey) return;
      const cur = L.ws.current;
      if (key === 'ArrowUp' || key === 'ArrowDown' || ((key === 'ArrowLeft' || key === 'ArrowRight') && !(L.panels.zones && L.det))) {
        take();
        return latestOpen.current(stepPhoto(L.order, cur, key === 'ArrowDown' || key === 'ArrowRight' ? 1 : -1));
      }
      if (key === 'ArrowLeft' || key === 'ArrowRight') {
        take();
        const walk = L.shown.map((p) => ({ lrId: p.lrId, count: p.lrId === cur ? L.dets.length : p.detections.length }));
        const step = stepDetection(walk, { lrId: cur!, index: L.ws.detIndex }, key === 'ArrowRight' ? 1 : -1);
        return openPhoto(step.lrId, step.index);
      }
      if (key === 'Enter') return take(), void L.confirmCurrent();
      const k = keyIndex(key, L.shownCandidates.length);
      if (k >= 0 && L.det && L.panels.mode === 'identify') return take(), setPick({ id: L.det.id, species: L.shownCandidates[k].label });
      if ((key === 'Delete' || key === 'Backspace') && L.det && L.panels.mode === 'identify') return take(), void L.deleteDetection(L.det);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The shell's menu: select all / deselect all, or the text of a focused field.
  useEffect(() => {
    const all = subscribe('menu-select-all', () => {
      const el = document.activeElement as HTMLInputElement | null;
      if (typingIn(el)) return el?.select?.();
      useWorkspace.setState({ selection: { keys: new Set(latest.current.order), anchor: latest.current.order[0] ?? null } });
    });
    const none = subscribe('menu-deselect-all', () => {
      const el = document.activeElement as HTMLInputElement | null;
      if (typingIn(el)) {
        const n = el?.value?.length ?? 0;
        return el?.setSelectionRange?.(n, n);
      }
      clearSelection();
    });
    return () => (all(), none());
  }, []);
}

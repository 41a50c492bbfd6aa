// One capture-phase key listener on the window while any preview host is mounted: Space opens and
// closes, the arrows step. It also follows the pointer so Space can open the tile under it.
import { closeQuickLook, openQuickLook, showQuickLookItem, useQuickLook } from './registry';
import { editable, rectOf, stepTarget, tileForSpace, tileItem, type Step } from './keys';

let hosts = 0;
let pointer: { x: number; y: number } | null = null;
let hovered: Element | null = null;

function pointedElement(): Element | null {
  if (pointer && typeof document.elementFromPoint === 'function') {
    const el = document.elementFromPoint(pointer.x, pointer.y);
    if (el) return el;
  }
  return hovered?.isConnected ? hovered : null;
}

/** Steps the open preview; true when it moved. */
export function stepQuickLook(step: Step): boolean {
  const { item, list, siblings } = useQuickLook.getState();
  if (!item) return false;
  const to = stepTarget(item, list, siblings, step);
  if (!to) return false;
  if (to.tile && (step === 'up' || step === 'down')) to.tile.scrollIntoView?.({ block: 'nearest' });
  showQuickLookItem(to.item);
  return true;
}

const ARROWS: Record<string, Step> = { ArrowLeft: 'prev', ArrowRight: 'next', ArrowUp: 'up', ArrowDown: 'down' };

function onKey(ev: KeyboardEvent): void {
  const open = useQuickLook.getState().item !== null;
  const target = ev.target as Element | null;
  if (open) {
    // A picker or dialog opened from the panel keeps its own keys.
    if (editable(target) || target?.closest?.('.ql-panel [role="dialog"]')) return;
    if (ev.key === ' ') {
      if (ev.repeat) return;
      ev.preventDefault();
      ev.stopPropagation();
      closeQuickLook();
      return;
    }
    const step = ARROWS[ev.key];
    if (!step) return;
    ev.preventDefault();
    ev.stopPropagation();
    stepQuickLook(step);
    return;
  }
  if (ev.key !== ' ' || ev.repeat || ev.defaultPrevented || ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
  if (editable(target) || editable(document.activeElement)) return;
  const tile = tileForSpace(pointedElement());
  const item = tile && tileItem(tile);
  if (!tile || !item) return;
  ev.preventDefault();
  ev.stopPropagation();
  openQuickLook(item, { list: tile.getAttribute('data-ql-list'), origin: rectOf(tile) });
}

function onMove(ev: PointerEvent | MouseEvent): void {
  pointer = { x: ev.clientX, y: ev.clientY };
  hovered = ev.target as Element | null;
}

function onLeave(ev: MouseEvent): void {
  if (ev.relatedTarget === null) {
    pointer = null;
    hovered = null;
  }
}

/** Counts a mounted host; the listeners live while the count is above zero. */
export function attachQuickLookKeys(): () => void {
  if (hosts++ === 0) {
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointermove', onMove, true);
    window.addEventListener('mouseover', onMove, true);
    document.addEventListener('mouseout', onLeave, true);
  }
  return () => {
    if (--hosts === 0) {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointermove', onMove, true);
      window.removeEventListener('mouseover', onMove, true);
      document.removeEventListener('mouseout', onLeave, true);
      pointer = null;
      hovered = null;
    }
  };
}

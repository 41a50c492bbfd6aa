// Arrow keys across a grid of cards: focus moves to the nearest card in the pressed direction,
// whatever the number of columns the layout gives.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The index of the rect nearest to `from` in the direction, or null at the edge. */
export function nextInDirection(rects: Rect[], from: number, key: string): number | null {
  const a = rects[from];
  if (!a) return null;
  const ax = a.left + a.width / 2;
  const ay = a.top + a.height / 2;
  let best: number | null = null;
  let bestScore = Infinity;
  rects.forEach((b, i) => {
    if (i === from) return;
    const dx = b.left + b.width / 2 - ax;
    const dy = b.top + b.height / 2 - ay;
    const ahead = key === 'ArrowRight' ? dx > 1 && Math.abs(dy) < a.height / 2 : key === 'ArrowLeft' ? dx < -1 && Math.abs(dy) < a.height / 2 : key === 'ArrowDown' ? dy > 1 : key === 'ArrowUp' ? dy < -1 : false;
    if (!ahead) return;
    // Along the axis first, then across it.
    const score = key === 'ArrowLeft' || key === 'ArrowRight' ? Math.abs(dx) : Math.abs(dy) * 1000 + Math.abs(dx);
    if (score < bestScore) (bestScore = score), (best = i);
  });
  return best;
}

/** Keydown handler for a container whose cards carry `data-grid-item`; focus moves between them. */
export function onGridKey(e: { key: string; currentTarget: HTMLElement; target: EventTarget | null; preventDefault: () => void }): void {
  if (!['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(e.key)) return;
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>('[data-grid-item]')];
  const from = items.findIndex((el) => el === e.target || el.contains(e.target as Node));
  if (from < 0) return;
  const next = nextInDirection(items.map((el) => el.getBoundingClientRect()), from, e.key);
  if (next === null) return;
  e.preventDefault();
  items[next].focus();
  items[next].scrollIntoView?.({ block: 'nearest' });
}

// The short toast of the photo grids (2.6 s) for action outcomes outside the workspace.
import { create } from 'zustand';

export const GRID_TOAST_MS = 2600;
export const useGridToast = create<{ text: string | null; serial: number }>(() => ({ text: null, serial: 0 }));
let timer: ReturnType<typeof setTimeout> | null = null;

export function showGridToast(text: string): void {
  if (timer) clearTimeout(timer);
  useGridToast.setState((s) => ({ text, serial: s.serial + 1 }));
  timer = setTimeout(() => useGridToast.setState({ text: null }), GRID_TOAST_MS);
}

export function GridToast() {
  const text = useGridToast((s) => s.text);
  if (!text) return null;
  return (
    <div className="grid-toast" role="status">
      {text}
    </div>
  );
}

// The divider between the queue and the stage: dragging it changes the stored queue width.
import { useRef } from 'react';
import { textScaleAtLeastOne } from '../theme/theme';
import { setPanels, shownWidths, usePanels, type PhotoPanels } from './layout';

export function useQueueDivider(panels: PhotoPanels) {
  // Dragging the divider changes the stored queue width.
  const drag = useRef<{ x: number; w: number } | null>(null);
  const scale = textScaleAtLeastOne();
  const widths = shownWidths(panels, scale);
  const onDividerDown = (e: React.PointerEvent) => {
    drag.current = { x: e.clientX, w: panels.stripW };
    (e.target as Element).setPointerCapture?.(e.pointerId);
  };
  const onDividerMove = (e: React.PointerEvent) => {
    if (!drag.current) return;
    usePanels.setState({ stripW: Math.max(140, drag.current.w + (e.clientX - drag.current.x) / Math.min(1.4, scale)) });
  };
  const onDividerUp = () => {
    if (!drag.current) return;
    drag.current = null;
    setPanels({ stripW: usePanels.getState().stripW });
  };
  return { widths, onDividerDown, onDividerMove, onDividerUp };
}

// Photo framing: which part of a picture shows in a rectangle, and how dragging and zooming move it.

export interface Frame {
  fx: number;
  fy: number;
  zoom: number;
}

export interface SourceRect {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
}

/** Fractions of the picture visible in a rect of `rw` × `rh` at zoom 1 (cover). */
export function visibleFraction(iw: number, ih: number, rw: number, rh: number, zoom = 1): { vx: number; vy: number } {
  const z = Math.max(1, zoom);
  const pic = iw / ih;
  const rect = rw / rh;
  const vx = rect >= pic ? 1 : rect / pic;
  const vy = rect >= pic ? pic / rect : 1;
  return { vx: vx / z, vy: vy / z };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The source rectangle drawn: the rect's proportion, divided by the zoom, centred on the focal point, kept inside the picture. */
export function sourceRect(iw: number, ih: number, rw: number, rh: number, f: Partial<Frame> = {}): SourceRect {
  const { vx, vy } = visibleFraction(iw, ih, rw, rh, f.zoom ?? 1);
  const cx = clamp(f.fx ?? 0.5, vx / 2, 1 - vx / 2);
  const cy = clamp(f.fy ?? 0.5, vy / 2, 1 - vy / 2);
  return { sx: (cx - vx / 2) * iw, sy: (cy - vy / 2) * ih, sw: vx * iw, sh: vy * ih };
}

/**
 * Dragging the picture by (dx, dy) fractions of the rect: the focal point moves against the drag,
 * scaled by the visible fraction; a drag along an axis where the picture cannot move zooms in by
 * 1.25 (at most 8) so that the drag takes effect.
 */
export function dragFrame(iw: number, ih: number, rw: number, rh: number, f: Frame, dx: number, dy: number): Frame {
  let zoom = f.zoom;
  let { vx, vy } = visibleFraction(iw, ih, rw, rh, zoom);
  const mainX = Math.abs(dx) >= Math.abs(dy);
  const stuck = mainX ? vx >= 0.999 : vy >= 0.999;
  if (stuck && (mainX ? Math.abs(dx) : Math.abs(dy)) >= 0.02) {
    zoom = Math.min(8, zoom * 1.25);
    ({ vx, vy } = visibleFraction(iw, ih, rw, rh, zoom));
  }
  return {
    zoom,
    fx: clamp(f.fx - dx * vx, vx / 2, 1 - vx / 2),
    fy: clamp(f.fy - dy * vy, vy / 2, 1 - vy / 2),
  };
}

/** A zoom step of the frame tool: 1 to 6 in the editor. */
export const stepZoom = (zoom: number, factor: number, max = 6) => clamp(zoom * factor, 1, max);

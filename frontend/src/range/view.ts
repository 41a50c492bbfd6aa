// The range map's plane: longitude and latitude laid out flat, 360 × 180 units (x = lon + 180,
// y = 90 − lat); a view is its top-left corner and width, always twice as wide as it is high.
export interface View {
  x: number;
  y: number;
  w: number;
}

export interface Position {
  lat: number;
  lon: number;
  approximate?: boolean;
}

export const WORLD: View = { x: 0, y: 0, w: 360 };
export const MIN_WIDTH = 4;

export function clampView(v: View): View {
  const w = Math.min(360, Math.max(MIN_WIDTH, v.w));
  return { w, x: Math.min(360 - w, Math.max(0, v.x)), y: Math.min(180 - w / 2, Math.max(0, v.y)) };
}

/** The squares of a flat list of (latitude, longitude, run) triples. */
export function squareCount(cells: readonly number[]): number {
  let n = 0;
  for (let i = 2; i < cells.length; i += 3) n += Math.max(0, cells[i]);
  return n;
}

const percentile = (sorted: number[], q: number) => sorted[Math.floor(q * (sorted.length - 1))];

/**
 * The view that frames the squares (2nd to 98th percentile on each axis, so a few stray records
 * do not shrink the range to a dot) and the photo's place, with a margin.
 */
export function fitView(cells: readonly number[], photo: Position | null, everywhere = false): View {
  if (everywhere || cells.length < 3) return { ...WORLD };
  const xs: number[] = [];
  const ys: number[] = [];
  for (let i = 0; i + 2 < cells.length; i += 3) {
    const [lat, lon, run] = [cells[i], cells[i + 1], cells[i + 2]];
    for (let k = 0; k < run; k++) {
      xs.push(lon + 180 + k);
      ys.push(89 - lat);
    }
  }
  if (xs.length === 0) return { ...WORLD };
  xs.sort((a, b) => a - b);
  ys.sort((a, b) => a - b);
  let x0 = percentile(xs, 0.02);
  let x1 = percentile(xs, 0.98) + 1;
  let y0 = percentile(ys, 0.02);
  let y1 = percentile(ys, 0.98) + 1;
  if (photo) {
    const px = photo.lon + 180;
    const py = 90 - photo.lat;
    x0 = Math.min(x0, px);
    x1 = Math.max(x1, px);
    y0 = Math.min(y0, py);
    y1 = Math.max(y1, py);
  }
  const width = x1 - x0;
  const height = y1 - y0;
  const margin = Math.max(6, 0.3 * width, 0.3 * height);
  const w = Math.min(360, Math.max(width + 2 * margin, (height + 2 * margin) * 2));
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  return clampView({ x: cx - w / 2, y: cy - w / 4, w });
}

/** Zoom by `factor` about a point of the plane (default: the view's centre), which stays put. */
export function zoomView(v: View, factor: number, at?: { x: number; y: number }): View {
  const p = at ?? { x: v.x + v.w / 2, y: v.y + v.w / 4 };
  return clampView({ w: v.w * factor, x: p.x - (p.x - v.x) * factor, y: p.y - (p.y - v.y) * factor });
}

/** The one-degree square under a point of the plane, by its south-west corner. */
export function squareAt(x: number, y: number): { lat: number; lon: number } | null {
  const lat = 89 - Math.floor(y);
  const lon = Math.floor(x) - 180;
  if (lat < -90 || lat > 89 || lon < -180 || lon > 179) return null;
  return { lat, lon };
}

export function squareExtent(lat: number, lon: number): string {
  const ns = lat >= 0 ? `${lat}–${lat + 1}°N` : `${Math.abs(lat + 1)}–${Math.abs(lat)}°S`;
  const ew = lon >= 0 ? `${lon}–${lon + 1}°E` : `${Math.abs(lon + 1)}–${Math.abs(lon)}°W`;
  return ns + '  ' + ew;
}

export function coversSquare(cells: readonly number[], lat: number, lon: number): boolean {
  for (let i = 0; i + 2 < cells.length; i += 3) {
    if (cells[i] === lat && lon >= cells[i + 1] && lon < cells[i + 1] + cells[i + 2]) return true;
  }
  return false;
}

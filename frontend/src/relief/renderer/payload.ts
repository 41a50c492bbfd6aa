// The binary terrain tile as the back-end sends it (little-endian): a 20-byte header (grid size,
// lowest and highest height, border and water raster sizes), then the (g + 1)² heights, east
// slopes, north slopes, occlusion bytes, and the two-channel border and water rasters.
export const GRID = 128;
const HEADER = 20;

export interface TilePayload {
  grid: number;
  min: number;
  max: number;
  heights: Float32Array;
  east: Float32Array;
  north: Float32Array;
  ao: Uint8Array;
  borderSize: number;
  border: Uint8Array;
  waterSize: number;
  water: Uint8Array;
}

const bad = (length: number) => new Error('bad tile payload (' + length + ' bytes)');

/** Expected length of a payload with grid g and rasters b and w. */
export const payloadLength = (g: number, b: number, w: number) => HEADER + 13 * (g + 1) ** 2 + 2 * b * b + 2 * w * w;

/** Reads one tile; a short payload, a wrong length or a grid other than 128 throws "bad tile payload (N bytes)". */
export function parseTilePayload(buffer: ArrayBuffer): TilePayload {
  const length = buffer.byteLength;
  if (length < HEADER) throw bad(length);
  const view = new DataView(buffer);
  const grid = view.getUint32(0, true);
  const min = view.getFloat32(4, true);
  const max = view.getFloat32(8, true);
  const borderSize = view.getUint32(12, true);
  const waterSize = view.getUint32(16, true);
  if (grid !== GRID || length !== payloadLength(grid, borderSize, waterSize)) throw bad(length);
  const n = (grid + 1) ** 2;
  // Float arrays need 4-byte alignment: the three float blocks start at 20, 20 + 4n and 20 + 8n.
  const floats = (at: number) => new Float32Array(buffer.slice(at, at + 4 * n));
  const aoAt = HEADER + 12 * n;
  const borderAt = aoAt + n;
  const waterAt = borderAt + 2 * borderSize * borderSize;
  return {
    grid,
    min,
    max,
    heights: floats(HEADER),
    east: floats(HEADER + 4 * n),
    north: floats(HEADER + 8 * n),
    ao: new Uint8Array(buffer, aoAt, n),
    borderSize,
    border: new Uint8Array(buffer, borderAt, 2 * borderSize * borderSize),
    waterSize,
    water: new Uint8Array(buffer, waterAt, 2 * waterSize * waterSize),
  };
}

/** A well-formed payload from a height function (lon, lat → metres) over a tile; for tests and benches. */
export function buildTilePayload(bounds: { west: number; north: number; span: number }, height: (lon: number, lat: number) => number, rasters = 0): ArrayBuffer {
  const g = GRID;
  const n = (g + 1) ** 2;
  const buffer = new ArrayBuffer(payloadLength(g, rasters, rasters));
  const view = new DataView(buffer);
  const heights = new Float32Array(n);
  let lo = Infinity;
  let hi = -Infinity;
  for (let r = 0; r <= g; r++)
    for (let c = 0; c <= g; c++) {
      const h = height(bounds.west + (c / g) * bounds.span, bounds.north - (r / g) * bounds.span);
      heights[r * (g + 1) + c] = h;
      lo = Math.min(lo, h);
      hi = Math.max(hi, h);
    }
  view.setUint32(0, g, true);
  view.setFloat32(4, lo, true);
  view.setFloat32(8, hi, true);
  view.setUint32(12, rasters, true);
  view.setUint32(16, rasters, true);
  new Float32Array(buffer, HEADER, n).set(heights);
  new Uint8Array(buffer, HEADER + 12 * n, n).fill(255);
  new Uint8Array(buffer, HEADER + 13 * n).fill(255, 0, 2 * rasters * rasters);
  new Uint8Array(buffer, HEADER + 13 * n + 2 * rasters * rasters).fill(0);
  return buffer;
}

// Sharp sources for final renderings: for each photo slot the source edge the crop needs, asked
// from "/export-image" at most four at a time, kept only when its proportion matches the shown
// picture within 1 %.
import { fetchApiBinary } from '../../api/images';
import { visibleFraction } from './framing';
import type { DrawOp, PhotoOp } from './ops';

export const MIN_EDGE = 1600;
export const MAX_EDGE = 4096;
export const MAX_PARALLEL = 4;

/** The edge to ask for: the needed long edge × 1.15, rounded up and kept within 1,600–4,096. */
export const requestEdge = (needed: number) => Math.min(MAX_EDGE, Math.max(MIN_EDGE, Math.ceil(needed * 1.15)));

/** The source long edge a photo slot needs: the picture's long side × slot width / visible width. */
export function neededEdge(op: PhotoOp, picW: number, picH: number): number {
  const { vx } = visibleFraction(picW, picH, op.w, op.h, op.zoom ?? 1);
  const long = Math.max(picW, picH) / picW; // long side in units of the picture's width
  return (op.w / vx) * long;
}

/** Runs tasks with at most `limit` running at once. */
export async function limited<T>(tasks: (() => Promise<T>)[], limit = MAX_PARALLEL): Promise<T[]> {
  const out: T[] = new Array(tasks.length);
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const i = next++;
      out[i] = await tasks[i]!();
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, tasks.length) }, worker));
  return out;
}

export interface SharpSource {
  index: number;
  picture: ImageBitmap | HTMLImageElement;
  longEdge: number;
}

export type BinaryFetch = (path: string) => Promise<Blob>;
export type Decode = (blob: Blob) => Promise<ImageBitmap | HTMLImageElement>;

/**
 * Sharper pictures for the photo slots of a display list. `shown` gives the shown picture's size
 * per photo index. A failed or 501 answer, or one whose proportion is off by more than 1 %, keeps
 * the shown picture.
 */
export async function sharpSources(
  ops: DrawOp[],
  lrIds: string[],
  shown: (index: number) => { w: number; h: number } | null,
  fetchBinary: BinaryFetch = (p) => fetchApiBinary(p),
  decode: Decode = (b) => createImageBitmap(b),
): Promise<SharpSource[]> {
  const need = new Map<number, number>();
  for (const op of ops) {
    if (op.kind !== 'photo' || op.pic.kind !== 'photo') continue;
    const s = shown(op.pic.index);
    if (!s || !lrIds[op.pic.index]) continue;
    need.set(op.pic.index, Math.max(need.get(op.pic.index) ?? 0, neededEdge(op, s.w, s.h)));
  }
  const tasks = [...need].map(([index, edge]) => async (): Promise<SharpSource | null> => {
    try {
      const blob = await fetchBinary(`/export-image/${encodeURIComponent(lrIds[index]!)}?edge=${requestEdge(edge)}`);
      const pic = await decode(blob);
      const s = shown(index)!;
      const w = 'naturalWidth' in pic ? pic.naturalWidth : pic.width;
      const h = 'naturalHeight' in pic ? pic.naturalHeight : pic.height;
      if (Math.abs(w / h / (s.w / s.h) - 1) > 0.01) return null;
      return { index, picture: pic, longEdge: Math.max(w, h) };
    } catch {
      return null;
    }
  });
  return (await limited(tasks)).filter((s): s is SharpSource => s !== null);
}

// Location and capture-date writes: chunks of 100 photos, partial failures, undo records.
import { apiCommand } from '../api/http';
import { invalidateReranking } from '../lists/api';

export const CHUNK = 100;

export type LocationBody = { lat: number; lon: number; location: string } | { country_code: string } | { clear: true };

export interface LocationUndo {
  previous: ({ lrId: string } & Record<string, unknown>)[];
  body: LocationBody;
  label: string;
}

export interface LocationResult {
  written: number;
  failed: number;
  undo: LocationUndo | null;
}

function chunks<T>(list: T[]): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += CHUNK) out.push(list.slice(i, i + CHUNK));
  return out;
}

/** Writes a location to the photos chunk by chunk; a failed chunk is skipped, the rest go on. */
export async function writeLocation(lrIds: string[], body: LocationBody, label: string, progress?: (done: number) => void): Promise<LocationResult> {
  const previous: LocationUndo['previous'] = [];
  let written = 0;
  let failed = 0;
  for (const ids of chunks(lrIds)) {
    const a = await apiCommand<{ previous?: LocationUndo['previous'] }>('/images/location', { lrIds: ids, body });
    if (a.status >= 200 && a.status < 300 && a.ok && Array.isArray(a.previous)) {
      written += ids.length;
      previous.push(...a.previous);
      invalidateReranking(ids);
    } else failed += ids.length;
    progress?.(written + failed);
  }
  return { written, failed, undo: written ? { previous, body, label } : null };
}

/** Puts the prior values back, chunk by chunk; how many were written. */
export async function undoLocation(previous: LocationUndo['previous']): Promise<number> {
  let written = 0;
  for (const restores of chunks(previous)) {
    const a = await apiCommand('/images/location', { restores });
    if (a.ok) written += restores.length;
  }
  return written;
}

export const redoLocation = (u: LocationUndo) => writeLocation(u.previous.map((p) => p.lrId), u.body, u.label);

/** The shift of the capture-date dialog in seconds; null when the amount is not a number above 0. */
export function shiftSeconds(amount: string, unit: 'hours' | 'days', later: boolean): number | null {
  const n = Number(amount.trim().replace(',', '.'));
  if (!amount.trim() || !Number.isFinite(n) || n <= 0) return null;
  return (later ? 1 : -1) * Math.round(n * (unit === 'hours' ? 3600 : 86400));
}

export interface CaptureFacts {
  first?: string | null;
  count: number;
  dated: number;
  /** 0 or 1 as the store holds it. */
  manual?: boolean | number;
  original?: string | null;
}

/** The capture-date request of a shift: the dated photos move, the undated are skipped. */
export function shiftRequest(lrIds: string[], facts: CaptureFacts, amount: string, unit: 'hours' | 'days', later: boolean) {
  const seconds = shiftSeconds(amount, unit, later);
  if (seconds === null || facts.dated === 0) return null;
  return { body: { lrIds, shiftSeconds: seconds }, moved: facts.dated, skipped: facts.count - facts.dated };
}

export interface CaptureUndo {
  lrIds: string[];
  previous: unknown[];
  body: Record<string, unknown>;
}

/** Puts the prior capture dates back; whether the back-end took them. */
export const undoCaptureDate = async (u: CaptureUndo) => (await apiCommand('/capture-date', { lrIds: [], restore: u.previous })).ok === true;

/** Applies the same change again to the same photos. */
export const redoCaptureDate = async (u: CaptureUndo) => (await apiCommand('/capture-date', { ...u.body, lrIds: u.lrIds })).ok === true;

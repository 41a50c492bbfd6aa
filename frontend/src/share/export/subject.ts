// The subject cut-out (a title behind the animal): whether this build can make mattes, the model's
// download and each photo's matte (the renderer cuts the animal out with it).
import { apiFetch } from '../../api/http';
import { holdApiImage } from '../../api/images';
import type { CardDesign } from '../design';

export interface SubjectState {
  supported: boolean;
  ready: boolean;
  installing: boolean;
  sizeBytes: number;
  received: number;
  total: number;
  error: string | null;
}

export const UNSUPPORTED: SubjectState = { supported: false, ready: false, installing: false, sizeBytes: 0, received: 0, total: 0, error: null };

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

/** The capabilities answer as a state; no `subjectMask` (a 501, any failure) means not supported. */
export function subjectStateOf(body: unknown): SubjectState {
  const m = body && typeof body === 'object' ? (body as { subjectMask?: unknown }).subjectMask : undefined;
  if (!m || typeof m !== 'object') return UNSUPPORTED;
  const o = m as Record<string, unknown>;
  return {
    supported: true,
    ready: o.ready === true,
    installing: o.installing === true,
    sizeBytes: num(o.sizeBytes),
    received: num(o.received),
    total: num(o.total),
    error: typeof o.error === 'string' && o.error ? o.error : null,
  };
}

export async function readSubjectState(): Promise<SubjectState> {
  try {
    const res = await apiFetch('/share/capabilities');
    return res.ok ? subjectStateOf(await res.json()) : UNSUPPORTED;
  } catch {
    return UNSUPPORTED;
  }
}

/** Starts the model download; null when started, else the failure to show. */
export async function installSubjectModel(): Promise<string | null> {
  try {
    const res = await apiFetch('/share/subject-mask/install', { method: 'POST', body: {} });
    if (res.ok) return null;
    const body = (await res.json().catch(() => null)) as { error?: unknown } | null;
    return typeof body?.error === 'string' && body.error ? body.error : 'HTTP ' + res.status;
  } catch (err) {
    return err instanceof Error ? err.message : String(err);
  }
}

/** The download's progress in whole percent, null while the size is unknown. */
export const installPercent = (s: SubjectState) => (s.total > 0 ? Math.min(100, Math.floor((s.received / s.total) * 100)) : null);

/** What the editor's option says. */
export type SubjectPhase = 'unsupported' | 'needsModel' | 'downloading' | 'preparing' | 'failed' | 'ready';

export function subjectPhase(s: SubjectState): SubjectPhase {
  if (!s.supported) return 'unsupported';
  if (s.ready) return 'ready';
  if (s.error) return 'failed';
  if (s.installing) return s.total > 0 && s.received >= s.total ? 'preparing' : 'downloading';
  return 'needsModel';
}

const mattes = new Map<string, Promise<HTMLImageElement | null>>();

/** The photo's matte, asked once per photo for the page's life; null when there is none. */
export function subjectMatte(lrId: string): Promise<HTMLImageElement | null> {
  let known = mattes.get(lrId);
  if (!known) {
    known = (async () => {
      try {
        const held = await holdApiImage('/subject-mask/' + encodeURIComponent(lrId));
        const img = new Image();
        img.src = held.url;
        await img.decode();
        return img;
      } catch {
        return null;
      }
    })();
    mattes.set(lrId, known);
  }
  return known;
}

export function resetMattesForTests(): void {
  mattes.clear();
}

/** Whether the design draws something behind the animal. */
export const wantsSubject = (d: CardDesign) => (d.template === 'cover-title' && d.cover.behind) || (d.template === 'mascot' && d.mascot.pos === 'behind');

// What the page can do with photos wherever it shows them: reveal them in the application they
// come from, analyse them again, update them from their source and send their metadata.
import type { QueryClient } from '@tanstack/react-query';
import { apiCommand, apiFetch, apiSend } from '../api/http';
import { keyIs } from '../data/invalidate';
import { photoKind } from '../sources/model';

export type PhotoSource = ReturnType<typeof photoKind>;

/** Keywords can be written back for these sources; the others are read-only. */
export const writableSource = (key: string): boolean => ['lightroom', 'folder', 'independent', 'havrel'].includes(photoKind(key));

export interface RevealItem {
  id: 'lightroom' | 'files' | 'google' | 'lrcloud';
  labelKey: string;
}

/**
 * The reveal items of one photo, by its source. Only what this system can do on Linux is offered:
 * the file manager for folder and independent photos; neither PhotoLab nor Apple Photos runs here.
 */
export function revealItems(key: string): RevealItem[] {
  switch (photoKind(key)) {
    case 'lightroom':
      return [{ id: 'lightroom', labelKey: 'identify.showInLightroom' }];
    case 'folder':
    case 'independent':
      return [{ id: 'files', labelKey: 'identify.revealInFileManager' }];
    case 'google':
      return [{ id: 'google', labelKey: 'identify.showInGooglePhotos' }];
    case 'lrcloud':
      return [{ id: 'lrcloud', labelKey: 'identify.openInLrCloud' }];
    default:
      return [];
  }
}

/** Sends a reveal request (fire and forget); Lightroom goes through the open-in-Lightroom operation instead. */
export function sendReveal(id: Exclude<RevealItem['id'], 'lightroom'>, key: string): void {
  if (id === 'files') apiSend('/thumbnail/' + encodeURIComponent(key) + '/reveal', {});
  else if (id === 'google') apiSend('/source/google/reveal', { lr_id: key });
  else apiSend('/source/lrcloud/reveal', { lr_id: key });
}

// --- re-analysis ------------------------------------------------------------------------------

export interface Notice {
  kind: 'toast' | 'notice';
  key: string;
  values?: Record<string, unknown>;
  /** Text appended after the main text (already translated pieces are built by the caller). */
  extra?: { key: string; values?: Record<string, unknown> }[];
}

const RERUN_ERRORS: Record<string, string> = { species_id_off: 'identify.ctxReanalyzeOff', detector_off: 'identify.ctxReanalyzeNoDetector' };

export async function reanalyse(lrIds: string[], fromScratch: boolean): Promise<Notice> {
  const body: Record<string, unknown> = { scope: 'all', lr_ids: lrIds, reason: fromScratch ? 'identify_context_menu_reset' : 'identify_context_menu' };
  if (fromScratch) body.reset = true;
  const a = await apiCommand('/rerun', body);
  if (a.ok) return { kind: 'toast', key: 'identify.ctxReanalyzeQueued', values: { count: lrIds.length } };
  return { kind: 'notice', key: RERUN_ERRORS[a.error ?? ''] ?? 'identify.ctxReanalyzeFailed' };
}

// --- update from source -----------------------------------------------------------------------

export const REACQUIRE_REASONS = [
  'lr_closed',
  'lr_other_catalog',
  'google_read_only',
  'havrel_owned',
  'apple_only_macos',
  'unknown_photo',
  'model_not_ready',
  'species_id_off',
  'lrcloud_read_only',
] as const;

export interface ReacquireAnswer {
  ok?: boolean;
  error?: string;
  skipped?: Record<string, number>;
  queued?: { files?: number; apple?: number; lightroom?: number };
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** A reason code's text; an unknown code shows as itself. */
export function reasonText(code: string, t: Translate): string {
  return (REACQUIRE_REASONS as readonly string[]).includes(code) ? t(`reacquire.reason.${code}`) : code;
}

const sentence = (text: string) => (text ? text.charAt(0).toUpperCase() + text.slice(1) + '.' : '');

/** The message of an update from source: a toast when all went, a notice with the reasons otherwise. */
export function reacquireMessage(a: ReacquireAnswer, t: Translate): { kind: 'toast' | 'notice'; text: string } {
  const skipped = Object.entries(a.skipped ?? {}).filter(([, n]) => typeof n === 'number' && n > 0);
  if (!a.ok) {
    const code = a.error ?? '';
    const known = (REACQUIRE_REASONS as readonly string[]).includes(code) && code !== 'no_photos';
    if (!known) return { kind: 'notice', text: t('identify.ctxUpdateFailed') };
    const reasons = skipped.length ? skipped.map(([c]) => reasonText(c, t)).join(' ; ') : reasonText(code, t);
    return { kind: 'notice', text: t('identify.ctxUpdateFailed') + ' ' + sentence(reasons) };
  }
  const q = a.queued ?? {};
  const queued = (q.files ?? 0) + (q.apple ?? 0) + (q.lightroom ?? 0);
  const head = t('identify.ctxUpdateQueued', { count: queued });
  if (!skipped.length) return { kind: 'toast', text: head };
  const count = skipped.reduce((s, [, n]) => s + n, 0);
  const reasons = skipped.map(([c]) => reasonText(c, t)).join(' ; ');
  return { kind: 'notice', text: head + '. ' + t('identify.ctxUpdateSkipped', { count, reasons }) };
}

export async function updateFromSource(lrIds: string[]): Promise<ReacquireAnswer> {
  const a = await apiCommand<ReacquireAnswer>('/reacquire', { lr_ids: lrIds });
  return a.error === 'unreachable' ? { ok: false } : a;
}

/** Update from source is offered unless every photo is a Google Photos or every one a Lightroom cloud photo. */
export function updateState(lrIds: string[]): { enabled: boolean; hintKey: string } {
  if (lrIds.length && lrIds.every((k) => photoKind(k) === 'google')) return { enabled: false, hintKey: 'identify.ctxUpdateGoogle' };
  if (lrIds.length && lrIds.every((k) => photoKind(k) === 'lrcloud')) return { enabled: false, hintKey: 'identify.ctxUpdateLrcloud' };
  return { enabled: lrIds.length > 0, hintKey: 'identify.ctxUpdateHint' };
}

// --- send metadata ----------------------------------------------------------------------------

export interface ConfirmedDetection {
  id: number;
  lrId: string;
  species: string;
}

/** The send-metadata item's state for the photos and their confirmed detections. */
export function sendMetadataState(lrIds: string[], dets: ConfirmedDetection[]): { enabled: boolean; hintKey: string; values?: Record<string, number> } {
  const withOne = new Set(dets.map((d) => d.lrId));
  const count = lrIds.filter((k) => withOne.has(k)).length;
  if (count === 0) return { enabled: false, hintKey: 'identify.ctxSendMetadataNone' };
  if (lrIds.length > 1 && count < lrIds.length) return { enabled: true, hintKey: 'identify.ctxSendMetadataSome', values: { count } };
  return { enabled: true, hintKey: 'identify.ctxSendMetadataHint' };
}

export interface SendOutcome {
  sent: number;
  photos: number;
  consent: Record<string, unknown> | null;
}

/** The status a keyword answer reports: its file sync's, else its own text status. */
function answeredStatus(body: Record<string, unknown> | null): string | null {
  const sync = body?.fileSync as { status?: unknown } | undefined;
  if (sync && typeof sync.status === 'string') return sync.status;
  return typeof body?.status === 'string' ? body.status : null;
}

/** One keyword request per confirmed detection, one after another; a photo counts as sent when none of its requests failed. */
export async function sendMetadata(client: QueryClient, lrIds: string[], dets: ConfirmedDetection[]): Promise<SendOutcome> {
  const failed = new Set<string>();
  let consent: Record<string, unknown> | null = null;
  for (const d of dets) {
    let body: Record<string, unknown> | null = null;
    let ok = false;
    try {
      const res = await apiFetch('/detections/' + d.id + '/keywords', { method: 'POST', body: { keywords: [d.species], species: d.species } });
      body = (await res.json().catch(() => null)) as Record<string, unknown> | null;
      ok = res.ok && body?.ok !== false;
    } catch {
      ok = false;
    }
    const status = answeredStatus(body);
    if (status === 'consent') consent = body;
    if (!ok || status === 'failed' || status === 'consent') failed.add(d.lrId);
  }
  await client.invalidateQueries(keyIs('file-sync'));
  const photos = lrIds.filter((k) => dets.some((d) => d.lrId === k));
  return { sent: photos.filter((k) => !failed.has(k)).length, photos: photos.length, consent };
}

// --- confirmation items -----------------------------------------------------------------------

interface MenuDetection {
  id: number;
  state?: string;
  validatedSpecies?: string | null;
  candidates?: { label: string; commonName?: string | null }[];
}

/** The species a confirmation with the first candidates would give, with how many detections each. */
export function confirmSpecies(photos: { detections: MenuDetection[] }[]): { name: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const p of photos)
    for (const d of p.detections) {
      if (d.state !== 'to_review') continue;
      const c = d.candidates?.[0];
      if (!c) continue;
      const name = c.commonName || c.label;
      counts.set(name, (counts.get(name) ?? 0) + 1);
    }
  return [...counts].map(([name, count]) => ({ name, count })).sort((a, b) => b.count - a.count);
}

/** The hint of the confirm item: one or two species as "name (count)", more as the first and "and N more". */
export function confirmHint(photos: { detections: MenuDetection[] }[], t: Translate): string {
  const species = confirmSpecies(photos);
  if (!species.length) return t('grid.menuConfirmHint');
  const named =
    species.length <= 2
      ? species.map((s) => s.name + ' (' + s.count + ')').join(' · ')
      : species[0].name + ' (' + species[0].count + ') ' + t('species.andMore', { count: species.length - 1 });
  return t('grid.menuConfirmHintNamed', { species: named });
}

/** The confirmed detections with a species, for sending metadata. */
export function confirmedDetections(photos: { lrId: string; detections: MenuDetection[] }[]): ConfirmedDetection[] {
  return photos.flatMap((p) =>
    p.detections.filter((d) => (d.state === 'validated' || d.state === 'overridden') && !!d.validatedSpecies).map((d) => ({ id: d.id, lrId: p.lrId, species: d.validatedSpecies! })),
  );
}

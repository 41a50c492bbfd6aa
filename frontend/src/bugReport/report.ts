// The problem report and suggestion sent to the support desk: the draft kept between openings,
// the attachments and their limits, the send with its time-out and busy probe, the failure texts.
import { focusReturner } from '../lib/focusReturn';
import { create } from 'zustand';
import { apiFetch } from '../api/http';
import { readLocal, writeLocal } from '../lib/storage';

export type ReportKind = 'bug' | 'suggestion';
export const MAX_ATTACHMENTS = 4;
export const ATTACHMENT_LIMIT = 20_971_520;
export const SEND_TIMEOUT_MS = 60_000;
export const PROBE_AFTER_MS = 20_000;
export const PROBE_TIMEOUT_MS = 2_000;
export const EMAIL_KEY = 'wrenlo-report-email';

export interface Draft {
  title: string;
  description: string;
  email: string;
}

export interface Attachment {
  name: string;
  size: number;
  data: string;
}

export type Failure =
  | { kind: 'unreachable' }
  | { kind: 'timeout' }
  | { kind: 'localBusy' }
  | { kind: 'fileTooLarge'; name: string; size: number }
  | { kind: 'unreadable'; name: string }
  | { kind: 'tooLarge'; size: number }
  | { kind: 'refused'; status: number }
  | { kind: 'zohoUnreachable' }
  | { kind: 'noDesk' }
  | { kind: 'local'; status: number };

export const draftKey = (kind: ReportKind) => (kind === 'bug' ? 'wrenlo-bug-draft' : 'wrenlo-suggest-draft');

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function readDraft(kind: ReportKind): Draft {
  try {
    const d = JSON.parse(readLocal(draftKey(kind)) ?? 'null') as Partial<Draft> | null;
    return { title: str(d?.title), description: str(d?.description), email: str(d?.email) };
  } catch {
    return { title: '', description: '', email: '' };
  }
}

/** What the form opens with: the draft, the prefill when the draft has neither title nor text, the last e-mail used. */
export function openingDraft(kind: ReportKind, prefill?: { title?: string; description?: string } | null): Draft {
  const d = readDraft(kind);
  const blank = !d.title.trim() && !d.description.trim();
  return {
    title: blank && prefill ? (prefill.title ?? '') : d.title,
    description: blank && prefill ? (prefill.description ?? '') : d.description,
    email: d.email || readLocal(EMAIL_KEY) || '',
  };
}

export function saveDraft(kind: ReportKind, d: Draft): void {
  writeLocal(draftKey(kind), JSON.stringify(d));
  if (d.email.trim()) writeLocal(EMAIL_KEY, d.email.trim());
}

export function newReportId(random: () => number = Math.random): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  let tail = '';
  for (let i = 0; i < 8; i++) tail += Math.floor(random() * 36).toString(36);
  return Date.now().toString(36) + '-' + tail;
}

/** The description sent: the user's text and, for a bug, the diagnostics, blank parts left out. */
export function sentDescription(kind: ReportKind, description: string, diagnostics?: string | null): string {
  const parts = [description.trim()];
  if (kind === 'bug') parts.push((diagnostics ?? '').trim());
  return parts.filter(Boolean).join('\n\n');
}

// --- attachments ------------------------------------------------------------------------------

export type AttachError = { key: 'bug.attachTooLarge'; name: string; size: number } | { key: 'bug.attachTooMany' };

export interface Picked {
  name: string;
  size?: number;
  data?: string | null;
}

/** Adds picked files: unreadable and oversized ones are refused, and the list keeps its first four. */
export function addAttachments(current: Attachment[], picked: Picked[]): { list: Attachment[]; errors: AttachError[] } {
  const errors: AttachError[] = [];
  const accepted: Attachment[] = [];
  for (const p of picked) {
    const size = p.size ?? 0;
    if (!p.data || size > ATTACHMENT_LIMIT) errors.push({ key: 'bug.attachTooLarge', name: p.name, size });
    else accepted.push({ name: p.name, size, data: p.data });
  }
  if (current.length + accepted.length > MAX_ATTACHMENTS) errors.push({ key: 'bug.attachTooMany' });
  return { list: [...current, ...accepted].slice(0, MAX_ATTACHMENTS), errors };
}

/** Reads a chosen file into Base64, as the desktop picker answers it. */
export function readFileAsAttachment(file: File): Promise<Picked> {
  if (file.size > ATTACHMENT_LIMIT) return Promise.resolve({ name: file.name, size: file.size, data: null });
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? '');
      resolve({ name: file.name, size: file.size, data: url.slice(url.indexOf(',') + 1) });
    };
    reader.onerror = () => resolve({ name: file.name, size: file.size, data: null });
    reader.readAsDataURL(file);
  });
}

/** Megabytes for the texts: at least 0.1, one decimal below 10, none from 10 up. */
export function megabytes(bytes: number, lang: string): string {
  const mb = Math.max(0.1, bytes / 1_048_576);
  const digits = mb < 10 ? 1 : 0;
  return mb.toLocaleString(lang, { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

export const kilobytes = (bytes: number) => Math.max(1, Math.round(bytes / 1024)) + ' kB';

// --- sending ------------------------------------------------------------------------------------

export type Phase = 'collecting' | 'sending' | 'done' | 'error' | 'unknown' | 'silent';
const PHASES = new Set(['collecting', 'sending', 'done', 'error', 'unknown']);

/** Where the back-end is with a report; no answer within 2 s, or any other answer, is "silent". */
export async function probeReport(id: string): Promise<Phase> {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), PROBE_TIMEOUT_MS);
  try {
    const res = await apiFetch('/report-bug/status?id=' + encodeURIComponent(id), { signal: ctrl.signal });
    if (!res.ok) return 'silent';
    const body = (await res.json()) as { phase?: unknown };
    return typeof body?.phase === 'string' && PHASES.has(body.phase) ? (body.phase as Phase) : 'silent';
  } catch {
    return 'silent';
  } finally {
    clearTimeout(timer);
  }
}

export interface ReportBody {
  kind?: 'suggestion';
  report_id: string;
  title: string;
  description: string;
  email: string;
  attachments: { name: string; data: string }[];
  ui_locales?: string;
  ui_state?: string;
  skip_diagnostics?: boolean;
}

export function reportBody(o: {
  kind: ReportKind;
  reportId: string;
  title: string;
  description: string;
  diagnostics?: string | null;
  email: string;
  attachments: Attachment[];
  withoutLogs?: boolean;
  uiLocales?: string;
  uiState?: string;
}): ReportBody {
  const body: ReportBody = {
    ...(o.kind === 'suggestion' ? { kind: 'suggestion' as const } : {}),
    report_id: o.withoutLogs ? o.reportId + '-nolog' : o.reportId,
    title: o.title.trim(),
    description: sentDescription(o.kind, o.description, o.diagnostics),
    email: o.email.trim(),
    attachments: o.attachments.map((a) => ({ name: a.name, data: a.data })),
  };
  if (o.kind === 'bug') {
    body.ui_locales = o.uiLocales ?? 'pending';
    body.ui_state = o.uiState ?? '';
  }
  if (o.withoutLogs) body.skip_diagnostics = true;
  return body;
}

/** The back-end's detail when this build has no support desk address (older answers carry only it). */
const NO_DESK_DETAIL = 'no support desk address in this build';

/** The failure an error answer names; a 413 without a name means the whole report is too large. */
export function failureOfAnswer(status: number, answer: Record<string, unknown> | null, attachmentBytes: number): Failure {
  const error = answer?.error;
  if (error === 'attachment_too_large') return { kind: 'fileTooLarge', name: str(answer?.name), size: Number(answer?.size) || 0 };
  if (error === 'attachment_unreadable') return { kind: 'unreadable', name: str(answer?.name) };
  if (error === 'zoho_refused') return { kind: 'refused', status: typeof answer?.status === 'number' ? answer.status : status };
  // A build without a desk address: no later attempt can succeed, the report is saved instead.
  if (error === 'zoho_unreachable' && (answer?.noDesk === true || answer?.detail === NO_DESK_DETAIL)) return { kind: 'noDesk' };
  if (error === 'zoho_unreachable') return { kind: 'zohoUnreachable' };
  if (status === 413) return { kind: 'tooLarge', size: attachmentBytes };
  return { kind: 'local', status };
}

/**
 * Posts the report. After 60 s the request is aborted; after 20 s a probe that finds the back-end
 * still gathering diagnostics (or silent) aborts it at once. An aborted send is asked about once
 * more: the back-end may have sent it although its answer never arrived.
 */
export async function sendReport(body: ReportBody, attachmentBytes: number, probe: (id: string) => Promise<Phase> = probeReport): Promise<Failure | null> {
  const ctrl = new AbortController();
  let busy = false;
  const timeout = setTimeout(() => ctrl.abort(), SEND_TIMEOUT_MS);
  const probeTimer = setTimeout(() => {
    void probe(body.report_id).then((phase) => {
      if (phase !== 'collecting' && phase !== 'silent') return;
      busy = true;
      ctrl.abort();
    });
  }, PROBE_AFTER_MS);
  try {
    let res: Response;
    try {
      res = await apiFetch('/report-bug', { method: 'POST', body, signal: ctrl.signal });
    } catch {
      if (!ctrl.signal.aborted) return { kind: 'unreachable' };
      if (busy) return { kind: 'localBusy' };
      const phase = await probe(body.report_id);
      if (phase === 'done') return null;
      return phase === 'sending' || phase === 'error' ? { kind: 'timeout' } : { kind: 'localBusy' };
    }
    if (res.ok) return null;
    const answer = (await res.json().catch(() => null)) as Record<string, unknown> | null;
    return failureOfAnswer(res.status, answer && typeof answer === 'object' ? answer : null, attachmentBytes);
  } finally {
    clearTimeout(timeout);
    clearTimeout(probeTimer);
  }
}

/** The failure as the log and the saved report name it. */
export function failureText(f: Failure): string {
  switch (f.kind) {
    case 'unreachable':
      return 'Wrenlo server unreachable';
    case 'timeout':
      return 'timeout';
    case 'localBusy':
      return 'Wrenlo busy gathering diagnostics (no answer, status: collecting or silent)';
    case 'fileTooLarge':
      return `attachment too large (${f.name}, ${f.size} bytes)`;
    case 'unreadable':
      return `attachment unreadable (${f.name})`;
    case 'tooLarge':
      return `report too large (${f.size} bytes of attachments)`;
    case 'refused':
      return `Zoho refused (HTTP ${f.status})`;
    case 'zohoUnreachable':
      return 'Zoho unreachable';
    case 'noDesk':
      return NO_DESK_DETAIL;
    case 'local':
      return `local server error (HTTP ${f.status})`;
  }
}

/** "Wrenlo-report-YYYY-MM-DD-HHMM.zip" in local time. */
export function fallbackFileName(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `Wrenlo-report-${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}.zip`;
}

export function mailSubject(kind: ReportKind, title: string): string {
  return '[Wrenlo]' + (kind === 'suggestion' ? ' [Suggestion]' : '') + ' ' + title.trim();
}

// --- screen state -------------------------------------------------------------------------------

export interface ScreenState {
  screen: string;
  mode: string | null;
  identify: boolean;
  closing: string | null;
  progress?: number;
}

let screenProvider: (() => ScreenState) | null = null;

/** The app shell tells the report what the screen shows. */
export function registerScreenState(provider: (() => ScreenState) | null): void {
  screenProvider = provider;
}

export function uiStateText(s: ScreenState | null = screenProvider?.() ?? null, bar: Element | null = document.querySelector('.catalogue-pill-bar')): string {
  let barText = 'absent';
  if (bar) {
    const o = parseFloat(getComputedStyle(bar).opacity);
    barText = Number.isFinite(o) ? o.toFixed(2) : '?';
  }
  const parts = [
    'screen=' + (s?.screen ?? '-'),
    'mode=' + (s?.mode || '-'),
    'identify=' + (s?.identify ? 1 : 0),
    'closing=' + (s?.closing || '-'),
    'p=' + (s?.progress ?? 0).toFixed(2),
    'bar=' + barText,
  ];
  return parts.join(' ').slice(0, 160);
}

export function uiLocalesText(status: 'pending' | 'loaded' | 'failed', count: number): string {
  return status === 'loaded' ? 'loaded ' + count : status;
}

// --- who opens the dialog -------------------------------------------------------------------------

export interface ReportRequest {
  kind: ReportKind;
  prefill?: { title?: string; description?: string } | null;
  diagnostics?: string | null;
  elevated?: boolean;
}

export const useReportDialog = create<{ request: ReportRequest | null }>(() => ({ request: null }));
/** The control that opened the dialog takes the focus back when it closes. */
export const reportFocus = focusReturner();
export const openReportDialog = (request: ReportRequest) => {
  if (!useReportDialog.getState().request) reportFocus.remember();
  useReportDialog.setState({ request });
};
export const closeReportDialog = () => useReportDialog.setState({ request: null });

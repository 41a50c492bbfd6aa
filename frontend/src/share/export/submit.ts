// Offering one of the user's presets to the community gallery: the template file, its preview,
// and the report that carries both.
import { apiFetch } from '../../api/http';
import { failureOfAnswer, newReportId, type Failure } from '../../bugReport/report';
import type { CardDesign } from '../design';
import { withoutMarks } from '../../tables/normalise';

export interface Author {
  first: string;
  last: string;
  /** The credit line; the first and last name when left empty. */
  copyright: string;
}

export interface TemplateFile {
  format: 'wrenlo-template';
  v: 1;
  specVersion: 3;
  appVersion: string;
  name: string;
  author: Author;
  spec: CardDesign;
  createdAt: string;
}

/** The preset's name as a file name: no accents, lower case, dashes, at most 40 characters. */
export function templateSlug(name: string): string {
  const slug = withoutMarks(name)
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 40)
    .replace(/-+$/, '');
  return slug || 'template';
}

export const emailValid = (email: string) => /^\S+@\S+\.\S+$/.test(email.trim());

export interface SubmitForm {
  preset: { name: string; spec: CardDesign } | null;
  first: string;
  last: string;
  email: string;
  credit: string;
  note: string;
  consent: boolean;
}

export const canSubmit = (f: SubmitForm) => !!f.preset && !!f.first.trim() && !!f.last.trim() && emailValid(f.email) && f.consent;

export function authorOf(f: Pick<SubmitForm, 'first' | 'last' | 'credit'>): Author {
  const first = f.first.trim();
  const last = f.last.trim();
  return { first, last, copyright: f.credit.trim() || `${first} ${last}`.trim() };
}

export function templateFile(name: string, spec: CardDesign, author: Author, appVersion: string, now: Date): string {
  const file: TemplateFile = {
    format: 'wrenlo-template',
    v: 1,
    specVersion: 3,
    appVersion,
    name,
    author,
    spec: { ...spec, signature: { ...spec.signature, logo: false } },
    createdAt: now.toISOString(),
  };
  return JSON.stringify(file, null, 2);
}

/** Base64 of bytes, in slices so that large previews do not overflow the argument list. */
export function base64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

/** The version of the running program, or "" when it does not say. */
export async function appVersion(): Promise<string> {
  try {
    const res = await apiFetch('/health');
    if (!res.ok) return '';
    const body = (await res.json()) as { version?: unknown };
    return typeof body.version === 'string' ? body.version : '';
  } catch {
    return '';
  }
}

export interface TemplateReport {
  kind: 'template';
  report_id: string;
  title: string;
  description: string;
  email: string;
  author: Author;
  attachments: { name: string; data: string }[];
}

export function templateReport(form: SubmitForm, version: string, preview: Uint8Array | null, now: Date, reportId: string = newReportId()): TemplateReport {
  const preset = form.preset!;
  const author = authorOf(form);
  const slug = templateSlug(preset.name);
  const json = new TextEncoder().encode(templateFile(preset.name, preset.spec, author, version, now));
  const attachments = [{ name: slug + '.wrenlo-template.json', data: base64(json) }];
  if (preview) attachments.push({ name: slug + '-preview.png', data: base64(preview) });
  return { kind: 'template', report_id: reportId, title: preset.name, description: form.note.trim(), email: form.email.trim(), author, attachments };
}

/** Sends the submission; null on success, else the failure the report dialog words. */
export async function submitTemplate(report: TemplateReport): Promise<Failure | null> {
  let res: Response;
  try {
    res = await apiFetch('/report-bug', { method: 'POST', body: report });
  } catch {
    return { kind: 'unreachable' };
  }
  if (res.ok) return null;
  const answer = (await res.json().catch(() => null)) as Record<string, unknown> | null;
  const size = report.attachments.reduce((n, a) => n + Math.floor((a.data.length * 3) / 4), 0);
  return failureOfAnswer(res.status, answer && typeof answer === 'object' ? answer : null, size);
}

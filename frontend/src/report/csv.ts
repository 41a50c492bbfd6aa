// The report's CSV: its description in the user's language, its file name, and the export.
import { downloadBlob } from '../lib/download';
import { apiFetch } from '../api/http';
import { invoke } from '../shell/commands';

export interface SourceReport {
  total?: number;
  analyzed?: number;
  skippedCount?: number;
  rejected?: number;
  outOfScope?: number;
  notReached?: number;
  parseFailed?: number;
  counts?: { reason: string; count: number }[];
  skipped?: { lrId: string; label?: string; reason: string; detail?: string }[];
  skippedTruncated?: boolean;
  skippedShown?: number;
  implausibleDates?: { count?: number; truncated?: boolean; rows?: { lrId: string; file?: string; capturedAt?: string }[] };
  lastScan?: { ingested?: number; updated?: number; moved?: number; retired?: number; unchanged?: number; walkMs?: number; diffMs?: number; ingestMs?: number };
  scannedAt?: number;
}

type T = (key: string, values?: Record<string, unknown>) => string;
/** `exists` says whether the dictionaries hold a key. */
export interface Texts {
  t: T;
  exists: (key: string) => boolean;
}

export function reasonLabel({ t, exists }: Texts, code: string): string {
  return exists(`report.reason.${code}`) ? t(`report.reason.${code}`) : code;
}
export function reasonFix({ t, exists }: Texts, code: string): string {
  return exists(`report.fix.${code}`) ? t(`report.fix.${code}`) : t('report.fix.default');
}

export interface CsvDescription {
  catalog: string;
  preamble: string[];
  headers: string[];
  reasons: Record<string, { label: string; fix: string }>;
}

export function csvDescription(texts: Texts, name: string, r: SourceReport): CsvDescription {
  const { t } = texts;
  const preamble = [t('report.title') + ' — ' + name];
  const line = (key: string, value: number | undefined) => preamble.push(t(key) + ',' + (value ?? 0));
  line('report.csvTotal', r.total);
  line('report.csvAnalyzed', r.analyzed);
  line('report.csvSkipped', r.skippedCount);
  if ((r.rejected ?? 0) > 0) line('report.csvRejected', r.rejected);
  if ((r.outOfScope ?? 0) > 0) line('report.csvUpToDate', r.outOfScope);
  if ((r.notReached ?? 0) > 0) line('report.csvNotReached', r.notReached);
  if ((r.parseFailed ?? 0) > 0) line('report.csvParseFailed', r.parseFailed);
  const codes = new Set<string>([...(r.counts ?? []).map((c) => c.reason), ...(r.skipped ?? []).map((s) => s.reason)]);
  if ((r.implausibleDates?.count ?? 0) > 0) codes.add('implausible_date');
  const reasons: CsvDescription['reasons'] = {};
  for (const code of codes) reasons[code] = { label: reasonLabel(texts, code), fix: reasonFix(texts, code) };
  return {
    catalog: name,
    preamble,
    headers: ['report.colReason', 'report.colFix', 'report.colFile', 'report.csvColDetail', 'report.csvColId'].map((k) => t(k)),
    reasons,
  };
}

/** "rapport-" and the name with each run of other characters than [A-Za-z0-9_.-] as one "_". */
export function reportFileName(name: string): string {
  return 'rapport-' + name.replace(/[^A-Za-z0-9_.-]+/g, '_') + '.csv';
}

const BOM = '\uFEFF';

/** Saves through the shell's dialog; a page without that command downloads from the server. */
export async function exportReport(description: CsvDescription): Promise<void> {
  const filename = reportFileName(description.catalog);
  try {
    await invoke('save_report_csv', { filename, body: description });
    return;
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    if (!/^Command .* not found/.test(message)) throw err;
  }
  const res = await apiFetch('/source/report.csv', { method: 'POST', body: description });
  if (!res.ok) throw new Error('report.csv: HTTP ' + res.status);
  const text = await res.text();
  const blob = new Blob([text.startsWith(BOM) ? text : BOM + text], { type: 'text/csv' });
  downloadBlob(blob, filename);
}

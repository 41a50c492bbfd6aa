// The texts and small rules of the keyword tools, apart from the screens that show them.
import type { NameLanguage } from '../names/nameLanguages';

type T = (key: string, values?: Record<string, unknown>) => string;

export const INDEPENDENT_FILES = '__independent_files__';

export const catalogDisplayName = (name: string, t: T): string => (name === INDEPENDENT_FILES ? t('kwsync.independentFiles') : name);

/** A root node as stored: bars would split the keyword path, so they become spaces. */
export const cleanRootNode = (text: string): string => text.replace(/\|/g, ' ').trim();

/** The keyword languages in order; a stored value the list does not know stays choosable. */
export function keywordLanguageOptions(current: string, locales: NameLanguage[], t: T): { value: string; label: string }[] {
  const out = [{ value: '', label: t('settings.keywordLanguageSame') }];
  for (const l of locales) out.push({ value: l.code.toLowerCase(), label: l.name });
  if (current && current !== 'latin' && !out.some((o) => o.value === current)) out.push({ value: current, label: current });
  out.push({ value: 'latin', label: t('settings.keywordLanguageLatin') });
  return out;
}

export interface RewriteStatus {
  running?: boolean;
  done?: number;
  total?: number;
  finished?: boolean;
  written?: number;
  pending?: number;
  skipped?: number;
  /** The skipped photos by reason; a skip says why. */
  skippedBecause?: Record<string, number>;
  failed?: number;
  cancelled?: boolean;
}

/** The switch a reason names, by its own label. */
const SKIP_SWITCH: Record<string, string> = { jpeg_off: 'settings.writeJpeg', psd_off: 'settings.writePsd', lr_sidecar_off: 'settings.lrSidecar' };
const SKIP_REASONS = ['jpeg_off', 'psd_off', 'lr_sidecar_off', 'no_file', 'not_writable', 'nothing_to_write'];

/** The skips with their reasons; the bare count when the answer gives none it knows. */
function skipParts(s: RewriteStatus, t: T): string[] {
  const by = s.skippedBecause ?? {};
  const known = SKIP_REASONS.filter((r) => (by[r] ?? 0) > 0);
  if (known.reduce((n, r) => n + by[r], 0) !== (s.skipped ?? 0)) return [t('settings.rewriteKwSkipped', { count: s.skipped })];
  return known.map((r) => t(`settings.rewriteKwSkippedBecause.${r}`, { count: by[r], name: SKIP_SWITCH[r] ? t(SKIP_SWITCH[r]) : '' }));
}

/** The line under the rewrite button, or null when there is nothing to say. */
export function rewriteStatusLine(s: RewriteStatus | null, t: T): string | null {
  if (!s) return null;
  if (s.running) return t('settings.rewriteKwRunning', { done: s.done ?? 0, total: s.total ?? 0 });
  if (!s.finished) return null;
  if ((s.total ?? 0) === 0) return t('settings.rewriteKwNothing');
  const parts = [t('settings.rewriteKwWritten', { count: s.written ?? 0 })];
  if ((s.pending ?? 0) > 0) parts.push(t('settings.rewriteKwPending', { count: s.pending }));
  if ((s.skipped ?? 0) > 0) parts.push(...skipParts(s, t));
  if ((s.failed ?? 0) > 0) parts.push(t('settings.rewriteKwFailed', { count: s.failed }));
  if (s.cancelled) parts.push(t('settings.rewriteKwCancelled'));
  return parts.join(' · ');
}

/** The percentage the keyword check shows: never 100, never below 0. */
export const checkPercent = (confidence: number): number => Math.max(0, Math.min(99, Math.floor((Number(confidence) || 0) * 100)));

/** "Vulpes vulpes (Red Fox)": the user's common name of the scientific part, else the bracketed text, else the scientific part. */
export function checkSpeciesName(label: string, common: (scientific: string) => string | null | undefined): string {
  const m = /^(.*?)\s*\(([^()]*)\)\s*$/.exec(label ?? '');
  const scientific = (m ? m[1] : label ?? '').trim();
  const named = common(scientific);
  if (named) return named;
  if (m && m[2].trim()) return m[2].trim();
  return scientific;
}

// --- Lightroom keyword import -----------------------------------------------------------------

export interface ImportAnswer {
  ok?: boolean;
  matched?: number;
  ambiguous?: number;
  applied?: number;
  disagreements?: number;
  skippedMultiBox?: number;
  skippedSettled?: number;
  skippedHidden?: number;
}

const suffix = (a: ImportAnswer, t: T) => ((a.disagreements ?? 0) > 0 ? ' ' + t('settings.kwImportDisagreements', { count: a.disagreements }) : '');

/** What the import row says after counting (apply false). */
export function importCountLine(a: ImportAnswer, t: T): string {
  if ((a.matched ?? 0) > 0) return t('settings.kwImportMatched', { count: a.matched, ambiguous: a.ambiguous ?? 0 }) + suffix(a, t);
  const notes: string[] = [];
  if ((a.skippedMultiBox ?? 0) > 0) notes.push(t('settings.kwImportMultiBox', { count: a.skippedMultiBox }));
  if ((a.skippedSettled ?? 0) > 0) notes.push(t('settings.kwImportSettled', { count: a.skippedSettled }));
  if ((a.skippedHidden ?? 0) > 0) notes.push(t('settings.kwImportHidden', { count: a.skippedHidden }));
  const tail = suffix(a, t);
  if (!notes.length && !tail) return t('settings.kwImportNone');
  return (notes.join(' ') + tail).trim();
}

export const importAppliedLine = (a: ImportAnswer, t: T): string => t('settings.kwImportApplied', { count: a.applied ?? 0 }) + suffix(a, t);

// --- Failures ---------------------------------------------------------------------------------

// A reader's or the library's failure is answered as an English sentence; the page says it in its
// own words, known by the words the sentence begins with.
const FAILURE_SENTENCES: [string, string][] = [
  ['The Lightroom catalog could not be read', 'keywordFailure.catalog'],
  ['The keyword list file could not be read', 'keywordFailure.listFile'],
  ["Wrenlo's library could not be read or written", 'keywordFailure.library'],
];

/** The text key of a keyword tool's failure answered as a sentence (or the shared code of a taxonomy still loading); null for anything else. */
export function keywordFailureKey(error: unknown): string | null {
  if (typeof error !== 'string') return null;
  if (error === 'taxonomy_not_ready') return 'thesaurus.err.taxonomy_not_ready';
  return FAILURE_SENTENCES.find(([start]) => error.startsWith(start))?.[1] ?? null;
}

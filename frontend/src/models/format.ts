// Sizes, percentages and merged file rows of the model downloads.
import { ENGLISH_UNITS, withUnit, type Units } from '../i18n/units';

const MB = 1048576;
const GB = 1073741824;

export const FAMILIES = ['bird', 'mammal', 'reptile', 'aquatic', 'insect'] as const;
export type Family = (typeof FAMILIES)[number];

/** Setup sizes: "0 MB", whole MB, or GB with one decimal from 1 GB up. */
export function setupSize(bytes: number, u: Units = ENGLISH_UNITS): string {
  if (!(bytes > 0)) return withUnit(0, u.mb, u.lang);
  if (bytes >= GB) return withUnit(bytes / GB, u.gb, u.lang, 1);
  return withUnit(Math.round(bytes / MB), u.mb, u.lang);
}

/** Update banner sizes: GB with one decimal, whole MB, else whole KB. */
export function updateSize(bytes: number, u: Units = ENGLISH_UNITS): string {
  if (bytes >= GB) return withUnit(bytes / GB, u.gb, u.lang, 1);
  if (bytes >= MB) return withUnit(Math.round(bytes / MB), u.mb, u.lang);
  return withUnit(Math.round(Math.max(0, bytes) / 1024), u.kb, u.lang);
}

/** Module sizes in Settings: "—" when unknown, GB with one decimal from 1024 MB, else whole MB. */
export function moduleSize(bytes: number | undefined, u: Units = ENGLISH_UNITS): string {
  if (!bytes || bytes <= 0) return '—';
  const mb = bytes / MB;
  if (mb >= 1024) return withUnit(bytes / GB, u.gb, u.lang, 1);
  return withUnit(Math.round(mb), u.mb, u.lang);
}

export function percent(received: number | undefined, total: number | undefined): number {
  if (!total || total <= 0) return 0;
  return Math.min(100, Math.round(((received ?? 0) / total) * 100));
}

export type FileState = 'error' | 'pending' | 'downloading' | 'installing' | 'done';
const STATE_ORDER: FileState[] = ['error', 'pending', 'downloading', 'installing', 'done'];

export interface ProgressFile {
  label: string;
  received?: number;
  total?: number;
  state?: FileState;
}

export interface ModelProgress {
  active?: boolean;
  done?: boolean;
  error?: string | null;
  overallReceived?: number;
  overallTotal?: number;
  files?: ProgressFile[];
}

export interface MergedFile {
  label: string;
  received: number;
  total: number;
  state: FileState;
}

/** Files of one label summed; the state is the first of the fixed order any of them has. */
export function mergeFiles(files: ProgressFile[] | undefined): MergedFile[] {
  const byLabel = new Map<string, { received: number; total: number; states: Set<string> }>();
  for (const f of files ?? []) {
    const row = byLabel.get(f.label) ?? { received: 0, total: 0, states: new Set<string>() };
    row.received += f.received ?? 0;
    row.total += f.total ?? 0;
    if (f.state) row.states.add(f.state);
    byLabel.set(f.label, row);
  }
  return [...byLabel].map(([label, r]) => ({
    label,
    received: r.received,
    total: r.total,
    state: STATE_ORDER.find((s) => r.states.has(s)) ?? 'pending',
  }));
}

/** What a merged row shows on its right. */
export function fileMark(f: MergedFile, installing: string): string {
  if (f.state === 'done') return '✓';
  if (f.state === 'installing') return installing;
  if (f.state === 'error') return '⚠';
  return percent(f.received, f.total) + '%';
}

/** The id signature of an update offer: sorted ids joined by ",". */
export function updateSignature(ids: readonly string[] | undefined): string {
  return [...(ids ?? [])].sort().join(',');
}

export interface ModelStatus {
  ready?: boolean;
  /** `need`: "absent" (in no folder), "outdated" (there, but not the installed version), or none. */
  /** `optional`: species identification runs without it (the insect index, the gates). */
  resources?: { id?: string; present?: boolean; installAs?: string; need?: 'absent' | 'outdated' | null; optional?: boolean }[];
  downloadBytes?: number;
  insectIndex?: { present?: boolean; size?: number };
  updateAvailable?: boolean;
  updateIds?: string[];
  updateCount?: number;
  updateBytes?: number;
  /** "none": no address to download from. */
  service?: 'none' | 'configured';
  /** Where model files are looked for, as the user would type them. */
  modelFolders?: string[];
}

export const DISMISSED_UPDATE_KEY = 'wrenlo.modelUpdate.dismissed';

export function updateBannerShown(status: ModelStatus | undefined, dismissed: string | null): boolean {
  // Without an address to download from, an update offered could only fail.
  if (!status?.ready || status.service !== 'configured' || !status.updateAvailable || !status.updateIds?.length) return false;
  return updateSignature(status.updateIds) !== dismissed;
}

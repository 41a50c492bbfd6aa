// Storage and backups: sizes in decimal units and the texts of a refused models move or folder.
import { t } from '../i18n';
import { formatNumber } from '../i18n/units';

export interface StorageState {
  dataDir?: string;
  resourcesDir?: string;
  defaultResourcesDir?: string;
  resourcesBytes?: number;
  backupDir?: string;
  pendingResourcesMoveTo?: string | null;
  resourcesMoveError?: string | null;
}

export interface BackupEntry {
  file: string;
  createdAt: number;
  size: number;
}

/** From 10^9 bytes GB with one decimal, else whole MB of 10^6 bytes, at least 1. */
export function decimalSize(bytes: number, lang: string): string {
  if (bytes >= 1e9) return formatNumber(bytes / 1e9, lang, 1) + ' ' + t('app.gigabytes');
  return formatNumber(Math.max(1, Math.round(bytes / 1e6)), lang) + ' ' + t('app.megabytes');
}

const REFUSALS = ['not_a_folder', 'same_folder', 'nested', 'not_empty', 'no_space', 'not_writable', 'target_unreachable'];

/** What a refused move says: the code is the error's part before the first ":". */
export function refusalText(error: string | undefined, reply: { needed?: number; free?: number }, lang: string): string {
  const code = (error ?? '').split(':')[0];
  if (!REFUSALS.includes(code)) return t('settings.storage.refusal.other', { reason: error || '?' });
  if (code === 'no_space')
    return t('settings.storage.refusal.no_space', { needed: decimalSize(reply.needed ?? 0, lang), free: decimalSize(reply.free ?? 0, lang) });
  return t(`settings.storage.refusal.${code}`);
}

/** Why the last staged move did not happen, as the note shows it. */
export const lastMoveReason = (code: string): string => (code === 'target_unreachable' ? t('settings.storage.refusal.target_unreachable') : code);

/** Backing up is closed while a batch runs or is paused, or an analysis is under way. */
export function analysing(a: { batch: { status?: string } | null; processing: { active: boolean } | null }): boolean {
  return a.batch?.status === 'running' || a.batch?.status === 'paused' || a.processing?.active === true;
}

// The data and backup folder routes refuse with a sentence of their own: the page says it in the
// interface language, the route's words behind "Details".
const FOLDER_REFUSALS: [needle: string, key: string][] = [
  ['system file system', 'settings.storage.folderRefusal.system'],
  ['not a folder', 'settings.storage.folderRefusal.notFolder'],
  ['files of its own', 'settings.storage.folderRefusal.notEmpty'],
  ['must be absolute', 'settings.storage.folderRefusal.notAbsolute'],
];

/** The sentence for a refused data or backup folder; null when the folder was taken. */
export function folderRefusal(answer: { ok?: boolean; error?: unknown }): { sentence: string; detail: string | null } | null {
  if (answer.ok) return null;
  const text = typeof answer.error === 'string' ? answer.error : '';
  if (text === 'unreachable') return { sentence: t('settings.storage.unreachable'), detail: null };
  const key = FOLDER_REFUSALS.find(([needle]) => text.includes(needle))?.[1] ?? 'settings.storage.folderRefusal.other';
  return { sentence: t(key), detail: text || null };
}

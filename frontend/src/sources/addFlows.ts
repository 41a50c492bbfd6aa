// Adding sources: a Lightroom catalog, a folder, Google Photos; the steps every new local source
// shares.
import type { QueryClient } from '@tanstack/react-query';
import { apiCommand, apiQuery } from '../api/http';
import { dropReason, holderKey, pathName, type ProgramHolder } from '../app/drop';
import { refreshAfterStart } from '../batch/control';
import { armPendingBatch } from '../batch/flags';
import { invoke } from '../shell/commands';
import { setContext } from './api';
import { pickCatalogFile } from './RelinkDialog';
import { raiseScanningNote } from './scanningNote';

export interface AddDeps {
  client: QueryClient;
  t: (key: string, values?: Record<string, unknown>) => string;
  alert: (text: string) => void;
  toast: (text: string) => void;
  onNewCatalog: (path: string) => void;
}

/** What follows a new local source: it becomes the context and its first scan is awaited. */
export function afterLocalAdd(client: QueryClient, name: string): void {
  setContext(name);
  raiseScanningNote();
  armPendingBatch();
  refreshAfterStart(client);
}

export async function addLrCatalog(d: AddDeps): Promise<void> {
  const path = await pickCatalogFile();
  if (!path) return;
  const answer = await apiCommand('/catalog/open', { path });
  if (answer.ok) {
    setContext(null);
    d.onNewCatalog(path);
  } else if (answer.error === 'lr_close_blocked') d.alert(d.t('collection.lightbox.switchBlocked'));
  else if (answer.error === 'lr_launch_failed') d.alert(d.t('collection.lightbox.launchFailed'));
  else d.alert(d.t('source.drop.catalogFailed', { name: pathName(path), reason: dropReason(d.t, answer.error) }));
}

const HOLDER_SENTENCES: Record<string, string> = {
  data: 'sources.add.folderProgram.data',
  backup: 'sources.add.folderProgram.backup',
  resources: 'sources.add.folderProgram.resources',
  logs: 'sources.add.folderProgram.logs',
};

/** The alert text for a folder that could not be added; `holder` is the answer's program folder. */
export function folderAddError(t: AddDeps['t'], error: string | undefined, conflict: unknown, holder?: ProgramHolder): string {
  if (error === 'overlapping_source') {
    const named = typeof conflict === 'string' && conflict ? ' ("' + conflict + '")' : '';
    return t('sources.add.folderOverlap') + named + t('sources.add.folderOverlapPick');
  }
  if (error === 'not a directory') return t('sources.add.folderNotDir');
  if (error === 'program_folder') {
    const key = holderKey(HOLDER_SENTENCES, holder);
    return key ? t(key, { folder: holder!.folder }) : t('sources.add.folderProgram');
  }
  return t('sources.add.folderFailed');
}

/** Picks a folder and adds it; `explain` words a refusal for screens other than the sources panel. */
export async function addFolder(
  d: AddDeps,
  explain: (error: string | undefined, conflict: unknown, holder: ProgramHolder) => string = (e, c, h) => folderAddError(d.t, e, c, h),
): Promise<boolean> {
  let path: string | null = null;
  try {
    const picked = await invoke<unknown>('pick_folder');
    path = typeof picked === 'string' && picked ? picked : null;
  } catch {
    path = null;
  }
  if (!path) return false;
  const answer = await apiCommand<{ name?: unknown; conflict?: unknown } & ProgramHolder>('/source/add', { path });
  if (!answer.ok || typeof answer.name !== 'string') {
    d.alert(explain(answer.ok ? undefined : answer.error, answer.conflict, answer));
    return false;
  }
  afterLocalAdd(d.client, answer.name);
  return true;
}

let googleLinked: Promise<boolean> | null = null;
function googleStatus(): Promise<boolean> {
  googleLinked ??= apiQuery<{ connected?: boolean }>('google status', '/google/status')
    .then((s) => s.connected === true)
    .catch(() => false);
  return googleLinked;
}

export async function addGoogle(d: AddDeps, setConnecting: (on: boolean) => void): Promise<void> {
  if (!(await googleStatus())) {
    setConnecting(true);
    const linked = await apiCommand('/google/connect');
    setConnecting(false);
    if (!linked.ok) return d.toast(d.t('sources.add.googleConnectFailed'));
    googleLinked = Promise.resolve(true);
  }
  let answer = await apiCommand<{ name?: string; pickerUri?: string }>('/source/add', { kind: 'google' });
  if (!answer.ok && answer.error === 'google_reauth_required') {
    setConnecting(true);
    const again = await apiCommand('/google/connect');
    setConnecting(false);
    answer = again.ok ? await apiCommand('/source/add', { kind: 'google' }) : { ok: false, error: 'reauth_cancelled', status: 0 };
  }
  if (!answer.ok) {
    return d.toast(d.t(answer.error === 'reauth_cancelled' ? 'sources.add.googleReauthFailed' : 'sources.add.googlePickerFailed'));
  }
  if (answer.pickerUri) await apiCommand('/open-external', { url: answer.pickerUri });
  afterLocalAdd(d.client, answer.name || 'Google Photos');
}

// Dropping photos, folders and catalogs on the window. In a browser tab dropped files carry no
// paths, so the shell's drag events are what drive this; the logic takes them as plain data.
import { apiCommand, apiQuery } from '../api/http';
import type { Health } from '../data/health';
import { speciesModelState, speciesNamesComing } from '../models/speciesState';

export const INDEPENDENT_CATALOG = '__independent_files__';

export interface DropDeps {
  command: typeof apiCommand;
  query: <T>(name: string, path: string) => Promise<T>;
  t: (key: string, values?: Record<string, unknown>) => string;
  /** A sentence, and the paths and raw reason behind Details. */
  alert: (text: string, insectAction?: boolean, detail?: string | null) => void;
  refreshSources: () => void;
  armCatalogAnalysis: (path: string) => void;
  openSession: (id: number, focusLrId?: string) => void;
  heartbeat: () => Promise<Record<string, unknown> | null>;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

export function defaultDropDeps(partial: Omit<DropDeps, 'command' | 'query' | 'now' | 'sleep'>): DropDeps {
  return {
    command: apiCommand,
    query: apiQuery,
    now: Date.now,
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    ...partial,
  };
}

/** The last part of a path, as a person names the folder or catalog. */
export const pathName = (path: string): string => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

/** Which of Wrenlo's folders refused an add, as "/source/add" names it with "program_folder". */
export interface ProgramHolder {
  folder?: unknown;
  folderKind?: unknown;
}

const HOLDER_REASONS: Record<string, string> = {
  data: 'source.drop.reason.programFolder.data',
  backup: 'source.drop.reason.programFolder.backup',
  resources: 'source.drop.reason.programFolder.resources',
  logs: 'source.drop.reason.programFolder.logs',
};

/** The key of the sentence naming the holder, from `keys` by its kind; nothing when the answer does not say. */
export function holderKey(keys: Record<string, string>, holder: ProgramHolder | undefined): string | null {
  if (!holder || typeof holder.folder !== 'string' || !holder.folder) return null;
  return typeof holder.folderKind === 'string' && Object.hasOwn(keys, holder.folderKind) ? keys[holder.folderKind] : null;
}

export function dropReason(t: DropDeps['t'], error: string | undefined, conflict?: unknown, holder?: ProgramHolder): string {
  switch (error) {
    case 'overlapping_source':
      return t('source.drop.reason.overlapping', { conflict: typeof conflict === 'string' ? pathName(conflict) : '?' });
    case 'not a directory':
      return t('source.drop.reason.notADirectory');
    case 'program_folder': {
      const key = holderKey(HOLDER_REASONS, holder);
      return key ? t(key, { folder: holder!.folder }) : t('source.drop.reason.programFolder');
    }
    case 'folder_import_disabled':
      return t('source.drop.reason.disabled');
    case 'unreachable':
      return t('source.drop.reason.unreachable');
    default:
      return t('source.drop.reason.other');
  }
}

/** What Details shows for a failed drop: the full paths and the back-end's own word. */
function dropDetail(path: string, error: unknown, conflict?: unknown): string {
  return [path, typeof conflict === 'string' ? conflict : null, error === undefined || error === null ? null : String(error)].filter(Boolean).join(' · ');
}

interface Classified {
  folders: string[];
  catalogs: string[];
  files: string[];
}

export async function handleDrop(paths: string[], d: DropDeps): Promise<void> {
  if (paths.length === 0) return;
  const start = Math.floor(d.now() / 1000) - 1;
  let cls: Classified;
  const answer = await d.command<Partial<Classified>>('/source/classify-drop', { paths });
  if (answer.ok !== false && Array.isArray(answer.folders) && Array.isArray(answer.catalogs) && Array.isArray(answer.files)) {
    cls = { folders: answer.folders, catalogs: answer.catalogs, files: answer.files };
  } else {
    cls = { folders: [], catalogs: [], files: paths };
  }

  if (cls.catalogs.length > 0) {
    const path = cls.catalogs[0];
    const res = await d.command('/catalog/open', { path });
    if (res.ok === false && res.error === 'lr_close_blocked') d.alert(d.t('collection.lightbox.switchBlocked'));
    else if (res.ok === false) d.alert(d.t('source.drop.catalogFailed', { name: pathName(path), reason: dropReason(d.t, res.error) }), false, dropDetail(path, res.error));
    else {
      d.refreshSources();
      d.armCatalogAnalysis(path);
      if (cls.catalogs.length > 1) d.alert(d.t('source.drop.oneCatalogOnly', { count: cls.catalogs.length - 1 }));
    }
  }

  for (const path of cls.folders) {
    const res = await d.command<{ conflict?: string } & ProgramHolder>('/source/add', { path });
    if (res.ok === false) d.alert(d.t('source.drop.folderFailed', { name: pathName(path), reason: dropReason(d.t, res.error, res.conflict, res) }), false, dropDetail(path, res.error, res.conflict));
    else d.refreshSources();
  }

  if (cls.files.length > 0) {
    let previous: number | null = null;
    try {
      previous = (await d.query<{ sessionId?: number | null }>('last-drop', '/source/independent/last-drop')).sessionId ?? null;
    } catch {
      previous = null;
    }
    const res = await d.command<{ alreadyKnown?: number; alreadyKnownIds?: string[] }>('/source/independent/add', {
      paths: cls.files,
    });
    if (res.ok === true) {
      await followUp(d, start, previous, res.alreadyKnown ?? 0, res.alreadyKnownIds ?? []);
    } else if (res.status === 403) {
      d.alert(d.t('source.independent.disabled'));
    } else {
      d.alert(d.t('source.independent.dropFailed'), false, String(res.error ?? res.status));
    }
  }
}

interface LastDrop {
  sessionId?: number | null;
  count?: number;
  identified?: number;
  insectHeld?: number;
  lrIds?: string[];
}

async function followUp(d: DropDeps, start: number, previous: number | null, alreadyKnown: number, alreadyKnownIds: string[]) {
  // Boxes waiting for a species model that failed to load, or is not there, are not waited for.
  const health = await d.query<Health>('health', '/health').catch(() => undefined);
  const namesComing = speciesNamesComing(speciesModelState(undefined, health));
  for (let i = 0; i < 150; i++) {
    const hb = await d.heartbeat().catch(() => null);
    const batch = hb?.batch as { kind?: string; status?: string } | null | undefined;
    const busy = batch && batch.kind === 'independent' && (batch.status === 'running' || batch.status === 'paused');
    if (hb && !busy && (!namesComing || !((hb.bioclipPending as number) > 0))) break;
    if (i === 149) return;
    await d.sleep(400);
  }
  const [last, report] = await Promise.all([
    d.query<LastDrop>('last-drop', '/source/independent/last-drop').catch(() => ({}) as LastDrop),
    d
      .query<{ skipped?: { atSecs?: number; reason?: string }[] }>('report', '/source/report?catalog=' + INDEPENDENT_CATALOG)
      .catch(() => ({ skipped: [] })),
  ]);
  const skipped = (report.skipped ?? []).filter((s) => (s.atSecs ?? 0) >= start);
  const really = skipped.filter((s) => s.reason !== 'no_detection').length;
  const isNew = last.sessionId != null && last.sessionId !== previous;
  const count = isNew ? last.count ?? 0 : 0;
  const identified = isNew ? last.identified ?? 0 : 0;
  const also = really > 0 ? d.t('source.independent.alsoSkipped', { count: really }) : '';
  const insects = last.insectHeld ?? 0;
  if (identified > 0) {
    if (insects > 0) d.alert([d.t('source.independent.insectHeldToast', { count: insects }), also].filter(Boolean).join(' '), true);
    else if (also) d.alert(also);
    if (last.sessionId != null && count > 0) d.openSession(last.sessionId, count === 1 ? last.lrIds?.[0] : undefined);
    return;
  }
  if (insects > 0) {
    d.alert([d.t('source.independent.insectHeldToast', { count: insects }), also].filter(Boolean).join(' '), true);
    if (last.sessionId != null) d.openSession(last.sessionId, last.lrIds?.[0]);
  } else if (isNew && count > 0) {
    d.alert([d.t('source.independent.noIdentificationToast', { count }), also].filter(Boolean).join(' '));
  } else if (alreadyKnown > 0) {
    d.alert(d.t('source.independent.alreadyKnownToast', { count: alreadyKnown }));
    if (alreadyKnownIds[0] && last.sessionId != null) d.openSession(last.sessionId, alreadyKnownIds[0]);
  } else if (skipped.length > 0) {
    d.alert(
      really === 0
        ? d.t('source.independent.noDetectionToast', { count: skipped.length - really })
        : d.t('source.independent.skippedToast', { count: really }),
    );
  }
}

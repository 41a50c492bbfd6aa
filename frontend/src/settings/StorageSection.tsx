// Settings ▸ Storage: the data, models and backup folders, and the database backups.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { Failure } from '../app/Failure';
import { useActivity } from '../data/activity';
import { Icon } from '../lib/Icon';
import { invoke } from '../shell/window';
import { Block, Row } from './controls';
import { analysing, decimalSize, folderRefusal, lastMoveReason, refusalText, type BackupEntry, type StorageState } from './storageModel';

const STORAGE_KEY = ['storage'] as const;
const BACKUPS_KEY = ['backups'] as const;

/** The folder picker; nothing when the user cancels or the picker fails. */
async function pickFolder(): Promise<string | null> {
  const picked = await invoke<unknown>('pick_directory').catch(() => null);
  return typeof picked === 'string' && picked ? picked : null;
}

function PathText({ path }: { path: string | undefined }) {
  return (
    <code className="settings-path" title={path}>
      {path || '…'}
    </code>
  );
}

function StorageBlock() {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const storage = useQuery({ queryKey: STORAGE_KEY, queryFn: ({ signal }) => apiQuery<StorageState>('storage', '/storage', signal), retry: false });
  const [dataStaged, setDataStaged] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [dataRefused, setDataRefused] = useState<ReturnType<typeof folderRefusal>>(null);
  const [backupRefused, setBackupRefused] = useState<ReturnType<typeof folderRefusal>>(null);
  const s = storage.data ?? {};
  const refresh = () => client.invalidateQueries({ queryKey: STORAGE_KEY });

  const changeData = async () => {
    const path = await pickFolder();
    if (!path) return;
    const answer = await apiCommand('/storage/data-dir', { path });
    setDataStaged(answer.ok === true);
    setDataRefused(folderRefusal(answer));
    await refresh();
  };
  const changeBackup = async () => {
    const path = await pickFolder();
    if (!path) return;
    setBackupRefused(folderRefusal(await apiCommand('/storage/backup-dir', { path })));
    await refresh();
  };
  const moveModels = async (path: string | null) => {
    const answer = await apiCommand<{ needed?: number; free?: number }>('/storage/resources-dir', { path });
    if (answer.ok) setRefusal(null);
    else setRefusal(refusalText(answer.error === 'unreachable' ? t('settings.storage.unreachable') : answer.error, answer, i18n.language));
    await refresh();
  };
  const changeModels = async () => {
    const path = await pickFolder();
    if (path) await moveModels(path);
  };

  const staged = s.pendingResourcesMoveTo;
  const offDefault = !!s.resourcesDir && !!s.defaultResourcesDir && s.resourcesDir !== s.defaultResourcesDir;
  const size = typeof s.resourcesBytes === 'number' ? decimalSize(s.resourcesBytes, i18n.language) : '…';
  return (
    <Block id="storage">
      <Row title={t('settings.storage.dataDir')} sub={t('settings.storage.dataDirSub')}>
        <PathText path={s.dataDir} />
        <button type="button" onClick={() => void changeData()}>
          {t('settings.storage.change')}
        </button>
      </Row>
      {dataStaged && <p className="settings-note" role="status">{t('settings.storage.dataStaged')}</p>}
      {dataRefused && (
        <p className="settings-note settings-error" role="alert">
          <Failure sentence={dataRefused.sentence} detail={dataRefused.detail} />
        </p>
      )}
      <Row title={t('settings.storage.resources')} sub={t('settings.storage.resourcesSub', { size })}>
        <PathText path={s.resourcesDir} />
        <button type="button" onClick={() => void changeModels()}>
          {t('settings.storage.change')}
        </button>
        {offDefault && !staged && (
          <button type="button" onClick={() => void moveModels(null)}>
            {t('settings.storage.backToDefault')}
          </button>
        )}
        {/* Asking for the folder the resources are in takes the staged move back (blank: the default folder). */}
        {staged && (
          <button type="button" onClick={() => void moveModels(offDefault ? (s.resourcesDir ?? null) : null)}>
            {t('settings.storage.cancelMove')}
          </button>
        )}
      </Row>
      {refusal ? (
        <p className="settings-note settings-error" role="alert">
          {refusal}
        </p>
      ) : staged ? (
        <p className="settings-note" role="status">
          {t('settings.storage.resourcesStaged', { path: staged })}
        </p>
      ) : (
        s.resourcesMoveError && (
          <p className="settings-note" role="status">
            {t('settings.storage.lastMoveFailed', { reason: lastMoveReason(s.resourcesMoveError) })}
          </p>
        )
      )}
      <Row title={t('settings.storage.backupDir')} sub={t('settings.storage.backupDirSub')}>
        <PathText path={s.backupDir} />
        <button type="button" onClick={() => void changeBackup()}>
          {t('settings.storage.change')}
        </button>
      </Row>
      {backupRefused && (
        <p className="settings-note settings-error" role="alert">
          <Failure sentence={backupRefused.sentence} detail={backupRefused.detail} />
        </p>
      )}
    </Block>
  );
}

function BackupRow({ backup, confirming, onConfirm, onRestored }: { backup: BackupEntry; confirming: boolean; onConfirm: (file: string | null) => void; onRestored: () => void }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const restore = async () => {
    if (!confirming) return onConfirm(backup.file);
    setBusy(true);
    const answer = await apiCommand('/backup/restore', { file: backup.file });
    onConfirm(null);
    setBusy(false);
    if (answer.ok) onRestored();
  };
  const remove = async () => {
    setBusy(true);
    const answer = await apiCommand('/backup/delete', { file: backup.file });
    setBusy(false);
    if (answer.ok) await client.invalidateQueries({ queryKey: BACKUPS_KEY });
  };
  const when = new Intl.DateTimeFormat(i18n.language, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(backup.createdAt * 1000));
  return (
    <li className="settings-backup" data-file={backup.file}>
      <span>{when}</span>
      <span>{decimalSize(backup.size, i18n.language)}</span>
      <button type="button" disabled={busy} onClick={() => void restore()}>
        {confirming ? t('settings.confirmClick') : t('settings.backup.restore')}
      </button>
      <button type="button" className="danger" disabled={busy} aria-label={t('settings.backup.delete')} title={t('settings.backup.delete')} onClick={() => void remove()}>
        <Icon name="trash" />
      </button>
    </li>
  );
}

function BackupsBlock() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const list = useQuery({ queryKey: BACKUPS_KEY, queryFn: ({ signal }) => apiQuery<{ backups?: BackupEntry[] }>('backups', '/backup', signal), retry: false });
  const running = useActivity(analysing);
  const [creating, setCreating] = useState(false);
  const [refused, setRefused] = useState(false);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [restored, setRestored] = useState(false);
  const backupNow = async () => {
    setCreating(true);
    const answer = await apiCommand('/backup');
    setCreating(false);
    if (!answer.ok && answer.error === 'busy_analyzing') return setRefused(true);
    setRefused(false);
    await client.invalidateQueries({ queryKey: BACKUPS_KEY });
  };
  const backups = list.data?.backups ?? [];
  return (
    <Block title={t('settings.backup.title')} id="backups">
      <p className="settings-row-sub">{t('settings.backup.sub')}</p>
      <button type="button" className="primary" disabled={creating || running} title={running ? t('settings.backup.busy') : undefined} onClick={() => void backupNow()}>
        {creating ? t('settings.backup.running') : t('settings.backup.now')}
      </button>
      {(running || refused) && <p className="settings-note">{t('settings.backup.busy')}</p>}
      {restored && <p className="settings-note" role="status">{t('settings.backup.staged')}</p>}
      {backups.length === 0 ? (
        <p className="settings-note">{t('settings.backup.none')}</p>
      ) : (
        <ul className="settings-backups">
          {backups.map((b) => (
            <BackupRow key={b.file} backup={b} confirming={confirming === b.file} onConfirm={setConfirming} onRestored={() => setRestored(true)} />
          ))}
        </ul>
      )}
    </Block>
  );
}

export function StorageSection() {
  return (
    <>
      <StorageBlock />
      <BackupsBlock />
    </>
  );
}

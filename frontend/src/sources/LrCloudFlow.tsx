// Lightroom cloud: sign in, then choose albums (or the whole catalog) to import.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { normalise } from './model';
import { toggled } from '../lib/sets';

interface LrCloudStatus {
  configured?: boolean;
  connected?: boolean;
  account?: { name?: string; email?: string };
}
interface Album {
  id: string;
  name: string;
  count?: number;
}
interface AlbumsAnswer {
  ok?: boolean;
  error?: string;
  albums?: Album[];
  libraryTotal?: number;
  counting?: boolean;
  approxBytesPerPhoto?: number;
}

export const LRCLOUD_STATUS_KEY = ['lrcloud-status'] as const;
const CONNECT_ERRORS = ['lrcloud_not_configured', 'lrcloud_auth_timeout', 'lrcloud_auth_denied', 'lrcloud_not_entitled', 'lrcloud_network'];

export function useLrCloudStatus(enabled = true) {
  return useQuery({
    queryKey: LRCLOUD_STATUS_KEY,
    queryFn: ({ signal }) => apiQuery<LrCloudStatus>('lrcloud status', '/lrcloud/status', signal),
    staleTime: Infinity,
    enabled,
  });
}

/** The album and import error texts. */
export function lrCloudErrorKey(error: string | undefined): string {
  switch (error) {
    case 'lrcloud_reauth_required':
    case 'lrcloud_not_connected':
      return 'lrcloud.album.error.reauth';
    case 'lrcloud_network':
      return 'lrcloud.album.error.network';
    case 'lrcloud_import_disabled':
      return 'lrcloud.album.error.disabled';
    case 'a batch is already running':
      return 'lrcloud.album.error.busy';
    default:
      return 'lrcloud.album.error.generic';
  }
}

/** "About 1.2 GB": gigabytes from 10^9 bytes, else megabytes, one decimal. */
export function estimateText(bytes: number, locale: string): string {
  const gb = bytes >= 1e9;
  const value = gb ? bytes / 1e9 : bytes / 1e6;
  try {
    return new Intl.NumberFormat(locale, { style: 'unit', unit: gb ? 'gigabyte' : 'megabyte', minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(value);
  } catch {
    return value.toFixed(1) + (gb ? ' GB' : ' MB');
  }
}

export function LrCloudFlow({ onDone, onError, onClose }: { onDone: (name: string) => void; onError: (message: string) => void; onClose: () => void }) {
  const status = useLrCloudStatus();
  const [picking, setPicking] = useState(false);
  if (!status.isSuccess && !status.isError) return null;
  if (status.data?.connected || picking) return <AlbumPicker status={status.data} onDone={onDone} onError={onError} onClose={onClose} onSignedOut={() => setPicking(false)} />;
  return <SignIn onSignedIn={() => setPicking(true)} onClose={onClose} />;
}

function SignIn({ onSignedIn, onClose }: { onSignedIn: () => void; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cancelled = useRef(false);
  useEffect(() => () => void (cancelled.current = true), []);
  const signIn = async () => {
    setWaiting(true);
    setError(null);
    const answer = await apiCommand('/lrcloud/connect');
    void client.invalidateQueries({ queryKey: LRCLOUD_STATUS_KEY });
    if (cancelled.current) return;
    setWaiting(false);
    if (answer.ok) return onSignedIn();
    setError(CONNECT_ERRORS.includes(answer.error ?? '') ? `lrcloud.connect.error.${answer.error}` : 'lrcloud.connect.error.generic');
  };
  const cancel = () => {
    cancelled.current = true;
    onClose();
  };
  return (
    <div className="notice-backdrop" onClick={cancel}>
      <div className="notice" role="dialog" aria-modal="true" aria-label={t('lrcloud.connect.title')} onClick={(e) => e.stopPropagation()}>
        <h2>{t('lrcloud.connect.title')}</h2>
        <p>{t('lrcloud.connect.intro')}</p>
        <ul>
          <li>{t('lrcloud.connect.reads')}</li>
          <li>{t('lrcloud.connect.sizeNote')}</li>
        </ul>
        <p className="models-sub">{t('lrcloud.connect.readOnly')}</p>
        {waiting && (
          <p>
            <span className="spinner" aria-hidden="true" /> {t('lrcloud.connect.waiting')}
          </p>
        )}
        {error && <p className="setup-error">{t(error)}</p>}
        <div className="notice-actions">
          <button type="button" onClick={cancel}>
            {t('lrcloud.connect.cancel')}
          </button>
          <button type="button" className="primary" disabled={waiting} onClick={() => void signIn()}>
            {t('lrcloud.connect.signIn')}
          </button>
        </div>
      </div>
    </div>
  );
}

function AlbumPicker({
  status,
  onDone,
  onError,
  onClose,
  onSignedOut,
}: {
  status: LrCloudStatus | undefined;
  onDone: (name: string) => void;
  onError: (message: string) => void;
  onClose: () => void;
  onSignedOut: () => void;
}) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const [search, setSearch] = useState('');
  const [ticked, setTicked] = useState<Set<string>>(() => new Set());
  const [busy, setBusy] = useState(false);
  const albums = useQuery({
    queryKey: ['lrcloud-albums'],
    queryFn: () => apiQuery<AlbumsAnswer>('lrcloud albums', '/source/lrcloud/albums'),
    refetchInterval: (q) => (q.state.data?.counting ? 1500 : false),
    retry: false,
  });
  const a = albums.data;
  const err = a?.ok === false ? a.error : albums.isError ? 'unreachable' : undefined;
  useEffect(() => {
    if (!err) return;
    if (err === 'lrcloud_reauth_required' || err === 'lrcloud_not_connected') {
      void client.invalidateQueries({ queryKey: LRCLOUD_STATUS_KEY });
      onSignedOut();
    } else onError(t(lrCloudErrorKey(err)));
  }, [err, client, onSignedOut, onError, t]);

  const list = (a?.albums ?? []).filter((al) => !search || normalise(al.name).includes(normalise(search)));
  const selectedCount = (a?.albums ?? []).filter((al) => ticked.has(al.id)).reduce((n, al) => n + (al.count ?? 0), 0);
  const perPhoto = a?.approxBytesPerPhoto ?? 0;
  const estimateFor = ticked.size ? selectedCount : a?.libraryTotal ?? 0;
  const account = [status?.account?.name, status?.account?.email].filter(Boolean).join(' · ');

  const importAlbums = async (ids: string[] | undefined) => {
    setBusy(true);
    const body = { kind: 'lrcloud', albums: ids };
    let answer = await apiCommand<{ name?: string }>('/source/add', body);
    if (!answer.ok && answer.error === 'lrcloud_reauth_required') {
      const again = await apiCommand('/lrcloud/connect');
      answer = again.ok ? await apiCommand('/source/add', body) : { ok: false, error: 'reauth_cancelled', status: 0 };
    }
    setBusy(false);
    if (!answer.ok) return onError(t(lrCloudErrorKey(answer.error)));
    onDone(answer.name || t('sources.add.lrcloudConnected'));
  };

  const disconnect = async () => {
    await apiCommand('/lrcloud/disconnect');
    void client.invalidateQueries({ queryKey: LRCLOUD_STATUS_KEY });
    onClose();
  };

  return (
    <div className="notice-backdrop" onClick={onClose}>
      <div className="notice album-picker" role="dialog" aria-modal="true" aria-label={t('lrcloud.album.title')} onClick={(e) => e.stopPropagation()}>
        <h2>{t('lrcloud.album.title')}</h2>
        <p className="models-sub">{!a ? t('lrcloud.album.loading') : a.albums?.length ? t('lrcloud.album.sub') : t('lrcloud.album.subEmpty')}</p>
        {a?.counting && <p className="models-sub">{t('lrcloud.album.counting')}</p>}
        {account && (
          <p className="models-sub">
            {t('lrcloud.connect.connectedAs', { account })}{' '}
            <button type="button" className="link" onClick={() => void disconnect()}>
              {t('lrcloud.connect.disconnect')}
            </button>
          </p>
        )}
        <input type="search" placeholder={t('lrcloud.album.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
        <ul className="album-list">
          {list.map((al) => (
            <li key={al.id}>
              <label>
                <input
                  type="checkbox"
                  checked={ticked.has(al.id)}
                  onChange={() =>
                    setTicked((s) => toggled(s, al.id))
                  }
                />{' '}
                {al.name} <span className="models-sub">{al.count ?? '…'}</span>
              </label>
            </li>
          ))}
          {search && list.length === 0 && <li className="models-sub">{t('lrcloud.album.noMatch')}</li>}
        </ul>
        {perPhoto > 0 && estimateFor > 0 && <p className="models-sub">{t('lrcloud.album.estimate', { size: estimateText(estimateFor * perPhoto, i18n.language) })}</p>}
        <div className="notice-actions">
          <button type="button" onClick={onClose}>
            {t('home.cancel')}
          </button>
          <button type="button" disabled={busy || !a} onClick={() => void importAlbums(undefined)}>
            {t('lrcloud.album.analyseAll', { n: a?.libraryTotal ?? '…' })}
          </button>
          <button type="button" className="primary" disabled={busy || ticked.size === 0} onClick={() => void importAlbums([...ticked])}>
            {t('lrcloud.album.analyseSelected', { n: ticked.size ? selectedCount : '…' })}
          </button>
        </div>
      </div>
    </div>
  );
}

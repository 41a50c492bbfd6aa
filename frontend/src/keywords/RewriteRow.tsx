// "Rewrite the keywords of validated photos…": the status line, the confirmation with its scope,
// and the start and cancel of the back-end's rewrite.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { t as tr } from '../i18n';
import { apiCommand, apiQuery } from '../api/http';
import { useEscape } from '../nav/escape';
import { Row } from '../settings/controls';
import { catalogDisplayName, rewriteStatusLine, type RewriteStatus } from './keywordTexts';

export const REWRITE_POLL_MS = 600;

interface PreviewCatalog {
  name: string;
  delivery: string;
  photos?: number;
  unsent?: number;
}
export interface RewritePreview {
  total?: number;
  totalUnsent?: number;
  catalogs?: PreviewCatalog[];
}

/** The status, read again 600 ms after each answer while the rewrite runs; stops on unmount. */
function useRewriteStatus() {
  const [status, setStatus] = useState<RewriteStatus | null>(null);
  const [generation, poll] = useState(0);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const read = async () => {
      const s = await apiQuery<RewriteStatus>('rewrite status', '/keywords/rewrite/status').catch(() => null);
      if (!live) return;
      if (s) setStatus(s);
      if (s?.running) timer = setTimeout(() => void read(), REWRITE_POLL_MS);
    };
    void read();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [generation]);
  return { status, poll: () => poll((g) => g + 1) };
}

export function RewriteRow() {
  const { t } = useTranslation();
  const { status, poll } = useRewriteStatus();
  const [preview, setPreview] = useState<RewritePreview | null>(null);
  const [error, setError] = useState(false);
  const running = status?.running === true;
  const open = async () => {
    setError(false);
    try {
      setPreview(await apiQuery<RewritePreview>('rewrite preview', '/keywords/rewrite/preview'));
    } catch {
      setError(true);
    }
  };
  const line = rewriteStatusLine(status, tr);
  return (
    <Row title={t('settings.rewriteKwTitle')} sub={t('settings.rewriteKwSub')} help="s10-5" id="kw-rewrite">
      <div className="kw-rewrite">
        {running ? (
          <button type="button" onClick={() => void apiCommand('/keywords/rewrite/cancel', {}).then(poll)}>
            {t('settings.rewriteKwCancel')}
          </button>
        ) : (
          <button type="button" onClick={() => void open()}>
            {t('settings.rewriteKwButton')}
          </button>
        )}
        {line && (
          <span className="kw-rewrite-status" role="status">
            {running && <span className="spinner" aria-hidden />} {line}
          </span>
        )}
        {error && (
          <span className="settings-error" role="alert">
            {t('settings.rewriteKwError')}
          </span>
        )}
      </div>
      {preview && (
        <RewriteDialog
          preview={preview}
          onClose={() => setPreview(null)}
          onStarted={() => {
            setPreview(null);
            poll();
          }}
          onRefused={() => {
            setPreview(null);
            setError(true);
          }}
        />
      )}
    </Row>
  );
}

export function RewriteDialog({ preview, onClose, onStarted, onRefused }: { preview: RewritePreview; onClose: () => void; onStarted: () => void; onRefused: () => void }) {
  const { t } = useTranslation();
  const [scope, setScope] = useState<string | null>(null);
  const [unsentToo, setUnsentToo] = useState(false);
  const [busy, setBusy] = useState(false);
  const pressed = useRef(false);
  useEscape(onClose);
  const catalogs = (preview.catalogs ?? []).filter((c) => c.delivery !== 'none');
  const chosen = scope === null ? null : catalogs.find((c) => c.name === scope) ?? null;
  const photos = chosen ? chosen.photos ?? 0 : preview.total ?? 0;
  const unsent = chosen ? chosen.unsent ?? 0 : preview.totalUnsent ?? 0;
  const count = photos + (unsentToo && unsent > 0 ? unsent : 0);
  const where = chosen ? catalogDisplayName(chosen.name, tr) : t('settings.rewriteKwAll');
  const counts = (p: number, u: number) => t('settings.rewriteKwPhotos', { count: p }) + (u > 0 ? ' · ' + t('settings.rewriteKwNeverSent', { count: u }) : '');
  const start = async () => {
    setBusy(true);
    const body: Record<string, unknown> = {};
    if (chosen) body.catalog = chosen.name;
    if (unsentToo && unsent > 0) body.include_unsent = true;
    const answer = await apiCommand('/keywords/rewrite/start', body);
    setBusy(false);
    if (answer.ok) onStarted();
    else onRefused();
  };
  return (
    <div className="notice-backdrop" onPointerDown={(e) => (pressed.current = e.target === e.currentTarget)} onClick={(e) => e.target === e.currentTarget && pressed.current && onClose()}>
      <div className="notice kw-rewrite-dialog" role="dialog" aria-modal="true" aria-label={t('settings.rewriteKwDialogTitle')}>
        <h2>{t('settings.rewriteKwDialogTitle')}</h2>
        <fieldset className="kw-rewrite-scope">
          <legend>{t('settings.rewriteKwScope')}</legend>
          <label>
            <input type="radio" name="kw-scope" checked={scope === null} onChange={() => (setScope(null), setUnsentToo(false))} /> {t('settings.rewriteKwAll')}{' '}
            <span className="settings-note">{counts(preview.total ?? 0, preview.totalUnsent ?? 0)}</span>
          </label>
          {catalogs.map((c) => (
            <label key={c.name}>
              <input type="radio" name="kw-scope" checked={scope === c.name} onChange={() => (setScope(c.name), setUnsentToo(false))} /> {catalogDisplayName(c.name, tr)}{' '}
              <span className="settings-note">
                {t(`settings.rewriteKwDelivery.${c.delivery}`, { defaultValue: c.delivery })} · {counts(c.photos ?? 0, c.unsent ?? 0)}
              </span>
            </label>
          ))}
        </fieldset>
        <p>
          {photos === 0 ? t('settings.rewriteKwNothing') : t('settings.rewriteKwBody', { count: photos, where })}
          {unsent > 0 && ' · ' + t('settings.rewriteKwUnsentNote', { count: unsent })}
        </p>
        {unsent > 0 && (
          <label className="kw-rewrite-unsent">
            <input type="checkbox" checked={unsentToo} onChange={(e) => setUnsentToo(e.target.checked)} /> {t('settings.rewriteKwIncludeUnsent', { count: unsent })}
          </label>
        )}
        <div className="notice-actions">
          <button type="button" onClick={onClose}>
            {t('kwsync.cancel')}
          </button>
          <button type="button" className="primary" disabled={count === 0 || busy} onClick={() => void start()}>
            {t('settings.rewriteKwStart', { count })}
          </button>
        </div>
      </div>
    </div>
  );
}

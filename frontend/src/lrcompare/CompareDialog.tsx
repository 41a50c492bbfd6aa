// The comparison dialog of one species between Wrenlo and Lightroom.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { openInIdentify } from '../app/photoSets';
import { useOpenInLr } from '../lr/useOpenInLr';
import { useEscape } from '../nav/escape';
import { currentLanguage } from '../i18n';
import { runComparison, tilesOf, type CompareState } from './compare';
import './lrcompare.css';
import { HelpButton } from '../guide/HelpButton';

function Section({ title, keys, unknown, catalog, name, onClose, say }: { title: string; keys: string[]; unknown: Set<string>; catalog: string | null; name: string; onClose: () => void; say: (s: string) => void }) {
  const { t } = useTranslation();
  const openLr = useOpenInLr({ say, openingKey: 'tree.openingInLr', failedKey: 'tree.openLrFailed', otherCatalogsKey: 'tree.openLrOtherCatalogs', success: (r) => t('tree.selectingInLr', { count: r.selectedCount, name }) });
  const { tiles, more } = tilesOf(keys);
  const known = keys.filter((k) => !unknown.has(k));
  return (
    <div className="cmp-section">
      <div className="cmp-section-head">
        <span>{title}</span>
        <button type="button" onClick={() => void openLr(keys.map((lrId) => ({ lrId, catalog })), name)}>
          {t('lrCompare.selectInLr', { count: keys.length })}
        </button>
      </div>
      <div className="cmp-grid">
        {tiles.map((k) => (
          <div key={k} className="cmp-tile">
            {unknown.has(k) ? <span className="cmp-unknown">{t('lrCompare.unknown')}</span> : <ApiImage path={'/thumbnail/' + encodeURIComponent(k) + '?s=xs'} alt={k} loading="lazy" />}
            <button type="button" className="cmp-lr" title={t('lrCompare.openLr')} onClick={() => void openLr([{ lrId: k, catalog }], name)}>
              Lr
            </button>
            {!unknown.has(k) && (
              <button type="button" className="cmp-open" title={t('lrCompare.openWrenlo')} aria-label={t('lrCompare.openWrenlo')} onClick={() => (onClose(), openInIdentify(name, known, k))}>
                ⤢
              </button>
            )}
          </div>
        ))}
      </div>
      {more > 0 && <p className="cmp-more">{t('lrCompare.more', { count: more })}</p>}
    </div>
  );
}

export function CompareDialog({ species, name, onClose }: { species: string; name: string; onClose: () => void }) {
  const { t } = useTranslation();
  const [state, setState] = useState<CompareState>({ kind: 'starting' });
  const [attempt, setAttempt] = useState(0);
  const [status, setStatus] = useState<string | null>(null);
  const down = useRef(false);
  useEscape(onClose);
  useEffect(() => {
    let closed = false;
    void runComparison(species, (s) => !closed && setState(s), () => closed);
    return () => {
      closed = true;
    };
  }, [species, attempt]);
  const fmt = (n: number) => n.toLocaleString(currentLanguage());
  const retry = (
    <button type="button" onClick={() => setAttempt((a) => a + 1)}>
      {t('lrCompare.retry')}
    </button>
  );
  let body;
  switch (state.kind) {
    case 'starting':
      body = <p>{t('lrCompare.starting')}</p>;
      break;
    case 'running':
      body =
        state.total > 0 ? (
          <>
            <p>{t('lrCompare.running', { scanned: fmt(state.scanned), count: state.total })}</p>
            <div className="cmp-bar"><span style={{ width: Math.round((state.scanned / state.total) * 100) + '%' }} /></div>
          </>
        ) : (
          <>
            <p>{t('lrCompare.runningNoTotal')}</p>
            <div className="cmp-bar moving"><span /></div>
          </>
        );
      break;
    case 'no-lr':
      body = (
        <>
          <p role="alert">{t('lrCompare.noLr')}</p>
          {retry}
        </>
      );
      break;
    case 'failed':
      body = (
        <>
          <p role="alert">{t('lrCompare.failed', { reason: state.reason })}</p>
          {retry}
        </>
      );
      break;
    case 'done': {
      const r = state.result;
      const unknown = new Set(r.onlyLrUnknown);
      body = (
        <>
          {r.catalog && <p>{t('lrCompare.catalog', { catalog: r.catalog })}</p>}
          <p>
            {t('lrCompare.inWrenlo', { count: r.inWrenlo })} · {t('lrCompare.inLr', { count: r.inLr })}
          </p>
          {r.onlyWrenlo.length === 0 && r.onlyLr.length === 0 ? (
            <p>{t('lrCompare.same')}</p>
          ) : (
            <>
              {r.onlyWrenlo.length > 0 && <Section title={t('lrCompare.onlyWrenlo', { count: r.onlyWrenlo.length })} keys={r.onlyWrenlo} unknown={new Set()} catalog={r.catalog} name={name} onClose={onClose} say={setStatus} />}
              {r.onlyLr.length > 0 && <Section title={t('lrCompare.onlyLr', { count: r.onlyLr.length })} keys={r.onlyLr} unknown={unknown} catalog={r.catalog} name={name} onClose={onClose} say={setStatus} />}
            </>
          )}
        </>
      );
    }
  }
  return (
    <div
      className="notice-backdrop"
      onPointerDown={(e) => (down.current = e.target === e.currentTarget)}
      onClick={(e) => {
        if (down.current && e.target === e.currentTarget) onClose();
        down.current = false;
      }}
    >
      <div className="notice cmp-dialog" role="dialog" aria-modal="true" aria-label={t('lrCompare.title', { name })}>
        <div className="cmp-title">
          <h2>{t('lrCompare.title', { name })}</h2>
          <HelpButton anchor="s6-12" />
        </div>
        <div className="cmp-body">{body}</div>
        {status && <p className="cmp-status" role="status">{status}</p>}
        <div className="notice-actions">
          <button type="button" onClick={onClose}>
            {t('lrCompare.close')}
          </button>
        </div>
      </div>
    </div>
  );
}

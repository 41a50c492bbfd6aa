// Reopening a selection for review: a dry run names what would change, then the change itself.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useEscape } from '../nav/escape';
import { reopen, reopenBody, runBatch, type BatchAnswer } from './confirm';
import { gridHistory } from './history';

export function ReopenDialog({ lrIds, onClose, onDone }: { lrIds: string[]; onClose: () => void; onDone: (message: string) => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [preview, setPreview] = useState<BatchAnswer | null>(null);
  const [busy, setBusy] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEscape(onClose);
  useEffect(() => {
    let live = true;
    void runBatch(reopenBody(lrIds, true), 0).then((a) => live && setPreview(a));
    return () => {
      live = false;
    };
  }, [lrIds]);
  useEffect(() => box.current?.querySelector<HTMLElement>('button')?.focus(), [preview]);
  const boxes = preview?.boxes ?? 0;
  const go = async () => {
    setBusy(true);
    const a = await reopen(client, gridHistory, lrIds);
    setBusy(false);
    if (!a.ok) return onDone(t('grid.reopenFailed'));
    const n = a.affected?.length ?? 0;
    const notSaved = a.notSaved?.length ?? 0;
    if (notSaved) return onDone(t('grid.reopenNotSaved', { count: notSaved, n }));
    onDone(n ? t('grid.reopenDone', { count: n }) : t('grid.reopenNothing'));
  };
  return (
    <div className="notice-backdrop" onClick={onClose}>
      <div className="notice" role="dialog" aria-modal="true" aria-label={t('grid.reopenTitle')} ref={box} onClick={(e) => e.stopPropagation()}>
        <h2>{t('grid.reopenTitle')}</h2>
        {!preview ? (
          <p role="status">{t('grid.reopenCounting')}</p>
        ) : !preview.ok ? (
          <p role="alert">{t('grid.reopenPreviewFailed')}</p>
        ) : boxes === 0 ? (
          <p>{t('grid.reopenNothing')}</p>
        ) : (
          <>
            <p>
              {t('grid.reopenBody', { count: boxes, photos: preview.photos ?? 0 })}
              <br />
              {t('grid.reopenKeywords')}
            </p>
            <ul>
              {(preview.bySpecies ?? []).map((s, i) => (
                <li key={i}>
                  {s.species ?? t('grid.reopenNoSpecies')} · {s.n}
                </li>
              ))}
            </ul>
          </>
        )}
        <div className="notice-actions">
          <button type="button" onClick={onClose}>
            {t('home.cancel')}
          </button>
          <button type="button" className="primary" disabled={!preview?.ok || boxes === 0 || busy} onClick={() => void go()}>
            {t('grid.reopenGo')}
          </button>
        </div>
      </div>
    </div>
  );
}

// The capture-date dialog: an exact date for the photos, or a shift by hours or days. One host
// serves the page-wide request to open it.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { createDialogHost } from '../lib/dialogHost';
import { apiCommand, ApiError } from '../api/http';
import { ReadFailure } from '../app/ReadFailure';
import { refreshAfterLocationChange } from '../data/invalidate';
import { useEscape } from '../nav/escape';
import { shiftSeconds, type CaptureFacts, type CaptureUndo } from './writes';

export type { CaptureUndo };
type Done = (message: string, undo: CaptureUndo | null, written: number) => void;
export interface CaptureRequest {
  lrIds: string[];
  onDone?: Done;
}

const host = createDialogHost<CaptureRequest>();

/** Opens the dialog for the photos; false when no host is mounted or there is no photo. */
export const openCaptureDate = (request: CaptureRequest): boolean => request.lrIds.length > 0 && host.open(request);

const when = (text: string, lang: string) => new Date(text.replace(' ', 'T')).toLocaleString(lang, { dateStyle: 'medium', timeStyle: 'short' });

function Dialog({ request, close, onDone }: { request: CaptureRequest; close: () => void; onDone?: Done }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const many = request.lrIds.length > 1;
  const [mode, setMode] = useState<'set' | 'shift'>(many ? 'shift' : 'set');
  const [later, setLater] = useState(true);
  const [amount, setAmount] = useState('1');
  const [unit, setUnit] = useState<'hours' | 'days'>('hours');
  const [at, setAt] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEscape(close);
  const facts = useQuery({
    queryKey: ['capture-facts', request.lrIds.join(',')],
    queryFn: async () => {
      const a = await apiCommand<{ facts?: CaptureFacts }>('/capture-date/facts', { lrIds: request.lrIds });
      if (!a.ok || !a.facts) throw new ApiError('capture-date facts status ' + a.status, a.status);
      return a.facts;
    },
    retry: false,
  });
  useEffect(() => {
    if (facts.data?.first) setAt(facts.data.first.replace(' ', 'T').slice(0, 16));
  }, [facts.data]);
  useEffect(() => box.current?.querySelector<HTMLElement>('button, input')?.focus(), []);
  const f = facts.data;
  const seconds = shiftSeconds(amount, unit, later);
  const valid = mode === 'set' ? at.length === 16 : seconds !== null && (f?.dated ?? 0) > 0;
  const send = async (body: Record<string, unknown>, revert = false) => {
    setBusy(true);
    setError(false);
    const a = await apiCommand<{ written?: number; previous?: unknown[] }>('/capture-date', { lrIds: request.lrIds, ...body });
    setBusy(false);
    if (!a.ok) return setError(true);
    const written = a.written ?? 0;
    for (const key of ['trips', 'trip-track', 'capture-facts']) void client.invalidateQueries({ queryKey: [key] });
    await refreshAfterLocationChange(client, request.lrIds);
    const message = revert ? t('captureDate.reverted') : written > 1 ? t('captureDate.savedCount', { count: written }) : t('captureDate.saved');
    const undo = written ? { lrIds: request.lrIds, previous: a.previous ?? [], body } : null;
    request.onDone?.(message, undo, written);
    onDone?.(message, undo, written);
    close();
  };
  const apply = () => valid && void send(mode === 'set' ? { set: at } : { shiftSeconds: seconds });
  const shifted = f?.first && seconds !== null ? new Date(new Date(f.first.replace(' ', 'T')).getTime() + seconds * 1000) : null;
  const title = many ? t('captureDate.titleBulk', { count: request.lrIds.length }) : t('captureDate.title');
  return (
    <div className="notice-backdrop" onClick={close}>
      <div className="notice capture-date" role="dialog" aria-modal="true" aria-label={title} ref={box} onClick={(e) => e.stopPropagation()}>
        <h2>{title}</h2>
        {facts.error ? (
          <ReadFailure error={facts.error} />
        ) : (
          <>
            <div role="tablist">
              {(many ? (['shift', 'set'] as const) : (['set', 'shift'] as const)).map((m) => (
                <button key={m} type="button" role="tab" aria-selected={mode === m} onClick={() => setMode(m)}>
                  {t(m === 'set' ? 'captureDate.set' : 'captureDate.shift')}
                </button>
              ))}
            </div>
            {mode === 'set' ? (
              <input type="datetime-local" step={60} aria-label={t('captureDate.set')} value={at} onChange={(e) => setAt(e.target.value.slice(0, 16))} onKeyDown={(e) => e.key === 'Enter' && apply()} />
            ) : (
              <div className="shift-row">
                <select aria-label={t('captureDate.shift')} value={later ? 'later' : 'earlier'} onChange={(e) => setLater(e.target.value === 'later')}>
                  <option value="later">{t('captureDate.later')}</option>
                  <option value="earlier">{t('captureDate.earlier')}</option>
                </select>
                <input aria-label={t('captureDate.amount')} inputMode="decimal" value={amount} onChange={(e) => setAmount(e.target.value)} />
                <select aria-label={t('captureDate.unit')} value={unit} onChange={(e) => setUnit(e.target.value as 'hours' | 'days')}>
                  <option value="hours">{t('captureDate.hours')}</option>
                  <option value="days">{t('captureDate.days')}</option>
                </select>
                {f?.first && shifted && (
                  <p>
                    {when(f.first, i18n.language)} → {shifted.toLocaleString(i18n.language, { dateStyle: 'medium', timeStyle: 'short' })}
                  </p>
                )}
                {f && f.count > f.dated && <p className="dim">{t('captureDate.undated', { count: f.count - f.dated })}</p>}
              </div>
            )}
            {!many && !!f?.manual && (
              <p>
                {t('captureDate.fileDate', { date: f.original ?? '' })}{' '}
                <button type="button" onClick={() => void send({ revert: true }, true)}>
                  {t('captureDate.revert')}
                </button>
              </p>
            )}
            <p className="dim">{t('captureDate.filesUntouched')}</p>
          </>
        )}
        {error && <p role="alert">{t('captureDate.error')}</p>}
        <div className="notice-actions">
          <button type="button" onClick={close}>
            {t('home.cancel')}
          </button>
          <button type="button" className="primary" disabled={!valid || busy || !!facts.error} onClick={apply}>
            {busy && <span className="spinner" aria-hidden="true" />}{' '}
            {many ? t('captureDate.applyCount', { count: mode === 'shift' ? (f?.dated ?? 0) : request.lrIds.length }) : t('captureDate.apply')}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Mounted by the screen that owns the result; `onDone` hears every change made through it. */
export function CaptureDateHost({ onDone }: { onDone?: Done } = {}) {
  const request = host.useHost();
  return request ? <Dialog request={request} close={host.close} onDone={onDone} /> : null;
}

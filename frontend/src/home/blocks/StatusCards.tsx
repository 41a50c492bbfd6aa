// The grid view's analysis status cards for Lightroom batches: Lightroom restarted to free
// memory, relaunched after a crash, not answering, and the analysis resuming afterwards.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Batch } from '../../data/activity';

export const RESUMED_MS = 9000;

export type StatusCard = 'recycle' | 'relaunch' | 'lost' | null;

const LR_KINDS = ['lr', 'lrcat'];

/** The card a batch calls for right now (the "resumed" card follows the end of a restart). */
export function statusCard(batch: Batch | null | undefined, lightroomConnected: boolean): StatusCard {
  if (!batch || !LR_KINDS.includes(batch.kind ?? '')) return null;
  if (batch.recyclingLr) return 'recycle';
  if (batch.recoveringLr) return 'relaunch';
  if ((batch.status === 'running' || batch.status === 'paused') && !lightroomConnected) return 'lost';
  return null;
}

const TEXTS = {
  recycle: ['home.batch.crashCardRecycleTitle', 'home.batch.crashCardRecycleBody'],
  relaunch: ['home.batch.crashCardRelaunchTitle', 'home.batch.crashCardRelaunchBody'],
  lost: ['home.batch.crashCardLostTitle', 'home.batch.crashCardLostBody'],
  resumed: ['home.batch.crashCardResumedTitle', 'home.batch.crashCardResumedBody'],
} as const;

export function StatusCards({ batch, lightroomConnected }: { batch: Batch | null | undefined; lightroomConnected: boolean }) {
  const { t } = useTranslation();
  const card = statusCard(batch, lightroomConnected);
  const [resumed, setResumed] = useState(false);
  const before = useRef<StatusCard>(null);
  useEffect(() => {
    const was = before.current;
    before.current = card;
    if ((was === 'recycle' || was === 'relaunch') && card === null) {
      setResumed(true);
      const timer = setTimeout(() => setResumed(false), RESUMED_MS);
      return () => clearTimeout(timer);
    }
    if (card !== null) setResumed(false);
    return undefined;
  }, [card]);
  const which = card ?? (resumed ? 'resumed' : null);
  if (!which) return null;
  const [title, body] = TEXTS[which];
  const inner = (
    <>
      <strong>{t(title)}</strong>
      <span>{t(body)}</span>
    </>
  );
  if (which === 'resumed')
    return (
      <button type="button" className="home-status-card home-status-card--resumed" onClick={() => setResumed(false)}>
        {inner}
      </button>
    );
  return (
    <div className={'home-status-card home-status-card--' + which} role="status">
      {inner}
    </div>
  );
}

// The photo menu of the identification workspace (a queue tile, the stage, the selection):
// confirmations with or without the bursts, re-analysis, update from source, send metadata, reveal.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNotice } from '../app/NoticeProvider';
import { burstFrames, type BurstIndex } from '../bursts/stacks';
import { SpeciesPicker } from '../identify/candidates/SpeciesPicker';
import type { QueuePhoto } from '../identify/queue';
import { useOpenInLr } from '../lr/useOpenInLr';
import { useEscape } from '../nav/escape';
import { ConfirmDialog } from '../sources/ConfirmDialog';
import { placeMenu } from './PhotoMenu';
import {
  confirmedDetections,
  confirmHint,
  reacquireMessage,
  reanalyse,
  revealItems,
  sendMetadata,
  sendMetadataState,
  sendReveal,
  updateFromSource,
  updateState,
} from './photoActions';

export interface ConfirmRequest {
  lrIds: string[];
  /** Null: each detection's first candidate. */
  species: string | null;
  allBoxes: boolean;
  expandBursts: boolean;
}

export interface WorkspaceMenuProps {
  x: number;
  y: number;
  photos: QueuePhoto[];
  index: BurstIndex;
  onConfirm: (r: ConfirmRequest) => void;
  say: (text: string) => void;
  onClose: () => void;
}

export function WorkspaceMenu(p: WorkspaceMenuProps) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const notice = useNotice();
  const openLr = useOpenInLr();
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number; maxHeight?: number }>({ left: p.x, top: p.y });
  const [picker, setPicker] = useState<null | 'as' | 'allBoxes'>(null);
  const [scratch, setScratch] = useState(false);
  const open = !picker && !scratch;
  useEscape(open ? p.onClose : null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el) setPos(placeMenu(p.x, p.y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
  }, [p.x, p.y]);
  useEffect(() => {
    if (!open) return;
    const down = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && p.onClose();
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('scroll', p.onClose, true);
    return () => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('scroll', p.onClose, true);
    };
  }, [open, p.onClose]);

  const lrIds = p.photos.map((x) => x.lrId);
  const one = lrIds.length === 1;
  const tr = (k: string, v?: Record<string, unknown>) => t(k, v ?? {});
  const canConfirm = p.photos.some((x) => x.detections.some((d) => d.state === 'to_review' && d.candidates.length > 0));
  const frames = burstFrames(lrIds, p.index);
  const extra = frames.unselected;
  const manyBoxes = p.photos.some((x) => x.detections.length > 1);
  const update = updateState(lrIds);
  const confirmed = confirmedDetections(p.photos);
  const send = sendMetadataState(lrIds, confirmed);
  const confirm = (r: Omit<ConfirmRequest, 'lrIds'>) => (p.onClose(), p.onConfirm({ lrIds, ...r }));
  const run = async (fromScratch: boolean) => {
    p.onClose();
    const n = await reanalyse(lrIds, fromScratch);
    if (n.kind === 'toast') p.say(t(n.key, n.values ?? {}));
    else notice(t(n.key));
  };
  const runUpdate = async () => {
    p.onClose();
    const m = reacquireMessage(await updateFromSource(lrIds), tr);
    if (m.kind === 'toast') p.say(m.text);
    else notice(m.text);
  };
  const runSend = async () => {
    p.onClose();
    const out = await sendMetadata(client, lrIds, confirmed);
    if (out.consent) p.say(t('identify.consentImage'));
    else if (out.sent === out.photos) p.say(t('identify.ctxMetadataSent', { count: out.sent }));
    else notice(t('identify.ctxMetadataPartial', { done: out.sent, count: out.photos }));
  };
  const reveal = (id: ReturnType<typeof revealItems>[number]['id']) => {
    p.onClose();
    const photo = p.photos[0];
    if (id === 'lightroom') void openLr([{ lrId: photo.lrId, catalog: photo.catalog ?? null }], photo.catalog ?? '');
    else sendReveal(id, photo.lrId);
  };

  if (picker)
    return (
      <SpeciesPicker
        title={picker === 'as' ? (one ? t('grid.confirmSelectionAsHeadAll') : t('grid.confirmSelectionAsHead', { count: lrIds.length })) : t('grid.menuConfirmAllBoxes')}
        hint={t('grid.menuConfirmAsHint')}
        onPick={(species) => {
          setPicker(null);
          p.onClose();
          p.onConfirm({ lrIds, species, allBoxes: picker === 'allBoxes', expandBursts: picker === 'as' });
        }}
        onClose={() => (setPicker(null), p.onClose())}
      />
    );
  if (scratch)
    return (
      <ConfirmDialog
        title={t('identify.scratchConfirmTitle', { count: lrIds.length })}
        body={t('identify.scratchConfirmBody')}
        actions={[{ label: t('identify.scratchConfirmAction'), primary: true, danger: true, run: () => (setScratch(false), void run(true)) }]}
        onCancel={() => (setScratch(false), p.onClose())}
      />
    );
  return (
    <div ref={ref} className="photo-menu" role="menu" style={{ position: 'fixed', ...pos, overflowY: pos.maxHeight ? 'auto' : undefined }}>
      <button type="button" role="menuitem" disabled={!canConfirm} title={confirmHint(p.photos, tr)} onClick={() => confirm({ species: null, allBoxes: false, expandBursts: true })}>
        {extra > 0
          ? one
            ? t('stacks.menuConfirmBurst', { count: frames.frames })
            : t('stacks.menuConfirmPlus', { n: lrIds.length, count: extra })
          : one
            ? t('grid.menuConfirmAll', { count: 1 })
            : t('grid.menuConfirm', { count: lrIds.length })}
      </button>
      {extra > 0 && (
        <button type="button" role="menuitem" disabled={!canConfirm} title={t('stacks.menuConfirmOnlyHint')} onClick={() => confirm({ species: null, allBoxes: false, expandBursts: false })}>
          {t('stacks.menuConfirmOnly', { count: lrIds.length })}
        </button>
      )}
      <button type="button" role="menuitem" title={t('grid.menuConfirmAsHint')} onClick={() => setPicker('as')}>
        {one ? t('grid.menuConfirmAsAll') : t('grid.menuConfirmAs', { count: lrIds.length })}
      </button>
      {manyBoxes && (
        <button type="button" role="menuitem" title={t('grid.menuConfirmAllBoxesHint')} onClick={() => setPicker('allBoxes')}>
          {t('grid.menuConfirmAllBoxes')}
        </button>
      )}
      <button type="button" role="menuitem" title={t('identify.ctxReanalyzeHint')} onClick={() => void run(false)}>
        {t('identify.ctxReanalyze', { count: lrIds.length })}
      </button>
      <button type="button" role="menuitem" title={t('identify.ctxReanalyzeScratchHint')} onClick={() => setScratch(true)}>
        {t('identify.ctxReanalyzeScratch', { count: lrIds.length })}
      </button>
      <button type="button" role="menuitem" disabled={!update.enabled} title={t(update.hintKey)} onClick={() => void runUpdate()}>
        {t('identify.ctxUpdate', { count: lrIds.length })}
      </button>
      <button type="button" role="menuitem" disabled={!send.enabled} title={t(send.hintKey, send.values ?? {})} onClick={() => void runSend()}>
        {t('identify.ctxSendMetadata', { count: lrIds.length })}
      </button>
      {one &&
        revealItems(lrIds[0]).map((r) => (
          <button key={r.id} type="button" role="menuitem" onClick={() => reveal(r.id)}>
            {t(r.labelKey)}
          </button>
        ))}
    </div>
  );
}

// A burst's drawer inside a photo grid: its frames with their times, the cover's star, and the
// actions set as cover, pull out and apply the cover's identification to all.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { useNotice } from '../app/NoticeProvider';
import { gridHistory } from '../identify/history';
import { useEscape } from '../nav/escape';
import { usePopoverDismiss, usePopoverPlacement } from '../lib/popover';
import { showGridToast } from '../actions/gridToast';
import { closeDrawer, headOverflow, pickFrame, useDrawers } from './drawer';
import { applyCover, pullOut, setCover, type BurstOp } from './operations';
import { formatBurstSpan, formatBurstTime, type Burst } from './stacks';
import './bursts.css';
import { HelpButton } from '../guide/HelpButton';

export interface DrawerFrame {
  lrId: string;
  thumbVersion?: number | null;
  confirmed?: boolean | null;
  rating?: number | null;
}

export function BurstDrawer({
  scope,
  burst,
  frames,
  coverSpecies,
  onOpen,
  variant = 'strip',
  columns = 1,
  record,
  say,
  withProgress = false,
  keys = true,
  compact = false,
}: {
  scope: string;
  burst: Burst;
  frames: DrawerFrame[];
  /** The cover's species when known; null when it is known to have none. */
  coverSpecies?: string | null;
  onOpen?: (lrId: string) => void;
  variant?: 'strip' | 'plate' | 'grid';
  columns?: number;
  /** Where the operations go for undo; the grid history by default. */
  record?: { op: (op: BurstOp) => void; applied: (detectionIds: number[], members: string[]) => void };
  /** Short messages; the grid toast by default. */
  say?: (text: string) => void;
  withProgress?: boolean;
  /** False where the grid keeps the keyboard (the identification queue). */
  keys?: boolean;
  /** The actions go into a menu (narrow grids); they also do whenever the head overflows. */
  compact?: boolean;
}) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const notice = useNotice();
  const picked = useDrawers((s) => s[scope]?.picked ?? null);
  const [pending, setPending] = useState<Set<string>>(new Set());
  const [actionsOpen, setActionsOpen] = useState(false);
  const head = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLSpanElement>(null);
  const menuPanel = useRef<HTMLSpanElement>(null);
  const [overflowAt, setOverflowAt] = useState<number | null>(null);
  // The head is measured after every layout and on resizes: its buttons give way to the menu when
  // they do not fit, and come back once the head has room to spare.
  const measure = () => {
    const el = head.current;
    if (el) setOverflowAt((was) => headOverflow(was, el.clientWidth, el.scrollWidth > el.clientWidth));
  };
  useLayoutEffect(measure);
  useEffect(() => {
    const el = head.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const compactHead = compact || overflowAt !== null;
  useEscape(actionsOpen ? () => setActionsOpen(false) : keys ? () => closeDrawer(scope) : null);
  usePopoverDismiss(menu, actionsOpen ? () => setActionsOpen(false) : null);
  const menuButton = useRef<HTMLButtonElement>(null);
  usePopoverPlacement(menuPanel, actionsOpen ? () => menuButton.current?.getBoundingClientRect() ?? null : null);
  const tell = say ?? showGridToast;
  const rec = record ?? {
    op: (op: BurstOp) => gridHistory.push({ lrIds: [], detectionIds: [], species: null, stackOp: op }),
    applied: (ids: number[], members: string[]) => gridHistory.push({ lrIds: members, detectionIds: ids, species: null }),
  };
  const shown = picked ?? burst.cover;
  const byKey = new Map(frames.map((f) => [f.lrId, f]));
  const first = burst.timesMs[0];
  const last = burst.timesMs[burst.timesMs.length - 1];
  const span = formatBurstSpan(burst);
  const date = typeof first === 'number' ? new Date(first).toLocaleDateString(i18n.language, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' }) : null;
  const canCover = picked !== null && picked !== burst.cover;

  const onCover = async () => {
    if (!canCover) return;
    rec.op(await setCover(client, burst.key, burst.cover, picked!));
  };
  const onPull = async (lrId: string) => {
    rec.op(await pullOut(client, lrId));
  };
  const onApply = async () => {
    const out = await applyCover(client, burst, { coverSpecies, withProgress, pending: (k) => setPending(new Set(k ?? [])) });
    if (out.answer.error) notice(t(out.key, out.values));
    else {
      if (out.answer.affected.length) rec.applied(out.answer.affected, burst.members);
      tell(t(out.key, out.values));
    }
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (!keys) return;
    const i = burst.members.indexOf(shown);
    if (e.key === 'ArrowRight' && i < burst.members.length - 1) pickFrame(scope, burst.members[i + 1]);
    else if (e.key === 'ArrowLeft' && i > 0) pickFrame(scope, burst.members[i - 1]);
    else return;
    e.preventDefault();
  };

  return (
    <div className={'burst-drawer ' + variant} role="region" aria-label={t('stacks.drawerTitle', { count: burst.members.length })} tabIndex={-1} onKeyDown={onKey}>
      <div className="burst-head" ref={head}>
        <strong>{t('stacks.drawerTitle', { count: burst.members.length })}</strong>
        <HelpButton anchor="s9-9" />
        <span className="dim">
          {[date, typeof first === 'number' && typeof last === 'number' ? formatBurstTime(first, burst.timesSubsec[0]) + ' → ' + formatBurstTime(last, burst.timesSubsec[burst.timesSubsec.length - 1]) : null, span]
            .filter(Boolean)
            .join(' · ')}
        </span>
        {burst.native && <span className="chip" title={t('stacks.native')}>Lr</span>}
        {compactHead ? (
          <span className="burst-actions" ref={menu}>
            <button type="button" ref={menuButton} aria-expanded={actionsOpen} onClick={() => setActionsOpen(!actionsOpen)}>
              {t('stacks.actionsShort')} ▾
            </button>
            {actionsOpen && (
              <span className="burst-actions-menu" ref={menuPanel} role="menu" style={{ width: 220 }} onClick={() => setActionsOpen(false)}>
                <button type="button" role="menuitem" onClick={() => void onApply()} disabled={pending.size > 0}>
                  {t('stacks.applyN', { count: burst.members.length })}
                </button>
                <button type="button" role="menuitem" disabled={!canCover} title={canCover ? undefined : t('stacks.setCoverPick')} onClick={() => void onCover()}>
                  {t('stacks.setCover')}
                </button>
              </span>
            )}
          </span>
        ) : (
          <>
            <button type="button" onClick={() => void onApply()} disabled={pending.size > 0}>
              {t('stacks.applyAll')}
            </button>
            <button type="button" disabled={!canCover} title={canCover ? undefined : t('stacks.setCoverPick')} onClick={() => void onCover()}>
              {t('stacks.setCover')}
            </button>
          </>
        )}
        <button type="button" aria-label={variant === 'strip' ? t('app.close') : t('stacks.collapse')} onClick={() => closeDrawer(scope)}>
          {variant === 'strip' ? '×' : '⌃'}
        </button>
      </div>
      <div className="burst-frames" role="list" style={variant === 'strip' ? undefined : { display: 'grid', gridTemplateColumns: 'repeat(' + columns + ', 1fr)' }}>
        {burst.members.map((k, i) => {
          const f = byKey.get(k);
          const time = burst.timesMs[i];
          return (
            <div key={k} role="listitem" className={'burst-frame' + (k === shown ? ' shown' : '')} data-lr-id={k}>
              <button type="button" className="frame-pick" aria-pressed={k === shown} onClick={() => pickFrame(scope, k)} onDoubleClick={() => onOpen?.(k)}>
                <ApiImage path={'/thumbnail/' + encodeURIComponent(k) + '?s=1&v=' + (f?.thumbVersion ?? 0)} loading="lazy" alt="" />
                {k === burst.cover && <span className="cover-star" aria-label={t('stacks.cover')}>★</span>}
                <span className={'status-dot ' + (f?.confirmed ? 'done' : 'todo')} aria-hidden="true" />
                {pending.has(k) && <span className="spinner" aria-hidden="true" />}
                <span className="frame-time">{variant === 'strip' && typeof time === 'number' ? formatBurstTime(time, burst.timesSubsec[i]) : i + 1 + '/' + burst.members.length}</span>
              </button>
              <button type="button" className="pull-out" title={t('stacks.pullOut')} aria-label={t('stacks.pullOut')} onClick={() => void onPull(k)}>
                ⤴
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}

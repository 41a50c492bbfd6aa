// The title bar: menu, back and forward, the product name, badges and the status line.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { useActivity, type Activity } from '../data/activity';
import { backAvailable, canGoForward, currentEntry, goBack, goForward, useNav } from '../nav/history';
import { openAppMenu, registerMenuButton } from './appMenu';
import { Icon } from '../lib/Icon';
import { PhoneChip } from './PhoneChip';
import { speciesNamesComing, useSpeciesModelState, type SpeciesModelState } from '../models/speciesState';

export const isWindows = (): boolean => /Win/.test(navigator.platform);

function channelLabel(channel: unknown): string | null {
  if (channel === 'staging') return 'staging';
  if (channel === 'beta' || channel === 'private') return 'beta';
  return null;
}

export interface ProgressView {
  label: string;
  value: number | null; // 0..1, null for an indeterminate bar
  text?: string;
  title?: string;
  paused: boolean;
}

/** What the progress status shows, or null when nothing runs (boxes waiting for a species model that will not name them by itself do not run). */
export function progressView(a: Activity, t: (k: string, v?: Record<string, unknown>) => string, namesNotComing = false): ProgressView | null {
  const b = a.batch;
  const batchOn = b && (b.status === 'running' || b.status === 'paused');
  const regate = a.insectRegate && a.insectRegate.remaining > 0;
  const encoderOnly = !batchOn && !a.processing?.active && a.bioclipEnabled && a.bioclipPending > 0 && !namesNotComing;
  if (!batchOn && !a.processing?.active && !encoderOnly && !regate) return null;
  const chain = b?.chain as { step?: number; total?: number } | undefined;
  const stepText = chain && chain.total ? ' · ' + chain.step + '/' + chain.total : '';
  const name = b?.kind === 'independent' ? t('source.independent.name') : b?.name;
  let label: string;
  if (regate) label = t('app.tbIdentifyingInsects');
  else if (b?.status === 'paused') label = t('app.tbPaused');
  else if (encoderOnly) label = t('app.tbIdentifyingSpecies');
  else if (batchOn && name) label = name + stepText;
  else label = t('app.tbAnalyzing');
  let value: number | null = null;
  let text: string | undefined;
  if (regate && a.insectRegate) {
    value = a.insectRegate.done / Math.max(1, a.insectRegate.total);
    text = a.insectRegate.done + ' / ' + a.insectRegate.total;
  } else if (batchOn && b?.total) value = (b.done ?? 0) / b.total;
  else if (a.processing?.active && a.processing.total) value = (a.processing.current ?? 0) / a.processing.total;
  else if (encoderOnly) text = String(a.bioclipPending);
  return { label, value, text, title: stepText ? label : name ?? undefined, paused: b?.status === 'paused' };
}

/** What the title bar says, in place of "Identifying species…", of a species model whose files are there but that will not load by itself. */
export function speciesNotice(a: Activity, state: SpeciesModelState): string | null {
  if (!a.bioclipEnabled) return null;
  if (state === 'failed') return 'app.tbSpeciesFailed';
  if (state === 'needsList') return 'app.tbSpeciesNeedsList';
  return null;
}

/** `setupOnly`: the model setup screen, with back and forward disabled and no progress. */
export function TitleBar({ sourceName, hasLrCatalog, setupOnly = false }: { sourceName: string | null; hasLrCatalog: boolean; setupOnly?: boolean }) {
  const { t } = useTranslation();
  useNav((s) => s.index + ':' + s.keys.length);
  const activity = useActivity();
  const menuButton = useRef<HTMLButtonElement>(null);
  const health = useQuery({ queryKey: ['health'], queryFn: () => apiQuery<{ channel?: string }>('health', '/health'), staleTime: Infinity });
  const badge = channelLabel(health.data?.channel);
  const entry = currentEntry();
  const homeFront = entry.screen === 'home' && !entry.identify;
  const speciesState = useSpeciesModelState();
  const progress = progressView(activity, (k, v) => String(t(k, v as never)), !speciesNamesComing(speciesState));
  const showProgress = !setupOnly && progress && (!homeFront || (activity.batch?.name && activity.batch.name !== sourceName));
  // Home's status line says it there: the title bar says it elsewhere, once.
  const notice = setupOnly || progress || homeFront ? null : speciesNotice(activity, speciesState);

  useEffect(() => {
    registerMenuButton(menuButton.current);
    return () => registerMenuButton(null);
  }, []);
  const openMenu = () => void openAppMenu();

  // With nothing to report the product name beside it already says it all: no second "Wrenlo".
  let status: string | null = null;
  if (sourceName) status = sourceName;
  else if (activity.connected) status = t('home.sources.all');
  else if (hasLrCatalog) status = t('app.lightroomNotConnected');
  // In this build the browser page is the window: its title is the window's.
  const windowTitle = sourceName ? 'Wrenlo • ' + sourceName : 'Wrenlo';
  useEffect(() => {
    document.title = windowTitle;
  }, [windowTitle]);

  return (
    <header className="titlebar" data-tauri-drag-region="">
      <div className="tb-left">
        <button ref={menuButton} type="button" className="tb-btn tb-menu" aria-label={t('app.menu')} onClick={openMenu}>
          <Icon name="menu" />
        </button>
        <button type="button" className="tb-btn" aria-label={t('app.back')} title={t('app.backTitle')} disabled={setupOnly || !backAvailable()} onClick={goBack}>
          ‹
        </button>
        <button type="button" className="tb-btn" aria-label={t('app.forward')} title={t('app.forwardTitle')} disabled={setupOnly || !canGoForward()} onClick={goForward}>
          ›
        </button>
      </div>
      <div className="tb-centre">
        <h1 className="tb-name">Wrenlo</h1>
        {badge && (
          <span className="tb-channel" title={t('app.channelBadgeTitle')}>
            {badge}
          </span>
        )}
        <PhoneChip />
        {showProgress && progress ? (
          <span className={'tb-progress' + (progress.paused ? ' is-paused' : '')} title={progress.title}>
            <span className="tb-progress-label">{progress.label}</span>
            <span className={'tb-bar' + (progress.value === null ? ' is-indeterminate' : '')}>
              <span style={{ width: progress.value === null ? undefined : Math.round(progress.value * 100) + '%' }} />
            </span>
            {progress.text && <span className="tb-progress-text">{progress.text}</span>}
          </span>
        ) : notice ? (
          <span className="tb-conn tb-notice" role="status" title={t(notice === 'app.tbSpeciesFailed' ? 'identify.speciesModelFailed' : 'settings.models.needsSpeciesList')}>
            {t(notice)}
          </span>
        ) : (
          status !== null && (
          <span className="tb-conn">
            <span className={'tb-dot' + (activity.connected ? ' is-on' : '')} />
            {status}
          </span>
          )
        )}
        <span id="tb-status-host" />
      </div>
      <div className="tb-right" />
    </header>
  );
}

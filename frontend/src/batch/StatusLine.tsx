// The one-line analysis status beside the sources controls.
import { useQuery } from '@tanstack/react-query';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { useActivity, type Batch } from '../data/activity';
import { heartbeatQueryOptions } from '../data/heartbeat';
import { adaptivePolling } from '../data/queryClient';
import { fireCommand } from '../shell/commands';
import { isLocalKind } from '../sources/model';
import { SourceIcon } from '../sources/SourceIcon';
import { useScanningNote } from '../sources/scanningNote';
import { chainLabel, haltOf, lineCase, pct, stallOf } from './status';
import { PerformanceButton } from './PerformancePopover';
import type { BatchControl } from './useBatchControl';
import './batch.css';
import { Icon } from '../lib/Icon';
import { healthQueryOptions } from '../data/health';
import { speciesNamesComing, speciesWaitKeys, useSpeciesModelState } from '../models/speciesState';

/** The statistics poll: only while something analyses, spaced by the adaptive rule. */
/** "12 analysed, 3 skipped", each number with its own plural form. */
function analysedSkipped(t: TFunction, sent: number, skipped: number): string {
  return t('home.batch.analysedSkipped', { sent: t('home.batch.analysedCount', { count: sent }), skipped: t('home.batch.skippedCount', { count: skipped }) });
}

export function useStatsPolling(active: boolean) {
  return useQuery({
    queryKey: ['stats'],
    queryFn: ({ signal }) => apiQuery<Record<string, unknown>>('stats', '/stats', signal),
    refetchInterval: (q) => adaptivePolling(2000, false, active)(q as never),
  });
}

/** `label`: what the bar measures, its name for a screen reader (the text beside it says the same). */
function Bar({ value, label }: { value: number | null; label: string }) {
  return (
    <span className={'bl-bar' + (value === null ? ' is-indeterminate' : '')} role="progressbar" aria-label={label} aria-valuenow={value ?? undefined} aria-valuemin={0} aria-valuemax={100}>
      <span style={value === null ? undefined : { width: value + '%' }} />
    </span>
  );
}

function Progress({ done, total, syncing, title, dim, name }: { done: number; total: number; syncing: boolean; title?: string; dim?: boolean; name?: string }) {
  const { t, i18n } = useTranslation();
  const fmt = (n: number) => n.toLocaleString(i18n.language);
  if (total === 0) {
    return (
      <span className="bl-progress" title={title}>
        <Bar value={null} label={t(syncing ? 'home.batch.checkingEdits' : 'home.batch.enumerating')} /> {t(syncing ? 'home.batch.checkingEdits' : 'home.batch.enumerating')}
      </span>
    );
  }
  const p = pct(done, total);
  return (
    <span className={'bl-progress' + (dim ? ' is-dim' : '')} title={title}>
      <Bar value={p} label={name ?? t('home.batch.progressAnalysis')} /> {p + '% · ' + fmt(done) + ' / ' + fmt(total)}
    </span>
  );
}

/** "LrC" badges and source icons that say whether Lightroom must stay open. */
export function LrBadge({ kind, sourceKind, lrPresent }: { kind: string | undefined; sourceKind?: string; lrPresent: boolean }) {
  const { t } = useTranslation();
  const canClose = lrPresent ? (
    <span className="bl-badge is-free" title={t('home.hero.lrcatReadOnly')}>
      LrC
    </span>
  ) : null;
  if (kind === 'lr')
    return (
      <span className="bl-badge is-keep" title={t('home.hero.lrKeepOpen')}>
        LrC
      </span>
    );
  if (kind === 'lrcat') return canClose;
  if (kind === 'rerun' || kind === 'reacquire') return sourceKind && isLocalKind(sourceKind) ? <SourceIcon kind={sourceKind} title={t('home.sources.noLrNeeded')} /> : canClose;
  if (isLocalKind(kind)) return <SourceIcon kind={kind!} title={t('home.sources.noLrNeeded')} />;
  return null;
}

export function StatusLine({ bc, sourceKindOf, lrPresent }: { bc: BatchControl; sourceKindOf: (name: string | null | undefined) => string | undefined; lrPresent: boolean }) {
  const { t } = useTranslation();
  const activity = useActivity();
  const scanningNote = useScanningNote((s) => s.active);
  // The app shell owns the heartbeat poll; this only reads its answer.
  const hb = useQuery({ ...heartbeatQueryOptions, enabled: false }).data as { geoCityTodo?: number; geoCityDone?: number } | null | undefined;
  const regate = useQuery({
    queryKey: ['analysis-regate'],
    queryFn: ({ signal }) => apiQuery<{ photosRemaining?: number; kinds?: string[]; families?: string[] }>('regate', '/analysis/regate', signal),
    refetchInterval: (activity.insectRegate?.remaining ?? 0) > 0 ? 3000 : 60_000,
    retry: false,
  });
  useStatsPolling(bc.analysing || activity.batch?.status === 'running');
  // Photos a scan stores while no detector is loaded are not analysed: they wait for it.
  const noDetector = useQuery(healthQueryOptions).data?.modelReady === false;
  const speciesState = useSpeciesModelState();
  const which = lineCase({ activity, derived: bc, scanningNote, geoCityTodo: hb?.geoCityTodo, geoCityDone: hb?.geoCityDone });
  const b = activity.batch as Batch;
  const chain = b ? chainLabel(b, activity.queue) : null;
  const chainText = chain ? t(chain.key, { step: chain.step, of: chain.of, next: t(chain.nature), what: t(chain.nature) }) : null;
  const remaining = t('home.bioclip.remaining', { count: activity.bioclipPending });

  let body: React.ReactNode = null;
  switch (which) {
    case 'scanning':
      body = (
        <>
          <Bar value={null} label={t('sources.scanning')} /> {t('sources.scanning')}
          {b?.kind === 'folder' && activity.processing?.filename ? <span className="bl-file"> {activity.processing.filename}</span> : null}
        </>
      );
      break;
    case 'enumerating': {
      const scanTotal = b.scanTotal ?? 0;
      body = (
        <>
          <Bar value={pct(Math.min(b.scanned ?? 0, scanTotal), scanTotal)} label={t(bc.syncing ? 'home.batch.checkingEdits' : 'home.batch.scanning')} /> {t(bc.syncing ? 'home.batch.checkingEdits' : 'home.batch.scanning')} {b.scanned ?? 0} / {scanTotal}
        </>
      );
      break;
    }
    case 'active':
      body = <ActiveBatch bc={bc} b={b} chainText={chainText} remaining={remaining} sourceKind={sourceKindOf(b.name)} lrPresent={lrPresent} />;
      break;
    case 'terminal': {
      const done = b.done ?? 0;
      let text: string;
      if (b.status === 'cancelled') text = t('home.batch.cancelled');
      // Files refused while scanning (too small) are not kept: only the kept ones wait.
      else if (done - (b.skipped ?? 0) > 0 && noDetector && b.kind !== 'rerun' && b.kind !== 'metadata') text = t('home.hero.waiting', { count: done - (b.skipped ?? 0) });
      else if (done > 0 && (b.skipped ?? 0) > 0) text = t('home.batch.processed', { count: done }) + ' · ' + analysedSkipped(t, b.sent ?? 0, b.skipped ?? 0);
      else if (done > 0) text = t('home.batch.processed', { count: done });
      else if (b.kind === 'rerun') text = t('home.batch.nothingToRerun');
      else if (b.kind === 'metadata') text = t('home.batch.nothingToRefresh');
      else text = t('home.batch.noNewPhotos');
      body = (
        <span title={(b.skipped ?? 0) > 0 ? t('home.batch.skippedHint') : undefined}>
          {b.status === 'cancelled' ? '✕' : '✓'} {text}
        </span>
      );
      break;
    }
    case 'regate': {
      const r = activity.insectRegate!;
      const count = (regate.data?.photosRemaining ?? 0) > 0 ? regate.data!.photosRemaining! : r.remaining;
      const kinds = regate.data?.kinds ?? [];
      const families = regate.data?.families ?? [];
      const text =
        kinds.length === 1 && kinds[0] === 'insect'
          ? t('regate.insects', { count })
          : families.length === 1
            ? t('regate.family', { count, family: t(`setup.family.${families[0]}`, { defaultValue: families[0] }) })
            : t('regate.generic', { count });
      body = (
        <>
          <Bar value={Math.round((r.done / Math.max(1, r.total)) * 100)} label={text} /> {text} {r.done} / {r.total}
        </>
      );
      break;
    }
    case 'places': {
      const todo = hb!.geoCityTodo!;
      const done = Math.min(hb!.geoCityDone ?? 0, todo);
      const p = Math.round((done / todo) * 100);
      body = (
        <span title={t('home.placesUpdate.tip', { done: done.toLocaleString(), count: todo })}>
          <Bar value={p} label={t('home.placesUpdate.label')} /> {t('home.placesUpdate.label')} {p}%
        </span>
      );
      break;
    }
    case 'speciesOff':
      body = <span title={t('home.bioclip.offHint')}>{t('home.bioclip.offNotIdentified', { count: activity.bioclipPending })}</span>;
      break;
    case 'speciesRunning': {
      const lastKind = b?.kind;
      // Boxes wait for a name, but nothing names them until the species model is installed or loads.
      if (!speciesNamesComing(speciesState)) {
        const keys = speciesWaitKeys(speciesState);
        body = <span title={t(keys.hint)}>{t(keys.line, { count: activity.bioclipPending })}</span>;
        break;
      }
      body = (
        <>
          <Bar value={null} label={t('home.bioclip.identifyingSpecies')} /> {t('home.bioclip.identifyingSpecies')} {remaining}{' '}
          {isLocalKind(lastKind) ? <SourceIcon kind={lastKind!} /> : <span className="bl-badge is-free">{t('home.bioclip.lrCanClose')}</span>}{' '}
          <button type="button" className="bl-btn" title={t('home.bioclip.skip')} aria-label={t('home.bioclip.skip')} disabled={bc.skipping} onClick={() => void bc.skipBioclipPending()}>
            <Icon name="skip" />
          </button>
        </>
      );
      break;
    }
    case 'preparing':
      body = (
        <>
          <Bar value={null} label={t('home.batch.preparing')} /> {t('home.batch.preparing')}
        </>
      );
      break;
    case 'processing': {
      const p = activity.processing!;
      const sk = sourceKindOf(b?.name);
      body = (
        <>
          <Progress done={p.current ?? 0} total={p.total ?? 0} syncing={bc.syncing} title={p.filename} />{' '}
          {p.rerunActive && sk && isLocalKind(sk) ? <SourceIcon kind={sk} /> : <LrBadge kind={p.rerunActive ? 'lrcat' : 'lr'} lrPresent={lrPresent || activity.connected} />}
        </>
      );
      break;
    }
    case 'metadata': {
      const m = activity.metadataSync;
      body = (
        <>
          <Progress done={m?.done ?? 0} total={m?.active ? m.total ?? 0 : 0} syncing={bc.syncing} name={t('home.batch.progressMetadata')} />{' '}
          <span className="bl-badge is-keep">{t('home.batch.keepLrOpen')}</span>
        </>
      );
      break;
    }
    case 'background': {
      const pass = activity.backgroundPasses[0];
      const key = 'home.background.' + pass.kind;
      const label = t(key) === key ? t('home.background.generic') : t(key);
      const known = pass.total > 0;
      const p = known ? Math.round((Math.min(pass.done, pass.total) / pass.total) * 100) : null;
      body = (
        <span title={known ? t('home.background.tip', { done: pass.done, total: pass.total }) : t('home.background.tipNoTotal')}>
          <Bar value={p} label={label} /> {label}
          {p !== null ? ' ' + p + '%' : ''}
        </span>
      );
      break;
    }
    default:
      return null;
  }
  return (
    <div className="batch-line" data-case={which}>
      {body}
    </div>
  );
}

function ActiveBatch({ bc, b, chainText, remaining, sourceKind, lrPresent }: { bc: BatchControl; b: Batch; chainText: string | null; remaining: string; sourceKind?: string; lrPresent: boolean }) {
  const { t } = useTranslation();
  const activity = useActivity();
  const paused = b.status === 'paused';
  const total = b.total ?? 0;
  const done = b.done ?? 0;
  let progress: React.ReactNode;
  if (b.status === 'running' && total > 0 && done >= total) {
    const finishing = chainText && activity.queue.some((q) => q.chain && b.chain && q.chain.id === b.chain.id) ? chainText : activity.bioclipPending > 0 ? t('home.bioclip.identifyingSpecies') + ' ' + remaining : t('home.batch.finishing');
    progress = (
      <>
        <Bar value={null} label={finishing} /> {finishing}
      </>
    );
  } else if (b.halted && total === 0) progress = null;
  else
    progress = (
      <>
        <Progress done={done} total={total} syncing={bc.syncing} title={activity.processing?.filename} dim={paused} />
        {chainText ? <span className="bl-chain"> {chainText}</span> : null}
      </>
    );
  const halt = b.halted ? haltOf(b.halted) : null;
  const stall = !paused ? stallOf(b) : null;
  const icloud = !paused && !stall && b.kind === 'apple' && ((b.icloudToDownload ?? 0) > 0 || (b.icloudFetches ?? 0) > 0);
  return (
    <>
      {progress}
      {halt && (
        <span className="bl-halt" title={t(halt.hint) + (halt.detail ? '\n\n' + halt.detail : '')}>
          {' '}
          {t(halt.label)}
          {bc.platform === 'macos' && halt.code === 'source_permission_denied' && (
            <button type="button" className="bl-btn" onClick={() => fireCommand('open_privacy_settings', { pane: 'files' })}>
              {t('home.batch.haltedOpenSettings')}
            </button>
          )}
        </span>
      )}
      {!halt && paused && <span className="bl-note"> {t('home.batch.paused')}</span>}
      {stall && (
        <span className="bl-stall" title={stall.hint ? t(stall.hint) : undefined}>
          {' '}
          {t(stall.key, { count: stall.count })}
        </span>
      )}
      {icloud && (
        <span className="bl-note">
          {' '}
          {(b.icloudToDownload ?? 0) > 0
            ? t('home.batch.icloudProgress', { done: Math.min(b.icloudFetches ?? 0, b.icloudToDownload ?? 0), total: b.icloudToDownload })
            : t('home.batch.icloudFetches', { count: b.icloudFetches ?? 0 })}
        </span>
      )}
      {!paused && (b.kind === 'lr' || b.kind === 'lrcat') && (b.skipped ?? 0) > 0 && (
        <span className="bl-note" title={t('home.batch.skippedHint')}>
          {' '}
          {analysedSkipped(t, b.sent ?? 0, b.skipped ?? 0)}
        </span>
      )}
      {!paused && (b.kind === 'lr' || b.kind === 'lrcat') && (b.masterReads ?? 0) > 0 && (
        <span className="bl-note" title={t('home.batch.readingOriginalsHint')}>
          {' '}
          {t('home.batch.readingOriginals', { count: b.masterReads })}
        </span>
      )}{' '}
      <PerformanceButton platform={bc.platform} />
      <button type="button" className="bl-btn" onClick={() => void bc.batchControl(paused ? 'resume' : 'pause')}>
        {t(paused ? 'home.batch.resume' : 'home.batch.pause')}
      </button>
      <button type="button" className="bl-btn" title={t('home.cancel')} aria-label={t('home.cancel')} onClick={() => void bc.batchControl('cancel')}>
        <Icon name="stop" />
      </button>{' '}
      <LrBadge kind={b.kind} sourceKind={sourceKind} lrPresent={lrPresent || activity.connected} />
    </>
  );
}

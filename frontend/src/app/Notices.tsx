// The notices column under the title bar and the banners above it.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { useActivity } from '../data/activity';
import type { Heartbeat } from '../data/heartbeat';
import { DetectorFailureBanner } from '../models/DetectorFailureBanner';
import { ModelUpdateBanner } from '../models/ModelUpdateBanner';
import { RedownloadButton } from '../models/RedownloadButton';
import { useShellState, type ModelError } from './shellState';
import { formatNumber, formatPercent } from '../i18n/units';
import { Failure } from './Failure';
import { modelName, useDownloadPossible } from '../models/RedownloadButton';
import { useSpeciesModelState } from '../models/speciesState';

export function DataDiskBanner({ heartbeat }: { heartbeat: Heartbeat | null | undefined }) {
  const { t, i18n } = useTranslation();
  const disk = heartbeat?.dataDisk;
  if (disk?.low) {
    const free = new Intl.NumberFormat(i18n.language).format(Math.round((disk.freeBytes ?? 0) / 1_000_000)) + ' ' + t('app.megabytes');
    return (
      <div className="banner banner-danger" role="alert">
        <strong>
          <Failure sentence={t('app.dataDiskTitle')} detail={t('app.dataDiskBanner', { free, path: disk.path ?? '' })} />
        </strong>
      </div>
    );
  }
  if (heartbeat?.dbFatal) {
    return (
      <div className="banner banner-danger" role="alert">
        <strong>{t('app.dbFatalTitle')}</strong> {t('app.dbFatalBanner')}
      </div>
    );
  }
  return null;
}

function GpuBanner() {
  const { t } = useTranslation();
  const [hidden, setHidden] = useState(false);
  const health = useQuery({
    queryKey: ['health-gpu-degraded'],
    queryFn: () => apiQuery<{ gpuAccelDegraded?: boolean }>('health', '/health'),
    refetchInterval: 30_000,
  });
  if (hidden || health.data?.gpuAccelDegraded !== true) return null;
  return (
    <div className="banner">
      <strong>{t('app.gpuDegradedTitle')}</strong> {t('app.gpuDegradedBanner')}
      <button type="button" onClick={() => setHidden(true)}>
        {t('app.gpuDegradedDismiss')}
      </button>
    </div>
  );
}

export function batchKindLabel(kind: string | undefined, t: (k: string) => string): string {
  switch (kind) {
    case 'folder':
      return t('queue.kindFolder');
    case 'apple':
      return 'Apple Photos';
    case 'google':
      return 'Google Photos';
    case 'lrcloud':
      return t('queue.kindLrcloud');
    case 'independent':
      return t('source.independent.name');
    case 'lr':
    case 'lrcat':
      return 'Lightroom';
    case 'rerun':
      return t('queue.kindRerun');
    case 'reacquire':
      return t('queue.kindReacquire');
    default:
      return t('queue.kindAnalysis');
  }
}

function QueueBanner() {
  const { t } = useTranslation();
  const queue = useActivity((a) => a.queue);
  const batch = useActivity((a) => a.batch);
  if (queue.length === 0) return null;
  const running = batch && (batch.status === 'running' || batch.status === 'paused');
  const name = (label: string | null | undefined, kind: string | undefined) =>
    label ? label + ' · ' + batchKindLabel(kind, t) : batchKindLabel(kind, t);
  return (
    <div className="banner banner-queue" title={t('queue.willRunAfter')}>
      {running && (
        <span className="queue-item is-running" title={t('queue.running')}>
          {name(batch.name, batch.kind)}
        </span>
      )}
      {queue.map((q, i) => (
        <span key={String(q.id)} className="queue-item">
          {(running || i > 0) && <span className="queue-arrow">→</span>}
          {name(q.label, q.kind)}
          <button type="button" aria-label={t('queue.remove')} title={t('queue.remove')} onClick={() => void apiCommand('/batch/control', { action: 'dequeue', queue_id: q.id })}>
            ×
          </button>
        </span>
      ))}
    </div>
  );
}

function UpdateBanner() {
  const { t, i18n } = useTranslation();
  const update = useShellState((s) => s.update);
  if (!update || update.phase === 'failed') return null;
  if (update.phase === 'installing')
    return (
      <div className="banner">
        {t('app.updateInstalling')} <span className="tb-bar"><span style={{ width: '100%' }} /></span>
      </div>
    );
  if (update.phase === 'retrying')
    return (
      <div className="banner">
        {t('app.updateRetrying', { attempt: update.attempt, of: update.of })} <span className="tb-bar is-indeterminate"><span /></span>
      </div>
    );
  const known = update.phase === 'downloading' && update.total;
  const mib = (b: number) => formatNumber(Math.round(b / 1_048_576), i18n.language);
  const pct = known ? Math.min(100, Math.round(((update.downloaded ?? 0) / update.total!) * 100)) : 0;
  return (
    <div className="banner">
      {t('app.updateDownloading')}
      {known && (
        <>
          {' '}
          {mib(update.downloaded ?? 0)} / {mib(update.total!)} {t('app.megabytes')} <span className="tb-bar"><span style={{ width: pct + '%' }} /></span> {formatPercent(pct, i18n.language)}
        </>
      )}
    </div>
  );
}

function PortConflictBanner() {
  const { t } = useTranslation();
  const c = useShellState((s) => s.portConflict);
  if (!c) return null;
  return (
    <div className="banner banner-danger" role="alert">
      <strong>{t('app.portConflictTitle', { port: c.port })}</strong>{' '}
      {c.process ? t('app.portConflictBy', { process: c.process, pid: c.pid ?? 0 }) : t('app.portConflictUnknown')} {t('app.portConflictFix')}
    </div>
  );
}

function ModelErrorBanner({ error }: { error: ModelError }) {
  const { t } = useTranslation();
  const canDownload = useDownloadPossible();
  const speciesState = useSpeciesModelState();
  // A species model whose files are there is not "not found": the title bar and the models card say why it is not loaded.
  if (error.model === 'Species identification' && speciesState !== 'absent' && speciesState !== 'loading') return null;
  return (
    <div className="banner banner-danger" role="alert" data-banner="model">
      <strong>
        <Failure sentence={t('app.modelNotFound', { model: modelName(t, error.model) })} detail={t('app.modelUnavailable', { paths: (error.paths ?? []).join(', ') })} />
      </strong>
      {canDownload && <RedownloadButton />}
      <button
        type="button"
        aria-label={t('app.dismiss')}
        onClick={() => useShellState.setState((s) => ({ modelErrors: s.modelErrors.filter((e) => e.id !== error.id) }))}
      >
        ✕
      </button>
    </div>
  );
}

export function NoticesColumn({ pluginBanner }: { pluginBanner: React.ReactNode }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLElement>(null);
  const modelErrors = useShellState((s) => s.modelErrors);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const publish = () => document.documentElement.style.setProperty('--notices-h', el.offsetHeight + 'px');
    const obs = new ResizeObserver(publish);
    obs.observe(el);
    publish();
    return () => obs.disconnect();
  }, []);
  return (
    <aside className="win-notices" ref={ref} aria-label={t('app.notices')}>
      {pluginBanner}
      <GpuBanner />
      <QueueBanner />
      <UpdateBanner />
      <ModelUpdateBanner />
      <DetectorFailureBanner />
      <PortConflictBanner />
      {modelErrors.map((e) => (
        <ModelErrorBanner key={e.id} error={e} />
      ))}
    </aside>
  );
}

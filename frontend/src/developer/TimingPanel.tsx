// The live pipeline timing panel: speed, species-ID compute split, last photo, aggregate, skips.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiFetch, apiQuery, apiSend } from '../api/http';
import { invoke } from '../shell/commands';
import {
  BUCKETS,
  clientRows,
  formatDuration,
  indentedTask,
  orderRows,
  recordTiming,
  skipReasonText,
  TASK_DESCRIPTIONS,
  type AggregateRow,
  type ClientTimings,
} from './timings';

export interface DevMetrics {
  lastPhoto?: { bucket: string; task: string; ms: number }[];
  lastLrId?: string | null;
  aggregate?: AggregateRow[];
  speed?: { imagesPerSec?: number | null; etaMinutes?: number | null; remaining?: number | null; windowSecs?: number | null };
  bioclipCompute?: { accelerator?: string; anePct?: number; gpuPct?: number; cpuPct?: number } | null;
  skips?: { total: number; counts?: { reason: string; count: number }[]; recent?: { reason: string; source?: string; label?: string | null; lrId?: string }[] };
}

export const DEV_METRICS_KEY = ['dev-metrics'] as const;
export const METRICS_POLL_MS = 1200;

// The page's own round trips live as long as the page; "Reset" clears them.
const timings: ClientTimings = new Map();
export const clientTimingsForTests = timings;

async function timed(task: string, run: () => Promise<unknown>): Promise<void> {
  const start = performance.now();
  try {
    await run();
    recordTiming(timings, task, performance.now() - start);
  } catch {
    /* a failed probe records nothing */
  }
}

async function readMetrics(signal?: AbortSignal): Promise<DevMetrics> {
  await timed('webview_fetch', async () => {
    const res = await apiFetch('/health', { signal });
    if (!res.ok) throw new Error('health ' + res.status);
    await res.arrayBuffer();
  });
  await timed('shell_invoke', () => invoke('lr_running'));
  return apiQuery<DevMetrics>('dev metrics', '/dev/metrics', signal);
}

const HEADERS: [string, string][] = [
  ['Bucket', 'Which stage of the pipeline the timing belongs to: Lightroom, the network, Wrenlo itself or the desktop shell.'],
  ['Task', 'The specific sub-task measured within the stage.'],
  ['n', 'Number of samples measured since the last reset.'],
  ['mean', 'Average duration across all samples.'],
  ['p50', 'Median (50th percentile) — half the samples are faster than this.'],
  ['p95', '95th percentile — only 5% of samples are slower (tail latency).'],
  ['max', 'Slowest single sample.'],
  ['total', 'Cumulative time spent in this task across all samples.'],
];

function byBucket<R extends { bucket: string; task: string }>(rows: R[]) {
  return BUCKETS.map(([id, label]) => ({ id, label, rows: orderRows(rows.filter((r) => r.bucket === id)) })).filter((b) => b.rows.length > 0);
}

export function TimingPanel() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const metrics = useQuery({ queryKey: DEV_METRICS_KEY, queryFn: ({ signal }) => readMetrics(signal), refetchInterval: METRICS_POLL_MS, retry: false });
  const [written, setWritten] = useState(false);
  const [, setCleared] = useState(0);
  useEffect(() => {
    if (!written) return;
    const timer = setTimeout(() => setWritten(false), 3000);
    return () => clearTimeout(timer);
  }, [written]);

  const m = metrics.data ?? {};
  const speed = m.speed ?? {};
  const shellRows = clientRows(timings);
  const last = byBucket([...(m.lastPhoto ?? []), ...shellRows.map((r) => ({ bucket: 'shell', task: r.task, ms: timings.get(r.task)?.last ?? 0 }))]);
  const aggregate = byBucket([...(m.aggregate ?? []), ...shellRows]);
  const num = (v: number | null | undefined, digits: number) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(digits) : '—');
  const reset = () => {
    timings.clear();
    setCleared((n) => n + 1);
    apiSend('/dev/metrics');
    void client.invalidateQueries({ queryKey: DEV_METRICS_KEY });
  };
  const writeLog = () => {
    // The label confirms only a snapshot the back-end took.
    void apiFetch('/debug/perf-snapshot', { method: 'POST', body: {} })
      .then((res) => res.ok && setWritten(true))
      .catch(() => undefined);
  };
  const bc = m.bioclipCompute;
  const units: [string, number][] = bc ? [['ANE', bc.anePct ?? 0], ['GPU', bc.gpuPct ?? 0], ['CPU', bc.cpuPct ?? 0]] : [];

  return (
    <div className="dev-timing">
      <div className="dev-tiles" title="Throughput and estimated time to finish, over a 20 s sliding window of completed photos.">
        <div className="dev-tile"><b>{num(speed.imagesPerSec, 2)}</b> images / s</div>
        <div className="dev-tile"><b>{num(speed.etaMinutes, 1)}</b> ETA (min)</div>
        <div className="dev-tile"><b>{typeof speed.remaining === 'number' ? speed.remaining : '—'}</b> remaining</div>
        <div className="dev-tile">{t('dev.window', { s: speed.windowSecs ?? 20 })}</div>
      </div>
      {bc && (
        <div className="dev-compute" title="Share of species-ID time on the Neural Engine / GPU (the encoder’s CoreML compute unit) vs the CPU cores (JPEG decode, preprocess, vector search).">
          <div>Species-ID compute time{bc.accelerator ? ' · ' + bc.accelerator : ''}</div>
          <div className="dev-bar">
            {units.map(([name, pct]) => (
              <span key={name} className={'dev-bar-' + name.toLowerCase()} style={{ width: pct + '%' }} title={name + ' ' + Math.round(pct) + '%'} />
            ))}
          </div>
          <div className="dev-legend">{units.map(([name, pct]) => name + ' ' + Math.round(pct) + '%').join(' · ')}</div>
        </div>
      )}
      <h4>
        Last photo{m.lastLrId ? ' · ' + m.lastLrId.slice(0, 10) : ''}
      </h4>
      <div className="dev-last">
        {last.map((b) => (
          <div key={b.id} className="dev-last-col">
            <div className="dev-last-head">{b.label}</div>
            {b.rows.map(({ row, depth }) => (
              <div key={row.task} className="dev-last-row">
                <span title={TASK_DESCRIPTIONS[row.task]}>{indentedTask(row.task, depth)}</span> <span>{formatDuration(row.ms)}</span>
              </div>
            ))}
          </div>
        ))}
      </div>
      <h4>
        Aggregate{' '}
        <button type="button" onClick={reset}>
          Reset
        </button>{' '}
        <button type="button" onClick={writeLog} title="Saves the current timing snapshot to wrenlo-perf.log — attach it to a bug report.">
          {written ? 'Written' : 'Write to log'}
        </button>
      </h4>
      <p className="dev-help">{t('dev.timingHelp')}</p>
      <table className="dev-table">
        <thead>
          <tr>
            {HEADERS.map(([h, tip]) => (
              <th key={h} title={tip} scope="col">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {aggregate.flatMap((b) =>
            b.rows.map(({ row, depth }, i) => (
              <tr key={b.id + ':' + row.task}>
                <td>{i === 0 ? b.label : ''}</td>
                <td title={TASK_DESCRIPTIONS[row.task]}>{indentedTask(row.task, depth)}</td>
                <td>{row.count}</td>
                <td>{formatDuration(row.mean)}</td>
                <td>{formatDuration(row.p50)}</td>
                <td>{formatDuration(row.p95)}</td>
                <td>{formatDuration(row.max)}</td>
                <td>{formatDuration(row.total)}</td>
              </tr>
            )),
          )}
        </tbody>
      </table>
      {m.skips && m.skips.total > 0 && (
        <div className="dev-skips">
          <h4>Skipped images · {m.skips.total}</h4>
          <p>Photos NOT analysed and why. Server-side sources only (lrcat-direct / folder / Apple / Google); the Lightroom-plugin analysis path skips inside Lightroom and isn't itemised here.</p>
          <div className="dev-chips">
            {(m.skips.counts ?? []).map((c) => (
              <span key={c.reason} className="dev-chip" title={skipReasonText(c.reason)}>
                {c.reason} · {c.count}
              </span>
            ))}
          </div>
          <ul className="dev-recent">
            {(m.skips.recent ?? []).map((r, i) => (
              <li key={i}>
                <span title={skipReasonText(r.reason)}>{r.reason}</span> {r.source ?? ''} {r.label || r.lrId || ''}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

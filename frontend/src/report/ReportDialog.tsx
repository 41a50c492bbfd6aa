// A source's analysis report: figures, last sync, skips with their reasons, impossible dates.
import { Failure } from '../app/Failure';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery, queryString } from '../api/http';
import { csvDescription, exportReport, reasonFix, reasonLabel, type SourceReport, type Texts } from './csv';
import { closeReport, useReport } from './store';
import { ReadFailure } from '../app/ReadFailure';
import { useEscape } from '../nav/escape';
import './report.css';
import { helpHref } from '../guide/guide';

export function ReportHost() {
  const source = useReport((s) => s.source);
  if (source === null) return null;
  return <ReportDialog source={source} onClose={closeReport} />;
}

export function ReportDialog({ source, onClose }: { source: string; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const texts: Texts = { t: (k, v) => t(k, v ?? {}), exists: (k) => i18n.exists(k) };
  const report = useQuery({
    queryKey: ['source-report', source],
    queryFn: ({ signal }) => apiQuery<SourceReport>('report', '/source/report' + queryString({ catalog: source }), signal),
    staleTime: Infinity,
    retry: false,
  });
  const [exportError, setExportError] = useState<string | null>(null);
  useEscape(onClose);
  const r = report.data;

  const doExport = async () => {
    if (!r) return;
    setExportError(null);
    try {
      await exportReport(csvDescription(texts, source, r));
    } catch (err) {
      setExportError(err instanceof Error ? err.message : String(err));
    }
  };

  const scan = r?.lastScan;
  const chip = (n: number | undefined, key: string) => (
    <span className="report-chip" key={key}>
      {t(key, { count: n ?? 0 })}
    </span>
  );
  const extras: [number | undefined, string, boolean][] = [
    [r?.rejected, 'report.extraRejected', false],
    [r?.outOfScope, 'report.extraOutOfScope', false],
    [r?.notReached, 'report.extraNotReached', true],
    [r?.parseFailed, 'report.extraParseFailed', true],
  ];
  const dates = r?.implausibleDates;

  return (
    <div className="notice-backdrop" onClick={onClose}>
      <div className="notice report-dialog" role="dialog" aria-modal="true" aria-label={t('report.title')} onClick={(e) => e.stopPropagation()}>
        {exportError && (
          <p className="setup-error" role="alert">
            <Failure sentence={t('report.exportFailed')} detail={exportError} />
          </p>
        )}
        <div className="report-head">
          <div>
            <h2>
              {t('report.title')}{' '}
              <a className="help-link" href={helpHref('s4-5')} aria-label={t('settings.help')}>
                ?
              </a>
            </h2>
            <div className="models-sub">{source}</div>
          </div>
          {r && (
            <button type="button" title={t('report.exportCsv')} onClick={() => void doExport()}>
              {t('report.export')}
            </button>
          )}
          <button type="button" aria-label={t('app.close')} onClick={onClose}>
            ✕
          </button>
        </div>
        {!r ? (
          report.error ? <ReadFailure error={report.error} /> : <p>{t('report.loading')}</p>
        ) : (
          <>
            <div className="report-stats">
              <div>
                <strong>{r.total ?? 0}</strong> {t('report.statTotal')}
              </div>
              <div className="is-success">
                <strong>{r.analyzed ?? 0}</strong> {t('report.statAnalyzed')}
              </div>
              <div className={(r.skippedCount ?? 0) > 0 ? 'is-warning' : ''}>
                <strong>{r.skippedCount ?? 0}</strong> {t('report.statSkipped')}
              </div>
            </div>
            {scan && (
              <section className="report-sync">
                <h3>{t('report.syncTitle')}</h3>
                <div className="report-chips">
                  {chip(scan.ingested, 'report.syncNew')}
                  {(scan.updated ?? 0) > 0 && chip(scan.updated, 'report.syncUpdated')}
                  {chip(scan.moved, 'report.syncMoved')}
                  {chip(scan.retired, 'report.syncRemoved')}
                  {chip(scan.unchanged, 'report.syncUnchanged')}
                </div>
                <p className="models-sub">{t('report.syncTimings', { walk: scan.walkMs ?? 0, diff: scan.diffMs ?? 0, ingest: scan.ingestMs ?? 0 })}</p>
              </section>
            )}
            {extras.some(([n]) => (n ?? 0) > 0) && (
              <p className="report-extras">
                {extras
                  .filter(([n]) => (n ?? 0) > 0)
                  .map(([n, key, warn]) => (
                    <span key={key} className={warn ? 'is-warning' : ''}>
                      {t(key, { count: n })}{' '}
                    </span>
                  ))}
              </p>
            )}
            {(r.parseFailed ?? 0) > 0 && <p className="setup-error" role="alert">{t('report.parseAlert')}</p>}
            {(r.skippedCount ?? 0) === 0 ? (
              <p>{t('report.allAnalyzed')}</p>
            ) : (
              <section>
                <div className="report-chips">
                  {(r.counts ?? []).map((c) => (
                    <span key={c.reason} className="report-chip" title={reasonFix(texts, c.reason)}>
                      {reasonLabel(texts, c.reason)} · {c.count}
                    </span>
                  ))}
                </div>
                <h3>{t('report.skippedListHeader')}</h3>
                {r.skippedTruncated && <p className="models-sub">{t('report.truncated', { shown: r.skippedShown ?? 0, total: r.skippedCount ?? 0 })}</p>}
                <table className="report-table">
                  <thead>
                    <tr>
                      <th>{t('report.colFile')}</th>
                      <th>{t('report.colReason')}</th>
                      <th>{t('report.colFix')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {(r.skipped ?? []).map((s, i) => (
                      <tr key={s.lrId + ':' + i}>
                        <td title={s.label || s.lrId}>{s.label || s.lrId}</td>
                        <td>
                          {reasonLabel(texts, s.reason)}
                          {s.detail && <small> {s.detail}</small>}
                        </td>
                        <td>{reasonFix(texts, s.reason)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </section>
            )}
            {(dates?.count ?? 0) > 0 && (
              <section>
                <h3>{t('report.implausibleHeader', { count: dates!.count })}</h3>
                <p className="models-sub">{t('report.fix.implausible_date')}</p>
                {dates!.truncated && <p className="models-sub">{t('report.implausibleTruncated', { shown: dates!.rows?.length ?? 0, total: dates!.count })}</p>}
                <table className="report-table">
                  <thead>
                    <tr>
                      <th>{t('report.colFile')}</th>
                      <th>{t('report.colCaptured')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {(dates!.rows ?? []).map((row) => (
                      <tr key={row.lrId}>
                        <td>{row.file || row.lrId}</td>
                        <td>{row.capturedAt}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </section>
            )}
            {r.scannedAt ? <p className="models-sub">{t('report.lastScan', { date: new Date(r.scannedAt * 1000).toLocaleString(i18n.language) })}</p> : null}
          </>
        )}
      </div>
    </div>
  );
}

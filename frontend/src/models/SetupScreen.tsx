// The first-run screen: which animals, how much to download, then the download's progress.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { openReportDialog } from '../bugReport/report';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery, queryString } from '../api/http';
import { saveSettings, settingsQueryOptions } from '../data/settings';
import { FAMILIES, fileMark, mergeFiles, percent, setupSize, type Family, type ModelProgress, type ModelStatus } from './format';
import './models.css';
import { toggled } from '../lib/sets';
import { formatNumber, useUnits } from '../i18n/units';
import { downloadFailureKey, Failure } from '../app/Failure';
import { continueWithoutModels, MODELS_STATUS_KEY, modelStatusQueryOptions } from './status';
import { HEALTH_KEY, healthQueryOptions, type Health } from '../data/health';
import { MissingFiles, missingFiles, modelFiles, unopenable, UnopenableFile, type ModelRole } from './ModelFiles';

export const MODELS_PROGRESS_KEY = ['models-progress'] as const;

/** Finished polling: neither active, and done or failed. */
export function progressSettled(p: ModelProgress | undefined): boolean {
  return !!p && !p.active && (!!p.done || !!p.error);
}

export function SetupScreen({ status }: { status: ModelStatus }) {
  if (status.service === 'none') return <NoServiceScreen status={status} />;
  return <DownloadScreen status={status} />;
}

/** What waits for which model: detection (and the naming after it) for the detector, naming alone for the species files. */
function waitingFooter(status: ModelStatus, health: Health | undefined): string {
  const out = (role: ModelRole) => modelFiles(status, role, false).length > 0 || !!unopenable(health, role);
  const detector = out('detector');
  const species = out('species');
  if (detector && !species) return 'setup.none.footerDetector';
  if (species && !detector) return 'setup.none.footerSpecies';
  return 'setup.none.footer';
}

/** No address to download from: what the models are for, which files are missing, where they go, and a way on. */
function NoServiceScreen({ status }: { status: ModelStatus }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const health = useQuery(healthQueryOptions).data;
  const [checked, setChecked] = useState(0);
  const [checking, setChecking] = useState(false);
  const check = async () => {
    setChecking(true);
    if (health?.taxonomyReady === false) await apiCommand('/taxonomy/reopen', {});
    // Read now, whether or not the shell's query is due: files placed in a folder are found.
    await client.fetchQuery({ ...modelStatusQueryOptions, staleTime: 0 }).catch(() => undefined);
    await client.invalidateQueries({ queryKey: HEALTH_KEY });
    setChecking(false);
    setChecked((n) => n + 1);
  };
  return (
    <div className="setup-screen" data-service="none">
      <div className="setup-card">
        <h1>{t('setup.title')}</h1>
        <p className="setup-intro">{t('setup.none.purpose')}</p>
        <p>{t('setup.none.noAddress')}</p>
        <MissingFiles status={status} />
        <UnopenableFile status={status} health={health} role="detector" />
        <UnopenableFile status={status} health={health} role="species" />
        <SpeciesListMissing health={health} />
        <p>{t('setup.none.folders')}</p>
        <ul className="setup-folders">
          {(status.modelFolders ?? []).map((f) => (
            <li key={f}>
              <code>{f}</code>
            </li>
          ))}
        </ul>
        {checked > 0 && !checking && (
          <p className="setup-hint" role="status">
            {missingFiles(status).length ? t('setup.none.stillMissingFiles', { files: missingFiles(status).join(', ') }) : t('setup.none.stillMissing')}
          </p>
        )}
        <div className="setup-actions">
          <button type="button" disabled={checking} onClick={() => void check()}>
            {t('app.checkAgain')}
          </button>
          <button type="button" className="primary" onClick={continueWithoutModels}>
            {t('setup.none.continue')}
          </button>
        </div>
        <p className="setup-footer">{t(waitingFooter(status, health))}</p>
      </div>
    </div>
  );
}

/** The species model starts only with the species list: named, and where it goes. */
export function SpeciesListMissing({ health }: { health: Health | undefined }) {
  const { t } = useTranslation();
  if (health?.taxonomyReady !== false && health?.speciesLoadError?.kind !== 'noSpeciesList') return null;
  return (
    <p className="model-files" data-notice="species-list" role="status">
      <b>{t('taxonomy.notInstalled')}</b> {t('taxonomy.notInstalledHint', { folder: health?.taxonomyFolder ?? t('taxonomy.itsResourcesFolder') })}
    </p>
  );
}

function DownloadScreen({ status }: { status: ModelStatus }) {
  const { t } = useTranslation();
  const units = useUnits();
  const client = useQueryClient();
  const settings = useQuery(settingsQueryOptions);
  const [ticked, setTicked] = useState<Set<Family>>(() => new Set());
  const [started, setStarted] = useState(false);

  const settingsKnown = settings.isSuccess || settings.isError;
  // A failed settings read counts as answered: no question, the download stays possible.
  const answered = settings.isError || (settings.data && 'interest_families' in settings.data);
  const anyPresent = (status.resources ?? []).some((r) => r.present);
  const ask = settingsKnown && !answered && !anyPresent;
  const indexAbsent = !status.insectIndex?.present;
  const insectExtra = indexAbsent ? status.insectIndex?.size ?? 0 : 0;
  const insects = ask && ticked.has('insect');
  const total = (status.downloadBytes ?? 0) + (insects ? insectExtra : 0);

  const progress = useQuery({
    queryKey: MODELS_PROGRESS_KEY,
    queryFn: ({ signal }) => apiQuery<ModelProgress>('models progress', '/models/progress', signal),
    enabled: started,
    retry: false,
    refetchInterval: (q) => (started && !progressSettled(q.state.data) ? 700 : false),
  });

  const p = progress.data;
  useEffect(() => {
    if (!started || !p) return;
    if (p.done || (!p.active && !p.error)) void client.invalidateQueries({ queryKey: MODELS_STATUS_KEY });
  }, [started, p, client]);

  const start = async () => {
    if (ask) await saveSettings({ interest_families: FAMILIES.filter((f) => ticked.has(f)) });
    await apiCommand('/models/download' + queryString({ setup: 1, insects: insects ? 1 : undefined }));
    client.removeQueries({ queryKey: MODELS_PROGRESS_KEY });
    setStarted(true);
    void client.invalidateQueries({ queryKey: MODELS_PROGRESS_KEY });
  };

  const toggle = (f: Family) =>
    setTicked((prev) => toggled(prev, f));

  return (
    <div className="setup-screen">
      <div className="setup-card">
        <h1>{t('setup.title')}</h1>
        <p className="setup-intro">{t('setup.intro')}</p>
        {!started ? (
          <>
            {ask && (
              <fieldset className="setup-families">
                <legend>{t('setup.question')}</legend>
                {FAMILIES.map((f) => (
                  <label key={f}>
                    <input type="checkbox" checked={ticked.has(f)} onChange={() => toggle(f)} /> {t(`setup.family.${f}`)}
                    {f === 'insect' && indexAbsent && <span className="setup-extra"> {t('setup.insectExtra', { size: setupSize(insectExtra, units) })}</span>}
                  </label>
                ))}
                <p className="setup-hint">{t('setup.insectHint')}</p>
              </fieldset>
            )}
            <p className="setup-size">{t('setup.about', { size: setupSize(total, units) })}</p>
            <button type="button" className="primary" disabled={!settingsKnown} onClick={() => void start()}>
              {t('setup.download')}
            </button>
          </>
        ) : (
          <ProgressView progress={p} readError={progress.error?.message ?? null} onRetry={() => void start()} />
        )}
        <p className="setup-footer">{t('setup.footer')}</p>
      </div>
    </div>
  );
}

function ProgressView({ progress, readError, onRetry }: { progress: ModelProgress | undefined; readError: string | null; onRetry: () => void }) {
  const { t } = useTranslation();
  const units = useUnits();
  const received = progress?.overallReceived ?? 0;
  const total = progress?.overallTotal ?? 0;
  const pct = percent(received, total);
  // A progress route that does not answer is shown as the error it gives.
  const error = progress?.error || (progress ? null : readError);
  const line = progress?.active
    ? t('setup.downloading', { received: setupSize(received, units), total: setupSize(total, units), pct: formatNumber(pct, units.lang) })
    : error
      ? t('setup.failed')
      : t('setup.finishing');
  return (
    <div className="setup-progress">
      <div className="setup-bar" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
        <span style={{ width: pct + '%' }} />
      </div>
      <p className="setup-line">{line}</p>
      <ul className="setup-files">
        {mergeFiles(progress?.files).map((f) => (
          <li key={f.label} data-state={f.state}>
            <span>{f.label}</span> <span className="setup-mark">{fileMark(f, t('setup.installing'))}</span>
          </li>
        ))}
      </ul>
      {error && (
        <div className="setup-error" role="alert">
          <p>
            <Failure sentence={t(downloadFailureKey(error))} detail={error} />
          </p>
          <button type="button" onClick={onRetry}>
            {t('setup.retry')}
          </button>
          <button type="button" onClick={() => openReportDialog({ kind: 'bug', prefill: { title: t('setup.reportTitle'), description: t('setup.reportBody', { error }) } })}>
            {t('setup.reportProblem')}
          </button>
        </div>
      )}
    </div>
  );
}

// Settings ▸ Tree of Life: the installed models, a forced re-download and the optional modules.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { HEALTH_KEY, healthQueryOptions, type LoadError, type ModelInfo } from '../data/health';
import type { TFunction } from 'i18next';
import { cannotOpenKey, loadedFile, MissingFiles, OptionalFiles } from './ModelFiles';
import { moduleSize, percent, type ModelStatus } from './format';
import { DownloadFailure, redownloadLabel, useDownloadPossible, useRedownload } from './RedownloadButton';
import './models.css';
import { useUnits } from '../i18n/units';
import { ReadFailure } from '../app/ReadFailure';
import { downloadFailureKey, Failure } from '../app/Failure';
import { modelFilesPresent, modelStatusQueryOptions } from './status';
import { acceleratorText } from './accelerator';

interface ModuleStatus {
  present?: boolean;
  loaded?: boolean;
  sizeBytes?: number;
  installing?: boolean;
  received?: number;
  total?: number;
  error?: string | null;
}

interface ModuleDef {
  id: 'insect' | 'breed';
  path: string;
  installed: (s: ModuleStatus) => boolean;
  total: (s: ModuleStatus) => number | undefined;
}

const MODULES: ModuleDef[] = [
  { id: 'insect', path: '/models/insect-index', installed: (s) => !!s.present, total: (s) => s.total },
  { id: 'breed', path: '/models/breed', installed: (s) => !!s.loaded, total: (s) => s.sizeBytes },
];

export function ModelsBlock() {
  const { t } = useTranslation();
  const units = useUnits();
  const health = useQuery(healthQueryOptions);
  const redownload = useRedownload();
  const canDownload = useDownloadPossible();
  const [requesting, setRequesting] = useState<Record<string, boolean>>({});
  const [startErrors, setStartErrors] = useState<Record<string, string>>({});
  const anyRequest = Object.values(requesting).some(Boolean);
  const client = useQueryClient();
  // Both statuses are read every second while either installs or a start request runs.
  const fast = () => anyRequest || MODULES.some((m) => client.getQueryData<ModuleStatus>(['module-status', m.id])?.installing);
  const insect = useModuleStatus(MODULES[0], fast);
  const breed = useModuleStatus(MODULES[1], fast);
  const statuses = [insect, breed];

  const install = async (m: ModuleDef) => {
    setRequesting((r) => ({ ...r, [m.id]: true }));
    setStartErrors((e) => ({ ...e, [m.id]: '' }));
    const answer = await apiCommand(m.path);
    if (!answer.ok) setStartErrors((e) => ({ ...e, [m.id]: answer.error ?? 'HTTP ' + answer.status }));
    await client.invalidateQueries({ queryKey: ['module-status', m.id] });
    setRequesting((r) => ({ ...r, [m.id]: false }));
  };

  const h = health.data;
  const status = useQuery(modelStatusQueryOptions).data;
  // A model that failed to load says why instead of waiting for ever.
  const loadError = h?.detectorLoadError;
  // A file gone since it failed is said missing, not "could not be opened".
  const detectorNotLoaded: NotLoaded | null =
    h && !h.modelReady
      ? !modelFilesPresent(status, 'detector')
        ? { reason: t('settings.models.notInstalled'), detail: null }
        : loadError
          ? { reason: notLoadedReason(t, loadError, loadedFile(status, 'detector'), status), detail: loadError.message ?? null }
          : null
      : null;
  // The status read finds files placed by hand and wakes the loaders; health then says how they went.
  const checkAgain = async () => {
    // A species list placed since is opened too: the species model waits for it.
    if (h?.taxonomyReady === false) await apiCommand('/taxonomy/reopen', {});
    await client.fetchQuery({ ...modelStatusQueryOptions, staleTime: 0 }).catch(() => undefined);
    await client.invalidateQueries({ queryKey: HEALTH_KEY });
  };
  const speciesError = h?.speciesLoadError;
  const speciesNotLoaded: NotLoaded | null =
    h && !h.bioclipReady
      ? !modelFilesPresent(status, 'species')
        ? { reason: t('settings.models.notInstalled'), detail: null }
        : speciesError
          ? { reason: notLoadedReason(t, speciesError, loadedFile(status, 'species'), status, h.taxonomyFolder), detail: speciesError.message ?? null }
          : null
      : null;
  return (
    <section className="settings-block" data-block="models">
      {/* The Tree of Life section opens with this block: its heading is the section's. */}
      <h2 className="models-title">{t('settings.models.title')}</h2>
      <p className="models-sub">{t('settings.models.sub')}</p>
      <ModelCard title={t('models.detection')} sub={t('settings.models.detectionSub')} info={h?.detector} ready={!!h?.modelReady} notLoaded={detectorNotLoaded} failure={h ? null : health.error} />
      <ModelCard title={t('settings.models.species')} sub={t('settings.models.speciesSub')} info={h?.speciesId} ready={!!h?.bioclipReady} notLoaded={speciesNotLoaded} failure={h ? null : health.error} />
      {(detectorNotLoaded || speciesNotLoaded) && (
        <div className="models-row">
          <div className="models-sub">
            <MissingFiles status={status} />
            {t('setup.none.folders')} {(status?.modelFolders ?? []).join(' · ')}
          </div>
          <button type="button" onClick={() => void checkAgain()}>
            {t('app.checkAgain')}
          </button>
        </div>
      )}
      {!(detectorNotLoaded || speciesNotLoaded) && (
        <div className="models-sub">
          <OptionalFiles status={status} />
        </div>
      )}
      {/* Without a download address a re-download can only fail. */}
      {canDownload && (
      <div className="models-row">
        <div>
          <div>{t('settings.models.redownload')}</div>
          <div className="models-sub">{t('settings.models.redownloadSub')}</div>
          {(redownload.state === 'active' || redownload.state === 'installing') && (
            <div className="models-bar">
              <span style={{ width: redownload.pct + '%' }} />
            </div>
          )}
          {redownload.state === 'error' && redownload.error && (
            <div>
              <DownloadFailure error={redownload.error} />
            </div>
          )}
        </div>
        {redownload.state === 'done' ? (
          <span className="models-done">✓ {t('settings.redownloadDone')}</span>
        ) : (
          <button type="button" disabled={redownload.state === 'active' || redownload.state === 'installing'} onClick={() => void redownload.start()}>
            {redownloadLabel(t, redownload.state, redownload.pct)}
          </button>
        )}
      </div>
      )}
      <h3 className="models-optional">{t('settings.models.optional')}</h3>
      {MODULES.map((m, i) => {
        const s = statuses[i].data ?? {};
        const installed = m.installed(s);
        const error = startErrors[m.id] || s.error;
        let sub = t(`settings.models.${m.id}Sub`);
        if (!installed) sub += ' · ' + moduleSize(s.sizeBytes, units);
        if (error) sub += ' · ' + t(downloadFailureKey(error));
        return (
          <div className="models-row" key={m.id} data-module={m.id}>
            <div>
              <div>{t(`settings.models.${m.id}`)}</div>
              <div className="models-sub">
                {sub}
                {error && <Failure sentence="" detail={error} />}
              </div>
            </div>
            {installed ? (
              <span className="badge">{t('settings.models.installed')}</span>
            ) : s.installing || requesting[m.id] ? (
              <span>{t('settings.redownloading', { pct: percent(s.received, m.total(s)) })}</span>
            ) : !canDownload ? (
              <span className="models-sub">{t('settings.models.noAddress')}</span>
            ) : (
              <button type="button" onClick={() => void install(m)}>
                {t('settings.models.install')}
              </button>
            )}
          </div>
        );
      })}
    </section>
  );
}

function useModuleStatus(m: ModuleDef, fast: () => boolean) {
  return useQuery({
    queryKey: ['module-status', m.id],
    queryFn: ({ signal }) => apiQuery<ModuleStatus>('module status', m.path, signal),
    retry: false,
    refetchInterval: () => (fast() ? 1000 : false),
  });
}

interface NotLoaded {
  reason: string;
  detail: string | null;
}

/** Why a model is not loaded, from its load failure: missing files, no species list, a file that would not open, or a start that failed. */
function notLoadedReason(t: TFunction, error: LoadError, file: string | null, status: ModelStatus | undefined, taxonomyFolder?: string): string {
  if (error.kind === 'notFound') return t('settings.models.notInstalled');
  if (error.kind === 'noSpeciesList')
    return t('settings.models.needsSpeciesList') + (taxonomyFolder ? ' ' + t('taxonomy.notInstalledHint', { folder: taxonomyFolder }) : '');
  if (error.kind === 'failed') return t(cannotOpenKey(status), { file: file ?? t('settings.models.theFile') });
  return t('settings.models.startFailed');
}

function ModelCard({ title, sub, info, ready, notLoaded, failure }: { title: string; sub: string; info: ModelInfo | undefined; ready: boolean; notLoaded: NotLoaded | null; failure: unknown }) {
  const { t } = useTranslation();
  return (
    <div className="models-row models-card">
      <div>
        <div>{title}</div>
        <div className="models-sub">{sub}</div>
        <div className="models-sub">
          {info?.name ?? ''} {info?.version || t('settings.models.noVersion')} · {info?.engine === 'coreml' ? 'Apple CoreML' : 'ONNX Runtime'}
          {info?.accelerator ? ' · ' + acceleratorText(info.accelerator, t) : ''}
          {info?.encrypted ? ' · ' + t('settings.models.protected') : ''}
        </div>
      </div>
      {failure ? (
        <ReadFailure error={failure} />
      ) : notLoaded ? (
        <span className="models-not-loaded" data-state="not-loaded">
          <b>{t('settings.models.notLoaded')}</b> <Failure sentence={notLoaded.reason} detail={notLoaded.detail} />
        </span>
      ) : (
        <span>{ready ? '✓ ' + t('settings.models.ready') : <><span className="spinner" aria-hidden="true" /> {t('settings.models.loading')}</>}</span>
      )}
    </div>
  );
}

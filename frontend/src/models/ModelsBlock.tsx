// Settings ▸ Tree of Life: the installed models, a forced re-download and the optional modules.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { healthQueryOptions, type ModelInfo } from '../data/health';
import { moduleSize, percent } from './format';
import { redownloadLabel, useRedownload } from './RedownloadButton';
import './models.css';
import { useUnits } from '../i18n/units';
import { ReadFailure } from '../app/ReadFailure';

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
  return (
    <section className="settings-block" data-block="models">
      <h3>{t('settings.models.title')}</h3>
      <p className="models-sub">{t('settings.models.sub')}</p>
      <ModelCard title={t('models.detection')} sub={t('settings.models.detectionSub')} info={h?.detector} ready={!!h?.modelReady} failure={h ? null : health.error} />
      <ModelCard title={t('settings.models.species')} sub={t('settings.models.speciesSub')} info={h?.speciesId} ready={!!h?.bioclipReady} failure={h ? null : health.error} />
      <div className="models-row">
        <div>
          <div>{t('settings.models.redownload')}</div>
          <div className="models-sub">{t('settings.models.redownloadSub')}</div>
          {(redownload.state === 'active' || redownload.state === 'installing') && (
            <div className="models-bar">
              <span style={{ width: redownload.pct + '%' }} />
            </div>
          )}
          {redownload.state === 'error' && <div className="setup-error">{redownload.error}</div>}
        </div>
        {redownload.state === 'done' ? (
          <span className="models-done">✓ {t('settings.redownloadDone')}</span>
        ) : (
          <button type="button" disabled={redownload.state === 'active' || redownload.state === 'installing'} onClick={() => void redownload.start()}>
            {redownloadLabel(t, redownload.state, redownload.pct)}
          </button>
        )}
      </div>
      <h4>{t('settings.models.optional')}</h4>
      {MODULES.map((m, i) => {
        const s = statuses[i].data ?? {};
        const installed = m.installed(s);
        const error = startErrors[m.id] || s.error;
        let sub = t(`settings.models.${m.id}Sub`);
        if (!installed) sub += ' · ' + moduleSize(s.sizeBytes, units);
        if (error) sub += ' · ' + error;
        return (
          <div className="models-row" key={m.id} data-module={m.id}>
            <div>
              <div>{t(`settings.models.${m.id}`)}</div>
              <div className="models-sub">{sub}</div>
            </div>
            {installed ? (
              <span className="badge">{t('settings.models.installed')}</span>
            ) : s.installing || requesting[m.id] ? (
              <span>{t('settings.redownloading', { pct: percent(s.received, m.total(s)) })}</span>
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

function ModelCard({ title, sub, info, ready, failure }: { title: string; sub: string; info: ModelInfo | undefined; ready: boolean; failure: unknown }) {
  const { t } = useTranslation();
  return (
    <div className="models-row models-card">
      <div>
        <div>{title}</div>
        <div className="models-sub">{sub}</div>
        <div className="models-sub">
          {info?.name ?? ''} {info?.version || t('settings.models.noVersion')} · {info?.engine === 'coreml' ? 'Apple CoreML' : 'ONNX Runtime'}
          {info?.accelerator ? ' · ' + info.accelerator : ''}
          {info?.encrypted ? ' · ' + t('settings.models.protected') : ''}
        </div>
      </div>
      {failure ? (
        <ReadFailure error={failure} />
      ) : (
        <span>{ready ? '✓ ' + t('settings.models.ready') : <><span className="spinner" aria-hidden="true" /> {t('settings.models.loading')}</>}</span>
      )}
    </div>
  );
}

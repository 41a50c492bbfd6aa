// The Lightroom path of the onboarding: install the plug-in, open Lightroom, analyse the catalogue.
// A step after the active one shows its title only, so nothing can be started out of order.
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { LoadError } from '../data/health';
import { invoke } from '../shell/commands';
import { DetectorFailureCard } from './DetectorFailureCard';
import { LR_RUNNING_POLL_MS, type OnboardingStep } from './phase';

export interface LightroomStepsProps {
  step: OnboardingStep;
  catalog: string | null;
  /** Detector and species encoder both ready. */
  aiReady: boolean;
  /** The detector's files are not installed. */
  modelsMissing?: boolean;
  detectorError: LoadError | null;
  scopeLoading: boolean;
  /** Asks the shell again whether the plug-in is in. */
  onPluginChanged: () => void;
  onAddCatalog: () => void;
  onAnalyze: () => void;
}

const ORDER: OnboardingStep[] = ['plugin', 'lightroom', 'analyze'];
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function Step(p: { n: number; title: string; state: 'done' | 'active' | 'later'; done?: string; children?: ReactNode }) {
  return (
    <li className={'onb-step onb-step-' + p.state} aria-current={p.state === 'active' ? 'step' : undefined}>
      <span className="onb-step-n" aria-hidden="true">
        {p.state === 'done' ? '✓' : p.n}
      </span>
      <div>
        <strong>{p.title}</strong>
        {p.state === 'done' && p.done && <div className="onb-step-sub">{p.done}</div>}
        {p.state === 'active' && p.children}
      </div>
    </li>
  );
}

function PluginStep({ onInstalled }: { onInstalled: () => void }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const install = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await invoke('install_lr_plugin');
      await invoke('lr_running').catch(() => false);
      onInstalled();
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="onb-actions">
      {failure !== null && <p className="onb-error" role="alert">{failure}</p>}
      <button type="button" disabled={busy} onClick={() => void install()}>
        {busy ? t('onb.step.plugin.installing') : failure !== null ? t('app.retry') : t('onb.step.plugin.install')}
      </button>
    </div>
  );
}

function OpenLightroomStep({ onAddCatalog }: { onAddCatalog: () => void }) {
  const { t } = useTranslation();
  const [running, setRunning] = useState<boolean | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const ask = () =>
      invoke<boolean>('lr_running').then(
        (v) => live && setRunning(v === true),
        () => live && setRunning(false),
      );
    void ask();
    const timer = setInterval(ask, LR_RUNNING_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const start = async (cmd: 'restart_lr' | 'launch_lr') => {
    setFailure(null);
    try {
      await invoke(cmd);
      setWaiting(true);
    } catch (e) {
      const text = errorText(e);
      setFailure(text === 'lr_restart_manual' ? t('app.lrRestartManual') : text);
    }
  };

  if (running === null) return null;
  return (
    <div className="onb-actions">
      {running && <p className="onb-step-sub">{t('onb.step.lr.restartHint')}</p>}
      {failure !== null && <p className="onb-error" role="alert">{failure}</p>}
      {waiting && failure === null ? (
        <p className="onb-step-sub" role="status">{t('onb.step.lr.waiting')}</p>
      ) : running ? (
        <button type="button" onClick={() => void start('restart_lr')}>
          {failure !== null ? t('app.retry') : t('onb.step.lr.restart')}
        </button>
      ) : (
        <button type="button" onClick={() => void start('launch_lr')}>
          {failure !== null ? t('app.retry') : t('onb.step.lr.launch')}
        </button>
      )}
      <button type="button" className="onb-link" onClick={onAddCatalog}>
        {t('home.connectCatalog')}
      </button>
    </div>
  );
}

function AnalyzeStep(p: Pick<LightroomStepsProps, 'aiReady' | 'modelsMissing' | 'detectorError' | 'scopeLoading' | 'onAnalyze'>) {
  const { t } = useTranslation();
  if (p.detectorError) return <DetectorFailureCard error={p.detectorError} />;
  return (
    <div className="onb-actions">
      <button
        type="button"
        disabled={!p.aiReady || p.scopeLoading}
        aria-busy={p.scopeLoading || undefined}
        title={p.aiReady ? undefined : p.modelsMissing ? t('models.needed.analyse') : t('onb.step.analyze.loadingHint')}
        onClick={p.onAnalyze}
      >
        {p.aiReady ? t('onb.step.analyze.button') : p.modelsMissing ? t('models.needed.short') : t('onb.step.analyze.loading')}
      </button>
      <p className="onb-step-sub">{t('home.hero.previewsTip')}</p>
    </div>
  );
}

export function LightroomSteps(p: LightroomStepsProps) {
  const { t } = useTranslation();
  const at = ORDER.indexOf(p.step);
  const state = (i: number) => (i < at ? 'done' : i === at ? 'active' : 'later');
  return (
    <section aria-labelledby="onb-lr-title">
      <h2 id="onb-lr-title">{t('onb.lr.title')}</h2>
      <p>{t('onb.lr.sub')}</p>
      <ol className="onb-steps" start={2}>
        <Step n={2} title={t('onb.step.plugin.title')} state={state(0)} done={t('onb.step.plugin.done')}>
          <PluginStep onInstalled={p.onPluginChanged} />
        </Step>
        <Step n={3} title={t('onb.step.lr.title')} state={state(1)} done={t('onb.step.lr.connected', { catalog: p.catalog ?? '' })}>
          <OpenLightroomStep onAddCatalog={p.onAddCatalog} />
        </Step>
        <Step n={4} title={t('onb.step.analyze.title')} state={state(2)}>
          <AnalyzeStep aiReady={p.aiReady} modelsMissing={p.modelsMissing} detectorError={p.detectorError} scopeLoading={p.scopeLoading} onAnalyze={p.onAnalyze} />
        </Step>
      </ol>
    </section>
  );
}

// Settings ▸ Lightroom Classic: the plug-in installer and the Lightroom switches.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../shell/window';
import { LrKeywordTools } from '../keywords/LrKeywordTools';
import { Block, SwitchRow } from './controls';
import type { SectionProps } from './sections';

type PluginState = { kind: 'idle' } | { kind: 'installing' } | { kind: 'failed'; message: string } | { kind: 'installed'; path: string; lrRunning: boolean };

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function PluginBlock() {
  const { t } = useTranslation();
  const [state, setState] = useState<PluginState>({ kind: 'idle' });
  const [relaunch, setRelaunch] = useState<'idle' | 'running' | 'done'>('idle');

  useEffect(() => {
    let live = true;
    invoke<unknown>('lr_plugin_path').then(
      (path) => live && typeof path === 'string' && path && setState((s) => (s.kind === 'idle' ? { kind: 'installed', path, lrRunning: false } : s)),
      () => undefined,
    );
    void invoke<unknown>('lr_running').then(
      (running) => live && setState((s) => (s.kind === 'installed' ? { ...s, lrRunning: running === true } : s)),
      () => undefined,
    );
    return () => void (live = false);
  }, []);

  const install = async () => {
    setState({ kind: 'installing' });
    try {
      const path = String(await invoke<unknown>('install_lr_plugin'));
      const running = await invoke<unknown>('lr_running').catch(() => false);
      setState({ kind: 'installed', path, lrRunning: running === true });
    } catch (e) {
      setState({ kind: 'failed', message: errorText(e) });
    }
  };
  const restartOrLaunch = async (running: boolean) => {
    setRelaunch('running');
    await invoke(running ? 'restart_lr' : 'launch_lr').catch(() => undefined);
    setRelaunch('done');
  };

  return (
    <Block title={t('settings.lr.plugin')} id="lr-plugin">
      <p className="settings-row-sub">{t('settings.lr.pluginHint')}</p>
      {state.kind === 'idle' && (
        <button type="button" className="primary" onClick={() => void install()}>
          {t('settings.lr.install')}
        </button>
      )}
      {state.kind === 'installing' && (
        <button type="button" disabled>
          {t('settings.lr.installing')}
        </button>
      )}
      {state.kind === 'failed' && (
        <div role="alert">
          <span className="settings-error">{state.message}</span>
          <button type="button" onClick={() => setState({ kind: 'idle' })}>
            {t('app.retry')}
          </button>
        </div>
      )}
      {state.kind === 'installed' && (
        <div className="settings-plugin-installed">
          <div>
            {t('settings.lr.installed')}{' '}
            <button type="button" onClick={() => setState({ kind: 'idle' })}>
              {t('settings.lr.reinstall')}
            </button>
          </div>
          <div>
            <code>{state.path}</code>{' '}
            <button type="button" onClick={() => void invoke('reveal_in_finder', { path: state.path }).catch(() => undefined)}>
              {t('settings.lr.reveal')}
            </button>
          </div>
          <div>
            <button type="button" disabled={relaunch === 'running'} onClick={() => void restartOrLaunch(state.lrRunning)}>
              {relaunch === 'running' ? t(state.lrRunning ? 'settings.lr.restarting' : 'settings.lr.launching') : t(state.lrRunning ? 'settings.lr.restart' : 'settings.lr.launch')}
            </button>
            {relaunch === 'done' && <span> {t('settings.lr.reloading')}</span>}
          </div>
        </div>
      )}
    </Block>
  );
}

export function LightroomSection({ values }: SectionProps) {
  const { t } = useTranslation();
  const row = (key: string, title: string, fallback: boolean, waitForLoad = false) => (
    <SwitchRow title={t(title)} sub={t(title + 'Sub')} checked={values.bool(key, fallback)} disabled={values.unavailable || (waitForLoad && !values.loaded)} onChange={(v) => void values.set(key, v)} />
  );
  return (
    <>
      <PluginBlock />
      {row('auto_analyze_imports', 'settings.autoAnalyze', true, true)}
      {row('skip_rejected', 'settings.skipRejected', true)}
      {row('lr_write_xmp_sidecar', 'settings.lrSidecar', false)}
      <LrKeywordTools />
    </>
  );
}

// The Lightroom plug-in banner: missing or outdated, with install and dismissal.
import { Failure } from './Failure';
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { useActivity } from '../data/activity';
import { readLocal, writeLocal } from '../lib/storage';
import { invoke } from '../shell/window';

const MISSING_KEY = 'wrenlo-dismiss-plugin-missing';
const OUTDATED_KEY = 'wrenlo-dismiss-plugin-outdated';

interface PluginFacts {
  outdated: boolean;
  installed: boolean;
  shipped: string | null;
}

export interface PluginInputs extends PluginFacts {
  lrSource: boolean;
  connected: boolean;
  hbOutdated: boolean;
  analysed: boolean;
  missingDismissed: boolean;
  outdatedDismissedFor: string | null;
}

/** Which banner is due: "outdated", "missing" or nothing. */
export function pluginBannerDue(i: PluginInputs): 'outdated' | 'missing' | null {
  const outdated = (i.lrSource || i.connected) && (i.outdated || (i.connected && i.hbOutdated));
  const missing = !i.installed && !i.connected && i.analysed && i.lrSource;
  if (!outdated && !missing) return null;
  if (missing && !outdated) return i.missingDismissed ? null : 'missing';
  if (!missing && (i.shipped === null || i.outdatedDismissedFor === i.shipped)) return null;
  return outdated ? 'outdated' : 'missing';
}

async function askFacts(): Promise<PluginFacts> {
  const [outdated, installed, shipped] = await Promise.all([
    invoke('installed_plugin_outdated').catch(() => false),
    invoke('lr_plugin_installed').catch(() => false),
    invoke('bundled_plugin_version_cmd').catch(() => null),
  ]);
  return { outdated: outdated === true, installed: installed === true, shipped: typeof shipped === 'string' ? shipped : null };
}

export function PluginBanner({ lrSource }: { lrSource: boolean }) {
  const { t } = useTranslation();
  const [facts, setFacts] = useState<PluginFacts | null>(null);
  const [work, setWork] = useState<'idle' | 'working' | 'failed' | 'manual'>('idle');
  const [failure, setFailure] = useState('');
  const [, redraw] = useState(0);
  const connected = useActivity((a) => a.connected);
  const hbOutdated = useActivity((a) => a.pluginOutdated);
  const version = useActivity((a) => a.pluginVersion);
  // "analyzed" counts every photo read, with or without animals.
  const stats = useQuery({ queryKey: ['stats'], queryFn: () => apiQuery<{ analyzed?: number }>('stats', '/stats') });
  const refresh = useCallback(() => void askFacts().then(setFacts), []);
  useEffect(refresh, [refresh]);
  if (!facts) return null;
  const due = pluginBannerDue({
    ...facts,
    lrSource,
    connected,
    hbOutdated,
    analysed: (stats.data?.analyzed ?? 0) > 0,
    missingDismissed: readLocal(MISSING_KEY) === '1',
    outdatedDismissedFor: readLocal(OUTDATED_KEY),
  });
  if (!due) return null;
  const install = async () => {
    setWork('working');
    try {
      await invoke('install_lr_plugin');
    } catch (err) {
      setFailure(err instanceof Error ? err.message : String(err));
      setWork('failed');
      return;
    }
    try {
      await invoke('restart_lr');
      setWork('idle');
    } catch (err) {
      setWork(err instanceof Error && err.message === 'lr_restart_manual' ? 'manual' : 'idle');
    }
    refresh();
  };
  const dismiss = () => {
    if (due === 'missing') writeLocal(MISSING_KEY, '1');
    else writeLocal(OUTDATED_KEY, facts.shipped ?? 'unknown');
    redraw((n) => n + 1);
  };
  return (
    <div className="banner">
      {due === 'outdated' ? (
        <>
          <strong>{t('app.pluginOutdated')}</strong> {version ? t('app.pluginInstalledVersion', { version }) : '.'} {t('app.pluginUpdateSync')}
        </>
      ) : (
        <strong>{t('app.pluginMissing')}</strong>
      )}
      {work === 'failed' && <span> <Failure sentence={t('app.pluginInstallFailed')} detail={failure} /></span>}
      {work === 'manual' && <span> {t('app.lrRestartManual')}</span>}
      <button type="button" disabled={work === 'working'} onClick={() => void install()}>
        {work === 'working' ? t('app.updating') : work === 'failed' ? t('app.retry') : due === 'outdated' ? t('app.updatePlugin') : t('app.installPlugin')}
      </button>
      <button type="button" aria-label={t('app.dismiss')} onClick={dismiss}>
        ×
      </button>
    </div>
  );
}

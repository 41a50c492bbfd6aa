// The settings section "Development", shown once developer mode is on.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { saveSettings, settingsQueryOptions, SETTINGS_KEY, type Settings } from '../data/settings';
import { rearmOnboarding } from './onboarding';
import { TimingPanel } from './TimingPanel';
import './developer.css';

/** The word the back-end's reset route wants before it wipes anything. */
export const RESET_CONFIRM_WORD = 'RESET';

function useSettingSwitch(key: string, fallback: boolean) {
  const client = useQueryClient();
  const settings = useQuery(settingsQueryOptions);
  const [failed, setFailed] = useState(false);
  const stored = settings.data?.[key];
  const value = typeof stored === 'boolean' ? stored : fallback;
  const set = async (next: boolean) => {
    client.setQueryData<Settings>(SETTINGS_KEY, (old) => ({ ...(old ?? {}), [key]: next }));
    const answer = await saveSettings({ [key]: next });
    setFailed(!answer.ok);
    // A value the back-end did not store goes back to what it holds.
    if (!answer.ok) client.setQueryData<Settings>(SETTINGS_KEY, (old) => ({ ...(old ?? {}), [key]: value }));
  };
  return { value, set, disabled: !settings.isSuccess, failed };
}

function Row({ title, sub, children }: { title: string; sub: string; children: React.ReactNode }) {
  return (
    <div className="dev-row">
      <div className="dev-row-text">
        <div className="dev-row-title">{title}</div>
        <div className="dev-row-sub">{sub}</div>
      </div>
      <div className="dev-row-control">{children}</div>
    </div>
  );
}

function FactoryReset() {
  const { t } = useTranslation();
  const [keepModels, setKeepModels] = useState(false);
  const [armed, setArmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [stopped, setStopped] = useState(false);
  const click = async () => {
    if (!armed) return setArmed(true);
    setBusy(true);
    setError(null);
    const answer = await apiCommand<{ failed?: string[] }>('/debug/factory-reset', { confirm: RESET_CONFIRM_WORD, keepModels });
    if (!answer.ok || answer.status < 200 || answer.status >= 300) {
      const failed = Array.isArray(answer.failed) && answer.failed.length ? answer.failed.join(' · ') : null;
      setError(failed ?? (answer.error && answer.error !== 'unreachable' ? answer.error : 'HTTP ' + answer.status));
      setBusy(false);
      setArmed(false);
      return;
    }
    try {
      localStorage.clear();
    } catch {
      /* storage may be unavailable */
    }
    setStopped(true);
  };
  if (stopped)
    return (
      <p className="dev-stopped" role="status">
        {t('dev.reset.stopped')}
      </p>
    );
  return (
    <div className="dev-danger">
      <h4>{t('dev.reset.title')}</h4>
      <p className="dev-row-sub">{t('dev.reset.sub')}</p>
      <Row title={t('dev.reset.keepModels')} sub={t('dev.reset.keepModelsSub')}>
        <input type="checkbox" role="switch" aria-label={t('dev.reset.keepModels')} checked={keepModels} onChange={(e) => setKeepModels(e.target.checked)} />
      </Row>
      <Row title={t('dev.reset.action')} sub={error ?? t('dev.reset.actionSub')}>
        <button type="button" className="danger" disabled={busy} onClick={() => void click()}>
          {busy ? t('dev.reset.resetting') : armed ? t('dev.reset.confirm') : t('dev.reset.button')}
        </button>
      </Row>
    </div>
  );
}

export function DevelopmentSection() {
  const { t } = useTranslation();
  const bioclip = useSettingSwitch('bioclip_enabled', true);
  const dump = useSettingSwitch('diag_dump', false);
  const [rearmed, setRearmed] = useState(false);
  return (
    <section className="dev-section" aria-labelledby="dev-section-title">
      <h3 id="dev-section-title">{t('dev.title')}</h3>
      <Row title={t('dev.noSpecies')} sub={t('dev.noSpeciesSub')}>
        <input
          type="checkbox"
          role="switch"
          aria-label={t('dev.noSpecies')}
          checked={!bioclip.value}
          disabled={bioclip.disabled}
          onChange={(e) => void bioclip.set(!e.target.checked)}
        />
      </Row>
      <Row title={t('dev.diagDump')} sub={t('dev.diagDumpSub')}>
        <input type="checkbox" role="switch" aria-label={t('dev.diagDump')} checked={dump.value} disabled={dump.disabled} onChange={(e) => void dump.set(e.target.checked)} />
      </Row>
      {(bioclip.failed || dump.failed) && (
        <p className="dev-toast" role="alert">
          {t('dev.saveFailed')}
        </p>
      )}
      <Row title={t('dev.onboarding')} sub={t('dev.onboardingSub')}>
        <button
          type="button"
          onClick={() => {
            rearmOnboarding();
            setRearmed(true);
          }}
        >
          {rearmed ? t('dev.onboardingDone') : t('dev.onboardingButton')}
        </button>
      </Row>
      <h4>{t('dev.timing')}</h4>
      <p className="dev-row-sub">{t('dev.timingSub')}</p>
      <TimingPanel />
      <FactoryReset />
    </section>
  );
}

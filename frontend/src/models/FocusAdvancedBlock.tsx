// Settings ▸ Detection & confidence: advanced focus scoring, its on-demand module and the blur gate.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { downloadFailureKey } from '../app/Failure';
import { saveSettings, SETTINGS_KEY, settingsQueryOptions, type Settings } from '../data/settings';
import { moduleSize, percent } from './format';
import './models.css';
import { useUnits } from '../i18n/units';
import { useDownloadPossible } from './RedownloadButton';
import { helpHref } from '../guide/guide';

export type FocusMode = 'none' | 'eye' | 'mask';

interface FocusModule {
  loaded?: boolean;
  installing?: boolean;
  finalizing?: boolean;
  received?: number;
  total?: number;
  sizeBytes?: number;
  error?: string | null;
}

export function focusMode(s: Settings | undefined): FocusMode {
  if (s?.focus_advanced_enabled !== true) return 'none';
  return s.focus_advanced_eye_enabled === false ? 'mask' : 'eye';
}

const MODES: FocusMode[] = ['none', 'eye', 'mask'];
const FOCUS_KEY = ['focus-advanced'] as const;

export function FocusAdvancedBlock() {
  const { t } = useTranslation();
  const units = useUnits();
  const client = useQueryClient();
  const settings = useQuery(settingsQueryOptions);
  const canDownload = useDownloadPossible();
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  // The wanted eye choice while the module downloads; lives only as long as the block.
  const wish = useRef<boolean | null>(null);
  const status = useQuery({
    queryKey: FOCUS_KEY,
    queryFn: ({ signal }) => apiQuery<FocusModule>('focus module', '/models/focus-advanced', signal),
    retry: false,
    refetchInterval: (q) => (starting || q.state.data?.installing ? 1000 : false),
  });

  const apply = async (values: Settings) => {
    client.setQueryData<Settings>(SETTINGS_KEY, (old) => ({ ...(old ?? {}), ...values }));
    await saveSettings(values);
    void client.invalidateQueries({ queryKey: SETTINGS_KEY });
  };

  const loaded = !!status.data?.loaded;
  useEffect(() => {
    if (loaded && wish.current !== null) {
      const eye = wish.current;
      wish.current = null;
      void apply({ focus_advanced_enabled: true, focus_advanced_eye_enabled: eye });
    }
  }, [loaded]);

  const choose = async (mode: FocusMode) => {
    if (mode === 'none') return apply({ focus_advanced_enabled: false });
    const eye = mode === 'eye';
    let isLoaded = loaded;
    if (!isLoaded) isLoaded = !!(await client.fetchQuery({ queryKey: FOCUS_KEY, queryFn: () => apiQuery<FocusModule>('focus module', '/models/focus-advanced') }).catch(() => null))?.loaded;
    if (isLoaded) return apply({ focus_advanced_enabled: true, focus_advanced_eye_enabled: eye });
    wish.current = eye;
    setStarting(true);
    setStartError(null);
    const answer = await apiCommand('/models/focus-advanced');
    if (!answer.ok) {
      wish.current = null;
      // A failed download (502) reads in the page's language; other refusals name their code.
      setStartError(answer.status === 502 ? t(downloadFailureKey(answer.error ?? '')) : (answer.error ?? String(answer.status)));
    }
    await client.invalidateQueries({ queryKey: FOCUS_KEY });
    setStarting(false);
  };

  const s = status.data ?? {};
  const mode = focusMode(settings.data);
  // Without a download address a mode that needs the module could only fail to start.
  const unobtainable = !s.loaded && !canDownload;
  const downloading = !!s.installing || starting;
  const error = startError || s.error;
  let sub = t('settings.focus.sub');
  if (!s.loaded) sub += ' · ' + moduleSize(s.sizeBytes, units);
  if (error) sub += ' · ' + error;
  const right = downloading
    ? s.finalizing
      ? t('settings.focus.finalizing')
      : t('settings.redownloading', { pct: percent(s.received, s.total) })
    : t(`settings.focus.status.${mode}`);

  return (
    <section className="settings-block" data-block="focus-advanced">
      <div className="models-row">
        <div>
          <h3>{t('settings.focus.title')}</h3>
          <div className="models-sub">{sub}</div>
          {unobtainable && <div className="models-sub">{t('settings.models.noAddress')}</div>}
        </div>
        <span className="focus-status">{right}</span>
      </div>
      <div className="focus-tiles">
        {MODES.map((m) => (
          <button key={m} type="button" aria-pressed={mode === m} disabled={downloading || (m !== 'none' && unobtainable)} onClick={() => void choose(m)}>
            <strong>{t(`settings.focus.mode.${m}`)}</strong>
            <span className="models-sub">{t(`settings.focus.mode.${m}Sub`)}</span>
          </button>
        ))}
      </div>
      <label className="models-row">
        <span>
          <span>{t('settings.focus.gate')}</span>
          <span className="models-sub"> {t('settings.focus.gateSub')}</span>
          <a className="help-link" href={helpHref('s7-9')} aria-label={t('settings.help')}>?</a>
        </span>
        <input
          type="checkbox"
          role="switch"
          disabled={mode === 'none'}
          checked={settings.data?.focus_advanced_gate_enabled === true}
          onChange={(e) => void apply({ focus_advanced_gate_enabled: e.target.checked })}
        />
      </label>
    </section>
  );
}

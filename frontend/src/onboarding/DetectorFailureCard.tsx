// The card that takes the place of "Analyze" when the animal detector could not start: what went
// wrong, a report with the failure's details, and, when an accelerator was asked for, the way out
// without it.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { openReportDialog } from '../bugReport/report';
import type { LoadError } from '../data/health';
import { saveSettings } from '../data/settings';
import { invoke } from '../shell/commands';

export function failureCardTexts(err: LoadError): { title: string; sub: string } {
  const title = err.kind === 'timeout' ? 'ai.failed.timeout' : 'ai.failed.title';
  const sub = err.hint ? 'ai.failed.vcredist' : err.accelRequested ? 'ai.failed.sub' : 'ai.failed.subNoAccel';
  return { title, sub };
}

export function DetectorFailureCard({ error }: { error: LoadError }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const texts = failureCardTexts(error);

  const report = () =>
    openReportDialog({
      kind: 'bug',
      prefill: { title: t('ai.failed.reportTitle') },
      diagnostics: JSON.stringify({ detectorLoadError: error }, null, 2),
    });

  // The app restarts only once the setting is stored; a refusal stays on screen.
  const accelOff = async () => {
    setBusy(true);
    setFailure(null);
    const answer = await saveSettings({ coreml_enabled: false });
    if (!answer.ok) {
      setFailure(String(answer.error ?? answer.status));
      setBusy(false);
      return;
    }
    try {
      await invoke('restart_app');
    } catch (e) {
      setFailure(e instanceof Error ? e.message : String(e));
      setBusy(false);
    }
  };

  return (
    <div className="onb-failure" role="alert" data-card="detector-failure">
      <strong>{t(texts.title)}</strong>
      <p>{t(texts.sub)}</p>
      {failure !== null && <p className="onb-error">{t('ai.failed.accelOffFailed', { error: failure })}</p>}
      <div className="onb-actions">
        <button type="button" onClick={report}>
          {t('ai.failed.report')}
        </button>
        {error.accelRequested && (
          <button type="button" disabled={busy} onClick={() => void accelOff()}>
            {t('ai.failed.accelOff')}
          </button>
        )}
      </div>
    </div>
  );
}

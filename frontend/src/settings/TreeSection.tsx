// Settings ▸ Tree of Life: the models, then the performance block (acceleration, GPU recovery,
// the CPU pin and the analysis workers).
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiFetch } from '../api/http';
import { ModelsBlock } from '../models/ModelsBlock';
import { Block, Row, Segmented, SwitchRow } from './controls';
import type { SectionProps } from './sections';

export const WORKER_CHOICES = [1, 2, 3, 4, 6, 8];

/** A recovery request counts as taken when it answers with JSON, whatever its status. */
async function answeredWithJson(path: string): Promise<boolean> {
  try {
    const res = await apiFetch(path, { method: 'POST' });
    await res.json();
    return true;
  } catch {
    return false;
  }
}

function OnceButton({ path, label, doneLabel, done, onDone }: { path: string; label: string; doneLabel: string; done: boolean; onDone: () => void }) {
  const [running, setRunning] = useState(false);
  return (
    <button
      type="button"
      disabled={done || running}
      onClick={async () => {
        setRunning(true);
        if (await answeredWithJson(path)) onDone();
        setRunning(false);
      }}
    >
      {done ? doneLabel : label}
    </button>
  );
}

export function TreeSection({ values, health, raiseRestart }: SectionProps) {
  const { t } = useTranslation();
  const [gpuReset, setGpuReset] = useState(false);
  const [cpuPinned, setCpuPinned] = useState(false);
  const off = values.unavailable;
  const setNeedingRestart = async (key: string, value: unknown) => {
    const answer = await values.set(key, value);
    if (answer?.restart_required === true) raiseRestart();
  };
  const workersDefault = values.num('scan_workers_default', 3);
  const workers = values.num('scan_workers', workersDefault);
  const resetButton = (
    <OnceButton path="/admin/reset-gpu-accel" label={t('settings.gpuReset')} doneLabel={t('settings.gpuResetDone')} done={gpuReset} onDone={() => (setGpuReset(true), raiseRestart())} />
  );
  return (
    <>
      <ModelsBlock />
      <Block title={t('settings.performance')} help="s9-6" id="performance">
        <SwitchRow title={t('settings.accel')} sub={t('settings.accelSub')} checked={values.bool('coreml_enabled', true)} disabled={off} onChange={(v) => void setNeedingRestart('coreml_enabled', v)} />
        {health?.gpuAccelDegraded && (
          <Row title={t('settings.gpuDegraded')} sub={t('settings.gpuDegradedSub')}>
            {resetButton}
          </Row>
        )}
        {health?.detectorGpuDisabled && (
          <Row title={t('settings.detectorCpu')} sub={t('settings.detectorCpuSub')}>
            {resetButton}
          </Row>
        )}
        {!health?.gpuAccelDegraded && (
          <Row title={t('settings.cpuPin')} sub={t('settings.cpuPinSub')}>
            <OnceButton path="/admin/pin-cpu-encoder" label={t('settings.cpuPinButton')} doneLabel={t('settings.cpuPinDone')} done={cpuPinned} onDone={() => (setCpuPinned(true), raiseRestart())} />
          </Row>
        )}
        {values.raw('scan_workers_overridden') === true ? (
          <Row title={t('settings.workers')} sub={t('settings.workersOverridden')}>
            <span className="settings-value">{workers}</span>
          </Row>
        ) : (
          <Row title={t('settings.workers')} sub={t('settings.workersSub')}>
            <Segmented<number>
              label={t('settings.workers')}
              choices={WORKER_CHOICES.map((n) => ({ value: n, label: n === workersDefault ? n + ' ★' : String(n) }))}
              value={workers}
              disabled={off}
              onChange={(n) => void setNeedingRestart('scan_workers', n)}
            />
          </Row>
        )}
      </Block>
    </>
  );
}

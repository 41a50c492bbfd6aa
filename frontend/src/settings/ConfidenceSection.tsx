// Settings ▸ Detection & confidence: the two thresholds, the re-analysis they may call for, and
// the advanced focus block.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { aiReadiness, type AiReadiness } from '../data/health';
import { FocusAdvancedBlock } from '../models/FocusAdvancedBlock';
import { Row } from './controls';
import type { SectionProps } from './sections';

interface BatchState {
  active?: boolean;
  kind?: string;
  done?: number;
  total?: number;
}

/** A stored fraction as the slider's whole percentage, on its step. */
export const percentOf = (fraction: number, step: number): number => Math.round((fraction * 100) / step) * step;
const notReadyText = (r: AiReadiness): string => (r === 'failed' ? 'ai.failed.short' : 'settings.modelsLoading');
export const thresholdLabel = (pct: number, off: string): string => (pct === 0 ? off : pct + '%');

export function ConfidenceSection({ values, health }: SectionProps) {
  const { t } = useTranslation();
  const batch = useQuery({
    queryKey: ['batch-settings'],
    queryFn: ({ signal }) => apiQuery<BatchState>('batch', '/batch', signal),
    retry: false,
    refetchInterval: (q) => (q.state.data?.active ? 800 : false),
  });
  const detection = percentOf(values.num('rtdetr_min_confidence', 0.55), 5);
  const species = percentOf(values.num('bioclip_min_confidence', 0.05), 1);
  // The species threshold the stored detections were filtered with.
  const applied = useRef<number | null>(null);
  const [, redraw] = useState(0);
  useEffect(() => {
    if (values.loaded && applied.current === null) {
      applied.current = species;
      redraw((n) => n + 1);
    }
  }, [values.loaded, species]);
  const off = values.unavailable;
  const readiness = aiReadiness(health);
  const rerunning = batch.data?.kind === 'rerun' && batch.data.active;

  const rerun = async () => {
    applied.current = species;
    redraw((n) => n + 1);
    await apiCommand('/rerun', { scope: 'unvalidated' });
    void batch.refetch();
  };

  return (
    <>
      <Row title={t('settings.animalDetectionThreshold')} sub={t('settings.animalDetectionThresholdSub')}>
        <span className="settings-slider-end">{t('settings.detFewer')}</span>
        <input
          type="range"
          min={0}
          max={95}
          step={5}
          value={95 - detection}
          disabled={off}
          aria-label={t('settings.animalDetectionThreshold')}
          aria-valuetext={thresholdLabel(detection, t('settings.off'))}
          onChange={(e) => void values.set('rtdetr_min_confidence', (95 - Number(e.target.value)) / 100)}
        />
        <span className="settings-slider-end">{t('settings.detMore')}</span>
        <span className="settings-value">{thresholdLabel(detection, t('settings.off'))}</span>
      </Row>
      <Row title={t('settings.speciesThreshold')} sub={t('settings.speciesThresholdSub')}>
        <input
          type="range"
          min={0}
          max={50}
          step={1}
          value={species}
          disabled={off}
          aria-label={t('settings.speciesThreshold')}
          aria-valuetext={thresholdLabel(species, t('settings.off'))}
          onChange={(e) => void values.set('bioclip_min_confidence', Number(e.target.value) / 100)}
        />
        <span className="settings-value">{thresholdLabel(species, t('settings.off'))}</span>
      </Row>
      {rerunning ? (
        <div className="settings-rerun">
          <progress max={batch.data?.total || 1} value={batch.data?.done ?? 0} />
          <span>
            {t('settings.rerunning')} {batch.data?.done ?? 0} / {batch.data?.total ?? 0}
          </span>
        </div>
      ) : (
        applied.current !== null &&
        species !== applied.current && (
          <div className="settings-rerun" role="status">
            <span>{readiness === 'ready' ? t('settings.rerunBanner') : t(notReadyText(readiness))}</span>
            <button type="button" className="primary" disabled={readiness !== 'ready'} title={readiness === 'ready' ? undefined : t(notReadyText(readiness))} onClick={() => void rerun()}>
              {t('settings.rerun')}
            </button>
          </div>
        )
      )}
      <FocusAdvancedBlock />
    </>
  );
}

// The first analysis as it happens: progress, batch controls, running counters and the first
// named sightings, with "Continue in background" to leave it running behind the home screen.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useActivity } from '../data/activity';
import { useBatchControl } from '../batch/useBatchControl';
import { formatNumber } from '../i18n/units';
import { FirstSightings } from './FirstSightings';
import { skipOnboarding } from './flags';
import { liveProgress } from './phase';
import { speciesNamesComing, speciesWaitKeys, useSpeciesModelState } from '../models/speciesState';

const COUNT_MS = 600;

/** A number that runs up (or down) to its new value instead of jumping. */
function useRunningCount(target: number): number {
  const [shown, setShown] = useState(target);
  const from = useRef(target);
  useEffect(() => {
    const start = from.current;
    if (start === target || typeof requestAnimationFrame !== 'function') {
      from.current = target;
      setShown(target);
      return;
    }
    const t0 = performance.now();
    let frame = requestAnimationFrame(function step(now) {
      const k = Math.min(1, (now - t0) / COUNT_MS);
      const v = Math.round(start + (target - start) * k);
      from.current = v;
      setShown(v);
      if (k < 1) frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [target]);
  return shown;
}

function Counter({ value, label }: { value: number; label: string }) {
  const { i18n } = useTranslation();
  const shown = useRunningCount(value);
  return (
    <div className="onb-counter">
      <strong>{formatNumber(shown, i18n.language)}</strong> <span>{label}</span>
    </div>
  );
}

export interface LiveViewProps {
  speciesFound: number;
  photosWithAnimals: number;
}

export function LiveView({ speciesFound, photosWithAnimals }: LiveViewProps) {
  const { t, i18n } = useTranslation();
  const bc = useBatchControl();
  const batch = useActivity((s) => s.batch);
  const processing = useActivity((s) => s.processing);
  const speciesPending = useActivity((s) => s.bioclipPending);
  const speciesState = useSpeciesModelState();
  const namesComing = speciesNamesComing(speciesState);
  const active = !!processing?.active || batch?.status === 'running' || batch?.status === 'paused';
  const paused = batch?.status === 'paused';
  const total = processing?.total ?? batch?.total ?? null;
  const done = processing?.current ?? batch?.done ?? 0;
  const line = liveProgress(active, done, total ? total : null, processing?.filename ?? null, speciesPending);
  const num = (n: number) => formatNumber(n, i18n.language);

  return (
    <section className="onb-live" aria-labelledby="onb-live-title">
      <button type="button" className="onb-skip" title={t('onb.skipHint')} onClick={skipOnboarding}>
        {t('onb.continueBackground')}
      </button>
      <h1 id="onb-live-title">{t('onb.live.title')}</h1>
      <div className="onb-progress" role="status">
        {line.kind === 'counting' ? (
          <>
            <progress max={100} value={line.percent} aria-label={t('onb.live.title')} />
            <div className="onb-progress-line">
              <span>{line.percent} %</span> <span>{num(line.processed) + ' / ' + num(line.total)}</span>
              {line.file && <span className="onb-progress-file">{line.file}</span>}
            </div>
          </>
        ) : line.kind === 'enumerating' ? (
          <>
            <progress aria-label={t('onb.live.enumerating')} />
            <div className="onb-progress-line">{t('onb.live.enumerating')}</div>
          </>
        ) : line.kind === 'identifying' ? (
          <div className="onb-progress-line">
            {!namesComing ? t(speciesWaitKeys(speciesState).line, { count: line.left }) : t('home.bioclip.identifyingSpecies') + ' ' + t('home.bioclip.remaining', { count: line.left })}
          </div>
        ) : (
          <div className="onb-progress-line">{t('onb.live.finishing')}</div>
        )}
      </div>
      {active && (
        <div className="onb-actions">
          <button type="button" onClick={() => void bc.batchControl(paused ? 'resume' : 'pause')}>
            {t(paused ? 'home.batch.resume' : 'home.batch.pause')}
          </button>
          <button type="button" onClick={() => void bc.batchControl('cancel')}>
            {t('home.cancel')}
          </button>
        </div>
      )}
      <div className="onb-counters">
        <Counter value={speciesFound} label={t('onb.live.species')} />
        <Counter value={photosWithAnimals} label={t('onb.live.photos')} />
      </div>
      <FirstSightings identifying={namesComing && (active || speciesPending > 0)} />
    </section>
  );
}

// The full-screen sheet over the empty home: the setup while nothing is there yet, then the first
// analysis live, lifting itself once the first sightings are in. It gathers its own inputs
// (statistics, activity, model health, the shell's plug-in answer) and draws nothing when hidden.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { useNotice } from '../app/NoticeProvider';
import { askLrScope } from '../scope/store';
import { useActivity } from '../data/activity';
import { aiReadiness, detectorState, healthQueryOptions } from '../data/health';
import { addLrCatalog } from '../sources/addFlows';
import { modelFilesPresent, modelStatusQueryOptions } from '../models/status';
import { useSpeciesPending } from '../models/speciesState';
import { Backdrop, type BackdropMood } from './Backdrop';
import { readOnboardingMarks, skipOnboarding, subscribeOnboardingMarks, type OnboardingMarks } from './flags';
import { LiveView } from './LiveView';
import { OnboardingSetup } from './OnboardingSetup';
import {
  analysisUnderway,
  firstRunEvent,
  isZeroData,
  onboardingPhase,
  pluginCountsInstalled,
  REVEAL_MS,
  type OnboardingPhase,
  type StatsCounts,
} from './phase';
import { usePluginInstalled } from './usePluginInstalled';
import './onboarding.css';

export interface SheetStats extends StatsCounts {
  speciesFound: number;
}

export const STATS_KEY = ['stats'] as const;
const LIVE_STATS_MS = 2_000;

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
export function readSheetStats(a: Record<string, unknown>): SheetStats {
  return { sessions: count(a.sessions), analyzed: count(a.analyzed), images: count(a.images), speciesFound: count(a.speciesFound) };
}

function useMarks(): OnboardingMarks {
  const [marks, setMarks] = useState(readOnboardingMarks);
  useEffect(() => subscribeOnboardingMarks(() => setMarks(readOnboardingMarks())), []);
  return marks;
}

/** The phase the sheet is in, with what the sheet needs to draw it. */
export function useOnboarding() {
  const client = useQueryClient();
  const marks = useMarks();
  const activity = useActivity();
  const speciesPending = useSpeciesPending();
  const [firstRun, setFirstRun] = useState(false);
  const [revealing, setRevealing] = useState(false);
  const live = firstRun || analysisUnderway(activity);
  const stats = useQuery({
    queryKey: STATS_KEY,
    queryFn: ({ signal }) => apiQuery<Record<string, unknown>>('stats', '/stats', signal),
    select: readSheetStats,
    refetchInterval: live && !marks.skipped ? LIVE_STATS_MS : false,
  });
  const counts = stats.data ?? null;
  const zeroData = isZeroData(counts);
  const plugin = usePluginInstalled(!marks.skipped && (zeroData || marks.forced));

  // The first run begins over an empty collection and ends with the batch; its outcome is read
  // from fresh statistics, since the ones at hand may predate the last analysed photo.
  const deciding = useRef(false);
  useEffect(() => {
    if (marks.skipped || deciding.current) return;
    // Boxes waiting for a species model that is not installed do not hold the first run open.
    const waiting = speciesPending ? activity.bioclipPending : 0;
    const ev = firstRunEvent(firstRun, { zeroData, activity: { ...activity, bioclipPending: waiting }, analyzedPhotos: counts?.analyzed ?? 0 });
    if (ev === 'start') setFirstRun(true);
    if (ev !== 'reveal' && ev !== 'skip') return;
    deciding.current = true;
    void client
      .fetchQuery({ queryKey: STATS_KEY, queryFn: () => apiQuery<Record<string, unknown>>('stats', '/stats'), staleTime: 0 })
      .then((a) => readSheetStats(a).analyzed, () => counts?.analyzed ?? 0)
      .then((analyzed) => {
        deciding.current = false;
        setFirstRun(false);
        if (analyzed > 0) setRevealing(true);
        else skipOnboarding();
      });
  }, [marks.skipped, firstRun, zeroData, activity, speciesPending, counts?.analyzed, client]);

  useEffect(() => {
    if (!revealing) return;
    const timer = setTimeout(() => {
      setRevealing(false);
      skipOnboarding(); // finished: the sheet does not come back
    }, REVEAL_MS);
    return () => clearTimeout(timer);
  }, [revealing]);

  const phase: OnboardingPhase = onboardingPhase({
    skipped: marks.skipped,
    forced: marks.forced,
    revealing,
    firstRunInProgress: firstRun,
    stats: counts,
    analysisActive: analysisUnderway(activity),
    pluginInstalled: pluginCountsInstalled(plugin.installed, activity.pluginVersion, activity.connected),
    lrConnected: activity.connected,
  });
  return { phase, stats: counts, refreshPlugin: plugin.refresh };
}

const MOOD: Record<OnboardingPhase['kind'], BackdropMood> = { hidden: 'idle', setup: 'idle', analyzing: 'analyzing', revealing: 'complete' };

export function OnboardingSheet() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const notice = useNotice();
  const { phase, stats, refreshPlugin } = useOnboarding();
  const health = useQuery(healthQueryOptions);
  const models = useQuery(modelStatusQueryOptions);
  const catalog = useActivity((s) => s.catalog);
  const scopeLoading = useActivity((s) => s.lrScopeLoading);
  const deps = useMemo(() => ({ client, notice: (m: string) => notice(m), t: (k: string) => t(k) }), [client, notice, t]);
  // The sheet takes the keyboard when it appears, so that Tab does not wander behind it.
  const sheet = useRef<HTMLDivElement>(null);
  const shown = phase.kind !== 'hidden';
  useEffect(() => {
    if (shown) sheet.current?.focus({ preventScroll: true });
  }, [shown]);

  if (!shown) return null;
  return (
    <div ref={sheet} tabIndex={-1} className={'onb-sheet' + (phase.kind === 'revealing' ? ' onb-revealing' : '')} role="dialog" aria-modal="true" aria-label={t('onb.title')}>
      <Backdrop mood={MOOD[phase.kind]} />
      <div className="onb-sheet-body">
        {phase.kind === 'setup' ? (
          <OnboardingSetup
            step={phase.step}
            catalog={catalog}
            aiReady={aiReadiness(health.data) === 'ready'}
            modelsMissing={!health.data?.modelReady && !!models.data && !modelFilesPresent(models.data, 'detector')}
            detectorError={detectorState(health.data) === 'failed' ? (health.data?.detectorLoadError ?? null) : null}
            scopeLoading={scopeLoading}
            onPluginChanged={refreshPlugin}
            onAddCatalog={() =>
              void addLrCatalog({
                client,
                t: (k, v) => t(k, v ?? {}),
                alert: (m) => notice(m),
                toast: () => undefined,
                onNewCatalog: () => useActivity.setState({ autoAnalyzeArmedAt: Date.now() }),
              })
            }
            onAnalyze={() => void askLrScope(deps, catalog ?? undefined)}
          />
        ) : (
          <LiveView speciesFound={stats?.speciesFound ?? 0} photosWithAnimals={stats?.images ?? 0} />
        )}
      </div>
    </div>
  );
}

// Which face the onboarding sheet shows, worked out again on every change of statistics,
// connection and batch state. Pure: the dashboard gathers the inputs.
import type { Activity } from '../data/activity';

export type OnboardingStep = 'plugin' | 'lightroom' | 'analyze';

export type OnboardingPhase =
  | { kind: 'hidden' }
  | { kind: 'setup'; step: OnboardingStep }
  | { kind: 'analyzing' }
  | { kind: 'revealing' };

/** The part of GET "/stats" the onboarding reads; null while it has not loaded. */
export interface StatsCounts {
  sessions: number;
  analyzed: number;
  images: number;
}

export interface PhaseInputs {
  skipped: boolean;
  forced: boolean;
  revealing: boolean;
  firstRunInProgress: boolean;
  stats: StatsCounts | null;
  /** An analysis is pending or running. */
  analysisActive: boolean;
  pluginInstalled: boolean;
  lrConnected: boolean;
}

export function isZeroData(stats: StatsCounts | null): boolean {
  return stats !== null && stats.sessions === 0 && stats.analyzed === 0 && stats.images === 0;
}

export function onboardingPhase(p: PhaseInputs): OnboardingPhase {
  if (p.skipped) return { kind: 'hidden' };
  if (p.revealing) return { kind: 'revealing' };
  if (p.firstRunInProgress) return { kind: 'analyzing' };
  if (!p.forced && !isZeroData(p.stats)) return { kind: 'hidden' };
  if (p.analysisActive) return { kind: 'analyzing' };
  if (!p.pluginInstalled) return { kind: 'setup', step: 'plugin' };
  if (!p.lrConnected) return { kind: 'setup', step: 'lightroom' };
  return { kind: 'setup', step: 'analyze' };
}

/** The plug-in counts as installed on the shell's word, a known plug-in version, or a live connection. */
export function pluginCountsInstalled(shellSaysInstalled: boolean, pluginVersion: string | null | undefined, lrConnected: boolean): boolean {
  return shellSaysInstalled || !!pluginVersion || lrConnected;
}

/**
 * How long until `lr_plugin_installed` is asked again: only while the onboarding may show
 * (zero data or forced), often while the answer is no, rarely once it is yes. Null: do not ask.
 */
export function pluginPollMs(zeroDataOrForced: boolean, lastAnswer: boolean): number | null {
  if (!zeroDataOrForced) return null;
  return lastAnswer ? 30_000 : 4_000;
}

/** Polling of `lr_running` while the "Open Lightroom Classic" step is the active one. */
export const LR_RUNNING_POLL_MS = 5_000;
/** The sheet fades out this long after the first sightings are in. */
export const REVEAL_MS = 1_200;

/** An analysis was asked for, or a batch is counting (paused counts: it will resume). */
export function analysisUnderway(a: Pick<Activity, 'batch' | 'processing' | 'pendingArm'>): boolean {
  const status = a.batch?.status;
  return !!a.pendingArm || !!a.processing?.active || status === 'running' || status === 'paused';
}

export interface FirstRunInputs {
  zeroData: boolean;
  activity: Pick<Activity, 'batch' | 'processing' | 'pendingArm' | 'bioclipPending'>;
  /** Photos analysed so far ("analyzed" of GET "/stats"). */
  analyzedPhotos: number;
}

export type FirstRunEvent = 'start' | 'reveal' | 'skip' | null;

/**
 * The first run begins when an analysis starts over an empty collection and ends once the batch is
 * final and no species identification waits: with analysed photos the sheet reveals the dashboard,
 * without any the onboarding is marked skipped rather than revealing an empty page.
 */
export function firstRunEvent(inProgress: boolean, r: FirstRunInputs): FirstRunEvent {
  if (!inProgress) return r.zeroData && analysisUnderway(r.activity) ? 'start' : null;
  const status = r.activity.batch?.status;
  const final = status === 'done' || status === 'cancelled' || status === 'failed';
  if (!final || analysisUnderway(r.activity) || r.activity.bioclipPending > 0) return null;
  return r.analyzedPhotos > 0 ? 'reveal' : 'skip';
}

/** The live view's progress line, as a dictionary key and its values. */
export type LiveProgress =
  | { kind: 'counting'; percent: number; processed: number; total: number; file: string | null }
  | { kind: 'enumerating' }
  | { kind: 'identifying'; left: number }
  | { kind: 'finishing' };

export function liveProgress(batchActive: boolean, processed: number, total: number | null, file: string | null, speciesPending: number): LiveProgress {
  if (batchActive && total === null) return { kind: 'enumerating' };
  if (batchActive && total !== null && processed < total) {
    const percent = total > 0 ? Math.floor((processed / total) * 100) : 0;
    return { kind: 'counting', percent, processed, total, file };
  }
  if (speciesPending > 0) return { kind: 'identifying', left: speciesPending };
  return { kind: 'finishing' };
}

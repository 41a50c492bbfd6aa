import { afterEach, describe, expect, it, vi } from 'vitest';
import { idleActivity, type Activity } from '../src/data/activity';
import { rearmOnboarding, readOnboardingMarks, skipOnboarding, subscribeOnboardingMarks } from '../src/onboarding/flags';
import { firstRunEvent, liveProgress, onboardingPhase, pluginCountsInstalled, pluginPollMs, type PhaseInputs } from '../src/onboarding/phase';
import { appleSourceBody, checkState, chosenCount, readAlbumNode, searchAlbums, toggleNode, type AlbumNode } from '../src/onboarding/albums';

afterEach(() => localStorage.clear());

const EMPTY = { sessions: 0, analyzed: 0, images: 0 };
const WITH_DATA = { sessions: 2, analyzed: 150, images: 300 };
const base: PhaseInputs = {
  skipped: false,
  forced: false,
  revealing: false,
  firstRunInProgress: false,
  stats: EMPTY,
  analysisActive: false,
  pluginInstalled: true,
  lrConnected: true,
};

describe('onboarding marks', () => {
  it('a forced onboarding over data shows the setup, and Skip clears it for good', () => {
    const heard = vi.fn();
    const stop = subscribeOnboardingMarks(heard);
    rearmOnboarding();
    const forced = readOnboardingMarks();
    expect(forced).toEqual({ skipped: false, forced: true });
    expect(onboardingPhase({ ...base, ...forced, stats: WITH_DATA })).toEqual({ kind: 'setup', step: 'analyze' });

    skipOnboarding();
    const skipped = readOnboardingMarks();
    expect(skipped).toEqual({ skipped: true, forced: false });
    expect(onboardingPhase({ ...base, ...skipped, stats: WITH_DATA })).toEqual({ kind: 'hidden' });
    expect(localStorage.getItem('wrenlo-onboarding-skipped')).toBe('1');
    expect(localStorage.getItem('wrenlo-onboarding-forced')).toBeNull();
    expect(heard).toHaveBeenCalledTimes(2);
    stop();
    rearmOnboarding();
    expect(heard).toHaveBeenCalledTimes(2);
  });
});

describe('onboarding phase', () => {
  it.each<[string, Partial<PhaseInputs>, ReturnType<typeof onboardingPhase>]>([
    ['skipped wins over everything', { skipped: true, revealing: true, firstRunInProgress: true }, { kind: 'hidden' }],
    ['revealing', { revealing: true, stats: WITH_DATA }, { kind: 'revealing' }],
    ['first run keeps the live view once data arrives', { firstRunInProgress: true, stats: WITH_DATA }, { kind: 'analyzing' }],
    ['statistics not loaded yet', { stats: null }, { kind: 'hidden' }],
    ['a collection with data', { stats: WITH_DATA, analysisActive: true }, { kind: 'hidden' }],
    ['only images counted is not empty', { stats: { sessions: 0, analyzed: 0, images: 1 } }, { kind: 'hidden' }],
    ['an analysis pending over no data', { analysisActive: true }, { kind: 'analyzing' }],
    ['plug-in missing', { pluginInstalled: false, lrConnected: false }, { kind: 'setup', step: 'plugin' }],
    ['plug-in in, Lightroom not connected', { lrConnected: false }, { kind: 'setup', step: 'lightroom' }],
    ['connected', {}, { kind: 'setup', step: 'analyze' }],
    ['forced over unloaded statistics', { forced: true, stats: null, lrConnected: false }, { kind: 'setup', step: 'lightroom' }],
  ])('%s', (_name, change, expected) => {
    expect(onboardingPhase({ ...base, ...change })).toEqual(expected);
  });

  it('counts the plug-in as installed on any of its three signs, and polls only while the sheet may show', () => {
    expect(pluginCountsInstalled(false, null, false)).toBe(false);
    expect(pluginCountsInstalled(false, '2.1.0', false)).toBe(true);
    expect(pluginCountsInstalled(false, null, true)).toBe(true);
    expect(pluginPollMs(true, false)).toBe(4000);
    expect(pluginPollMs(true, true)).toBe(30000);
    expect(pluginPollMs(false, false)).toBeNull();
  });
});

describe('first run', () => {
  const act = (over: Partial<Activity>) => ({ ...idleActivity, ...over });

  it('begins over an empty collection once an analysis is asked for, not over data', () => {
    const armed = act({ pendingArm: { armedStartedAt: 0 } });
    expect(firstRunEvent(false, { zeroData: true, activity: armed, analyzedPhotos: 0 })).toBe('start');
    expect(firstRunEvent(false, { zeroData: false, activity: armed, analyzedPhotos: 0 })).toBeNull();
    expect(firstRunEvent(false, { zeroData: true, activity: idleActivity, analyzedPhotos: 0 })).toBeNull();
  });

  it.each<[string, Partial<Activity>, number, ReturnType<typeof firstRunEvent>]>([
    ['still running', { batch: { status: 'running' } }, 10, null],
    ['done but species identification waits', { batch: { status: 'done' }, bioclipPending: 3 }, 10, null],
    ['done with analysed photos reveals', { batch: { status: 'done' } }, 10, 'reveal'],
    ['done with no photo skips instead of revealing', { batch: { status: 'done' } }, 0, 'skip'],
    ['cancelled with no photo skips', { batch: { status: 'cancelled' } }, 0, 'skip'],
  ])('%s', (_name, over, analyzed, expected) => {
    expect(firstRunEvent(true, { zeroData: analyzed === 0, activity: act(over), analyzedPhotos: analyzed })).toBe(expected);
  });

  it('live progress: enumerating, counting, identifying, finishing', () => {
    expect(liveProgress(true, 0, null, null, 0)).toEqual({ kind: 'enumerating' });
    expect(liveProgress(true, 37, 200, 'IMG_1.CR3', 0)).toEqual({ kind: 'counting', percent: 18, processed: 37, total: 200, file: 'IMG_1.CR3' });
    expect(liveProgress(false, 200, 200, null, 12)).toEqual({ kind: 'identifying', left: 12 });
    expect(liveProgress(false, 200, 200, null, 0)).toEqual({ kind: 'finishing' });
  });
});

describe('Apple Photos album tree', () => {
  const tree = [
    { id: 'f', title: 'Trips', isFolder: true, count: null, children: [
      { id: 'a', title: 'Étangs', isFolder: false, count: 10 },
      { id: 'b', title: 'Coast', isFolder: false, count: 20 },
      { id: 'c', title: 'Highlands', isFolder: false },
    ] },
    { id: 'd', title: 'Garden birds', isFolder: false, count: 5 },
    { title: 'no id' },
  ].map(readAlbumNode).filter((n): n is AlbumNode => n !== null);

  it('reads the answer, dropping nodes without an id and leaving missing counts unknown', () => {
    expect(tree.map((n) => n.id)).toEqual(['f', 'd']);
    expect(tree[0].children[2].count).toBeNull();
  });

  it('checking a folder of 10, 20 and an unknown count offers the selection without a known total', () => {
    const folder = tree[0];
    const all = toggleNode(folder, new Set());
    expect([...all].sort()).toEqual(['a', 'b', 'c']);
    expect(checkState(folder, all)).toBe('checked');
    expect(chosenCount(tree, all)).toBeNull();

    const partial = toggleNode(folder.children[2], all);
    expect(checkState(folder, partial)).toBe('mixed');
    expect(chosenCount(tree, partial)).toBe(30);
    expect(checkState(folder, toggleNode(folder, all))).toBe('unchecked');
  });

  it('searches the flattened albums ignoring case and accents', () => {
    expect(searchAlbums(tree, 'etang').map((a) => a.id)).toEqual(['a']);
    expect(searchAlbums(tree, 'TRIPS')).toEqual([]);
    expect(searchAlbums(tree, 'zzz')).toEqual([]);
  });

  it('sends the chosen albums, else the period, to /source/add', () => {
    expect(appleSourceBody(['a', 'b'], { from: '2024-01-01', to: '2024-02-01' })).toEqual({ kind: 'apple', albums: ['a', 'b'] });
    expect(appleSourceBody([], { from: '2024-01-01', to: '2024-02-01' })).toEqual({ kind: 'apple', period: { from: '2024-01-01', to: '2024-02-01' } });
    expect(appleSourceBody(null, null)).toEqual({ kind: 'apple' });
  });
});

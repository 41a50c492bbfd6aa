import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { idleActivity, setActivity, useActivity } from '../src/data/activity';
import { keepFirstSightings } from '../src/onboarding/FirstSightings';
import { OnboardingSheet } from '../src/onboarding/OnboardingSheet';
import * as shellWindow from '../src/shell/window';
import { mount as mountNode, settle, stubApi, type Mounted } from './support/stubApi';

// Every sheet is unmounted after its test, so that no poll outlives the stubbed API.
const mounted: Mounted[] = [];
const mount = async (node: Parameters<typeof mountNode>[0]) => {
  const m = await mountNode(node);
  mounted.push(m);
  return m;
};

afterEach(() => {
  for (const m of mounted.splice(0)) m.unmount();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
  useActivity.setState({ ...idleActivity });
  document.body.innerHTML = '';
});

const EMPTY = { sessions: 0, analyzed: 0, images: 0, speciesFound: 0 };
const HEALTH = { modelReady: true, bioclipReady: true };

/** Answers shell commands from a table; anything else is refused. */
function shell(answers: Record<string, unknown>) {
  return vi.spyOn(shellWindow, 'invoke').mockImplementation(async (cmd: string) => {
    if (!(cmd in answers)) throw new Error('unknown command ' + cmd);
    return answers[cmd];
  });
}

describe('onboarding sheet', () => {
  it('a forced onboarding shows the setup over data, and "Skip" clears it for good', async () => {
    stubApi({ 'GET /stats': { sessions: 4, analyzed: 900, images: 300 }, 'GET /health': HEALTH, 'GET /settings': {} });
    shell({ lr_plugin_installed: false });
    localStorage.setItem('wrenlo-onboarding-forced', '1');
    const m = await mount(<OnboardingSheet />);
    await settle(() => m.text().includes('Get started with Wrenlo'), 'setup');
    expect(m.host.querySelector('[role="dialog"]')?.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(m.host.querySelector('.onb-sheet'));
    await m.click(m.button('Skip'));
    expect(m.host.querySelector('.onb-sheet')).toBeNull();
    expect(localStorage.getItem('wrenlo-onboarding-skipped')).toBe('1');
    expect(localStorage.getItem('wrenlo-onboarding-forced')).toBeNull();
  });

  it('stays hidden over data when not forced, and while the statistics have not answered', async () => {
    let answer: ((v: unknown) => void) | null = null;
    stubApi({ 'GET /stats': () => new Promise((r) => (answer = r)), 'GET /health': HEALTH });
    shell({ lr_plugin_installed: false });
    const m = await mount(<OnboardingSheet />);
    await settle(() => answer !== null, 'stats asked');
    expect(m.host.querySelector('.onb-sheet')).toBeNull();
    await act(async () => answer!({ sessions: 1, analyzed: 10, images: 3 }));
    expect(m.host.querySelector('.onb-sheet')).toBeNull();
  });

  it.each([
    // analysed photos at the end: the sheet fades out, then the onboarding counts as finished
    [5, 'revealing'],
    // nothing analysed: no empty dashboard is revealed, the onboarding is skipped straight away
    [0, 'skipped'],
  ])('a first run ending with %i analysed photos ends %s', async (analyzed, outcome) => {
    let stats = EMPTY;
    stubApi({ 'GET /stats': () => stats, 'GET /health': HEALTH, 'GET /settings': {} });
    shell({ lr_plugin_installed: true });
    const m = await mount(<OnboardingSheet />);
    await settle(() => m.text().includes('Get started with Wrenlo'), 'setup');

    act(() => setActivity({ batch: { status: 'running', total: 40, done: 10 }, processing: { active: true, current: 10, total: 40, filename: 'IMG_0042.CR3' } }));
    await settle(() => m.text().includes('First sightings'), 'live view');
    expect(m.text()).toContain('10 / 40');
    expect(m.text()).toContain('IMG_0042.CR3');
    expect(m.button('Continue in background')).toBeTruthy();
    expect(m.button('Pause')).toBeTruthy();

    stats = { ...EMPTY, analyzed, images: analyzed };
    act(() => setActivity({ batch: { status: 'done', total: 40, done: 40 }, processing: { active: false } }));
    if (outcome === 'revealing') {
      await settle(() => !!m.host.querySelector('.onb-revealing'), 'fading sheet');
      expect(localStorage.getItem('wrenlo-onboarding-skipped')).toBeNull();
      await settle(() => m.host.querySelector('.onb-sheet') === null, 'sheet lifted', 400);
    } else {
      await settle(() => m.host.querySelector('.onb-sheet') === null, 'sheet gone');
      expect(m.host.querySelector('.onb-revealing')).toBeNull();
    }
    expect(localStorage.getItem('wrenlo-onboarding-skipped')).toBe('1');
  });

  it('"Continue in background" lifts the sheet while the first scan still runs', async () => {
    stubApi({ 'GET /stats': EMPTY, 'GET /health': HEALTH, 'GET /settings': {} });
    shell({ lr_plugin_installed: true });
    const m = await mount(<OnboardingSheet />);
    await settle(() => m.text().includes('Get started with Wrenlo'), 'setup');
    act(() => setActivity({ batch: { status: 'running', total: 40, done: 10 }, processing: { active: true, current: 10, total: 40, filename: 'IMG_0042.CR3' } }));
    await settle(() => m.text().includes('First sightings'), 'live view');
    await m.click(m.button('Continue in background'));
    expect(m.host.querySelector('.onb-sheet')).toBeNull();
    expect(localStorage.getItem('wrenlo-onboarding-skipped')).toBe('1');
  });

  it('the live view shows the first named sightings, one per photo, oldest first', async () => {
    const det = (id: number, lrId: string, name: string | null, sim = 0.8) => ({ id, lrId, thumbVersion: 1, candidates: name ? [{ label: name, commonName: name, cosineSimilarity: sim }] : [] });
    // newest first, as the read answers
    const api = stubApi({
      'GET /stats': EMPTY,
      'GET /health': HEALTH,
      'GET /detections': { detections: [det(5, 'P4', 'Heron', 0.45), det(4, 'P3', null), det(3, 'P2', 'Robin'), det(2, 'P1', 'Fox'), det(1, 'P1', 'Fox')] },
    });
    shell({ lr_plugin_installed: true });
    act(() => setActivity({ batch: { status: 'running', total: 10, done: 2 }, processing: { active: true, current: 2, total: 10 } }));
    const m = await mount(<OnboardingSheet />);
    await settle(() => m.host.querySelectorAll('.onb-sightings li').length === 2, 'two sightings');
    expect([...m.host.querySelectorAll('.onb-sightings li')].map((li) => li.textContent)).toEqual(['Fox', 'Robin']);
    expect(api.calls.some((c) => c.path.startsWith('/detections?limit=200&compact=1'))).toBe(true);
  });

  it('keeps at most eight sightings, those shown first staying', () => {
    const d = (i: number) => ({ id: i, lrId: 'P' + i, candidates: [{ label: 'Sp' + i }] });
    const first = keepFirstSightings([], [d(3), d(2), d(1)]);
    expect(first.map((x) => x.lrId)).toEqual(['P1', 'P2', 'P3']);
    const later = keepFirstSightings(first, Array.from({ length: 12 }, (_, i) => d(12 - i)));
    expect(later.map((x) => x.lrId)).toEqual(['P1', 'P2', 'P3', 'P4', 'P5', 'P6', 'P7', 'P8']);
  });

  it('an installed plug-in and a running Lightroom lead to step 3 with "Restart Lightroom"', async () => {
    stubApi({ 'GET /stats': EMPTY, 'GET /health': HEALTH, 'GET /settings': {} });
    shell({ lr_plugin_installed: true, lr_running: true });
    const m = await mount(<OnboardingSheet />);
    await settle(() => m.text().includes('A Lightroom Classic catalogue'), 'source choice');
    await m.click(m.host.querySelector('.onb-choices button'));
    await settle(() => m.text().includes('Restart Lightroom'), 'restart offer');
    expect(m.text()).toContain('Plugin installed');
    expect(m.text()).not.toContain('Launch Lightroom');
  });
});

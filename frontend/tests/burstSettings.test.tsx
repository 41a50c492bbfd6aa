import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StacksIntroHost, resetStacksIntroForTests } from '../src/bursts/StacksIntro';
import { GAP_POSITIONS, gapLabel, nearestGapIndex, readinessLine, syncingSources, useStacksSync, type Readiness } from '../src/bursts/readiness';
import { idleActivity, useActivity } from '../src/data/activity';
import { requestSettingsSection } from '../src/data/settings';
import { SettingsScreen } from '../src/settings/SettingsScreen';
import { setFirstStartForTests, useWhatsNew } from '../src/whatsNew/store';
import { mount, settle, stubApi, type Routes } from './support/stubApi';

const mounted: { unmount: () => void }[] = [];
beforeEach(() => {
  localStorage.clear();
  useActivity.setState({ ...idleActivity });
  useStacksSync.setState({ request: null });
});
afterEach(() => {
  mounted.splice(0).forEach((m) => m.unmount());
  vi.unstubAllGlobals();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const READY = { modelReady: true, bioclipReady: true, platform: 'linux' };
const PREVIEW = { photos: 1200, cards: 900, stackCount: 80, natives: 3 };
const readiness = (...sources: Readiness['sources']): Readiness => ({
  sources,
  needsSync: { sources: sources.filter((s) => s.status === 'needs_sync').length, photos: sources.filter((s) => s.status === 'needs_sync').reduce((n, s) => n + s.photos, 0) },
  unreachable: { sources: sources.filter((s) => s.status === 'unreachable').length },
});
const ALL_READY = readiness({ name: 'Birds', status: 'ready', photos: 40 });
const ONE_TO_SYNC = readiness({ name: 'Birds', status: 'ready', photos: 40 }, { name: 'Old trip', status: 'needs_sync', photos: 300 });

async function openBursts(routes: Routes) {
  const api = stubApi({ 'GET /health': READY, 'GET /stacks': PREVIEW, ...routes });
  requestSettingsSection('bursts');
  const m = await mount(<SettingsScreen />);
  mounted.push(m);
  const slider = () => m.host.querySelector('input[type="range"]') as HTMLInputElement;
  const stacksSwitch = () => m.host.querySelector('[role="switch"]') as HTMLButtonElement;
  return { ...m, api, slider, stacksSwitch };
}

function slide(input: HTMLInputElement, value: number) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, String(value));
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('gap positions', () => {
  it('the thirteen labels read 0.05 s … 5.0 s', () => {
    expect(GAP_POSITIONS.map(gapLabel)).toEqual(['0.05 s', '0.1 s', '0.15 s', '0.2 s', '0.3 s', '0.4 s', '0.5 s', '0.75 s', '1.0 s', '1.5 s', '2.0 s', '3.0 s', '5.0 s']);
    expect(gapLabel(12_400)).toBe('12 s');
  });

  it.each([
    [600, 500],
    [625, 500], // a tie goes to the smaller position
    [40, 50],
    [2500, 2000],
    [60_000, 5000],
  ])('a stored gap of %i ms shows at %i', (stored, shown) => {
    expect(GAP_POSITIONS[nearestGapIndex(stored)]).toBe(shown);
  });
});

describe('Settings ▸ Bursts', () => {
  it('a stored 600 ms shows at 0.5 s; moving the slider saves the position once it rests and previews its grouping', async () => {
    const m = await openBursts({ 'GET /settings': { stacks_enabled: true, stack_gap_ms: 600 }, 'POST /settings': { ok: true }, 'GET /stacks/readiness': ALL_READY });
    await settle(() => m.text().includes('1,200 photos → 900 cards · 80 bursts, 3 from Lightroom'), 'the preview line');
    expect(m.slider().value).toBe(String(GAP_POSITIONS.indexOf(500)));
    expect(m.host.querySelector('.settings-value')?.textContent).toBe('0.5 s');
    slide(m.slider(), GAP_POSITIONS.indexOf(1500));
    expect(m.host.querySelector('.settings-value')?.textContent).toBe('1.5 s');
    await settle(() => m.api.posts('/settings').length === 1, 'the gap saved');
    expect(m.api.posts('/settings')[0].body).toEqual({ stack_gap_ms: 1500 });
    await settle(() => m.api.calls.some((c) => c.path === '/stacks?gap_ms=1500&summary=1'), 'the preview at the new gap');
  });

  it('with stacks off the slider is disabled and no preview is read', async () => {
    const m = await openBursts({ 'GET /settings': {} });
    await settle(() => m.host.querySelector('.settings-screen[data-settings="loaded"]') !== null, 'the settings');
    expect(m.stacksSwitch().getAttribute('aria-checked')).toBe('false');
    expect(m.slider().disabled).toBe(true);
    expect(m.api.calls.some((c) => c.path.startsWith('/stacks'))).toBe(false);
  });

  it.each([
    ['every source ready', ALL_READY, false],
    ['a source to sync', ONE_TO_SYNC, true],
  ])('turning stacks on with %s opens the dialog: %s', async (_what, answer, opens) => {
    const m = await openBursts({ 'GET /settings': { stacks_enabled: false }, 'POST /settings': { ok: true }, 'GET /stacks/readiness': answer });
    await settle(() => !m.stacksSwitch().disabled && m.host.querySelector('.settings-screen[data-settings="loaded"]') !== null, 'the switch');
    await m.click(m.stacksSwitch());
    await settle(() => m.api.calls.some((c) => c.path === '/stacks/readiness') && m.text().includes('photos →'), 'the readiness read');
    await settle(() => (m.host.querySelector('[role="dialog"]') !== null) === opens, 'the dialog state');
    if (opens) {
      expect(m.text()).toContain('1 source would benefit from a sync for precise stacks (300 photos).');
      expect(m.button('Later')).toBeTruthy();
    }
  });

  it('the readiness line syncs the sources to sync, one request each, and shows them syncing at once', async () => {
    const answer = readiness({ name: 'A', status: 'needs_sync', photos: 2 }, { name: 'B', status: 'needs_sync', photos: 3 }, { name: 'Gone', status: 'unreachable', photos: 1, reason: 'folder_missing' });
    const m = await openBursts({ 'GET /settings': { stacks_enabled: true }, 'GET /stacks/readiness': answer, 'POST /source/metadata': { ok: true }, 'GET /heartbeat': {} });
    await settle(() => m.text().includes('2 sources to sync'), 'the line');
    expect(m.text()).toContain('1 source not found');
    await m.click(m.button('Sync'));
    await settle(() => m.api.posts('/source/metadata').length === 2, 'two sync requests');
    expect(m.api.posts('/source/metadata').map((c) => c.body)).toEqual([{ name: 'A' }, { name: 'B' }]);
    await settle(() => m.text().includes('Syncing 2 sources…'), 'the syncing part');
    await m.click(m.button('Details'));
    expect(m.text()).toContain('Folder not found: reconnect the drive that holds it, then sync.');
    expect(m.button('Close')).toBeTruthy();
  });
});

describe('syncing sources', () => {
  it('joins the page’s requests, the queued metadata batches and the running one', () => {
    const batch = { kind: 'metadata', status: 'paused', name: 'Running' };
    const queue = [{ id: 1, kind: 'metadata', label: 'Queued' }, { id: 2, kind: 'rerun', label: 'Other' }];
    const syncing = syncingSources({ batch, queue }, { names: ['Asked'], at: 0, seen: false });
    expect([...syncing].sort()).toEqual(['Asked', 'Queued', 'Running']);
    const line = readinessLine(readiness({ name: 'Queued', status: 'needs_sync', photos: 1 }, { name: 'Idle', status: 'needs_sync', photos: 1 }), syncing);
    expect(line).toEqual({ syncing: 1, toSync: ['Idle'], unreachable: 0 });
    expect(readinessLine(ALL_READY, syncing)).toBeNull();
  });
});

describe('the introduction', () => {
  beforeEach(() => {
    resetStacksIntroForTests();
    useWhatsNew.setState({ open: false });
  });
  afterEach(() => setFirstStartForTests(null));

  it('on the first run it never shows, but it is marked seen', async () => {
    setFirstStartForTests(true);
    const api = stubApi({ 'GET /settings': { stacks_intro_due: true }, 'POST /settings': { ok: true }, 'GET /stacks/readiness': ONE_TO_SYNC });
    const m = await mount(<StacksIntroHost />);
    mounted.push(m);
    await settle(() => api.posts('/settings').length === 1, 'the seen mark');
    expect(api.posts('/settings')[0].body).toEqual({ stacks_intro_seen: true });
    expect(api.calls.some((c) => c.path === '/stacks/readiness')).toBe(false);
    expect(m.host.querySelector('[role="dialog"]')).toBeNull();
  });

  it('on the first run a settings read that fails at start-up is tried again, and the mark is still sent', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setFirstStartForTests(true);
    let reads = 0;
    const api = stubApi({
      'GET /settings': () => (++reads === 1 ? new Response('the server state is not ready', { status: 503 }) : { stacks_intro_due: true }),
      'POST /settings': { ok: true },
    });
    const m = await mount(<StacksIntroHost />);
    mounted.push(m);
    await settle(() => reads === 1, 'the first read');
    await act(async () => vi.advanceTimersByTimeAsync(1500));
    await settle(() => api.posts('/settings').length === 1, 'the seen mark');
    expect(api.posts('/settings')[0].body).toEqual({ stacks_intro_seen: true });
    expect(m.host.querySelector('[role="dialog"]')).toBeNull();
  });

  it('for an existing library it waits for What’s New, then shows the dialog in its introduction form', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setFirstStartForTests(false);
    useWhatsNew.setState({ open: true });
    const api = stubApi({ 'GET /settings': { stacks_intro_due: true }, 'POST /settings': { ok: true }, 'GET /stacks/readiness': ALL_READY });
    const m = await mount(<StacksIntroHost />);
    mounted.push(m);
    await vi.advanceTimersByTimeAsync(30);
    expect(api.calls).toEqual([]);
    act(() => useWhatsNew.setState({ open: false }));
    await settle(() => m.text().includes('Burst stacks are now on'), 'the introduction');
    expect(api.posts('/settings').map((c) => c.body)).toEqual([{ stacks_intro_seen: true }]);
    expect(m.button('Close')).toBeTruthy();
  });

  it('is neither shown nor marked when it is not due', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setFirstStartForTests(false);
    const api = stubApi({ 'GET /settings': { stacks_intro_due: false } });
    const m = await mount(<StacksIntroHost />);
    mounted.push(m);
    await settle(() => api.calls.length === 1, 'the settings read');
    await vi.advanceTimersByTimeAsync(30);
    expect(api.posts('/settings')).toEqual([]);
  });
});

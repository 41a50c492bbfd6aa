import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { batchControl, syncNow, usePreviewWarning } from '../src/batch/control';
import { startBatchFlagWatch } from '../src/batch/flags';
import { chainLabel, derive, haltOf, lineCase, previewWarningDue, stallOf } from '../src/batch/status';
import { StatusLine } from '../src/batch/StatusLine';
import { useBatchControl } from '../src/batch/useBatchControl';
import { idleActivity, useActivity, type Batch } from '../src/data/activity';
import { modelsStatus } from './support/modelsStatus';
import { mount, stubApi, testClient } from './support/stubApi';
import { NoticeProvider } from '../src/app/NoticeProvider';
import { HaltedNotice } from '../src/batch/HaltedNotice';

beforeEach(() => useActivity.setState({ ...idleActivity }));
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('preview warning', () => {
  it.each([
    [{ available: true, total: 2500, pct: 29 }, true],
    [{ available: true, total: 2500, pct: 30 }, false],
    [{ available: true, total: 1999, pct: 0 }, false],
    [{ available: false, total: 2500, pct: 0 }, false],
    [null, false],
  ])('%o → %s', (coverage, due) => {
    expect(previewWarningDue(coverage)).toBe(due);
  });

  const deps = { client: testClient(), notice: vi.fn(), t: (k: string) => k };

  it('"Got it" sends nothing and clears the pending arm; "Continue anyway" starts', async () => {
    const api = stubApi({ 'GET /catalog/preview-coverage': { available: true, total: 2500, pct: 29 }, 'POST /batch/control': { ok: true } });
    const first = batchControl(deps, 'start_lr');
    await vi.waitFor(() => expect(usePreviewWarning.getState().request).not.toBeNull());
    expect(useActivity.getState().pendingArm).not.toBeNull();
    usePreviewWarning.getState().request!.answer(false);
    await first;
    expect(api.posts('/batch/control')).toEqual([]);
    expect(useActivity.getState().pendingArm).toBeNull();

    const second = batchControl(deps, 'start_lr', 'refresh');
    await vi.waitFor(() => expect(usePreviewWarning.getState().request).not.toBeNull());
    usePreviewWarning.getState().request!.answer(true);
    await second;
    expect(api.posts('/batch/control').map((c) => c.body)).toEqual([{ action: 'start_lr', scope: 'refresh' }]);
  });

  it('reports "no_catalog" and skips the check for a selection', async () => {
    const api = stubApi({ 'POST /batch/control': new Response('{"ok":false,"error":"no_catalog"}', { status: 409 }) });
    await batchControl(deps, 'start_lr', undefined, { nodes: ['f1'] });
    expect(api.calls.some((c) => c.path.startsWith('/catalog/preview-coverage'))).toBe(false);
    expect(deps.notice).toHaveBeenCalledWith('home.batch.noCatalog');
    expect(useActivity.getState().pendingArm).toBeNull();
  });
});

describe('status line values', () => {
  const running: Batch = { status: 'running', kind: 'lr', total: 100, done: 10 };
  it.each([
    [119, null],
    [120, ['home.batch.stalledMin', 2]],
    [3599, ['home.batch.stalledMin', 59]],
    [3600, ['home.batch.stalledHour', 1]],
  ])('idleFor %d → %o', (idleFor, expected) => {
    const s = stallOf({ ...running, idleFor });
    expect(s && [s.key, s.count]).toEqual(expected);
  });

  it('takes the stall wording from what the batch waits for', () => {
    expect(stallOf({ ...running, idleFor: 200, waiting: 'icloud' })?.key).toBe('home.batch.stalledIcloudMin');
    expect(stallOf({ ...running, idleFor: 200, waiting: 'source' })?.hint).toBe('home.batch.stalledSourceHint');
    expect(stallOf({ ...running, idleFor: 9999, halted: 'x' })).toBeNull();
  });

  it.each([
    ['source_io_error: disk gone ', 'home.batch.haltedSourceUnreadable', 'disk gone'],
    ['species_id_off', 'home.batch.haltedSpeciesOff', null],
    ['source_mass_loss:', 'home.batch.haltedRetireRefused', null],
    ['something_new: a:b', 'home.batch.haltedGeneric', 'a:b'],
    ["not_available_in_this_build: switching Lightroom's catalog is not available in this build",
      'home.batch.haltedGeneric', "switching Lightroom's catalog is not available in this build"],
  ])('halt %s', (text, label, detail) => {
    const h = haltOf(text);
    expect([h.label, h.detail]).toEqual([label, detail]);
  });

  it('names the next step of a chain once all photos are sent', () => {
    const b: Batch = { status: 'running', kind: 'metadata', total: 5, done: 5, chain: { id: 'c', step: 1, of: 2 } };
    expect(chainLabel(b, [{ id: 1, kind: 'rerun', chain: { id: 'c', step: 2, of: 2 } }])).toEqual({ key: 'batch.stepDoneNext', step: 1, of: 2, nature: 'batch.nature.rerun' });
    expect(chainLabel({ ...b, done: 2 }, [])).toEqual({ key: 'batch.step', step: 1, of: 2, nature: 'batch.nature.metadata' });
  });

  it('shows the enumeration, not the progress, while a Lightroom batch has sent nothing', () => {
    const activity = { ...idleActivity, batch: { status: 'running', kind: 'lr', total: 50, done: 0, scanTotal: 400, scanned: 20 } };
    expect(lineCase({ activity, derived: derive(activity, false), scanningNote: false })).toBe('enumerating');
    const later = { ...activity, batch: { ...activity.batch, done: 3 } };
    expect(lineCase({ activity: later, derived: derive(later, false), scanningNote: false })).toBe('active');
  });

  it('renders a halt with its hint, a blank line and the detail', async () => {
    stubApi({});
    useActivity.setState({ batch: { status: 'running', kind: 'folder', total: 10, done: 2, halted: 'source_io_error: disk gone ' } });
    const Line = () => <StatusLine bc={useBatchControl()} sourceKindOf={() => 'folder'} lrPresent={false} />;
    const m = await mount(<Line />);
    const halt = m.host.querySelector('.bl-halt')!;
    expect(halt.textContent).toContain('Stopped: the source cannot be read');
    expect(halt.getAttribute('title')).toBe('Check that the disk or share is connected and that Wrenlo may read it, then resume.\n\ndisk gone');
    m.unmount();
  });
});

describe('finished line and photos waiting for a detector', () => {
  it.each([
    [false, 'folder', 3, 0, '✓ 3 photos waiting for analysis'],
    [true, 'folder', 3, 0, '✓ 3 photos analysed'],
    [false, 'rerun', 3, 0, '✓ 3 photos analysed'],
    // The files refused (under 800 px) are not kept: they wait for nothing.
    [false, 'folder', 33, 23, '✓ 10 photos waiting for analysis'],
  ])('detector loaded %s, a %s batch of %i files, %i refused → %s', async (modelReady, kind, done, skipped, line) => {
    stubApi({ 'GET /health': { modelReady } });
    useActivity.setState({ batch: { status: 'done', kind, total: done, done, skipped } });
    const Line = () => <StatusLine bc={useBatchControl()} sourceKindOf={() => 'folder'} lrPresent={false} />;
    const m = await mount(<Line />);
    await vi.waitFor(() => expect(m.host.querySelector('[data-case=terminal]')?.textContent).toBe(line));
    m.unmount();
  });
});

describe('photos waiting for a species name', () => {
  it.each([
    [true, 4, /^Identifying species… 4 photos left/],
    [false, 4, /^4 photos wait for the species model$/],
    [false, 1, /^1 photo waits for the species model$/],
  ])('species model files present %s, %i waiting → %s', async (present, pending, line) => {
    stubApi({ 'GET /models/status': modelsStatus(present) });
    useActivity.setState({ bioclipEnabled: true, bioclipPending: pending });
    const Line = () => <StatusLine bc={useBatchControl()} sourceKindOf={() => 'folder'} lrPresent={false} />;
    const m = await mount(<Line />);
    await vi.waitFor(() => expect(m.host.querySelector('[data-case=speciesRunning]')?.textContent?.trim()).toMatch(line));
    m.unmount();
  });
});

describe('progress bars of the line', () => {
  it.each([
    ['a folder analysed', 'Photos analysed', { batch: { status: 'running', kind: 'folder', total: 4, done: 1 } }],
    ['species being named', 'Identifying species…', { bioclipEnabled: true, bioclipPending: 4 }],
  ])('%s: the bar is named "%s"', async (_, name, state) => {
    stubApi({ 'GET /models/status': modelsStatus(true), 'GET /health': { modelReady: true } });
    useActivity.setState(state as never);
    const Line = () => <StatusLine bc={useBatchControl()} sourceKindOf={() => 'folder'} lrPresent={false} />;
    const m = await mount(<Line />);
    await vi.waitFor(() => expect(m.host.querySelector('[role=progressbar]')).not.toBeNull());
    expect([...m.host.querySelectorAll('[role=progressbar]')].map((b) => b.getAttribute('aria-label'))).toEqual([name]);
    m.unmount();
  });
});

describe('timed rules', () => {
  it.each([
    [0, 9000],
    [12, 3000],
  ])('a done batch of total %d stays %d ms', async (total, ms) => {
    vi.useFakeTimers();
    stubApi({});
    useActivity.setState({ batch: { status: 'running', kind: 'folder', total, done: 0 } });
    const Line = () => <StatusLine bc={useBatchControl()} sourceKindOf={() => 'folder'} lrPresent={false} />;
    const m = await mount(<Line />);
    await act(async () => useActivity.setState({ batch: { status: 'done', kind: 'folder', total, done: total } }));
    expect(m.host.querySelector('[data-case=terminal]')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(ms - 10));
    expect(m.host.querySelector('[data-case=terminal]')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(20));
    expect(m.host.querySelector('[data-case=terminal]')).toBeNull();
    m.unmount();
  });

  it('a second syncNow within 15 s does nothing', async () => {
    vi.useFakeTimers();
    const client = testClient();
    const stop = startBatchFlagWatch(client);
    const api = stubApi({ 'POST /pending-action': { ok: true }, 'POST /batch/control': { ok: true }, 'GET /catalog/preview-coverage': { available: false } });
    const deps = { client, notice: vi.fn(), t: (k: string) => k };
    await syncNow(deps);
    await syncNow(deps);
    expect(api.posts('/pending-action')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(14_000));
    await syncNow(deps);
    expect(api.posts('/pending-action')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1_100));
    await syncNow(deps);
    expect(api.posts('/pending-action')).toHaveLength(2);
    expect(api.posts('/batch/control')[0].body).toEqual({ action: 'start_lr', scope: 'new' });
    stop();
  });

  it('a pending arm ends when a new batch starts, or after 8 s', async () => {
    vi.useFakeTimers();
    const stop = startBatchFlagWatch(testClient());
    useActivity.setState({ batch: { status: 'done', startedAt: 5 } });
    const { armPendingBatch } = await import('../src/batch/flags');
    armPendingBatch();
    expect(useActivity.getState().pendingArm).toEqual({ armedStartedAt: 5 });
    useActivity.setState({ batch: { status: 'done', startedAt: 6 } });
    expect(useActivity.getState().pendingArm).toBeNull();
    armPendingBatch();
    await act(async () => vi.advanceTimersByTime(8001));
    expect(useActivity.getState().pendingArm).toBeNull();
    stop();
  });
});

describe('halted notice', () => {
  it('shows a new halt reason once: label, empty line, hint', async () => {
    stubApi({});
    const batch = (halted: string | null): Batch => ({ status: 'paused', kind: 'folder', name: 'Pond', total: 10, done: 2, halted });
    const m = await mount(
      <NoticeProvider>
        <HaltedNotice />
      </NoticeProvider>,
    );
    const message = () => m.host.querySelector('.notice-message')?.textContent ?? null;
    await act(async () => useActivity.setState({ batch: batch('source_io_error: disk gone') }));
    expect(message()).toBe(
      'Stopped: the source cannot be read\n\nCheck that the disk or share is connected and that Wrenlo may read it, then resume.',
    );
    expect(m.host.querySelectorAll('.notice')).toHaveLength(1);
    await m.click(m.button('OK'));
    expect(message()).toBeNull();
    await act(async () => useActivity.setState({ batch: { ...batch('source_io_error: disk gone'), done: 3 } }));
    await act(async () => useActivity.setState({ batch: batch(null) }));
    await act(async () => useActivity.setState({ batch: batch('source_io_error: disk gone') }));
    expect(message()).toBeNull();
    await act(async () => useActivity.setState({ batch: batch('species_id_off') }));
    expect(message()).toContain('\n\n');
    m.unmount();
  });
});

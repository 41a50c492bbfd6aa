import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QueryClientProvider } from '@tanstack/react-query';
import { act, createElement } from 'react';
import { useBandPresence } from '../src/bursts/band';
import { BurstDrawer } from '../src/bursts/BurstDrawer';
import { headOverflow } from '../src/bursts/drawer';
import { applyCover, pullOut, setCover, undoBurstOp } from '../src/bursts/operations';
import {
  burstBadge,
  burstFrames,
  expandKeys,
  foldList,
  formatBurstSpan,
  formatBurstTime,
  indexOf,
  readStacks,
  resetTracedForTests,
  sortByBurstSize,
  widenSelection,
  withoutMember,
  type Burst,
  type StacksAnswer,
} from '../src/bursts/stacks';
import { mount, stubApi, testClient } from './support/stubApi';

const burst = (key: string, members: string[], cover = members[0]): Burst => ({
  key,
  members,
  cover,
  timesMs: members.map((_, i) => 1000 * i),
  timesSubsec: members.map(() => false),
  spanMs: 1000 * (members.length - 1),
  native: false,
});
const answer = (...stacks: Burst[]): StacksAnswer => ({ enabled: true, stacks, failed: null });
const id = (s: string) => s;

beforeEach(() => resetTracedForTests());
afterEach(() => vi.unstubAllGlobals());

describe('folding a list', () => {
  const index = indexOf(answer(burst('b1', ['a', 'b', 'c', 'd', 'e'], 'c'), burst('b2', ['x', 'y'])));

  it('shows a partly filtered burst once, at its first member, with the present count over the total', () => {
    const items = foldList(['p', 'b', 'q', 'e'], id, index);
    expect(items.map((i) => (i.kind === 'photo' ? i.photo : 'burst:' + i.shown))).toEqual(['p', 'burst:b', 'q']);
    const folded = items[1];
    expect(folded.kind === 'burst' && burstBadge(folded)).toEqual({ text: '2/5', hidden: 3 });
    expect(expandKeys(items, id)).toEqual(['p', 'b', 'e', 'q']);
  });

  it('stands for the burst by its cover when the cover is listed', () => {
    const items = foldList(['e', 'c', 'a'], id, index);
    expect(items).toHaveLength(1);
    expect(items[0].kind === 'burst' && [items[0].shown, items[0].present]).toEqual(['c', ['a', 'c', 'e']]);
  });

  it('leaves a burst with one member in the list unfolded, and everything when stacking is off or failed', () => {
    expect(foldList(['x', 'p'], id, index)).toEqual([{ kind: 'photo', photo: 'x' }, { kind: 'photo', photo: 'p' }]);
    expect(foldList(['x', 'y'], id, indexOf({ ...answer(burst('b2', ['x', 'y'])), enabled: false }))).toHaveLength(2);
    expect(foldList(['x', 'y'], id, indexOf({ enabled: true, stacks: [], failed: 'HTTP 500' }))).toHaveLength(2);
  });

  it('widens a selection of two or more to whole bursts and counts the frames it touches', () => {
    expect(widenSelection(['b'], index)).toEqual(['b']);
    expect(widenSelection(['b', 'p'], index).sort()).toEqual(['a', 'b', 'c', 'd', 'e', 'p']);
    expect(burstFrames(['b', 'x', 'y'], index)).toEqual({ frames: 7, unselected: 4 });
  });

  it('sorts groups by burst size, keeping the date order among equal groups', () => {
    expect(sortByBurstSize(['p', 'x', 'a', 'q', 'b', 'y', 'c'], id, index)).toEqual(['a', 'b', 'c', 'x', 'y', 'p', 'q']);
    expect(sortByBurstSize(['p', 'x', 'a', 'q', 'b', 'y', 'c'], id, index, false)).toEqual(['p', 'q', 'x', 'y', 'a', 'b', 'c']);
  });
});

describe('pulling frames out', () => {
  it.each([
    ['a frame of a two-frame burst dissolves it', burst('b', ['a', 'b']), 'a', null],
    ['the cover passes to the next member', burst('b', ['a', 'b', 'c'], 'a'), 'a', { members: ['b', 'c'], cover: 'b', timesMs: [1000, 2000] }],
    ['another frame keeps the cover', burst('b', ['a', 'b', 'c'], 'c'), 'b', { members: ['a', 'c'], cover: 'c', timesMs: [0, 2000] }],
  ])('%s', (_, b, photo, expected) => {
    const next = withoutMember(answer(b), photo);
    if (expected === null) expect(next.stacks).toEqual([]);
    else expect(next.stacks[0]).toMatchObject(expected);
  });
});

describe('burst times', () => {
  it.each([
    [{ spanMs: 1234, timesMs: [0, 1234], timesSubsec: [true, true] }, '1.2 s'],
    [{ spanMs: 12_400, timesMs: [0, 12_400], timesSubsec: [true, true] }, '12 s'],
    [{ spanMs: 400, timesMs: [0, 400], timesSubsec: [false, true] }, '< 1 s'],
    [{ spanMs: 2600, timesMs: [0, 2600], timesSubsec: [false, false] }, '3 s'],
    [{ spanMs: null, timesMs: [5000], timesSubsec: [false] }, '< 1 s'],
    [{ spanMs: null, timesMs: [null], timesSubsec: [false] }, null],
  ])('%o reads %s', (b, text) => {
    expect(formatBurstSpan(b)).toBe(text);
  });

  it('writes UTC times with tenths only when precise', () => {
    const ms = Date.UTC(2024, 4, 1, 7, 5, 9, 870);
    expect(formatBurstTime(ms, true)).toBe('07:05:09.8');
    expect(formatBurstTime(ms, false)).toBe('07:05:09');
  });
});

describe('reading the bursts', () => {
  it('traces one line per distinct reason and answers an unfolded index', async () => {
    const api = stubApi({ 'GET /stacks': () => new Response('{}', { status: 503 }), 'POST /debug/client-trace': { ok: true } });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const first = await readStacks();
    await readStacks();
    // One macrotask turn: the trace's post, sent without being awaited, goes out.
    await new Promise((r) => setTimeout(r, 0));
    expect(first.failed).toBe('HTTP 503');
    expect(indexOf(first).failed).toBe(true);
    expect(api.posts('/debug/client-trace').map((c) => c.body)).toEqual([{ line: '[stacks] grouping unavailable, grids shown unfolded: HTTP 503' }]);
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });

  it('names an answered error in quotation marks', async () => {
    stubApi({ 'GET /stacks': { error: 'not_ready' }, 'POST /debug/client-trace': { ok: true } });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect((await readStacks()).failed).toBe('server error "not_ready"');
  });
});

describe('burst operations', () => {
  function cached(...stacks: Burst[]) {
    const client = testClient();
    client.setQueryData(['stacks'], answer(...stacks));
    return client;
  }
  const stacksOf = (client: ReturnType<typeof testClient>) => (client.getQueryData(['stacks']) as StacksAnswer).stacks;

  it('moves the cover at once, sends it, and undoes to the previous cover', async () => {
    const api = stubApi({ 'POST /stacks/cover': { ok: true }, 'GET /stacks': answer(burst('b', ['a', 'b', 'c'], 'b')) });
    const client = cached(burst('b', ['a', 'b', 'c'], 'a'));
    const pending = setCover(client, 'b', 'a', 'b');
    expect(stacksOf(client)[0].cover).toBe('b');
    const op = await pending;
    expect(op).toEqual({ op: 'cover', key: 'b', previous: 'a', next: 'b' });
    expect(await undoBurstOp(client, op, false)).toBe('stacks.undoCover');
    expect(api.posts('/stacks/cover').map((c) => c.body)).toEqual([{ lr_id: 'b' }, { lr_id: 'a' }]);
  });

  it('answers null for an undo the back end refused, and marks the grouping to be read again', async () => {
    const api = stubApi({ 'POST /stacks/cover': { ok: false, error: 'not_found' } });
    const client = cached(burst('b', ['a', 'b', 'c'], 'b'));
    expect(await undoBurstOp(client, { op: 'cover', key: 'b', previous: 'a', next: 'b' }, false)).toBeNull();
    expect([api.posts('/stacks/cover').map((c) => c.body), client.getQueryState(['stacks'])?.isInvalidated]).toEqual([[{ lr_id: 'a' }], true]);
  });

  it('pulls out at once; undo puts it back through the back-end only', async () => {
    const api = stubApi({ 'POST /stacks/exclude': { ok: true } });
    const client = cached(burst('b', ['a', 'b']));
    const pending = pullOut(client, 'a');
    expect(stacksOf(client)).toEqual([]);
    const op = await pending;
    client.setQueryData(['stacks'], answer(burst('b', ['a', 'b'])));
    expect(await undoBurstOp(client, op, false)).toBe('stacks.undoExclude');
    expect(stacksOf(client)).toHaveLength(1);
    expect(await undoBurstOp(client, op, true)).toBe('stacks.redoExclude');
    expect(api.posts('/stacks/exclude').map((c) => c.body)).toEqual([
      { lr_ids: ['a'], excluded: true },
      { lr_ids: ['a'], excluded: false },
      { lr_ids: ['a'], excluded: true },
    ]);
  });

  it('asks nothing when the cover is known to have no species', async () => {
    const api = stubApi({});
    const out = await applyCover(testClient(), burst('b', ['a', 'b']), { coverSpecies: null });
    expect(out.key).toBe('stacks.notIdentified');
    expect(api.calls).toEqual([]);
  });

  it('patches the applied detections, clears the pending marks and names skipped frames', async () => {
    const api = stubApi({
      'POST /stacks/apply': { frames: 3, validated: 2, skipped: 1, affected: [11, 12], applied: [{ ids: [11, 12], species: 'Corvus corax', taxonomy: 'Aves' }] },
    });
    const client = testClient();
    client.setQueryData(['detections-all'], [{ id: 11, lrId: 'b', state: 'to_review' }, { id: 12, lrId: 'c', state: 'to_review' }]);
    const marks: (string[] | null)[] = [];
    const out = await applyCover(client, burst('s', ['a', 'b', 'c']), { pending: (k) => marks.push(k) });
    expect(api.posts('/stacks/apply')[0].body).toEqual({ lr_id: 'a' });
    expect(out).toMatchObject({ key: 'stacks.appliedSkipped', values: { count: 2, k: 1 } });
    expect(marks).toEqual([['b', 'c'], null]);
    expect(client.getQueryData(['detections-all'])).toEqual([
      { id: 11, lrId: 'b', state: 'validated', validatedSpecies: 'Corvus corax', validatedTaxonomy: 'Aves' },
      { id: 12, lrId: 'c', state: 'validated', validatedSpecies: 'Corvus corax', validatedTaxonomy: 'Aves' },
    ]);
  });

  it('says so when boxes of the other frames could not be saved, or none could', async () => {
    stubApi({ 'POST /stacks/apply': { ok: true, frames: 3, validated: 1, skipped: 2, affected: [11], notSaved: [12, 13], applied: [{ ids: [11], species: 'Corvus corax', taxonomy: null }] } });
    const partial = await applyCover(testClient(), burst('s', ['a', 'b', 'c']));
    expect(partial).toMatchObject({ key: 'stacks.appliedNotSaved', values: { count: 2, n: 1 } });
    stubApi({ 'POST /stacks/apply': new Response('{"error":"the species could not be saved on the other frames; nothing was changed"}', { status: 500 }) });
    const none = await applyCover(testClient(), burst('s', ['a', 'b', 'c']));
    expect(none.key).toBe('stacks.applyFailed');
  });

  it('reads an unreachable back-end as the error "network"', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new Error('down'))));
    const out = await applyCover(testClient(), burst('s', ['a', 'b']));
    expect(out.answer.error).toBe('network');
    expect(out.key).toBe('stacks.applyFailed');
  });
});

describe('the drawer head', () => {
  it.each([
    { was: null, width: 300, overflows: false, next: null },
    { was: null, width: 300, overflows: true, next: 300 },
    { was: 300, width: 323, overflows: false, next: 300 },
    { was: 300, width: 324, overflows: false, next: null },
    { was: 300, width: 280, overflows: true, next: 300 },
  ])('overflowed at $was, now $width px wide (overflowing: $overflows) → $next', ({ was, width, overflows, next }) => {
    expect(headOverflow(was, width, overflows)).toBe(next);
  });

  it('puts its actions in a menu when they do not fit and brings them back with room to spare', async () => {
    // The head's content needs 400 px; its width is what the test sets.
    let width = 300;
    const observers: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: () => void) {
          observers.push(cb);
        }
        observe() {}
        disconnect() {}
      },
    );
    const head = (el: Element) => el.classList.contains('burst-head');
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get() { return head(this) ? width : 0; } });
    Object.defineProperty(HTMLElement.prototype, 'scrollWidth', { configurable: true, get() { return head(this) ? Math.max(width, this.querySelector('.burst-actions') ? 250 : 400) : 0; } });
    try {
      stubApi({});
      const b = burst('b1', ['a', 'b', 'c']);
      const m = await mount(createElement(BurstDrawer, { scope: 'head-test', burst: b, frames: b.members.map((lrId) => ({ lrId })) }));
      const menuButton = () => m.host.querySelector('.burst-actions > button[aria-expanded]');
      expect(menuButton()).not.toBeNull();
      await m.click(menuButton());
      expect(m.host.querySelector('[role="menu"]')).not.toBeNull();
      await act(async () => document.body.dispatchEvent(new Event('pointerdown', { bubbles: true })));
      expect(m.host.querySelector('[role="menu"]')).toBeNull();

      width = 320;
      await act(async () => observers.forEach((cb) => cb()));
      expect(menuButton()).not.toBeNull();
      width = 424;
      await act(async () => observers.forEach((cb) => cb()));
      expect(menuButton()).toBeNull();
      expect(m.text()).toContain('Apply ID to all');
      m.unmount();
    } finally {
      delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
      delete (HTMLElement.prototype as { scrollWidth?: number }).scrollWidth;
    }
  });
});

describe('the queue band', () => {
  function Band({ value }: { value: Burst | null }) {
    const band = useBandPresence(value);
    return createElement('p', null, band.shown ? band.shown.key + (band.closing ? ' closing' : ' open') : 'none');
  }

  it('stays drawn while it closes, then goes; at once when the system asks for reduced motion', async () => {
    vi.useFakeTimers();
    try {
      const b = burst('b1', ['a', 'b']);
      const m = await mount(createElement(Band, { value: b }));
      const show = (value: Burst | null) => act(async () => m.root.render(createElement(QueryClientProvider, { client: m.client }, createElement(Band, { value }))));
      expect(m.text()).toBe('b1 open');
      await show(null);
      expect(m.text()).toBe('b1 closing');
      await act(async () => vi.advanceTimersByTime(219));
      expect(m.text()).toBe('b1 closing');
      await act(async () => vi.advanceTimersByTime(1));
      expect(m.text()).toBe('none');

      vi.stubGlobal('matchMedia', (q: string) => ({ matches: q.includes('reduced-motion'), addEventListener() {}, removeEventListener() {} }));
      await show(b);
      await show(null);
      expect(m.text()).toBe('none');
      m.unmount();
    } finally {
      vi.useRealTimers();
    }
  });
});

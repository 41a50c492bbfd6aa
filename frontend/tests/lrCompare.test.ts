import { describe, expect, it } from 'vitest';
import { runComparison, tilesOf, type CompareIo, type CompareState, type Inventory } from '../src/lrcompare/compare';

/** A fake inventory: the start answer, then the polls in order (the last repeats); a clock moved by sleeping. */
function fakeIo(start: { status: number; id?: unknown }, polls: (Inventory | null)[]) {
  let clock = 0;
  let i = 0;
  let polled = 0;
  const io: CompareIo = {
    start: async () => start,
    poll: async () => (polled++, polls[Math.min(i++, polls.length - 1)]),
    sleep: async (ms) => void (clock += ms),
    now: () => clock,
  };
  return { io, polled: () => polled, clock: () => clock };
}

const run = (io: CompareIo) => {
  const seen: CompareState[] = [];
  return runComparison('Corvus corax', (s) => seen.push(s), () => false, io).then((end) => ({ end, seen }));
};

describe('comparison with Lightroom', () => {
  it('a start answered 409 means no plug-in, and no poll is sent', async () => {
    const f = fakeIo({ status: 409 }, [null]);
    expect((await run(f.io)).end).toEqual({ kind: 'no-lr' });
    expect(f.polled()).toBe(0);
  });

  it.each([
    [{ status: 500 }, 'HTTP 500'],
    [{ status: 200, id: 1 }, 'superseded'],
  ])('start %o ends as %s', async (start, reason) => {
    const f = fakeIo(start, [{ id: 2, scanned: 0 }]);
    expect((await run(f.io)).end).toEqual({ kind: 'failed', reason });
  });

  it('ends as stalled when scanned stays the same for 90 s', async () => {
    const f = fakeIo({ status: 200, id: 5 }, [{ id: 5, scanned: 1200, total: 5000 }]);
    const { end, seen } = await run(f.io);
    expect(end).toEqual({ kind: 'failed', reason: 'stalled' });
    expect(f.clock()).toBe(91_000);
    expect(seen[1]).toEqual({ kind: 'running', scanned: 1200, total: 5000 });
  });

  it('skips failed polls and reads the species from divergent before counts', async () => {
    const f = fakeIo({ status: 200, id: 'x' }, [
      null,
      { id: 'x', scanned: 10, total: 20 },
      {
        id: 'x',
        done: true,
        catalog: 'Main',
        counts: [{ species: 'Corvus corax', wrenlo: 1, lr: 1 }],
        divergent: [{ species: 'Corvus corax', wrenlo: 3, lr: 2, only_wrenlo: ['a'], only_lr: ['b', 'c'], only_lr_unknown_to_wrenlo: ['c'] }],
      },
    ]);
    const { end } = await run(f.io);
    expect(end).toEqual({ kind: 'done', result: { catalog: 'Main', inWrenlo: 3, inLr: 2, onlyWrenlo: ['a'], onlyLr: ['b', 'c'], onlyLrUnknown: ['c'] } });
  });

  it('passes on the back-end failure reason', async () => {
    const f = fakeIo({ status: 200, id: 1 }, [{ id: 1, failed: 'plugin timeout' }]);
    expect((await run(f.io)).end).toEqual({ kind: 'failed', reason: 'plugin timeout' });
  });

  it('draws 120 tiles of 300 differences and counts 180 more', () => {
    const { tiles, more } = tilesOf(Array.from({ length: 300 }, (_, i) => 'k' + i));
    expect([tiles.length, more]).toEqual([120, 180]);
  });
});

describe('comparison dialog', () => {
  it('a 409 start shows the not-connected text and a retry, and polls nothing', async () => {
    const { CompareDialog } = await import('../src/lrcompare/CompareDialog');
    const { mount, settle, stubApi } = await import('./support/stubApi');
    const { createElement } = await import('react');
    const api = stubApi({ 'POST /audit/counts/start': () => new Response('{"ok":false,"error":"plugin_not_connected"}', { status: 409 }) });
    const m = await mount(createElement(CompareDialog, { species: 'Corvus corax', name: 'Raven', onClose: () => undefined }));
    await settle(() => m.text().includes('not connected'), 'the not-connected text');
    expect(m.button('Try again')).toBeTruthy();
    expect(api.posts('/audit/counts/start')[0].body).toEqual({ species: 'Corvus corax' });
    expect(api.calls.some((c) => c.method === 'GET' && c.path.startsWith('/audit/counts'))).toBe(false);
    m.unmount();
  });
});

import { QueryClient, QueryObserver } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActivity, idleActivity } from '../src/data/activity';
import { startCollector } from '../src/data/collector';
import { fetchHeartbeat, heartbeatInterval, watchHeartbeatGenerations } from '../src/data/heartbeat';
import { patchBrowseShots } from '../src/data/invalidate';
import { adaptiveInterval } from '../src/data/queryClient';
import { beginOperation, endOperation, updateOperation, useOperations, visibleProgress } from '../src/data/operations';
import { setTokenSourceForTests } from '../src/api/token';

type Handler = (e: { payload: unknown }) => void;

function fakeBus() {
  const handlers = new Map<string, Handler>();
  return {
    listen: (name: string, h: Handler) => {
      handlers.set(name, h);
      return Promise.resolve(() => handlers.delete(name));
    },
    emit: (name: string, payload: unknown) => handlers.get(name)?.({ payload }),
  };
}

function invalidatedKeys(spy: ReturnType<typeof vi.spyOn>, client: QueryClient): string[] {
  const names: string[] = [];
  for (const [filters] of spy.mock.calls as [{ queryKey?: unknown[]; predicate?: (q: unknown) => boolean }][]) {
    if (filters?.queryKey) names.push(String(filters.queryKey[0]));
    else if (filters?.predicate)
      for (const q of client.getQueryCache().getAll()) if (filters.predicate(q)) names.push(String(q.queryKey[0]));
  }
  return names;
}

beforeEach(() => {
  setTokenSourceForTests(() => Promise.resolve('tok'));
  useActivity.setState({ ...idleActivity });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('heartbeat', () => {
  it.each([
    [{ processing: { active: true } }, 800],
    [{ batch: { active: true } }, 800],
    [{ metadataSync: { active: true } }, 800],
    [{ bioclipPending: 3 }, 800],
    [{ backgroundPasses: [{ kind: 'geo', done: 1, total: 2 }] }, 800],
    [{ processing: { active: false }, bioclipPending: 0 }, 5000],
    [null, 5000],
  ])('%o polls every %d ms', (hb, ms) => {
    expect(heartbeatInterval(hb as never)).toBe(ms);
  });

  it('fills the store and empties it after a failed poll', async () => {
    vi.stubGlobal('fetch', vi.fn().mockResolvedValue(new Response(JSON.stringify({
      connected: true, catalog: 'Main', batch: { kind: 'lrcat', scope: 'metadata', status: 'running' }, bioclipPending: 2,
    }), { status: 200 })));
    await fetchHeartbeat();
    expect(useActivity.getState()).toMatchObject({ connected: true, catalog: 'Main', bioclipPending: 2, batch: { kind: 'metadata' } });
    vi.stubGlobal('fetch', vi.fn().mockResolvedValue(new Response('{}', { status: 501 })));
    expect(await fetchHeartbeat()).toBeNull();
    expect(useActivity.getState()).toMatchObject({ connected: false, catalog: null, batch: null, bioclipPending: 0, queue: [] });
  });

  it('invalidates everything but itself when the city index generation moves', async () => {
    const client = new QueryClient();
    client.setQueryData(['stats'], 1);
    client.setQueryData(['places'], 1);
    const spy = vi.spyOn(client, 'invalidateQueries');
    watchHeartbeatGenerations(client);
    for (const gen of [4, 4, 5]) await client.fetchQuery({ queryKey: ['heartbeat'], queryFn: () => ({ geoCityGen: gen }), staleTime: 0 });
    expect(spy).toHaveBeenCalledTimes(1);
    expect(invalidatedKeys(spy, client).sort()).toEqual(['places', 'stats']);
  });
});

/** A collector on a fresh cache holding `stats`, fed by a fake event bus, with fake timers. */
async function collectorFixture() {
  vi.useFakeTimers();
  const client = new QueryClient();
  client.setQueryData(['stats'], 1);
  const spy = vi.spyOn(client, 'invalidateQueries');
  const bus = fakeBus();
  const stop = startCollector(client, bus.listen);
  await Promise.resolve();
  return { client, spy, bus, stop };
}

describe('change events', () => {
  it('coalesce a burst into one round a second after the first', async () => {
    const { client, spy, bus, stop } = await collectorFixture();
    // An earlier burst runs the statistics refresh, so the throttle is armed for 30 s.
    bus.emit('wrenlo://detections-changed', { lrId: 'x' });
    vi.advanceTimersByTime(1000);
    spy.mockClear();

    for (let i = 0; i < 10; i++) {
      bus.emit('wrenlo://species-identified', { lrId: 'p' + i });
      vi.advanceTimersByTime(90);
    }
    expect(spy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    const first = invalidatedKeys(spy, client);
    expect(first.filter((k) => k === 'image-dets')).toHaveLength(10);
    expect(first).not.toContain('stats');

    spy.mockClear();
    for (let i = 0; i < 9; i++) bus.emit('wrenlo://species-identified', { lrId: 'q' + i });
    bus.emit('wrenlo://detections-changed', { lrId: 'q9' });
    vi.advanceTimersByTime(1000);
    expect(invalidatedKeys(spy, client)).toContain('stats');
    stop();
  });

  it('leave the statistics alone while an analysis runs', async () => {
    useActivity.setState({ batch: { status: 'running' } });
    const { client, spy, bus, stop } = await collectorFixture();
    bus.emit('wrenlo://detections-changed', { lrId: 'a' });
    vi.advanceTimersByTime(1000);
    expect(invalidatedKeys(spy, client)).toEqual(['image-dets']);
    stop();
  });

  it('re-read the photo grid\'s lists once the sources changed, fresh as they were', async () => {
    const { client, bus, stop } = await collectorFixture();
    const stored = ['a', 'b', 'c'];
    // The grid's full list on screen, read a moment ago (its stale time is 60 s), and a first page off screen.
    const grid = new QueryObserver(client, { queryKey: ['browse-shots-all', 'all', null, ''], queryFn: () => ({ shots: [...stored] }), staleTime: 60_000 });
    const seen = grid.subscribe(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    client.setQueryData(['browse-shots-page1', 300, 'with', null], { shots: ['a'] });
    client.setQueryData(['tree'], 1);
    // A scan took in a photo and said so at its end.
    stored.push('d');
    bus.emit('wrenlo://data-changed', { lrId: null });
    await vi.advanceTimersByTimeAsync(1000);
    expect(grid.getCurrentResult().data).toEqual({ shots: ['a', 'b', 'c', 'd'] });
    expect(client.getQueryState(['browse-shots-page1', 300, 'with', null])?.isInvalidated).toBe(true);
    expect(client.getQueryState(['tree'])?.isInvalidated).toBe(false);
    seen();
    stop();
  });
});

describe('browse shots', () => {
  it('go in runs of at most 200 ids', async () => {
    const bodies: { ids: string }[] = [];
    vi.stubGlobal('fetch', vi.fn(async (_url: string, init: RequestInit) => {
      bodies.push(JSON.parse(String(init.body)));
      return new Response('[]', { status: 200 });
    }));
    const ids = Array.from({ length: 450 }, (_, i) => 'id' + i);
    await patchBrowseShots(new QueryClient(), [...ids, 'id0', '']);
    expect(bodies.map((b) => b.ids.split(',').length)).toEqual([200, 200, 50]);
    expect(bodies[0]).toMatchObject({ lean: '1', stats: '0', threshold: 'keep' });
  });

  it('replace the same photos in the cached lists', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify([{ lrId: 'b', fresh: true }]), { status: 200 })));
    const client = new QueryClient();
    client.setQueryData(['browse-shots-page1', 'x', 'with'], { shots: [{ lrId: 'a' }, { lrId: 'b' }] });
    await patchBrowseShots(client, ['b']);
    expect(client.getQueryData(['browse-shots-page1', 'x', 'with'])).toEqual({ shots: [{ lrId: 'a' }, { lrId: 'b', fresh: true }] });
  });
});

describe('polling and operations', () => {
  it.each([[7000, 3000, 15000], [7000, 30000, 120000], [2000, 100, 2000]])('adaptive(%d, last %d) = %d', (base, last, want) => {
    expect(adaptiveInterval(base, last)).toBe(want);
  });

  it('show progress only for a known total above one', () => {
    const a = beginOperation('op.working', 1);
    expect(visibleProgress(useOperations.getState().stack[0])).toBeNull();
    const b = beginOperation('op.working', 40);
    updateOperation(b, { done: 10 });
    const top = useOperations.getState().stack.at(-1)!;
    expect(visibleProgress(top)).toMatchObject({ done: 10, total: 40, pct: 25 });
    endOperation(a);
    endOperation(b);
    expect(useOperations.getState().stack).toEqual([]);
  });
});

describe('detection queue generation', () => {
  it('does not poll at its own generation and stays quiet after our own change', async () => {
    const { fetchStampedQueue, queuePollInterval, restampQueue } = await import('../src/data/detectionQueue');
    const client = new QueryClient();
    client.setQueryData(['heartbeat'], { dataGen: 12 });
    await fetchStampedQueue(client, 'q1', async () => []);
    expect(queuePollInterval(client, 'q1', 3000)).toBe(false);
    client.setQueryData(['heartbeat'], { dataGen: 11 });
    expect(queuePollInterval(client, 'q1', 3000)).toBe(3000);
    client.setQueryData(['heartbeat'], { dataGen: 12 });
    client.setQueryData(['detections-all', 'f'], []);
    const hash = client.getQueryCache().find({ queryKey: ['detections-all', 'f'] })!.queryHash;
    await fetchStampedQueue(client, hash, async () => []);
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"dataGen":13}', { status: 200 })));
    await restampQueue(client, 12);
    expect(queuePollInterval(client, hash, 3000)).toBe(false);
  });

  it('patches detections in place and keeps untouched lists', async () => {
    const { optimisticDetectionPatch, snapshotDetections } = await import('../src/data/detectionQueue');
    const client = new QueryClient();
    const other = [{ id: 9, state: 'to_review' }];
    client.setQueryData(['detections-all', 'x'], { rows: [{ id: 1, lrId: 'A', state: 'to_review' }] });
    client.setQueryData(['image-dets', 'B'], other);
    const snap = snapshotDetections(client, [1]);
    optimisticDetectionPatch(client, new Map([[1, { state: 'validated' }]]));
    expect(client.getQueryData(['detections-all', 'x'])).toEqual({ rows: [{ id: 1, lrId: 'A', state: 'validated' }] });
    expect(client.getQueryData(['image-dets', 'B'])).toBe(other);
    expect(snap.get(1)).toEqual({ state: 'to_review', validatedSpecies: undefined, validatedTaxonomy: undefined });
  });
});

describe('dashboards and stale answers', () => {
  it('run one final refresh when the analysis ends', async () => {
    vi.useFakeTimers();
    const { startDashboardRefresher } = await import('../src/data/dashboards');
    const client = new QueryClient();
    const spy = vi.spyOn(client, 'invalidateQueries');
    useActivity.setState({ batch: { status: 'running', done: 1 } });
    const stop = startDashboardRefresher(client);
    useActivity.setState({ batch: { status: 'idle', done: 1 } });
    await vi.advanceTimersByTimeAsync(10);
    const keys = spy.mock.calls.map(([f]) => (f as { queryKey: string[] }).queryKey[0]);
    expect(keys).toContain('exp-covers');
    expect(keys).toContain('detections-all');
    expect(keys.filter((k) => k === 'stats')).toHaveLength(1);
    stop();
  });

  it('stop re-asking once a fresh answer follows a stale one', async () => {
    vi.useFakeTimers();
    const { recordAnswer, startStaleWatch } = await import('../src/data/stale');
    const client = new QueryClient();
    const spy = vi.spyOn(client, 'invalidateQueries');
    const stop = startStaleWatch(client);
    recordAnswer('http://127.0.0.1:3947/stats', '1', Date.now());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(spy).toHaveBeenCalledTimes(1);
    recordAnswer('http://127.0.0.1:3947/stats', null);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(spy).toHaveBeenCalledTimes(1);
    stop();
  });

  it('do not poll adaptively while the window is hidden', async () => {
    const { adaptivePolling } = await import('../src/data/queryClient');
    const rule = adaptivePolling(2000, false, true);
    const query = { queryHash: 'h' } as never;
    expect(rule(query)).toBe(2000);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    expect(rule(query)).toBe(false);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
  });
});

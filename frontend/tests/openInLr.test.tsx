import { afterEach, describe, expect, it, vi } from 'vitest';
import { openInLr, type LrIo } from '../src/lr/openInLr';
import { outcomeMessage, useOpenInLr } from '../src/lr/useOpenInLr';
import { useLrToast } from '../src/lr/toastStore';
import { useRelink } from '../src/sources/RelinkDialog';
import { useActivity, idleActivity } from '../src/data/activity';
import { i18n } from '../src/i18n';
import { mount, testClient } from './support/stubApi';

const t = (k: string, v?: Record<string, unknown>) => i18n.t(k, v ?? {});

/** A fake back-end: heartbeats in order (the last repeats), answers per route, a clock that sleeps instantly. */
function fakeIo(beats: Record<string, unknown>[], answers: Record<string, Record<string, unknown> & { status?: number }> = {}) {
  const posts: { path: string; body: unknown }[] = [];
  let clock = 0;
  let i = 0;
  const io: LrIo = {
    heartbeat: async () => beats[Math.min(i++, beats.length - 1)] ?? null,
    command: (async (path: string, body?: unknown) => {
      posts.push({ path, body });
      const a = answers[path] ?? { ok: true };
      return { status: 200, ...a, ok: a.ok ?? true };
    }) as LrIo['command'],
    sleep: async (ms) => void (clock += ms),
    now: () => clock,
  };
  return { io, posts };
}

afterEach(() => {
  useLrToast.setState({ toast: null });
  useRelink.setState({ target: null });
  useActivity.setState({ ...idleActivity });
});

const items = [
  { lrId: 'a1', catalog: 'A' },
  { lrId: 'b1', catalog: 'B' },
  { lrId: 'b2', catalog: 'B' },
  { lrId: 'a2', catalog: 'A' },
  { lrId: 'b3', catalog: 'B' },
];

describe('open routine', () => {
  it('selects the connected catalog\'s photos and counts the others', async () => {
    const { io, posts } = fakeIo([{ lrState: 'connected', lr_connected: true, catalog: 'A' }]);
    const r = await openInLr(items, { currentCatalog: 'A', connected: true, catalogs: [] }, io);
    expect(r).toMatchObject({ status: 'selected', target: 'A', selectedCount: 2, skippedOtherCatalogs: 3 });
    expect(posts).toEqual([{ path: '/pending-action', body: { type: 'open_in_lr', lr_id: 'a1', lr_ids: ['a1', 'a2'] } }]);
    expect(outcomeMessage(r, 'x', t)).toBe('3 photos from other catalogs were left out.');
  });

  it('an unreachable target asks for a relink and sends nothing', async () => {
    const { io, posts } = fakeIo([{ lrState: 'closed' }]);
    const r = await openInLr(items, { currentCatalog: null, connected: false, catalogs: [{ name: 'B', path: '/x/B.lrcat', reachable: false }] }, io);
    expect(r).toMatchObject({ status: 'need-relink', target: 'B', relink: { name: 'B', path: '/x/B.lrcat' } });
    expect(posts).toEqual([]);
  });

  // A folder source is no catalog: its photos are never sent to Lightroom, nor do they lead to a relink.
  it.each([
    ['folder photos only', [{ lrId: 'fp:/g/1.jpg', catalog: 'Garden' }, { lrId: 'fs:/g/2.jpg', catalog: 'Garden' }], { status: 'empty', selectedCount: 0 }, []],
    ['a mix', [{ lrId: 'fp:/g/1.jpg', catalog: 'Garden' }, { lrId: 'a1', catalog: 'A' }, { lrId: 'fp:/g/3.jpg', catalog: 'Garden' }], { status: 'selected', target: 'A', selectedCount: 1, skippedOtherCatalogs: 0 }, [['a1']]],
  ])('sends only the photos of a catalog source from %s, never asking to relink the folder', async (_what, list, result, sent) => {
    const { io, posts } = fakeIo([{ lrState: 'connected', lr_connected: true, catalog: 'A' }]);
    const r = await openInLr(list, { currentCatalog: 'A', connected: true, catalogs: [{ name: 'Garden', path: '/g', reachable: false }] }, io);
    expect(r).toMatchObject(result);
    expect(r.status).not.toBe('need-relink');
    expect(posts.map((p) => (p.body as { lr_ids: string[] }).lr_ids)).toEqual(sent);
  });

  it('queues the selection when Lightroom is busy with the same catalog', async () => {
    const { io, posts } = fakeIo([{ lrState: 'connected', lr_connected: true, catalog: 'A' }], { '/catalog/open': { ok: false, error: 'lr_busy_same_catalog' } });
    const r = await openInLr(items, { currentCatalog: 'A', connected: false, catalogs: [] }, io);
    expect(r).toMatchObject({ status: 'timeout', reason: 'lr-busy', target: 'B' });
    expect(posts.map((p) => p.path)).toEqual(['/catalog/open', '/pending-action']);
    expect(outcomeMessage(r, 'x', t)).toBe('Lightroom is busy. The photos will be selected as soon as it responds.');
  });

  it('switches catalogs, waits for it, then selects; a failed post is a time-out', async () => {
    const beats = [{ lrState: 'connected', lr_connected: true, catalog: 'A' }, { lrState: 'connected', lr_connected: true, catalog: 'A' }, { lrState: 'connected', lr_connected: true, catalog: 'B' }];
    const ok = fakeIo(beats);
    const r = await openInLr(items, { currentCatalog: 'A', connected: false, catalogs: [] }, ok.io);
    expect(r).toMatchObject({ status: 'switching-selected', target: 'B', selectedCount: 3 });
    const failing = fakeIo(beats, { '/pending-action': { ok: false, status: 500 } });
    expect(await openInLr(items, { currentCatalog: 'A', connected: false, catalogs: [] }, failing.io)).toMatchObject({ status: 'timeout', reason: 'connected' });
  });

  it('starts a closed Lightroom and refuses another catalog than the target', async () => {
    const { io, posts } = fakeIo([{ lrState: 'closed' }, { lrState: 'closed' }, { lrState: 'connected', lr_connected: true, catalog: 'Other' }], {
      '/catalog/open': { ok: false, error: 'unknown catalog path' },
    });
    const r = await openInLr(items, { currentCatalog: null, connected: false, catalogs: [] }, io);
    expect(r).toMatchObject({ status: 'timeout', reason: 'wrong-catalog', current: 'Other', target: 'B' });
    expect(posts.map((p) => p.path)).toEqual(['/catalog/open', '/lightroom/launch']);
    expect(outcomeMessage(r, 'x', t)).toContain('Lightroom opened the catalog Other, not B.');
  });

  it('gives up after 45 s without the catalog and says which state Lightroom is in', async () => {
    const { io } = fakeIo([{ lrState: 'connected', lr_connected: true, catalog: 'A' }]);
    const r = await openInLr(items, { currentCatalog: 'A', connected: false, catalogs: [] }, io);
    expect(r).toMatchObject({ status: 'timeout', reason: 'wrong-catalog', current: 'A' });
  });
});

describe('screen hook', () => {
  it('opens the relink dialog for an unreachable catalog and shows progress in the toast', async () => {
    const client = testClient();
    client.setQueryData(['catalogs'], [{ name: 'B', path: '/x/B.lrcat', reachable: false }]);
    const { io, posts } = fakeIo([{ lrState: 'closed' }]);
    let run!: ReturnType<typeof useOpenInLr>;
    const Probe = () => {
      run = useOpenInLr({}, io);
      return null;
    };
    const m = await mount(<Probe />, client);
    await run(items, 'Fallback');
    expect(useRelink.getState().target).toEqual({ name: 'B', path: '/x/B.lrcat' });
    expect(posts).toEqual([]);
    useActivity.setState({ connected: true, catalog: 'A' });
    const connected = fakeIo([{ lrState: 'connected', lr_connected: true, catalog: 'A' }]);
    const Probe2 = () => {
      run = useOpenInLr({}, connected.io);
      return null;
    };
    const m2 = await mount(<Probe2 />, client);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await run(items.slice(0, 1).concat(items.slice(1, 2)), 'Fallback');
    expect(useLrToast.getState().toast?.text).toBe('1 photo from another catalog was left out.');
    warn.mockRestore();
    m.unmount();
    m2.unmount();
  });
});

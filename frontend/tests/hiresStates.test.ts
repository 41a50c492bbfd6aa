// What the open photo says of its high-resolution rendering, and how often it is asked for.
import { describe, expect, it } from 'vitest';
import { HiresScheduler, type HiresDeps, type HiresPhoto } from '../src/identify/stage/hires';
import { hiresState } from '../src/identify/stage/useHires';

function bed() {
  let now = 0;
  const pending: { lrId: string; resolve: (a: { ok?: boolean; lowRes?: boolean } | null) => void }[] = [];
  const deps: HiresDeps = {
    now: () => now,
    post: (lrId) => new Promise((resolve) => pending.push({ lrId, resolve })),
    requestFromPlugin: () => undefined,
    lightroomConnected: () => false,
    wake: () => undefined,
    changed: () => undefined,
  };
  return { s: new HiresScheduler(deps), pending, advance: (ms: number) => (now += ms) };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('high-resolution state of the open photo', () => {
  const lightroom: HiresPhoto = { lrId: 'A', displayVersion: 0, lightroom: true };
  const folder: HiresPhoto = { lrId: 'fp:small', displayVersion: 0, lightroom: false };

  it('a rendering that came is not "unavailable" once 90 s have passed since the first request', async () => {
    const b = bed();
    b.s.tick([lightroom], 'A', false);
    expect(hiresState(b.s, 'A', 0)).toBe('loading');
    b.pending[0].resolve({ ok: true, lowRes: false });
    await flush();
    b.advance(90_000);
    expect(b.s.givenUp('A')).toBe(true);
    expect(hiresState(b.s, 'A', 0)).toBeNull();
  });

  it('a file whose original is smaller than the size asked is asked once, and then says nothing', async () => {
    const b = bed();
    for (let i = 0; i < 4; i++) {
      b.s.tick([folder], folder.lrId, false);
      b.pending.at(-1)?.resolve({ ok: true, lowRes: true });
      await flush();
      b.advance(20_000);
    }
    expect(b.pending).toHaveLength(1);
    expect(b.s.waiting([folder])).toBe(0);
    expect(hiresState(b.s, folder.lrId, 0)).toBeNull();
  });

  it('a photo given up without any rendering says so', async () => {
    const b = bed();
    b.s.tick([folder], folder.lrId, false);
    b.pending[0].resolve({ ok: false });
    await flush();
    b.advance(90_000);
    expect(hiresState(b.s, folder.lrId, 0)).toBe('unavailable');
    expect(hiresState(b.s, folder.lrId, 7)).toBeNull();
  });
});

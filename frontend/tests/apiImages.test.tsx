import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiImage } from '../src/api/ApiImage';
import { API_BASE } from '../src/api/base';
import { fetchApiBytes, holdApiImage, resetImageCacheForTests } from '../src/api/images';
import { setTokenSourceForTests } from '../src/api/token';
import { mount, settle } from './support/stubApi';

let fetched: { url: string; auth: string | null }[];
let created: string[];
let revoked: string[];
let status: number;

beforeEach(() => {
  fetched = [];
  created = [];
  revoked = [];
  status = 200;
  setTokenSourceForTests(async () => 'T0K');
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      const headers = new Headers(init?.headers);
      fetched.push({ url, auth: headers.get('Authorization') });
      return new Response('\x01\x02\x03', { status });
    }),
  );
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
    const url = 'blob:test/' + ++n;
    created.push(url);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url: string) => void revoked.push(url));
  resetImageCacheForTests(2);
});

afterEach(() => {
  resetImageCacheForTests();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('API pictures', () => {
  it('are fetched with the token and shared by address', async () => {
    const [a, b] = await Promise.all([holdApiImage('/thumbnail/A'), holdApiImage('/thumbnail/A')]);
    expect(fetched).toEqual([{ url: API_BASE + '/thumbnail/A', auth: 'Bearer T0K' }]);
    expect(a.url).toBe('blob:test/1');
    expect(b.url).toBe(a.url);
    a.release();
    b.release();
    expect((await holdApiImage('/thumbnail/A')).url).toBe('blob:test/1'); // still cached
    expect(fetched).toHaveLength(1);
    expect(revoked).toEqual([]);
  });

  it('drop the least recently used and revoke it once nobody shows it', async () => {
    const a = await holdApiImage('/thumbnail/A');
    (await holdApiImage('/thumbnail/B')).release();
    (await holdApiImage('/thumbnail/A')).release(); // A is now the most recent
    (await holdApiImage('/thumbnail/C')).release(); // drops B
    expect(revoked).toEqual(['blob:test/2']);
    (await holdApiImage('/thumbnail/D')).release(); // drops A, which is still shown
    expect(revoked).toEqual(['blob:test/2']);
    a.release();
    a.release(); // a second release changes nothing
    expect(revoked).toEqual(['blob:test/2', 'blob:test/1']);
    (await holdApiImage('/thumbnail/A')).release(); // fetched again
    expect(fetched.map((f) => f.url.slice(API_BASE.length))).toEqual([
      '/thumbnail/A', '/thumbnail/B', '/thumbnail/C', '/thumbnail/D', '/thumbnail/A',
    ]);
  });

  it('are not cached when the answer fails', async () => {
    status = 401;
    await expect(holdApiImage('/thumbnail/X')).rejects.toThrow('/thumbnail/X status 401');
    status = 200;
    expect((await holdApiImage('/thumbnail/X')).url).toBe('blob:test/1');
    expect(fetched).toHaveLength(2);
    expect(created).toHaveLength(1);
  });

  it('binary answers take the same road', async () => {
    const bytes = await fetchApiBytes('/geo/terrain/3/4/5');
    expect([...new Uint8Array(bytes)]).toEqual([1, 2, 3]);
    expect(fetched).toEqual([{ url: API_BASE + '/geo/terrain/3/4/5', auth: 'Bearer T0K' }]);
  });

  it('an element shows the object URL and lets go of it when it goes', async () => {
    resetImageCacheForTests(0); // nothing cached: the element is the only holder
    const view = await mount(<ApiImage path="/subject-mask/A" alt="mask" />);
    await settle(() => view.host.querySelector('img') !== null, 'the picture');
    const img = view.host.querySelector('img');
    expect(img?.getAttribute('src')).toBe('blob:test/1');
    expect(fetched[0].auth).toBe('Bearer T0K');
    expect(revoked).toEqual([]);
    view.unmount();
    expect(revoked).toEqual(['blob:test/1']);
  });
});

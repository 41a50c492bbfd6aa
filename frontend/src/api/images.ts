// Pictures and other binary answers from the local API. Every route needs the token and an
// `<img src>` cannot send it, so pictures are fetched with the token header and shown through
// object URLs: one per address, shared by every element showing it, kept in a small cache of
// the most recently used, and revoked once they are neither cached nor shown.
import { API_BASE } from './base';
import { authorisedHeaders } from './token';

/** How many object URLs the cache keeps (thumbnails of a full grid page and then some). */
export const IMAGE_CACHE_LIMIT = 300;

interface Entry {
  /** The object URL once the picture arrived. */
  url: Promise<string>;
  /** Elements showing it now. */
  users: number;
  /** Still in the cache (false once dropped: revoked when its last user lets go). */
  cached: boolean;
  settled: string | null;
}

const entries = new Map<string, Entry>(); // least recently used first
let limit = IMAGE_CACHE_LIMIT;

/** The answer of a GET to the API, fetched with the token; a non-success status fails. */
export async function fetchApiBinary(path: string, signal?: AbortSignal): Promise<Blob> {
  const res = await fetch(API_BASE + path, { headers: await authorisedHeaders(), signal });
  if (!res.ok) throw new Error(path + ' status ' + res.status);
  return res.blob();
}

/** The bytes of a binary answer (relief tiles and other data the page decodes itself). */
export async function fetchApiBytes(path: string, signal?: AbortSignal): Promise<ArrayBuffer> {
  return (await fetchApiBinary(path, signal)).arrayBuffer();
}

function revoke(entry: Entry): void {
  if (entry.settled !== null) URL.revokeObjectURL(entry.settled);
}

function dropOverflow(): void {
  for (const [path, entry] of entries) {
    if (entries.size <= limit) break;
    entries.delete(path);
    entry.cached = false;
    if (entry.users === 0) revoke(entry);
  }
}

/** A picture shown by one element: `url` stays valid until `release`. */
export interface HeldImage {
  url: string;
  release: () => void;
}

function touch(path: string): Entry {
  let entry = entries.get(path);
  if (entry) {
    entries.delete(path);
    entries.set(path, entry);
    return entry;
  }
  const fresh: Entry = { url: Promise.resolve(''), users: 0, cached: true, settled: null };
  fresh.url = fetchApiBinary(path).then(
    (blob) => {
      const url = URL.createObjectURL(blob);
      fresh.settled = url;
      // Dropped while loading and nobody held it meanwhile: nothing keeps it.
      if (!fresh.cached && fresh.users === 0) URL.revokeObjectURL(url);
      return url;
    },
    (err: unknown) => {
      if (entries.get(path) === fresh) entries.delete(path); // a failure is not cached
      fresh.cached = false;
      throw err;
    },
  );
  entries.set(path, fresh);
  entry = fresh;
  dropOverflow();
  return entry;
}

/**
 * Holds the picture at `path` (an API path such as "/thumbnail/ABC"): fetched once with the token,
 * its object URL shared by every holder. Fails like the fetch (status, network).
 */
export async function holdApiImage(path: string): Promise<HeldImage> {
  const entry = touch(path);
  entry.users += 1;
  let url: string;
  try {
    url = await entry.url;
  } catch (err) {
    entry.users -= 1;
    throw err;
  }
  let released = false;
  return {
    url,
    release: () => {
      if (released) return;
      released = true;
      entry.users -= 1;
      if (entry.users === 0 && !entry.cached) revoke(entry);
    },
  };
}

/** Tests: a smaller cache, every entry forgotten (and revoked). */
export function resetImageCacheForTests(nextLimit = IMAGE_CACHE_LIMIT): void {
  for (const entry of entries.values()) {
    entry.cached = false;
    if (entry.users === 0) revoke(entry);
  }
  entries.clear();
  limit = nextLimit;
}

// Relief pictures of trip maps, kept across sessions: IndexedDB holds at most 400, the page keeps
// the same in a least-recently-used map. Without IndexedDB they live in memory only.
const DB = 'wrenlo-relief-snaps';
const STORE = 'snaps';
export const SNAP_LIMIT = 400;

interface Snap {
  url: string;
  at: number;
}

const memory = new Map<string, string>();
let opened: Promise<IDBDatabase | null> | null = null;

function remember(key: string, url: string) {
  memory.delete(key);
  memory.set(key, url);
  while (memory.size > SNAP_LIMIT) memory.delete(memory.keys().next().value as string);
}

function openDb(): Promise<IDBDatabase | null> {
  opened ??= new Promise((resolve) => {
    try {
      const req = indexedDB.open(DB, 1);
      req.onupgradeneeded = () => req.result.createObjectStore(STORE);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => resolve(null);
    } catch {
      resolve(null);
    }
  });
  return opened;
}

const done = (tx: IDBTransaction) => new Promise<void>((resolve) => ((tx.oncomplete = () => resolve()), (tx.onerror = () => resolve()), (tx.onabort = () => resolve())));

/** Fills the memory map from the store, oldest first so the newest stay. */
export async function loadSnaps(): Promise<void> {
  const db = await openDb();
  if (!db) return;
  const tx = db.transaction(STORE, 'readonly');
  const all: [string, Snap][] = [];
  const req = tx.objectStore(STORE).openCursor();
  req.onsuccess = () => {
    const c = req.result;
    if (!c) return;
    all.push([String(c.key), c.value as Snap]);
    c.continue();
  };
  await done(tx);
  for (const [key, snap] of all.sort((a, b) => a[1].at - b[1].at)) remember(key, snap.url);
}

export function cachedSnap(key: string): string | null {
  const url = memory.get(key);
  if (url === undefined) return null;
  remember(key, url);
  return url;
}

/** Stores a picture, then deletes the oldest beyond the limit. */
export async function storeSnap(key: string, url: string, at = Date.now()): Promise<void> {
  remember(key, url);
  const db = await openDb();
  if (!db) return;
  const tx = db.transaction(STORE, 'readwrite');
  const store = tx.objectStore(STORE);
  store.put({ url, at } satisfies Snap, key);
  // Walking every record to find the oldest is only worth it once the store is over the limit.
  const count = store.count();
  count.onsuccess = () => {
    if (count.result <= SNAP_LIMIT) return;
    const all: [IDBValidKey, number][] = [];
    const req = store.openCursor();
    req.onsuccess = () => {
      const c = req.result;
      if (!c) {
        all.sort((a, b) => a[1] - b[1]);
        for (const [k] of all.slice(0, Math.max(0, all.length - SNAP_LIMIT))) store.delete(k);
        return;
      }
      all.push([c.key, (c.value as Snap).at]);
      c.continue();
    };
  };
  await done(tx);
}

/** The stored keys, for checks. */
export async function storedSnapKeys(): Promise<string[]> {
  const db = await openDb();
  if (!db) return [...memory.keys()];
  const tx = db.transaction(STORE, 'readonly');
  const req = tx.objectStore(STORE).getAllKeys();
  await done(tx);
  return (req.result ?? []).map(String);
}

/** The key of one relief view: position, scale, size and look, so any change renders anew. */
export function snapKey(v: { lon: number; lat: number; scale: number; cx: number; cy: number; width: number; height: number; colours: string; depth: number; shadows: boolean; detail: string; theme: string }): string {
  return ['v1', v.lon.toFixed(2) + ',' + v.lat.toFixed(2), Math.round(v.scale), Math.round(v.cx) + ',' + Math.round(v.cy), v.width + 'x' + v.height, v.colours, v.depth, v.shadows ? 's' : '-', v.detail, v.theme].join('|');
}

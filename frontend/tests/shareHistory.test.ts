import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  HISTORY_KEY,
  HISTORY_PENDING_KEY,
  changeHistory,
  cleanupCandidates,
  emptyHistory,
  normaliseHistory,
  readHistory,
  resetHistoryForTests,
  withDuplicate,
  withEntry,
  withSavedProject,
  type HistoryDocument,
  type ShareContext,
  type ShareProject,
} from '../src/share/history';
import { stubApi } from './support/stubApi';

const ctx: ShareContext = { template: 'builtin:legend', templateName: 'Legend', title: 'Kingfisher', target: { lrId: 'A1' }, thumbs: ['A1'] };
const card = { spec: { template: 'classic' } };

function project(id: string, updatedAt: string, shared = false): ShareProject {
  return {
    id, name: id, named: false, template: 'builtin:legend', templateName: 'Legend', title: '', target: { lrId: id },
    createdAt: updatedAt, updatedAt, thumbs: [], card,
    ...(shared ? { shared: { at: updatedAt, how: 'image' as const, files: 1 } } : {}),
  };
}

beforeEach(() => {
  localStorage.clear();
  resetHistoryForTests();
});
afterEach(() => vi.unstubAllGlobals());

describe('share history document', () => {
  it('leaves one entry, dated by the second, when the same design and target are shared twice within ten minutes', () => {
    const first = withEntry(emptyHistory(), ctx, 'image', 1, new Date('2026-05-01T10:00:00Z'));
    const second = withEntry(first, { ...ctx, title: 'Again' }, 'images', 3, new Date('2026-05-01T10:09:00Z'));
    expect(second.entries).toHaveLength(1);
    expect(second.entries[0]).toMatchObject({ id: first.entries[0].id, at: '2026-05-01T10:09:00.000Z', title: 'Again', how: 'images', files: 3 });
    const later = withEntry(second, ctx, 'image', 1, new Date('2026-05-01T10:30:00Z'));
    expect(later.entries).toHaveLength(2);
  });

  it('drops on reading a project without card and page, duplicates, bad targets and unreadable dates', () => {
    const doc = normaliseHistory({
      v: 1,
      projects: [
        { ...project('j1', '2026-05-01T10:00:00Z') },
        { ...project('j2', '2026-05-01T10:00:00Z'), card: undefined },
        { ...project('j1', '2026-05-02T10:00:00Z') },
        { ...project('j3', 'yesterday') },
        { ...project('j4', '2026-05-01T10:00:00Z'), target: { lrIds: [] } },
      ],
      entries: [{ id: 's1', at: '2026-05-01T10:00:00Z', target: { trip: 3 }, how: 'carrier pigeon', files: 1200 }],
    });
    expect(doc.projects.map((p) => p.id)).toEqual(['j1']);
    expect(doc.entries[0]).toMatchObject({ how: 'image', files: 999 });
  });

  it('offers the oldest never-shared projects above two hundred for clean-up', () => {
    const projects = Array.from({ length: 205 }, (_, i) => project('j' + i, new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(), [0, 2, 4].includes(i)));
    const doc: HistoryDocument = { v: 1, entries: [], projects: projects.reverse() };
    expect(cleanupCandidates(doc).map((p) => p.id)).toEqual(['j1', 'j3', 'j5', 'j6', 'j7']);
  });

  it('names a copy "<name> (copy)" and marks it named, without the share mark', () => {
    const doc: HistoryDocument = { v: 1, entries: [], projects: [{ ...project('j1', '2026-05-01T10:00:00Z', true), name: 'Kenya', named: true }] };
    const { doc: after, copy } = withDuplicate(doc, 'j1', new Date('2026-05-03T00:00:00Z'));
    expect(copy).toMatchObject({ name: 'Kenya (copy)', named: true, createdAt: '2026-05-03T00:00:00.000Z' });
    expect(copy?.shared).toBeUndefined();
    expect(after.projects.map((p) => p.id)).toEqual([copy?.id, 'j1']);
  });

  it('keeps the user-given name and the creation date when a project is saved again', () => {
    const start: HistoryDocument = { v: 1, entries: [], projects: [{ ...project('j1', '2026-05-01T10:00:00Z'), name: 'Mine', named: true }] };
    const { project: saved } = withSavedProject(start, { ctx, card, id: 'j1' }, new Date('2026-05-02T00:00:00Z'));
    expect(saved).toMatchObject({ name: 'Mine', named: true, createdAt: '2026-05-01T10:00:00Z', updatedAt: '2026-05-02T00:00:00.000Z' });
    const { project: fresh } = withSavedProject(emptyHistory(), { ctx, card }, new Date());
    expect(fresh.name).toBe('Kingfisher · Legend');
    expect(fresh.id).toMatch(/^j[0-9a-z]+$/);
  });
});

describe('share history storage', () => {
  it('marks a change pending when its PUT fails and pushes it before trusting the next read', async () => {
    let putStatus = 500;
    const backEnd = { history: { v: 1, entries: [], projects: [] } };
    const api = stubApi({
      'GET /share/history': () => backEnd,
      'PUT /share/history': (c: { body: unknown }) => {
        if (putStatus === 200) backEnd.history = c.body as typeof backEnd.history;
        return new Response('{}', { status: putStatus });
      },
    });
    await changeHistory((doc) => withSavedProject(doc, { ctx, card }, new Date()).doc);
    expect(localStorage.getItem(HISTORY_PENDING_KEY)).toBe('1');
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '{}').projects).toHaveLength(1);

    putStatus = 200;
    api.calls.length = 0;
    const doc = await readHistory();
    expect(api.calls.map((c) => c.method + ' ' + c.path)).toEqual(['PUT /share/history', 'GET /share/history']);
    expect(doc.projects).toHaveLength(1);
    expect(localStorage.getItem(HISTORY_PENDING_KEY)).toBeNull();
  });

  it('works from local storage alone while the back-end has no history', async () => {
    stubApi({});
    await changeHistory((doc) => withSavedProject(doc, { ctx, card }, new Date()).doc);
    await changeHistory((doc) => withEntry(doc, ctx, 'image', 1, new Date()));
    const doc = await readHistory();
    expect([doc.projects.length, doc.entries.length]).toEqual([1, 1]);
    expect(localStorage.getItem(HISTORY_PENDING_KEY)).toBeNull();
  });

  it('keeps the document in memory and in the back-end when local storage is full, and says so in the log', async () => {
    let stored: unknown = null;
    const api = stubApi({ 'PUT /share/history': (c: { body: unknown }) => ((stored = c.body), {}), 'GET /share/history': () => ({ history: null }) });
    const real = window.localStorage;
    const full = {
      getItem: (k: string) => real.getItem(k),
      removeItem: (k: string) => real.removeItem(k),
      setItem: (k: string, v: string) => {
        if (k === HISTORY_KEY) throw new DOMException('full', 'QuotaExceededError');
        real.setItem(k, v);
      },
    };
    vi.stubGlobal('localStorage', full);
    try {
      await changeHistory((doc) => withEntry(doc, ctx, 'image', 1, new Date()));
      expect((stored as HistoryDocument).entries).toHaveLength(1);
      expect((await readHistory()).entries).toHaveLength(1);
      await vi.waitFor(() => expect(api.calls.some((c) => c.path === '/debug/client-trace' && JSON.stringify(c.body).includes('[share] local storage full'))).toBe(true));
    } finally {
      vi.stubGlobal('localStorage', real);
    }
  });

  it('runs changes one after the other, and a failing change does not break the chain', async () => {
    stubApi({});
    const a = changeHistory((doc) => withEntry(doc, { ...ctx, target: { lrId: 'A' } }, 'image', 1, new Date()));
    const b = changeHistory(() => {
      throw new Error('boom');
    });
    const c = changeHistory((doc) => withEntry(doc, { ...ctx, target: { lrId: 'B' } }, 'image', 1, new Date()));
    await expect(b).rejects.toThrow('boom');
    await a;
    expect((await c).entries).toHaveLength(2);
  });
});

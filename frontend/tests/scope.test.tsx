import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { idleActivity, useActivity } from '../src/data/activity';
import { chainTo, localCount, tick, tickState, toggle, toggleDirect, type ScopeNode } from '../src/scope/selection';
import { askLocalScope, closeScope, runLocalScope, runLrScope, useScope, type ScopeTree } from '../src/scope/store';
import { ScopeHost } from '../src/scope/ScopeChooser';
import { mount, settle, stubApi, testClient } from './support/stubApi';
import { axeFaults } from './support/axe';

const tree: ScopeNode[] = [
  {
    id: 'y',
    title: '2024',
    count: 10,
    done: 2,
    children: [
      { id: 'a', title: 'Spring', count: 4, done: 1, children: [{ id: 'a1', title: 'Ponds', count: 2, done: 0 }] },
      { id: 'b', title: 'Summer', count: 3, done: 1 },
      { id: 'c', title: 'Autumn', count: null, done: 0 },
    ],
  },
];
const chain = (id: string) => chainTo(tree, id)!;

beforeEach(() => {
  useActivity.setState({ ...idleActivity });
  useScope.setState({ tree: null, request: 0 });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('ticking', () => {
  it('ticking a folder whose subfolders were ticked replaces them', () => {
    const s = tick(chain('y'), new Set(['a1', 'b']));
    expect([...s]).toEqual(['y']);
  });

  it('unticking a child of a ticked parent keeps its siblings', () => {
    const s = toggle(chain('a1'), new Set(['y']));
    expect([...s].sort()).toEqual(['b', 'c']);
    expect(tickState(chain('y'), s)).toBe('partial');
    expect(tickState(chain('a'), s)).toBe('off');
    expect(tickState(chain('b'), s)).toBe('on');
  });

  it('search mode ticks directly and unticks the node alone', () => {
    const s = toggleDirect(tree[0].children![0], new Set(['a1']));
    expect([...s]).toEqual(['a']);
    expect([...toggleDirect(tree[0].children![0], s)]).toEqual([]);
  });

  it('counts a folder tree in the page, a ticked node with its subtree', () => {
    expect(localCount(tree, new Set(['a', 'c']))).toEqual({ count: 4, done: 1 });
    expect(localCount(tree, new Set(['y', 'a1']))).toEqual({ count: 10, done: 2 });
  });
});

const lrTree: ScopeTree = {
  kind: 'lightroom',
  catalog: 'Main',
  total: 100,
  done: 40,
  folders: tree,
  collections: [],
  imports: [],
  dynamicResolvable: true,
  toDownload: null,
  loading: false,
};

describe('running a Lightroom choice', () => {
  const choice = { syncEdits: false, syncMetadata: true, reanalyze: true };
  const deps = () => ({ client: testClient(), notice: vi.fn(), t: (k: string) => k });

  it('with Lightroom on the catalog sends three chained requests', async () => {
    const api = stubApi({ 'POST /batch/control': { ok: true }, 'POST /rerun': { ok: true } });
    useActivity.setState({ connected: true, catalog: 'Main' });
    await runLrScope(deps(), lrTree, ['a'], choice);
    const sent = api.calls.filter((c) => c.method === 'POST').map((c) => [c.path, c.body]);
    const chains = sent.map(([, b]) => (b as { chain: { id: string; step: number; of: number } }).chain);
    expect(sent.map(([p, b]) => [p, (b as { scope?: string }).scope])).toEqual([
      ['/batch/control', 'metadata'],
      ['/batch/control', 'new'],
      ['/rerun', 'all'],
    ]);
    expect(chains.map((c) => [c.step, c.of])).toEqual([[1, 3], [2, 3], [3, 3]]);
    expect(new Set(chains.map((c) => c.id)).size).toBe(1);
    expect((sent[0][1] as { catalog?: string }).catalog).toBeUndefined();
    expect((sent[2][1] as { selection: unknown }).selection).toEqual({ nodes: ['a'] });
  });

  it('with Lightroom closed sends two, naming the catalog', async () => {
    const api = stubApi({ 'POST /batch/control': { ok: true }, 'POST /rerun': { ok: true } });
    await runLrScope(deps(), lrTree, [], choice);
    const sent = api.calls.filter((c) => c.method === 'POST').map((c) => c.body as { scope: string; catalog?: string; chain: { step: number; of: number } });
    expect(sent.map((b) => [b.scope, b.catalog, b.chain.step, b.chain.of])).toEqual([
      ['metadata', 'Main', 1, 2],
      ['all', 'Main', 2, 2],
    ]);
  });

  it('a single local rescan carries no chain; Apple without selection scans whole', async () => {
    const api = stubApi({ 'POST /source/scan': { ok: true } });
    await runLocalScope(testClient(), 'Library', [], { action: 'new' }, 'apple');
    expect(api.posts('/source/scan')[0].body).toEqual({ name: 'Library', whole: true });
  });
});

describe('opening a local tree', () => {
  it('drops an answer that arrives after a cancel', async () => {
    let answer!: (v: unknown) => void;
    stubApi({ 'GET /source/scope/tree': () => new Promise((r) => (answer = r)) });
    const pending = askLocalScope('Birds', 'folder');
    await vi.waitFor(() => expect(answer).toBeDefined());
    expect(useScope.getState().tree?.loading).toBe(true);
    closeScope();
    answer({ ok: true, kind: 'folder', total: 3, nodes: [] });
    expect(await pending).toBe(true);
    expect(useScope.getState().tree).toBeNull();
  });

  it('reports a tree that cannot be read', async () => {
    stubApi({ 'GET /source/scope/tree': { ok: true, kind: 'google' } });
    expect(await askLocalScope('G', 'folder')).toBe(false);
    expect(useScope.getState().tree).toBeNull();
  });
});

describe('chooser', () => {
  it('counts after 250 ms and disables the selection at a count of 0', async () => {
    vi.useFakeTimers();
    const api = stubApi({ 'POST /lr-scope/count': (c: { body: { nodes: string[] } }) => ({ count: c.body.nodes.includes('c') ? 0 : 7, done: 0 }) });
    useScope.setState({ tree: lrTree, request: 1 });
    const m = await mount(<ScopeHost />);
    const box = (name: string) => m.host.querySelector<HTMLInputElement>(`input[aria-label="${name}"]`)!;
    await m.click(m.host.querySelector('.chevron'));
    await m.click(box('Autumn'));
    expect(m.text()).toContain('Counting…');
    await act(async () => vi.advanceTimersByTime(240));
    expect(api.posts('/lr-scope/count')).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(20));
    await vi.waitFor(() => expect(m.text()).toContain('Selection (0 photos)'));
    expect(api.posts('/lr-scope/count')[0].body).toEqual({ nodes: ['c'], catalog: 'Main' });
    expect(m.button('Selection (0 photos)').disabled).toBe(true);
    await m.click(box('Autumn'));
    await m.click(box('Summer'));
    await act(async () => vi.advanceTimersByTime(300));
    await vi.waitFor(() => expect(m.button('Selection (7 photos)').disabled).toBe(false));
    m.unmount();
  });

  it('offers only the first analysis for a scope with nothing analysed', async () => {
    stubApi({ 'GET /health': { modelReady: true, bioclipReady: true } });
    useScope.setState({ tree: { ...lrTree, done: 0 }, request: 2 });
    const m = await mount(<ScopeHost />);
    expect(await axeFaults(m.host)).toEqual([]);
    await m.click(m.button('Whole catalog (100 photos)'));
    await settle(() => m.text().includes('First analysis'), 'step two');
    expect(m.host.querySelector('[role=dialog]')?.getAttribute('aria-label')).toBeTruthy();
    expect(m.host.querySelectorAll('.scope-option input')).toHaveLength(0);
    await settle(() => !m.button('Start analysis').disabled, 'models ready');
    m.unmount();
  });
});

import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HISTORY_KEY, resetHistoryForTests, type HistoryDocument } from '../src/share/history';
import { SharesScreen } from '../src/share/SharesScreen';
import { useShareStore } from '../src/share/shareStore';
import { mount, settle, stubApi } from './support/stubApi';

const at = (d: number) => new Date(Date.UTC(2026, 4, d, 9)).toISOString();
const DOC: HistoryDocument = {
  v: 1,
  projects: [
    { id: 'j1', name: 'Kingfisher · Legend', named: false, template: 'builtin:legend', templateName: 'Legend', title: 'Kingfisher', target: { lrId: 'A' }, createdAt: at(1), updatedAt: at(3), thumbs: ['A'], card: { spec: { template: 'classic' } } },
    { id: 'j2', name: 'Kenya', named: true, template: 'builtin:cover', templateName: 'Cover', title: '', target: { trip: 9 }, createdAt: at(1), updatedAt: at(2), thumbs: [], card: { spec: {} }, shared: { at: at(4), how: 'images', files: 3 } },
  ],
  entries: [{ id: 's1', at: at(5), target: { lrIds: ['B', 'C'] }, template: 'collection:poster', templateName: 'Poster', title: 'Herons', thumbs: ['B', 'C'], how: 'print', files: 1 }],
};

beforeEach(() => {
  localStorage.clear();
  resetHistoryForTests();
});
afterEach(() => vi.unstubAllGlobals());

describe('shares screen', () => {
  it('lists what local storage holds while the back-end has no history', async () => {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(DOC));
    stubApi({ 'GET /trips': { trips: [] } });
    const m = await mount(<SharesScreen />);
    await settle(() => m.text().includes('Herons'), 'the entry');
    expect(m.text()).toContain('3 shares · the last on');
    expect(m.text()).toContain('In progress');
    expect(m.text()).toContain('Kingfisher · Legend');
    expect(m.text()).toContain('3 images');
    expect(m.text()).toContain('printed');
    // The trip of "Kenya" is gone: its card cannot be opened.
    const kenya = [...m.host.querySelectorAll('.shares-card')].find((c) => c.textContent?.includes('Kenya'))!;
    expect(kenya.getAttribute('title')).toBe('This trip no longer exists');
    m.unmount();
  });

  it("names each face after what it shows, its badge's words last", async () => {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(DOC));
    stubApi({ 'GET /trips': { trips: [] } });
    const m = await mount(<SharesScreen />);
    await settle(() => m.text().includes('Herons'), 'the entry');
    const faces = [...m.host.querySelectorAll('.shares-face')].map((f) => [f.getAttribute('aria-label'), f.querySelector('.shares-tag')?.textContent ?? null]);
    expect(faces).toEqual([
      ['Kingfisher · Legend', null],
      ['Share again · Herons · printed', 'printed'],
      ['Kenya · 3 images', '3 images'],
    ]);
    m.unmount();
  });

  it('says so when nothing was shared yet', async () => {
    stubApi({});
    const m = await mount(<SharesScreen />);
    expect(m.text()).toContain('Nothing shared yet. What you save or share from Wrenlo appears here.');
    expect(m.text()).toContain('0 shares');
    m.unmount();
  });

  it('deletes a project after the confirmation, with its face picture, and reopens another in the studio', async () => {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(DOC));
    const api = stubApi({ 'GET /trips': { trips: [{ id: 9, start: '2026-01-01', end: '2026-01-09', name: 'Kenya', place: 'KE', parentId: null }] } });
    const m = await mount(<SharesScreen />);
    await settle(() => m.text().includes('Kenya'), 'the projects');
    const kenya = [...m.host.querySelectorAll('.shares-card')].find((c) => c.textContent?.includes('Kenya'))!;
    await m.click(kenya.querySelector('.shares-more'));
    await m.click(m.button('Delete'));
    expect(m.text()).toContain('Delete “Kenya”? The photos stay in your library; only this project is removed.');
    const dialog = m.host.querySelector('[role=alertdialog]')!;
    await m.click([...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Delete')!);
    await settle(() => !m.text().includes('Kenya'), 'the project removed');
    expect(api.calls.some((c) => c.method === 'DELETE' && c.path === '/share/thumbs/j2')).toBe(true);
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY)!).projects.map((p: { id: string }) => p.id)).toEqual(['j1']);

    await m.click(m.host.querySelector('.shares-face[aria-label="Kingfisher · Legend"]'));
    await settle(() => useShareStore.getState().target !== null, 'the studio opened');
    expect(useShareStore.getState()).toMatchObject({ target: { kind: 'photo', lrId: 'A' }, template: 'builtin:legend', project: { id: 'j1' } });
    act(() => useShareStore.setState({ target: null }));
    m.unmount();
  });
});

import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerShareDesigner, type ShareRequest } from '../src/app/shareDesigner';
import { groupBySet, lightroomTotal, readCollections, shareRequest } from '../src/collections/collections';
import { CollectionsScreen } from '../src/collections/CollectionsScreen';
import { idleActivity, setActivity } from '../src/data/activity';
import { registeredItem } from '../src/quicklook/registry';
import { mount, settle, stubApi } from './support/stubApi';

const COLLECTIONS = {
  collections: [
    { id: 7, name: 'Kenya 2024', setPath: 'Trips/Africa', photos: 40, totalPhotos: 120, species: 12, countryCode: 'KE', covers: [{ lrId: 'a', thumbVersion: 2 }, { lrId: 'b' }] },
    { id: 8, name: 'Garden', setPath: '', kind: 'smart', photos: 120, totalPhotos: 120, species: 1, covers: [] },
    { id: 9, name: 'Tanzania', setPath: 'Trips/Africa', photos: 5, species: 3, covers: [] },
  ],
};

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  setActivity({ ...idleActivity });
});

describe('collections list', () => {
  it('groups by collection set in the order each set first appears', () => {
    const groups = groupBySet(readCollections(COLLECTIONS));
    expect(groups.map((g) => [g.setPath, g.items.map((c) => c.id)])).toEqual([['Trips/Africa', ['7', '9']], ['', ['8']]]);
  });

  it('titles a share of several collections with the first name and the count of the others', () => {
    const list = readCollections(COLLECTIONS);
    expect(shareRequest(list.slice(0, 2))).toEqual({ kind: 'scope', title: 'Kenya 2024 +1', lists: ['/collection/7/shots', '/collection/8/shots'] });
    expect(shareRequest(list.slice(2)).title).toBe('Tanzania');
  });

  it.each([
    [40, 120, 120],
    [120, 120, null],
    [5, undefined, null],
  ])('%i analysed of %s in Lightroom shows the total %s', (photos, totalPhotos, shown) => expect(lightroomTotal({ id: '1', name: 'x', photos, totalPhotos })).toBe(shown));
});

describe('collections screen', () => {
  it('draws the cards and shares the selected collections, saying when no designer is in the build', async () => {
    setActivity({ connected: true, catalog: 'Main.lrcat' });
    const api = stubApi({ 'GET /collections': COLLECTIONS });
    const m = await mount(<CollectionsScreen />);
    await settle(() => m.text().includes('Kenya 2024'), 'the cards');
    expect(api.calls[0].path).toBe('/collections?catalog=Main.lrcat');
    expect(m.text()).toContain('3 collections16 species165 photos');
    const kenya = m.host.querySelector('[aria-label="Kenya 2024"]')!;
    expect(kenya.querySelector('.collection-line')?.textContent).toBe('12 species · 120 in Lightroom');
    expect(m.host.querySelector('[aria-label="Garden"] .collection-line')?.textContent).toBe('1 species');
    expect(m.host.querySelector('[aria-label="Garden"]')?.textContent).toContain('Smart');
    expect(m.host.querySelector('img[src*="/thumbnail"]')).toBeNull();

    await m.click(kenya.querySelector('.collection-check'));
    await m.click(m.host.querySelector('[aria-label="Garden"] .collection-check'));
    expect(m.text()).toContain('2 selected');
    expect(m.host.querySelector('.collections-sync')).toBeNull();
    await m.click(m.button('Share…'));
    expect(m.text()).toContain('Not available in this build');

    const asked: ShareRequest[] = [];
    const stop = registerShareDesigner((r) => asked.push(r));
    await m.click(m.button('Share…'));
    expect(asked.map((r) => r.title)).toEqual(['Kenya 2024 +1']);
    await m.click(m.button('Clear selection'));
    await m.click(m.button('Share…'));
    expect(asked[1].lists).toHaveLength(3);
    stop();
    m.unmount();
  });

  it('disables the sync with Lightroom disconnected and says how to get collections', async () => {
    stubApi({ 'GET /collections': { collections: [] } });
    const m = await mount(<CollectionsScreen />);
    await settle(() => m.text().includes('No collections yet'), 'the empty state');
    const sync = m.host.querySelector<HTMLButtonElement>('.collections-sync')!;
    expect(sync.disabled).toBe(true);
    expect(sync.title).toBe('Connect Lightroom to sync');
    expect(m.text()).toContain('Connect Lightroom Classic, then sync to see your collections here.');
    expect(m.button('Share…').disabled).toBe(true);
    m.unmount();
  });

  it('sends both pending actions in order, refreshes twice, then ends the sync', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setActivity({ connected: true });
    const api = stubApi({ 'GET /collections': COLLECTIONS, 'POST /pending-action': { ok: true } });
    const m = await mount(<CollectionsScreen />);
    await settle(() => m.text().includes('Kenya 2024'), 'the cards');
    const reads = () => api.calls.filter((c) => c.path.startsWith('/collections')).length;
    await m.click(m.host.querySelector('.collections-sync'));
    await settle(() => api.posts('/pending-action').length === 2, 'the two actions');
    expect(api.posts('/pending-action').map((c) => c.body)).toEqual([{ type: 'sync_collections' }, { type: 'sync_metadata' }]);
    expect(m.text()).toContain('Syncing…');
    await act(async () => vi.advanceTimersByTimeAsync(3500));
    await settle(() => reads() === 2, 'the first refresh');
    expect(m.text()).toContain('Syncing…');
    await act(async () => vi.advanceTimersByTimeAsync(3500));
    await settle(() => reads() === 3 && m.text().includes('Synced with Lightroom Classic'), 'the second refresh');
    m.unmount();
  });

  it('ends the sync at once when a request fails, keeping the list', async () => {
    setActivity({ connected: true });
    const api = stubApi({ 'GET /collections': COLLECTIONS, 'POST /pending-action': new Response('{"ok":false,"error":"x"}', { status: 500 }) });
    const m = await mount(<CollectionsScreen />);
    await settle(() => m.text().includes('Kenya 2024'), 'the cards');
    await m.click(m.host.querySelector('.collections-sync'));
    await settle(() => !m.text().includes('Syncing…') && api.posts('/pending-action').length === 1, 'the failed sync');
    expect(m.host.querySelector<HTMLButtonElement>('.collections-sync')!.disabled).toBe(false);
    expect(m.text()).toContain('Kenya 2024');
    m.unmount();
  });
});

describe('collections in the quick look', () => {
  it('each card is a previewable collection tile, selected with its card', async () => {
    setActivity({ connected: true, catalog: 'Main.lrcat' });
    stubApi({ 'GET /collections': COLLECTIONS });
    const m = await mount(<CollectionsScreen />);
    await settle(() => m.text().includes('Kenya 2024'), 'the cards');
    const kenya = m.host.querySelector('[aria-label="Kenya 2024"]')!;
    expect([kenya.getAttribute('data-ql'), kenya.getAttribute('data-ql-list')]).toEqual(['collection:7', 'collections']);
    await settle(() => registeredItem('collections', 'collection:7') !== null, 'registered');
    const item = registeredItem('collections', 'collection:7');
    expect(item?.kind === 'collection' && item.collection).toMatchObject({ name: 'Kenya 2024', setPath: 'Trips/Africa', covers: ['a', 'b'], countryCode: 'KE' });
    await m.click(kenya.querySelector('.collection-check'));
    expect(kenya.getAttribute('data-ql-selected')).toBe('true');
    m.unmount();
  });
});

// Previews of tiles: the bounded registry, which tile the space bar opens, stepping, and the panel.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installEscapeKey } from '../src/nav/escape';
import { itemKey, type QuickLookItem } from '../src/quicklook/items';
import { clearRegistryForTests, closeQuickLook, registerItem, registeredItem, registrySize, useQuickLook, useQuickLookTile } from '../src/quicklook/registry';
import { QuickLookHost, entranceTransform } from '../src/quicklook/QuickLookHost';
import { mount, settle, stubApi, type Mounted } from './support/stubApi';

const place = (label: string, extra: Partial<Extract<QuickLookItem, { kind: 'place' }>> = {}): QuickLookItem => ({ kind: 'place', label, ...extra });

describe('item keys', () => {
  it.each<[QuickLookItem, string]>([
    [{ kind: 'photo', lrId: 'A1' }, 'photo:A1'],
    [{ kind: 'species', sci: 'Parus major' }, 'species:Parus major'],
    [{ kind: 'trip', trip: { id: 7 } }, 'trip:7'],
    [{ kind: 'place', label: 'Camargue', countryCode: 'FR' }, 'place:FR::Camargue'],
    [{ kind: 'family', label: 'Birds', query: { group: 'birds' } }, 'family:Birds:group=birds'],
    [{ kind: 'session', id: 12, label: 'Today' }, 'session:12'],
    [{ kind: 'collection', collection: { id: 3, name: 'Best' } }, 'collection:3'],
    [{ kind: 'scope', title: 'Pick', lrIds: ['a', 'b'] }, 'scope:Pick::2'],
  ])('%o → %s', (item, key) => expect(itemKey(item)).toBe(key));
});

describe('registry bound', () => {
  beforeEach(() => clearRegistryForTests());

  it('trims to 19,000 once a registration passes 20,000, oldest first', () => {
    for (let i = 0; i < 20_000; i++) registerItem('grid', { kind: 'photo', lrId: 'p' + i });
    expect(registrySize()).toBe(20_000);
    registerItem('grid', { kind: 'photo', lrId: 'p0' }); // moves to the newest end
    registerItem('grid', { kind: 'photo', lrId: 'p20000' });
    expect(registrySize()).toBe(19_000);
    expect(registeredItem('grid', 'photo:p0')).not.toBeNull();
    expect(registeredItem('grid', 'photo:p1')).toBeNull();
    expect(registeredItem('grid', 'photo:p20000')).not.toBeNull();
  });

  it('keeps lists apart', () => {
    registerItem('a', place('X'));
    expect(registeredItem('b', 'place:::X')).toBeNull();
    expect(registeredItem('a', 'place:::X')).toEqual(place('X'));
  });
});

/** A 3 × 2 grid of place tiles, 100 px squares, laid out through mocked rectangles. */
function grid(host: HTMLElement, count = 5, list = 'places'): HTMLElement[] {
  const tiles: HTMLElement[] = [];
  for (let i = 0; i < count; i++) {
    const item = place('P' + i);
    const key = registerItem(list, item);
    const el = document.createElement('div');
    el.setAttribute('data-ql', key);
    el.setAttribute('data-ql-list', list);
    el.tabIndex = 0;
    const col = i % 3;
    const row = Math.floor(i / 3);
    el.getBoundingClientRect = () => ({ left: col * 110, top: row * 110, width: 100, height: 100, right: col * 110 + 100, bottom: row * 110 + 100, x: col * 110, y: row * 110, toJSON: () => ({}) });
    host.appendChild(el);
    tiles.push(el);
  }
  return tiles;
}

const press = (key: string, target: EventTarget = document.body, init: KeyboardEventInit = {}) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });
const hover = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
const openLabel = () => useQuickLook.getState().item && itemKey(useQuickLook.getState().item!);

describe('space bar and arrows', () => {
  let m: Mounted;
  let tiles: HTMLElement[];
  let stopEscape: () => void;
  beforeEach(async () => {
    clearRegistryForTests();
    stubApi({ 'GET /browse-shots': { shots: [], total: 0, species: 0 } });
    stopEscape = installEscapeKey();
    m = await mount(<QuickLookHost />);
    tiles = grid(m.host);
  });
  afterEach(() => {
    act(() => closeQuickLook());
    m.unmount();
    stopEscape();
  });

  it('opens the hovered tile and closes again with Space', async () => {
    hover(tiles[1]);
    press(' ');
    expect(openLabel()).toBe('place:::P1');
    expect(m.host.querySelector('[role="dialog"]')?.className).toContain('place');
    press(' ');
    expect(useQuickLook.getState().item).toBeNull();
  });

  it('leaves Space typed in a search field alone', () => {
    const input = document.createElement('input');
    input.type = 'search';
    m.host.appendChild(input);
    input.focus();
    hover(tiles[0]);
    press(' ', input);
    expect(useQuickLook.getState().item).toBeNull();
  });

  it('opens nothing with focus on a plain button, even with the pointer on a tile', () => {
    const button = document.createElement('button');
    m.host.appendChild(button);
    hover(tiles[0]);
    button.focus();
    press(' ', button);
    expect(useQuickLook.getState().item).toBeNull();
  });

  it('opens the focused tile before the hovered one', () => {
    hover(tiles[0]);
    tiles[2].focus();
    press(' ', tiles[2]);
    expect(openLabel()).toBe('place:::P2');
  });

  it('does not preview a tile under an open dialog, nor one inside a space owner', () => {
    const dialog = document.createElement('div');
    dialog.setAttribute('aria-modal', 'true');
    document.body.appendChild(dialog);
    hover(tiles[0]);
    press(' ');
    expect(useQuickLook.getState().item).toBeNull();
    dialog.remove();
    const owner = document.createElement('div');
    owner.setAttribute('data-ql-space-owner', '');
    const inner = document.createElement('span');
    owner.appendChild(inner);
    tiles[0].appendChild(owner);
    hover(inner);
    press(' ');
    expect(useQuickLook.getState().item).toBeNull();
  });

  it('falls back to the last selected tile', () => {
    tiles[3].setAttribute('data-ql-selected', 'true');
    press(' ');
    expect(openLabel()).toBe('place:::P3');
  });

  it('ignores repeated and modified Space', () => {
    hover(tiles[0]);
    press(' ', document.body, { repeat: true });
    press(' ', document.body, { shiftKey: true });
    expect(useQuickLook.getState().item).toBeNull();
  });

  it('steps by document order and by rows; Down on the last row does nothing', () => {
    hover(tiles[1]);
    press(' ');
    expect(m.text()).toContain('2 of 5');
    press('ArrowRight');
    expect(openLabel()).toBe('place:::P2');
    press('ArrowDown'); // below P2 there is no tile: the nearest row wins, then the nearest column
    expect(openLabel()).toBe('place:::P4');
    press('ArrowDown');
    expect(openLabel()).toBe('place:::P4');
    press('ArrowUp');
    expect(openLabel()).toBe('place:::P1');
    press('ArrowLeft');
    press('ArrowLeft');
    expect(openLabel()).toBe('place:::P0');
    expect(m.button('Previous').disabled).toBe(true);
  });

  it('steps through explicit siblings with all four arrows', () => {
    const siblings = [place('S0'), place('S1'), place('S2')];
    act(() => useQuickLook.setState({ item: siblings[1], list: null, siblings, origin: null, seq: 1 }));
    press('ArrowUp');
    expect(openLabel()).toBe('place:::S0');
    press('ArrowUp');
    expect(openLabel()).toBe('place:::S0');
    press('ArrowDown');
    press('ArrowDown');
    expect(openLabel()).toBe('place:::S2');
  });

  it('closes with Escape and with a press outside the panel', () => {
    hover(tiles[0]);
    press(' ');
    press('Escape');
    expect(useQuickLook.getState().item).toBeNull();
    press(' ');
    act(() => void m.host.querySelector('.ql-layer')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    expect(useQuickLook.getState().item).toBeNull();
  });
});

function Tile({ item, selected }: { item: QuickLookItem; selected?: boolean }) {
  return <div tabIndex={0} {...useQuickLookTile('cards', item, selected)} />;
}

describe('tiles of a screen', () => {
  beforeEach(() => clearRegistryForTests());

  it('mark themselves and open with Space', async () => {
    stubApi({});
    const m = await mount(
      <>
        <QuickLookHost />
        <Tile item={place('One')} />
        <Tile item={place('Two')} selected />
      </>,
    );
    const tiles = m.host.querySelectorAll('[data-ql]');
    expect([...tiles].map((t) => [t.getAttribute('data-ql'), t.getAttribute('data-ql-list'), t.getAttribute('data-ql-selected')])).toEqual([
      ['place:::One', 'cards', null],
      ['place:::Two', 'cards', 'true'],
    ]);
    press(' ');
    expect(openLabel()).toBe('place:::Two');
    expect(m.host.querySelector('[role="dialog"]')).not.toBeNull();
    act(() => closeQuickLook());
    m.unmount();
  });
});

describe('panel content', () => {
  beforeEach(() => clearRegistryForTests());
  afterEach(() => act(() => closeQuickLook()));

  it('reads a place by its name, best first and lean, and shows its figures', async () => {
    const api = stubApi({ 'GET /browse-shots': { shots: [{ lrId: 'a' }, { lrId: 'b' }], total: 1200, species: 34 } });
    const m = await mount(<QuickLookHost />);
    act(() => useQuickLook.setState({ item: place('Camargue', { place: 'Camargue', countryCode: 'FR' }), seq: 1 }));
    await settle(() => m.host.querySelectorAll('.ql-mosaic').length > 0 || m.text().includes('No photos'), 'mosaic');
    expect(api.calls[0].path).toBe('/browse-shots?place=Camargue&order=best&limit=12&lean=1');
    await settle(() => m.text().includes('1,200'), 'photo total');
    expect(m.text()).toContain('34');
    m.unmount();
  });

  it('previews a family without a query by its photo keys through the POST form', async () => {
    const api = stubApi({ 'POST /browse-shots': { shots: [], total: 0 } });
    const m = await mount(<QuickLookHost />);
    act(() => useQuickLook.setState({ item: { kind: 'family', label: 'Owls', covers: ['k1', 'k2'], photos: 2, species: 1 }, seq: 1 }));
    await settle(() => api.posts('/browse-shots').length > 0 && m.text().includes('No photos'), 'family read');
    expect(api.posts('/browse-shots')[0].body).toEqual({ ids: 'k1,k2', lean: '1', order: 'best', limit: '12' });
    m.unmount();
  });

  it('shows "No photos" when the read fails', async () => {
    stubApi({});
    const m = await mount(<QuickLookHost />);
    act(() => useQuickLook.setState({ item: { kind: 'session', id: 4, label: 'Morning' }, seq: 1 }));
    await settle(() => m.text().includes('No photos'), 'empty mosaic');
    expect(m.text()).toContain('Analysis session');
    m.unmount();
  });

  it('shows a collection with its path and opens it after closing', async () => {
    stubApi({});
    const onOpen = vi.fn(() => expect(useQuickLook.getState().item).toBeNull());
    const m = await mount(<QuickLookHost />);
    act(() => useQuickLook.setState({ item: { kind: 'collection', collection: { id: 1, name: 'Kenya', setPath: 'Trips/Africa', photos: 40, covers: [] }, onOpen }, seq: 1 }));
    expect(m.text()).toContain('Trips › Africa');
    expect(m.text()).toContain('No photos');
    await m.click(m.button('Open'));
    expect(onOpen).toHaveBeenCalledOnce();
    m.unmount();
  });

  it.each([
    ['the search finds the name', 'parus MAJOR', true],
    ['the search finds another name', 'Parus minor', false],
  ])('species: a range map only when %s', async (_what, found, shown) => {
    const api = stubApi({
      'GET /browse-shots': { shots: [{ lrId: 'a' }], total: 51 },
      'GET /taxonomy/search': { taxa: [{ id: 9, rank: 'species', name: found }] },
    });
    const m = await mount(<QuickLookHost />);
    act(() => useQuickLook.setState({ item: { kind: 'species', sci: 'Parus major', name: 'Great tit' }, seq: 1 }));
    await settle(() => m.text().includes('51') && !m.host.querySelector('.ql-columns > div:last-child .spinner'), 'species answers');
    expect(api.calls.map((c) => c.path)).toEqual(
      expect.arrayContaining(['/browse-shots?species=Parus+major&order=best&limit=8&lean=1', '/taxonomy/search?q=Parus+major&limit=1&rank=species']),
    );
    expect(m.text()).toContain('Great tit');
    expect(m.host.querySelector('.ql-sub.sci')?.textContent).toBe('Parus major');
    expect(m.text().includes('No range map for this species')).toBe(!shown);
    expect(m.host.querySelector('.range-map') !== null).toBe(shown);
    m.unmount();
  });

  it('trip: facts from its track and one stage per stop, without a place naming its country', async () => {
    const track = {
      id: 5,
      photos: 30,
      km: -1234.6,
      stops: [
        { lat: 1, lon: 36, place: 'Masai Mara', countryCode: 'KE', photos: 20, species: [{ sci: 'A a', photos: 20 }, { sci: 'B b', photos: 2 }] },
        { lat: -3, lon: 35, countryCode: 'TZ', photos: 10, species: [{ sci: 'A a', photos: 10 }] },
      ],
    };
    const api = stubApi({ 'GET /trips/5/track': track });
    const m = await mount(<QuickLookHost />);
    act(() => useQuickLook.setState({ item: { kind: 'trip', trip: { id: 5, start: '2024-02-01', end: '2024-02-10', name: 'Kenya' } }, seq: 1 }));
    await settle(() => m.text().includes('Masai Mara'), 'track');
    expect(api.calls.map((c) => c.path)).toContain('/trips/5/track');
    const facts = [...m.host.querySelectorAll('.ql-fact')].map((f) => f.textContent);
    expect(facts).toEqual(['10 days', '1,235 km', '30 photos', '2 species', '2 stages']);
    expect(m.host.querySelectorAll('.ql-stages li')).toHaveLength(2);
    expect(m.text()).toContain('Tanzania');
    m.unmount();
  });

  it('photo: reads its row, titles it by its species and shows its facts', async () => {
    const api = stubApi({
      'GET /browse-shots': {
        shots: [{ lrId: 'A', filename: 'IMG_1.CR3', rating: 3, location: 'Camargue', countryCode: 'FR', speciesAll: [{ sci: 'Ardea alba', name: 'Great egret' }, { sci: 'Ardea alba', name: 'Great egret' }, { sci: 'Egretta garzetta', name: 'Little egret' }] }],
      },
    });
    const m = await mount(<QuickLookHost />);
    act(() => useQuickLook.setState({ item: { kind: 'photo', lrId: 'A' }, seq: 1 }));
    await settle(() => m.text().includes('Great egret'), 'photo row');
    expect(api.calls.map((c) => c.path)).toContain('/browse-shots?ids=A&limit=1');
    expect(m.host.querySelector('.ql-title')?.textContent).toBe('Great egret · Little egret');
    expect(m.host.querySelector('.ql-sub.sci')?.textContent).toBe('Ardea alba · Egretta garzetta');
    expect(m.host.querySelector('[aria-label="3 stars"]')?.textContent).toBe('★★★☆☆');
    expect(m.text()).toContain('Date unknown');
    expect(m.text()).toContain('IMG_1.CR3');
    expect(m.button('Open in Identification')).toBeTruthy();
    m.unmount();
  });

  it('photo: without species the file name, else a plain "No species identified"', async () => {
    stubApi({ 'GET /browse-shots': { shots: [{ lrId: 'B' }] } });
    const m = await mount(<QuickLookHost />);
    act(() => useQuickLook.setState({ item: { kind: 'photo', lrId: 'B' }, seq: 1 }));
    await settle(() => m.text().includes('No species identified'), 'untitled photo');
    expect(m.text()).not.toContain('Rating');
    act(() => useQuickLook.setState({ item: { kind: 'photo', lrId: 'C', shot: { lrId: 'C', filename: 'DSC_9.NEF' } }, seq: 2 }));
    expect(m.host.querySelector('.ql-title')?.textContent).toBe('DSC_9.NEF');
    m.unmount();
  });
});

describe('entrance', () => {
  it.each([
    [{ left: 0, top: 0, width: 100, height: 50 }, 'translate(-450px, -225px) scale(0.1)'],
    [{ left: 0, top: 0, width: 10, height: 10 }, 'translate(-495px, -245px) scale(0.08)'],
  ])('starts on the tile, scaled to it with a floor', (tile, expected) => {
    expect(entranceTransform(tile, { left: 0, top: 0, width: 1000, height: 500 })).toBe(expected);
  });
});

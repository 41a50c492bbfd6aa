import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { drawnArea, normaliseArea } from '../src/lists/area';
import { cachedReranking, rerankKey, resetRerankingForTests, resolveCandidates, setActiveList } from '../src/lists/api';
import { ListManager } from '../src/lists/ListManager';
import { mount, settle, stubApi, testClient } from './support/stubApi';

beforeEach(() => resetRerankingForTests());
afterEach(() => vi.unstubAllGlobals());

describe('list areas', () => {
  it.each([
    ['ordinary', { lat: 43, lon: 3 }, { lat: 44, lon: 5 }, { south: 43, west: 3, north: 44, east: 5 }],
    ['corners in any order', { lat: 44, lon: 5 }, { lat: 43, lon: 3 }, { south: 43, west: 3, north: 44, east: 5 }],
    ['longitudes brought back', { lat: 10, lon: 365 }, { lat: 20, lon: 370 }, { south: 10, west: 5, north: 20, east: 10 }],
    ['latitudes clamped', { lat: -95, lon: 0 }, { lat: 10, lon: 1 }, { south: -90, west: 0, north: 10, east: 1 }],
    ['across the 180° meridian', { lat: 0, lon: 170 }, { lat: 10, lon: 190 }, null],
    ['a full turn', { lat: 0, lon: -180 }, { lat: 10, lon: 180 }, null],
    ['no height', { lat: 5, lon: 0 }, { lat: 5, lon: 1 }, null],
  ])('%s', (_name, a, b, area) => {
    expect(normaliseArea(a, b)).toEqual(area);
  });

  it('takes a drawn box only above 0.01° both ways', () => {
    expect(drawnArea({ lat: 1, lon: 1 }, { lat: 1.005, lon: 2 })).toBeNull();
    expect(drawnArea({ lat: 1, lon: 1 }, { lat: 1.5, lon: 1.5 })).not.toBeNull();
  });
});

describe('re-ranked candidates', () => {
  const incoming = [
    { label: 'Pica pica', commonName: 'Magpie', confidence: 0.5, catalogId: 7 },
    { label: 'Corvus corone', confidence: 0.3, catalogId: null },
  ];

  it('asks with the numbered candidates, keeps common names, and goes stale when a list is activated', async () => {
    const api = stubApi({
      'POST /taxonomy/resolve-candidates': {
        candidates: [{ scientific_name: 'Pica pica', score: 0.8, catalog_id: 7, node_id: 3, has_range: true, outside_list: false }],
        speciesList: { id: 2 },
      },
      'POST /species-lists/active': { ok: true },
    });
    const key = rerankKey('P1', incoming, null);
    expect(key).toBe('P1#7:0.500000|-1:0.300000#');
    await resolveCandidates('P1', incoming, null);
    expect(api.posts('/taxonomy/resolve-candidates')[0].body).toEqual({ lrId: 'P1', candidates: [{ catalogId: 7, confidence: 0.5 }] });
    expect(cachedReranking(key)?.list[0]).toMatchObject({ label: 'Pica pica', commonName: 'Magpie', confidence: 0.8, nodeId: 3, hasRange: true, listId: 2 });
    await resolveCandidates('P1', incoming, null);
    expect(api.posts('/taxonomy/resolve-candidates')).toHaveLength(1);
    await setActiveList(testClient(), 2);
    expect(cachedReranking(key)?.stale).toBe(true);
    await resolveCandidates('P1', incoming, null);
    expect(api.posts('/taxonomy/resolve-candidates')).toHaveLength(2);
  });

  it('keeps the incoming order after a failure and asks nothing without catalog ids', async () => {
    const api = stubApi({});
    await resolveCandidates('P1', incoming, 'beagle');
    expect(cachedReranking(rerankKey('P1', incoming, 'beagle'))).toBeUndefined();
    await resolveCandidates('P1', [{ label: 'x', confidence: 1 }], null);
    expect(api.posts('/taxonomy/resolve-candidates')).toHaveLength(1);
  });
});

describe('list manager', () => {
  it('says the lists are not in this build when the route answers 501', async () => {
    stubApi({});
    const m = await mount(<ListManager onClose={() => undefined} />);
    await settle(() => m.text().includes('Not available in this build yet'), 'not in build');
    expect(m.host.querySelector('[role=dialog]')?.getAttribute('aria-modal')).toBe('true');
    m.unmount();
  });

  it('saves a new list with its species and opens it', async () => {
    const api = stubApi({
      'GET /species-lists': { lists: [], activeId: null },
      'GET /taxonomy/search': { taxa: [{ id: 41, name: 'Pica pica', common: 'Magpie' }] },
      'POST /taxonomy/common-names': { names: {} },
      'POST /species-lists': { id: 9 },
      'GET /species-lists/9': { name: 'Camargue', items: [{ nodeId: 41, scientificName: 'Pica pica' }], origin: 'manual', area: null },
    });
    const m = await mount(<ListManager onClose={() => undefined} />);
    await settle(() => m.text().includes('No list yet.'), 'empty manager');
    await m.click(m.button('New list'));
    const [name, search] = [...m.host.querySelectorAll('input')] as HTMLInputElement[];
    const type = (el: HTMLInputElement, v: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, v);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
    expect(m.button('Save').disabled).toBe(true);
    type(name, 'Camargue');
    type(search, 'pica');
    await settle(() => !!m.host.querySelector('[aria-label="Add Pica pica"]'), 'search result');
    await m.click(m.host.querySelector('[aria-label="Add Pica pica"]'));
    await m.click(m.button('Save'));
    await settle(() => api.posts('/species-lists').length === 1, 'saved');
    expect(api.posts('/species-lists')[0].body).toEqual({ name: 'Camargue', items: [{ nodeId: 41, scientificName: 'Pica pica' }], origin: 'manual', area: null });
    await settle(() => api.calls.some((c) => c.path === '/species-lists/9'), 'opened');
    m.unmount();
  });
  it('says in a sentence that a list could not be saved, the back-end\'s words behind Details', async () => {
    stubApi({
      'GET /species-lists': { lists: [], activeId: null },
      'POST /taxonomy/common-names': { names: {} },
      'POST /species-lists': new Response('{"error":"Constraint Error: duplicate key \\"Camargue\\""}', { status: 500 }),
    });
    const m = await mount(<ListManager onClose={() => undefined} />);
    await settle(() => m.text().includes('No list yet.'), 'empty manager');
    await m.click(m.button('New list'));
    const [name] = [...m.host.querySelectorAll('input')] as HTMLInputElement[];
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(name, 'Camargue');
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await m.click(m.button('Save'));
    await settle(() => m.text().includes('The list could not be saved.'), 'the failure');
    expect(m.text()).not.toContain('Constraint Error');
    await m.click(m.button('Details'));
    expect(m.host.querySelector('.failure-details')?.textContent).toContain('Constraint Error: duplicate key');
    m.unmount();
  });
});

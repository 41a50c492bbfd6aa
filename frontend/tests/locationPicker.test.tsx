import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocationPickerHost, openLocationPicker } from '../src/geo/LocationPicker';
import { GEOCODER_KEY } from '../src/geo/mapSettings';
import { projection } from '../src/geo/SimpleMap';
import { mount, settle, stubApi, type Call } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('location picker', () => {
  it('refuses to open without a host', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(openLocationPicker({ lrIds: ['A'] })).toBe(false);
    expect(warn).toHaveBeenCalledWith('[location] picker requested with no host mounted');
  });

  it('writes a chosen country to the photos and hands back the undo record', async () => {
    const api = stubApi({
      'GET /geo/countries': { countries: [{ code: 'FR', name: 'France' }, { code: 'ES', name: 'Spain' }] },
      'GET /geo/outlines': { type: 'FeatureCollection', features: [] },
      'POST /images/location': (c: Call) => ({ ok: true, previous: (c.body as { lrIds: string[] }).lrIds.map((lrId) => ({ lrId })) }),
    });
    let done: unknown[] = [];
    const m = await mount(<LocationPickerHost />);
    act(() => void openLocationPicker({ lrIds: ['A', 'B'], onDone: (...args) => (done = args) }));
    await settle(() => m.text().includes('Spain'), 'countries');
    expect(m.text()).toContain('Carte simplifiée — fond indisponible');
    expect(m.button('Choose a place first').disabled).toBe(true);
    await m.click(m.button('France'));
    await m.click(m.button('Place 2 photos at France'));
    await settle(() => done.length > 0, 'written');
    expect(api.posts('/images/location')[0].body).toEqual({ lrIds: ['A', 'B'], body: { country_code: 'FR' } });
    expect(done[0]).toBe('France');
    expect(done[2]).toBe(2);
    expect(api.posts('/debug/client-trace')[0].body).toMatchObject({ line: expect.stringMatching(/^map: début — /) });
    m.unmount();
  });

  it('titles the dialog with the heading level after the page\'s own', async () => {
    stubApi({ 'GET /geo/countries': { countries: [{ code: 'FR', name: 'France' }] }, 'GET /geo/outlines': { features: [] } });
    const m = await mount(<LocationPickerHost />);
    act(() => void openLocationPicker({ lrIds: ['A'] }));
    await settle(() => m.text().includes('France'), 'countries');
    const headings = [...m.host.querySelectorAll('.location-picker :is(h1, h2, h3, h4, h5, h6)')].map((h) => h.tagName + ' ' + h.textContent);
    expect(headings).toEqual(['H2 Set the location']);
    m.unmount();
  });

  it('says the country list is not in this build at 501', async () => {
    stubApi({ 'GET /geo/outlines': { features: [] } });
    const m = await mount(<LocationPickerHost />);
    act(() => void openLocationPicker({ lrIds: ['A'] }));
    await settle(() => m.text().includes('Not available in this build yet'), 'not in build');
    m.unmount();
  });

  it('leaves out located photos on request and removes the location of those that have one', async () => {
    const api = stubApi({
      'GET /geo/countries': { countries: [{ code: 'FR', name: 'France' }] },
      'GET /geo/outlines': { features: [] },
      'GET /browse-shots': { shots: [{ lrId: 'A', location: 'Arles', country: null }, { lrId: 'B', location: null, country: 'France' }, { lrId: 'C', location: '', country: null }] },
      'POST /images/location': (c: Call) => ({ ok: true, previous: (c.body as { lrIds: string[] }).lrIds.map((lrId) => ({ lrId })) }),
    });
    const m = await mount(<LocationPickerHost />);
    act(() => void openLocationPicker({ lrIds: ['A', 'B', 'C'] }));
    await settle(() => m.text().includes('skip 2 located'), 'located photos');
    expect(api.calls.find((c) => c.path.startsWith('/browse-shots'))?.path).toBe('/browse-shots?ids=A%2CB%2CC&animals=all&limit=3');
    await m.click(m.button('France'));
    await m.click(m.host.querySelector('input[type=checkbox]'));
    await m.click(m.button('Place 1 photo at France'));
    await settle(() => api.posts('/images/location').length === 1, 'written');
    expect(api.posts('/images/location')[0].body).toEqual({ lrIds: ['C'], body: { country_code: 'FR' } });

    act(() => void openLocationPicker({ lrIds: ['A', 'B', 'C'] }));
    await settle(() => m.text().includes('Remove the location'), 'remove offered');
    await m.click(m.button('Remove the location'));
    await settle(() => api.posts('/images/location').length === 2, 'removed');
    expect(api.posts('/images/location')[1].body).toEqual({ lrIds: ['A', 'B'], body: { clear: true } });
    m.unmount();
  });

  it('asks for the shots of a long photo list in a request body', async () => {
    const ids = Array.from({ length: 300 }, (_, i) => 'fs:/Volumes/Photos/2024/Camargue/IMG_' + String(i).padStart(5, '0') + '.CR3');
    const api = stubApi({
      'GET /geo/countries': { countries: [] },
      'GET /geo/outlines': { features: [] },
      'POST /browse-shots': { shots: [{ lrId: ids[7], location: 'Arles' }] },
    });
    const m = await mount(<LocationPickerHost />);
    act(() => void openLocationPicker({ lrIds: ids }));
    await settle(() => m.text().includes('skip 1 located'), 'located photos');
    expect(api.posts('/browse-shots')[0].body).toEqual({ ids: ids.join(','), animals: 'all', limit: '300' });
    m.unmount();
  });

  it('cannot commit when every photo is located and those are left out', async () => {
    stubApi({
      'GET /geo/countries': { countries: [{ code: 'FR', name: 'France' }] },
      'GET /geo/outlines': { features: [] },
      'GET /browse-shots': { shots: [{ lrId: 'A', location: 'Arles' }, { lrId: 'B', country: 'Spain' }] },
    });
    const m = await mount(<LocationPickerHost />);
    act(() => void openLocationPicker({ lrIds: ['A', 'B'] }));
    await settle(() => m.text().includes('skip 2 located'), 'located photos');
    await m.click(m.button('France'));
    await m.click(m.host.querySelector('input[type=checkbox]'));
    expect(m.button('Place 0 photos at France').disabled).toBe(true);
    m.unmount();
  });

  it('reads the photo stored location fresh and offers to remove it', async () => {
    const api = stubApi({
      'GET /geo/countries': { countries: [] },
      'GET /geo/outlines': { features: [] },
      'GET /images/P%201/location': { ok: true, location: { lat: null, lon: null, location: null, country: null, countryCode: 'FR' } },
    });
    const m = await mount(<LocationPickerHost />);
    act(() => void openLocationPicker({ lrIds: ['P 1'] }));
    await settle(() => m.text().includes('Remove the location'), 'remove offered');
    act(() => void openLocationPicker({ lrIds: ['Q'] }));
    await settle(() => api.calls.some((c) => c.path === '/images/Q/location'), 'second photo read');
    expect(m.text()).not.toContain('Remove the location');
    m.unmount();
  });

  it('names a map point by the geocoder and hands a picked place back without writing', async () => {
    localStorage.setItem(GEOCODER_KEY, 'https://geo.test/');
    const api = stubApi({
      'GET /geo/countries': { countries: [] },
      'GET /geo/outlines': { features: [] },
      'GET /reverse': { features: [{ properties: { name: 'Saintes-Maries' }, geometry: { type: 'Point', coordinates: [4.43, 43.45] } }] },
    });
    let picked: unknown = null;
    const m = await mount(<LocationPickerHost />);
    act(() => void openLocationPicker({ lrIds: [], pick: (p) => (picked = p) }));
    await settle(() => m.text().includes('Choose a place first'), 'picker open');
    const svg = m.host.querySelector('.simple-map svg') as SVGSVGElement;
    svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 300, height: 150 }) as DOMRect;
    await act(async () => svg.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 150, clientY: 75 })));
    await settle(() => m.text().includes('Saintes-Maries'), 'point named');
    const reverse = api.calls.find((c) => c.path.startsWith('/reverse'))!.path;
    expect(new URLSearchParams(reverse.split('?')[1]).get('limit')).toBe('1');
    await m.click(m.button('Use this place'));
    expect(picked).toEqual({ lat: expect.closeTo(20, 6), lon: expect.closeTo(0, 6), label: 'Saintes-Maries' });
    expect(api.posts('/images/location')).toHaveLength(0);
    m.unmount();
  });

  it('projects and inverts points on the simple map', () => {
    const p = projection({ lat: 45, lon: 5 });
    const [x, y] = p.toXY(46, 6);
    const back = p.toLatLon(x, y);
    expect(back.lat).toBeCloseTo(46, 6);
    expect(back.lon).toBeCloseTo(6, 6);
    expect(projection(null).toXY(20, 0)).toEqual([150, 75]);
  });
});

import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocationPickerHost, openLocationPicker } from '../src/geo/LocationPicker';
import { projection } from '../src/geo/SimpleMap';
import { mount, settle, stubApi, type Call } from './support/stubApi';

afterEach(() => vi.unstubAllGlobals());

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

  it('says the country list is not in this build at 501', async () => {
    stubApi({ 'GET /geo/outlines': { features: [] } });
    const m = await mount(<LocationPickerHost />);
    act(() => void openLocationPicker({ lrIds: ['A'] }));
    await settle(() => m.text().includes('Not available in this build yet'), 'not in build');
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

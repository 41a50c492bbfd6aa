import 'fake-indexeddb/auto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { tripSnapKey, tripRelief } from '../src/relief/tripRelief';
import { storeSnap } from '../src/trips/reliefSnaps';
import { MAP_H, MAP_W, TripMap, tripView } from '../src/trips/TripMap';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => vi.restoreAllMocks());

const reliefOn = {
  'GET /geo/relief/status': { ready: true, active: true, maxLevel: 6 },
  'GET /geo/relief/prefs': { engine: 'relief', depth: 1.5, shadows: false, detail: 'simplified', lut: 'red' },
  'GET /geo/outlines': { features: [] },
};
const settings = { depth: 1.5, shadows: false, detail: 'simplified' as const, lut: 'red' as const };

describe('trip map relief pictures', () => {
  it('shows the cached relief picture of its view in place of the vector land', async () => {
    stubApi(reliefOn);
    const stop = { lat: 43.5, lon: 4.6, photos: 2, cover: null };
    const m0 = await mount(<TripMap stops={[stop]} />);
    await settle(() => !!m0.host.querySelector('path.land'), 'the vector land');
    m0.unmount();
    // The view the map asks for: its centre point at the sphere's centre on the map.
    const view = { lon: 4.6, lat: 43.5, width: MAP_W, height: MAP_H };
    const tv = tripView([stop]);
    const centre = tv.project(tv.centre.lat, tv.centre.lon)!;
    const key = tripSnapKey({ ...view, scale: tv.scale, cx: centre[0], cy: centre[1] }, settings);
    expect(key).toMatch(/^v1\|4\.60,43\.50\|\d+\|280,15\d\|560x300\|red\|1\.5\|-\|simplified\|dark$/);
    await storeSnap(key, 'data:image/jpeg;base64,AAAA');
    const m = await mount(<TripMap stops={[stop]} />);
    await settle(() => m.host.querySelector('image.trip-relief')?.getAttribute('href') === 'data:image/jpeg;base64,AAAA', 'the relief picture');
    expect(m.host.querySelector('path.land')).toBeNull();
    m.unmount();
  });

  it('keeps vector land when the relief globe cannot be made', async () => {
    stubApi(reliefOn);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const url = await tripRelief({ lon: 10, lat: 10, scale: 900, cx: 280, cy: 150, width: MAP_W, height: MAP_H }, settings);
    expect(url).toBeNull();
  });
});

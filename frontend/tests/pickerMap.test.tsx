import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAP_STYLE_KEY } from '../src/geo/mapSettings';
import { errorLine, watchMapLoad, type MapErrorEvent } from '../src/geo/mapWatch';
import { mergePlaces, onlineSuggestions, indexSuggestion } from '../src/geo/places';
import { PickerMap } from '../src/geo/PickerMap';
import { mount, stubApi } from './support/stubApi';

const never = vi.hoisted(() => ({ shown: [] as unknown[], removed: 0 }));
vi.mock('../src/geo/vectorMap', () => ({
  createVectorMap: (_box: unknown, style: string, view: unknown) => (never.shown.push([style, view]), { events: { on: () => undefined }, show: () => undefined, remove: () => (never.removed += 1) }),
}));

function emitter() {
  const listeners: Record<string, ((e: MapErrorEvent) => void)[]> = {};
  return {
    on: (ev: string, fn: (e: MapErrorEvent) => void) => (listeners[ev] ??= []).push(fn),
    emit: (ev: string, e: MapErrorEvent = {}) => listeners[ev]?.forEach((fn) => fn(e)),
  };
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('vector map watch', () => {
  it('falls back after 8 s without load, tracing the first six errors', () => {
    vi.useFakeTimers();
    const map = emitter();
    const lines: string[] = [];
    const fallback = vi.fn();
    watchMapLoad(map, (l) => lines.push(l), fallback);
    map.emit('styledata');
    map.emit('styledata');
    for (let i = 0; i < 7; i++) map.emit('error', { sourceId: 'tiles', error: { status: 404, message: 'x'.repeat(200) } });
    vi.advanceTimersByTime(7999);
    expect(fallback).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fallback).toHaveBeenCalledOnce();
    expect(lines.filter((l) => l.startsWith('map: erreur #'))).toHaveLength(6);
    expect(lines[0]).toBe('map: styledata (le style est arrivé)');
    expect(lines[1]).toBe('map: erreur #1 source=tiles status=404 : ' + 'x'.repeat(160));
    expect(lines.at(-1)).toBe('map: AUCUN load après 8 s → repli (7 erreur(s) vues)');
  });

  it('keeps the vector map once it has loaded', () => {
    vi.useFakeTimers();
    const map = emitter();
    const lines: string[] = [];
    const fallback = vi.fn();
    watchMapLoad(map, (l) => lines.push(l), fallback);
    map.emit('load');
    vi.advanceTimersByTime(20_000);
    expect(fallback).not.toHaveBeenCalled();
    expect(lines).toEqual(['map: load ✔ — le fond est en place']);
    expect(errorLine(2, { error: { message: 'boom' } })).toBe('erreur #2 source=- status=- : boom');
  });

  it('shows the simple map at once without a style address, and after 8 s with an unreachable one', async () => {
    stubApi({ 'GET /geo/outlines': { features: [] } });
    const plain = await mount(<PickerMap focus={null} onPick={() => undefined} />);
    expect(plain.text()).toContain('Carte simplifiée — fond indisponible');
    plain.unmount();

    localStorage.setItem(MAP_STYLE_KEY, 'https://127.0.0.1:9/style.json');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const m = await mount(<PickerMap focus={{ lat: 45, lon: 5, zoom: 9 }} onPick={() => undefined} />);
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(m.host.querySelector('.vector-map')).not.toBeNull();
    expect(never.shown).toEqual([['https://127.0.0.1:9/style.json', { lat: 45, lon: 5, zoom: 9, pin: true }]]);
    await act(async () => vi.advanceTimersByTimeAsync(8000));
    expect(m.text()).toContain('Carte simplifiée — fond indisponible');
    expect(never.removed).toBe(1);
    m.unmount();
  });

  it('refuses a style address that is not https', async () => {
    stubApi({ 'GET /geo/outlines': { features: [] } });
    localStorage.setItem(MAP_STYLE_KEY, 'http://tiles.example/style.json');
    const m = await mount(<PickerMap focus={null} onPick={() => undefined} />);
    expect(m.text()).toContain('Carte simplifiée — fond indisponible');
    m.unmount();
  });
});

describe('place suggestions', () => {
  const feature = (name: string | undefined, lon: number, lat: number, props: Record<string, string> = {}) => ({
    properties: { name, ...props },
    geometry: { type: 'Point', coordinates: [lon, lat] },
  });

  it('drops nameless, off-globe and repeated online places and names their context', () => {
    const online = onlineSuggestions([
      feature('Arles', 4.63, 43.677, { city: 'Arles', county: 'Bouches-du-Rhône', state: 'Provence', country: 'France' }),
      feature('Arles', 4.6301, 43.6771, { country: 'France' }),
      feature(undefined, 1, 1),
      feature('Nowhere', 200, 10),
      feature('Camargue', 4.5, 43.5, { state: 'Provence', country: 'France' }),
    ]);
    expect(online.map((p) => [p.name, p.context])).toEqual([
      ['Arles', 'Bouches-du-Rhône, Provence, France'],
      ['Camargue', 'Provence, France'],
    ]);
    expect(online[0].key).toBe('Arles|43.677|4.63');
    const local = [indexSuggestion({ name: 'arles', country: 'France', lat: 43.7, lon: 4.66 })];
    expect(local[0].key).toBe('gn:arles:43.7000:4.6600');
    expect(mergePlaces(local, online).map((p) => p.name)).toEqual(['arles', 'Camargue']);
  });
});

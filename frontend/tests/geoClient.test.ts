import { afterEach, describe, expect, it, vi } from 'vitest';
import { acceptSuggestion, decodeCsv, refreshTrips, suggestionName, tripDisplayName, useTrips } from '../src/geo/trips';
import { redoCaptureDate, shiftRequest, shiftSeconds, undoCaptureDate, undoLocation, writeLocation } from '../src/geo/writes';
import { stubApi, type Call } from './support/stubApi';

afterEach(() => vi.unstubAllGlobals());

describe('location writes', () => {
  it('writes 250 photos in chunks of 100, 100 and 50, and goes on past a failed chunk', async () => {
    let n = 0;
    const api = stubApi({
      'POST /images/location': (c: Call) => {
        const ids = (c.body as { lrIds: string[] }).lrIds;
        return ++n === 2 ? new Response('{"ok":false}', { status: 500 }) : { ok: true, previous: ids.map((lrId) => ({ lrId, lat: null })) };
      },
    });
    const ids = Array.from({ length: 250 }, (_, i) => 'p' + i);
    const result = await writeLocation(ids, { country_code: 'FR' }, 'France');
    expect(api.posts('/images/location').map((c) => (c.body as { lrIds: string[] }).lrIds.length)).toEqual([100, 100, 50]);
    expect([result.written, result.failed]).toEqual([150, 100]);
    expect(result.undo?.previous).toHaveLength(150);
    const restored = stubApi({ 'POST /images/location': { ok: true } });
    expect(await undoLocation(result.undo!.previous)).toBe(150);
    expect(restored.posts('/images/location').map((c) => (c.body as { restores: unknown[] }).restores.length)).toEqual([100, 50]);
  });
});

describe('capture dates', () => {
  it.each([
    ['1,5', 'days', true, 129600],
    ['2', 'hours', false, -7200],
    ['0', 'hours', true, null],
    ['abc', 'days', true, null],
  ] as const)('%s %s later=%s → %s', (amount, unit, later, seconds) => {
    expect(shiftSeconds(amount, unit, later)).toBe(seconds);
  });

  it('undoes a capture-date change with the previous values and redoes it on the same photos', async () => {
    const api = stubApi({ 'POST /capture-date': (c: Call) => ((c.body as { restore?: unknown }).restore ? { ok: true } : new Response('{"ok":false}', { status: 500 })) });
    const undo = { lrIds: ['A', 'B'], previous: [{ lrId: 'A', capturedAt: '2024-05-01 10:00:00' }], body: { shiftSeconds: 3600 } };
    expect(await undoCaptureDate(undo)).toBe(true);
    expect(await redoCaptureDate(undo)).toBe(false);
    expect(api.posts('/capture-date').map((c) => c.body)).toEqual([
      { lrIds: [], restore: undo.previous },
      { shiftSeconds: 3600, lrIds: ['A', 'B'] },
    ]);
  });

  it('shifts only the dated photos', () => {
    expect(shiftRequest(['a', 'b', 'c'], { count: 3, dated: 2 }, '1,5', 'days', true)).toEqual({ body: { lrIds: ['a', 'b', 'c'], shiftSeconds: 129600 }, moved: 2, skipped: 1 });
    expect(shiftRequest(['a'], { count: 1, dated: 0 }, '1', 'days', true)).toBeNull();
  });
});

describe('trips client', () => {
  it('decodes a Windows-1252 file and keeps valid UTF-8', () => {
    expect(decodeCsv(new Uint8Array([0x43, 0xf4, 0x74, 0x65, 0x20, 0x64, 0x27, 0x41, 0x7a, 0x75, 0x72]))).toBe("Côte d'Azur");
    expect(decodeCsv(new TextEncoder().encode('Sevilla, España'))).toBe('Sevilla, España');
  });

  it('names suggestions after their countries', () => {
    expect(suggestionName(['FR'], 'en')).toBe('France');
    expect(suggestionName(['FR', 'ES'], 'en')).toBe('France & Spain');
    expect(suggestionName(['FR', 'ES', 'PT'], 'en')).toBe('France, Spain +1');
    expect(tripDisplayName({ name: '  ', place: 'Allemagne' }, 'en')).toBe('Germany');
  });

  it('keeps top-level trips, joins a running refresh and keeps the store on failure', async () => {
    const api = stubApi({ 'GET /trips': { trips: [{ id: 1, parentId: null }, { id: 2, parentId: 1 }] } });
    await Promise.all([refreshTrips(), refreshTrips()]);
    expect(api.calls.filter((c) => c.path === '/trips')).toHaveLength(1);
    expect(useTrips.getState().trips.map((t) => t.id)).toEqual([1]);
    stubApi({});
    await expect(refreshTrips()).rejects.toThrow('not_implemented');
    expect(useTrips.getState().trips.map((t) => t.id)).toEqual([1]);
  });

  it('accepts a suggestion as a trip with its stops', async () => {
    const api = stubApi({ 'POST /trips': (c: Call) => ({ ok: true, id: (c.body as { parentId: number | null }).parentId ? 8 : 7 }), 'GET /trips': { trips: [] } });
    await acceptSuggestion({ start: '2024-05-01', end: '2024-05-09', countries: ['FR', 'ES', 'PT'], lat: 43, lon: 2, radiusKm: 200, stops: [{ lat: 43.5, lon: 4.6 }] }, 'en');
    expect(api.posts('/trips').map((c) => c.body)).toEqual([
      { start: '2024-05-01', end: '2024-05-09', name: 'France, Spain +1', place: 'France', lat: 43, lon: 2, radiusKm: 200, parentId: null },
      { start: '2024-05-01', end: '2024-05-09', name: '', place: 'France', lat: 43.5, lon: 4.6, radiusKm: 30, parentId: 7 },
    ]);
  });
});

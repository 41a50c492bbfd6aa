import { act } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTrips, type Trip } from '../src/geo/trips';
import { resetHistoryForTests } from '../src/share/history';
import { useProjectStore } from '../src/share/projects';
import { shareAgain } from '../src/share/reopen';
import { closeShare, openShare, type StudioTarget } from '../src/share/shareStore';
import { StudioHost } from '../src/share/StudioHost';
import { mount, settle, stubApi } from './support/stubApi';

const A = { lrId: 'A', species: 'Kingfisher', sci: 'Alcedo atthis', thumbVersion: 1, capturedAt: '2024-05-01T08:00:00' };
const SPRING = { id: 4, name: 'Spring south', place: 'Camargue', start: '2024-05-01', end: '2024-05-03', parentId: null } as unknown as Trip;
const UNNAMED = { id: 5, name: '', place: 'Camargue', start: '2024-05-01', end: '2024-05-03', parentId: null } as unknown as Trip;

beforeAll(() => import('../src/share/Studio'));
beforeEach(() => {
  localStorage.clear();
  resetHistoryForTests();
});
const late: string[] = [];
afterEach(() => {
  act(() => closeShare());
  useTrips.setState({ trips: [], loaded: false });
  vi.unstubAllGlobals();
  vi.stubGlobal('fetch', async (url: string) => {
    late.push(String(url));
    return new Response('{"error":"after the case"}', { status: 599 });
  });
});
afterAll(async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 5));
  vi.unstubAllGlobals();
  expect(late).toEqual([]);
});

describe("a trip story's share", () => {
  it.each<[string, Trip, () => void, string]>([
    ['shared again from its entry, known by its id alone', SPRING, () => shareAgain({ id: 's1', at: '2024-06-01T00:00:00Z', target: { trip: 4 }, template: 'play:trip', templateName: 'Trip story', title: 'Spring south', thumbs: ['A'], how: 'web', files: 1 }), 'Spring south'],
    ['opened from the trips screen with no name of its own', UNNAMED, () => openShare({ kind: 'trip', trip: { id: 5, name: null, place: 'Camargue', start: '2024-05-01', end: '2024-05-03' } } as StudioTarget, 'play:trip'), 'Camargue'],
  ])('%s is titled after the trip', async (_, trip, open, want) => {
    useTrips.setState({ trips: [trip], loaded: true });
    stubApi({
      [`GET /trips/${trip.id}/track`]: { id: trip.id, photos: 1, km: 0, stops: [{ lat: 43.5, lon: 4.6, photos: 1, lrIds: ['A'], place: 'Camargue', countryCode: 'FR' }] },
      'POST /browse-shots': { shots: [A] },
      'GET /browse-shots': { shots: [A] },
    });
    const m = await mount(<StudioHost />);
    act(() => open());
    await settle(() => useProjectStore.getState().ctx?.template === 'play:trip', 'the trip story');
    expect(useProjectStore.getState().ctx?.title).toBe(want);
    m.unmount();
  });
});

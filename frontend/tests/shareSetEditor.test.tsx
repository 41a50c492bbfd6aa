import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Shot } from '../src/collection/shots';
import { HISTORY_KEY, resetHistoryForTests, type HistoryDocument, type ShareProject } from '../src/share/history';
import { registerPainter, type PaintRequest } from '../src/share/painter';
import { registerCardRenderer } from '../src/share/render/shotPainter';
import { closeShare, openShare, type StudioTarget } from '../src/share/shareStore';
import { StudioHost } from '../src/share/StudioHost';
import { resetTripLeftOutForTests, useTripPhotos } from '../src/share/tripOut';
import { mount, settle, stubApi, type Mounted } from './support/stubApi';

const shot = (lrId: string, extra: Partial<Shot> = {}): Shot => ({ lrId, species: 'Heron ' + lrId, sci: 'Ardea ' + lrId, thumbVersion: 1, ...extra }) as Shot;
const SEVEN = ['A', 'B', 'C', 'D', 'E', 'F', 'G'].map((k) => shot(k));
const SCOPE: StudioTarget = { kind: 'scope', title: 'Herons', shotsUrl: '/browse-shots?species=Ardea' };

beforeAll(() => import('../src/share/Studio'));
beforeEach(() => {
  localStorage.clear();
  resetHistoryForTests();
  resetTripLeftOutForTests();
});
afterEach(() => {
  act(() => closeShare());
  vi.unstubAllGlobals();
});

const stored = (): HistoryDocument => JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '{"projects":[]}');
const tiles = (m: Mounted) => [...m.host.querySelectorAll<HTMLButtonElement>('.share-set-photo')];
const shownOrder = (m: Mounted) =>
  tiles(m)
    .filter((b) => b.getAttribute('aria-pressed') === 'true')
    .map((b) => [Number(b.querySelector('.share-set-badge')?.textContent), b.dataset.key] as const)
    .sort((a, b) => a[0] - b[0])
    .map(([, k]) => k);
const tile = (m: Mounted, key: string) => tiles(m).find((b) => b.dataset.key === key)!;
const key = (el: Element, k: string, alt = false) => act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key: k, altKey: alt, bubbles: true })));

async function openSet(template: string, target: StudioTarget, project: ShareProject | null = null) {
  const m = await mount(<StudioHost />);
  act(() => openShare(target, template, false, project));
  await settle(() => m.text().includes('Layers'), 'the set editor');
  await m.click(m.button('Photos'));
  await settle(() => tiles(m).length > 0, 'the photos section');
  return m;
}

describe('set editor photos', () => {
  it('picks up to the photo count, reorders from the keyboard, resets, and keeps the choice with the project', async () => {
    stubApi({ 'GET /browse-shots': { shots: SEVEN } });
    const m = await openSet('collection:cards', SCOPE);
    expect(shownOrder(m)).toEqual(['A', 'B', 'C', 'D', 'E', 'F']);
    expect(m.button('Reset the choice').disabled).toBe(true);

    await m.click(tile(m, 'G'));
    expect(m.text()).toContain('The card shows 6 photos: unpick one first.');
    expect(shownOrder(m)).toHaveLength(6);

    await m.click(tile(m, 'B'));
    await m.click(tile(m, 'G'));
    expect(shownOrder(m)).toEqual(['A', 'C', 'D', 'E', 'F', 'G']);

    key(tile(m, 'G'), 'ArrowLeft', true);
    expect(shownOrder(m)).toEqual(['A', 'C', 'D', 'E', 'G', 'F']);
    key(tile(m, 'G'), '1');
    expect(shownOrder(m)).toEqual(['G', 'C', 'D', 'E', 'A', 'F']);
    expect(tile(m, 'G').getAttribute('aria-label')).toBe('Heron G, place 1');

    await settle(() => (stored().projects[0]?.card?.set as { chosen?: string[] } | undefined)?.chosen?.[0] === 'G', 'the project saved');
    expect(stored().projects[0]!.card!.set).toMatchObject({ chosen: ['G', 'C', 'D', 'E', 'A', 'F'] });

    await m.click(m.button('Reset the choice'));
    expect(shownOrder(m)).toEqual(['A', 'B', 'C', 'D', 'E', 'F']);
    m.unmount();
  });

  it('reopens a project on the photos it kept', async () => {
    stubApi({ 'GET /browse-shots': { shots: SEVEN } });
    const project: ShareProject = {
      id: 'j1', name: 'Herons', named: false, template: 'collection:cards', templateName: 'Cards', title: 'Herons', target: { shotsUrl: SCOPE.kind === 'scope' ? SCOPE.shotsUrl : '', titleSci: null },
      createdAt: '2026-05-01T00:00:00Z', updatedAt: '2026-05-01T00:00:00Z', thumbs: [],
      card: { spec: { v: 3, template: 'set-cards' }, set: { chosen: ['E', 'A'], extra: [], heroes: {}, rarest: null, tripOut: [] } },
    };
    const m = await openSet('collection:cards', SCOPE, project);
    expect(shownOrder(m)).toEqual(['E', 'A']);
    m.unmount();
  });
});

// A trip of two stops; "B" is left out of it on the trip card.
const TRIP_SHOTS = [shot('A', { location: 'Delta', capturedAt: '2026-05-01T08:00:00' }), shot('B', { location: 'Marsh', capturedAt: '2026-05-02T08:00:00' })];
const TRIP: StudioTarget = { kind: 'trip', trip: { id: 4, name: 'Camargue', start: '2026-05-01', end: '2026-05-02' } };

function TripProbe({ shots }: { shots: Shot[] }) {
  return <p className="probe">{useTripPhotos(TRIP, shots).map((s) => s.lrId).join(',')}</p>;
}

describe('trip card photos', () => {
  it('photos left out of the trip on the trip card are left out of the trip story', async () => {
    stubApi({
      'GET /trips/4/track': { id: 4, photos: 2, km: 10, stops: [] },
      'POST /browse-shots': { shots: [] },
      'GET /browse-shots': { shots: TRIP_SHOTS },
    });
    const story = await mount(<TripProbe shots={TRIP_SHOTS} />);
    const m = await openSet('collection:trip', TRIP);
    expect(tile(m, 'B').getAttribute('aria-label')).toBe('Heron B, photo of stage 2');
    await m.click(tile(m, 'B'));
    expect(tile(m, 'B').getAttribute('aria-label')).toBe('Heron B, left out of the trip');
    expect(story.host.querySelector('.probe')?.textContent).toBe('A');
    // Undone, the photo is back in the story too.
    await m.click(m.button('Undo'));
    expect(story.host.querySelector('.probe')?.textContent).toBe('A,B');
    await m.click(m.button('Redo'));
    await settle(() => JSON.stringify(stored().projects[0]?.card?.set ?? {}).includes('"tripOut":["B"]'), 'the project saved');
    m.unmount();
    story.unmount();
  });

  it('a later session reads what the trip card’s project left out', async () => {
    const doc = {
      v: 1,
      entries: [],
      projects: [{ id: 'j9', name: 'Trip', named: false, template: 'collection:trip', templateName: 'Trip card', title: 'Camargue', target: { trip: 4 }, createdAt: '2026-05-03T00:00:00Z', updatedAt: '2026-05-03T00:00:00Z', thumbs: [], card: { spec: { v: 3, template: 'set-trip' }, set: { tripOut: ['A'] } } }],
    };
    stubApi({ 'GET /share/history': { history: doc } });
    const story = await mount(<TripProbe shots={TRIP_SHOTS} />);
    await settle(() => story.host.querySelector('.probe')?.textContent === 'B', 'the left-out photo gone');
    story.unmount();
  });
});

describe('trip card in the gallery', () => {
  const requests: PaintRequest[] = [];
  beforeEach(() => {
    requests.length = 0;
    registerPainter(async (_canvas, req) => {
      requests.push(req);
      return { texts: [] };
    });
  });
  afterEach(() => registerCardRenderer());

  // Two stops: the delta's best photo is C, the marsh's B; C's species was first seen on the trip.
  const shots = [shot('A', { aesthetics: 0.1, capturedAt: '2026-05-01T08:00:00' }), shot('B', { capturedAt: '2026-05-02T08:00:00' }), shot('C', { aesthetics: 0.9, capturedAt: '2026-05-01T09:00:00' })];
  const track = {
    id: 4,
    photos: 3,
    km: 48.6,
    stops: [
      { lat: 43.5, lon: 4.5, place: 'Delta', countryCode: 'FR', photos: 2, lrIds: ['A', 'C'] },
      { lat: 43.6, lon: 4.7, place: 'Marsh', countryCode: 'FR', photos: 1, lrIds: ['B'] },
    ],
  };
  const drawn = (edge: number) => requests.filter((r) => r.design.template === 'set-trip' && r.edge === edge && r.set?.firsts?.length).at(-1);

  it('draws the card its editor opens on: the stage heroes and the whole trip’s figures', async () => {
    stubApi({ 'GET /trips/4/track': track, 'POST /browse-shots': { shots }, 'GET /browse-shots': { shots }, 'GET /share/first-seen': { firstSeen: { 'Ardea C': '2026-05-01T09:00:00' } } });
    const m = await mount(<StudioHost />);
    act(() => openShare(TRIP));
    await settle(() => !!drawn(240), 'the miniature');
    const mini = drawn(240)!;
    expect(mini.shots.map((s) => s.lrId)).toEqual(['C', 'B']);
    expect(mini.set!.stats.map((s) => [s.value, s.label])).toEqual([[2, 'days'], [49, 'km'], [3, 'species'], [3, 'photos']]);
    expect(mini.set!.firsts).toEqual(['Heron C']);

    await m.click(m.button('Trip card'));
    await settle(() => !!drawn(1080), 'the stage');
    const stage = drawn(1080)!;
    expect(stage.shots.map((s) => s.lrId)).toEqual(['C', 'B']);
    expect(stage.set).toEqual(mini.set);
    m.unmount();
  });
});

describe('caption', () => {
  it('keeps the edited caption with the project and shows it again on reopening', async () => {
    stubApi({ 'POST /browse-shots': { shots: [SEVEN[0]] }, 'GET /browse-shots': { shots: [SEVEN[0]] } });
    const m = await mount(<StudioHost />);
    act(() => openShare({ kind: 'photo', lrId: 'A' }, 'builtin:legend'));
    await settle(() => !!m.host.querySelector('textarea.share-caption'), 'the caption');
    const area = m.host.querySelector<HTMLTextAreaElement>('textarea.share-caption')!;
    expect(area.value).toContain('#wildlife');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, 'Dawn at the delta');
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settle(() => stored().projects[0]?.card?.captionEdit === 'Dawn at the delta', 'the caption saved');
    const project = stored().projects[0]!;
    act(() => closeShare());
    act(() => openShare({ kind: 'photo', lrId: 'A' }, project.template, false, project));
    await settle(() => m.host.querySelector<HTMLTextAreaElement>('textarea.share-caption')?.value === 'Dawn at the delta', 'the caption restored');
    await m.click(m.button('Reset caption'));
    expect(m.host.querySelector<HTMLTextAreaElement>('textarea.share-caption')!.value).toContain('#wildlife');
    m.unmount();
  });
});

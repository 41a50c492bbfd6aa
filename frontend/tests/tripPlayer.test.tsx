// The trip's story played over the whole window from the trips screen: each slide stays
// max(5,200, base + 1,600) ms, the story's slides and drawing reused from the studio.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installEscapeKey } from '../src/nav/escape';
import { tripDuration } from '../src/share/stories/trip';
import { TripPlayer } from '../src/share/stories/TripPlayer';
import { mount, settle, stubApi } from './support/stubApi';

// The recorder needs a drawing canvas: the test keeps the story it is given instead.
const recorded = vi.hoisted(() => ({ durations: [] as number[][] }));
vi.mock('../src/share/stories/storyVideo', () => ({
  storyVideo: async (story: { slides: { duration: number }[] }) => {
    recorded.durations.push(story.slides.map((s) => s.duration));
    return null;
  },
}));

// No canvas draws here: slides are drawn by a stand-in, and encode to a few bytes.
const drawing = vi.hoisted(() => ({ on: false }));
vi.mock('../src/share/stories/draw', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/share/stories/draw')>();
  return { ...real, slideDrawer: (...a: Parameters<typeof real.slideDrawer>) => (drawing.on ? () => undefined : real.slideDrawer(...a)) };
});

afterEach(() => {
  drawing.on = false;
  vi.restoreAllMocks();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const shot = (lrId: string, sci: string, day: number, location: string) => ({ lrId, sci, species: sci.split(' ')[1], thumbVersion: 1, location, capturedAt: `2025-03-0${day}T10:00:00` });
const SHOTS = [shot('p1', 'Alcedo atthis', 1, 'Madrid'), shot('p2', 'Vulpes vulpes', 2, 'Sevilla'), shot('p3', 'Vulpes vulpes', 3, 'Sevilla')];
const stop = (place: string, lrIds: string[], lat: number, lon: number) => ({ lat, lon, place, countryCode: 'ES', photos: lrIds.length, lrIds });
const TRACK = { id: 7, km: 390, photos: 3, stops: [stop('Madrid', ['p1'], 40.4, -3.7), stop('Sevilla', ['p2', 'p3'], 37.4, -6)] };

describe('the trip player durations', () => {
  it.each([
    ['a short slide is held 5,200 ms', 3200, 5200],
    ['the tally 1,600 ms more than its base', 3800, 5400],
    ['a long route 1,600 ms more than its base', 7000, 8600],
    ['a two-stage route 5,200 ms', 2250, 5200],
  ])('%s', (_case, base, shown) => {
    expect(tripDuration(base, 'player')).toBe(shown);
  });
});

describe('the trip player', () => {
  it('holds each slide at the player durations on its own clock, records its video at the base ones and leaves on Escape', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const unInstall = installEscapeKey();
    stubApi({
      'GET /trips/7/track': TRACK,
      'POST /browse-shots': { shots: SHOTS },
      'GET /browse-shots': { shots: SHOTS },
      'GET /share/first-seen': { firstSeen: {} },
      'GET /share/history': { history: { v: 1, projects: [], entries: [] } },
    });
    let clock = 0;
    const onClose = vi.fn();
    const m = await mount(<TripPlayer trip={{ id: 7, name: 'Spain', start: '2025-03-01', end: '2025-03-03' }} title="Spain" onClose={onClose} now={() => clock} loadPictures={async () => new Map()} />);
    const player = () => document.querySelector('.trip-player .story-player[data-slide]');
    await settle(() => !!player(), 'the player');
    const slide = () => player()!.getAttribute('data-slide');
    const at = async (ms: number) => {
      clock = ms;
      await act(async () => vi.advanceTimersByTimeAsync(60));
    };
    // Cover, route, two stages, the tally, the outro.
    expect(document.querySelector('.trip-player [aria-live]')?.textContent).toBe('Slide 1 of 6');
    // Past the editor's slow 4,480 ms, the cover still shows; past 5,200 ms the route follows.
    await at(5100);
    expect(slide()).toBe('1');
    await at(5250);
    expect(slide()).toBe('2');
    await at(5250 + 5150);
    expect(slide()).toBe('2');
    await at(5250 + 5250);
    expect(slide()).toBe('3');
    // Its video keeps the base durations: the route of two stages 2,250 ms, the tally 3,800 ms.
    const video = [...document.querySelectorAll<HTMLButtonElement>('.trip-player button')].find((b) => b.textContent === 'Save as video')!;
    await act(async () => video.click());
    expect(recorded.durations).toEqual([[3200, 2250, 3200, 3200, 3800, 3200]]);
    await settle(() => document.querySelector('.trip-player .story-status')?.textContent === 'Video recording is not available here.', 'the recorder refusal');
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    m.unmount();
    unInstall();
  });

  it('offers the studio’s three exports: the slide on show, every slide into a folder, the video', async () => {
    drawing.on = true;
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((cb: BlobCallback) => cb(new Blob([new Uint8Array([0x89, 0x50])])));
    const api = stubApi({
      'GET /trips/7/track': TRACK,
      'POST /browse-shots': { shots: SHOTS },
      'GET /browse-shots': { shots: SHOTS },
      'GET /share/first-seen': { firstSeen: {} },
      'GET /share/history': { history: { v: 1, projects: [], entries: [] } },
      'PUT /share/history': { ok: true },
      'POST /shell/invoke': { ok: true, value: '/home/u/Spain' },
      'POST /shell/save-file': { ok: true, value: '/home/u/Spain/x.png' },
    });
    const m = await mount(<TripPlayer trip={{ id: 7, name: 'Spain', start: '2025-03-01', end: '2025-03-03' }} title="Spain" onClose={() => undefined} now={() => 0} loadPictures={async () => new Map()} />);
    await settle(() => !!document.querySelector('.trip-player .story-player[data-slide]'), 'the player');
    const button = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('.trip-player button')].find((b) => b.textContent === label)!;
    expect(['Save this slide', 'Save all slides', 'Save as video'].map((l) => !!button(l))).toEqual([true, true, true]);
    const written = () => api.posts('/shell/save-file').map((c) => [new URL('http://x' + c.path).searchParams.get('cmd'), new URL('http://x' + c.path).searchParams.get('filename')]);

    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
    await act(async () => button('Save this slide').click());
    await settle(() => written().length === 1, 'the slide saved');
    expect(written()).toEqual([['save_share_file', 'wrenlo-trip-Spain-02-9x16.png']]);

    await act(async () => button('Save all slides').click());
    await settle(() => written().length === 7, 'every slide written');
    expect(written().slice(1)).toEqual([1, 2, 3, 4, 5, 6].map((n) => ['write_png', `wrenlo-trip-Spain-0${n}.png`]));
    expect(api.posts('/shell/invoke').map((c) => (c.body as { cmd: string }).cmd)).toEqual(['pick_directory']);
    m.unmount();
  });

  it.each([
    ['a trip without photos says it has no story', { shots: [] }, 'This trip has no dated photos for a story.'],
    ['photos that cannot be read say so', new Response('{"ok":false}', { status: 500 }), 'Wrenlo could not complete this request.'],
  ])('%s, and Close leaves', async (_case, answer, sentence) => {
    stubApi({ 'GET /trips/7/track': { ...TRACK, stops: [] }, 'POST /browse-shots': answer, 'GET /browse-shots': answer, 'GET /share/history': { history: { v: 1, projects: [], entries: [] } } });
    const onClose = vi.fn();
    const m = await mount(<TripPlayer trip={{ id: 7, name: 'Spain', start: '2025-03-01', end: '2025-03-03' }} title="Spain" onClose={onClose} loadPictures={async () => new Map()} />);
    const text = () => document.querySelector('.trip-player [role="status"]')?.textContent;
    await settle(() => text() === sentence, sentence);
    (document.querySelector('.trip-player .story-close') as HTMLButtonElement).click();
    expect(onClose).toHaveBeenCalledTimes(1);
    m.unmount();
  });
});

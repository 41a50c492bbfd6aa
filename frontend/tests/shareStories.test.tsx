import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Shot } from '../src/collection/shots';
import { installEscapeKey } from '../src/nav/escape';
import type { Story } from '../src/share/stories/draw';
import { framesOf, RECAP_DURATIONS, seriesFileName, slideFileName, THEMES, videoFileName } from '../src/share/stories/formats';
import { availableSlides, recapStats, shownSlides, storyPhotos } from '../src/share/stories/recap';
import { recapStory } from '../src/share/stories/recapStory';
import { recapSlideOps, slideTexts, type RecapLook } from '../src/share/stories/recapSlides';
import { StoryPlayer } from '../src/share/stories/StoryPlayer';
import { tripDuration, tripSlides, tripFacts, tripStages } from '../src/share/stories/trip';
import { tripStory } from '../src/share/stories/tripStory';
import type { TripLook } from '../src/share/stories/tripSlides';
import { recordFrames, videoType, VIDEO_TYPES, type Recorder } from '../src/share/stories/video';
import { mount } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const shot = (lrId: string, sci: string | null, extra: Partial<Shot> = {}): Shot => ({ lrId, sci, species: sci ? sci.split(' ')[1] : null, thumbVersion: 1, ...extra });

// Enough for every recap slide: a top species, a rare one, a favourite spot and two groups.
const LIBRARY: Shot[] = [
  shot('a1', 'Alcedo atthis', { group: 'bird', location: 'Pond', countryCode: 'FR', capturedAt: '2025-04-01T08:00:00' }),
  shot('a2', 'Alcedo atthis', { group: 'bird', location: 'Pond', countryCode: 'FR', capturedAt: '2025-04-02T08:00:00' }),
  shot('a3', 'Alcedo atthis', { group: 'bird', location: 'Marsh', countryCode: 'FR', capturedAt: '2025-05-02T08:00:00' }),
  shot('b1', 'Vulpes vulpes', { group: 'Mammalia', location: 'Pond', countryCode: 'ES', capturedAt: '2025-06-01T08:00:00' }),
  shot('c1', 'Lutra lutra', { group: 'mammal', iucn: 0.5, location: 'River', countryCode: 'ES', capturedAt: '2025-07-01T08:00:00' }),
  shot('x1', null, { capturedAt: '2025-07-03T08:00:00' }),
];

const measure = { width: (t: string, f: { size: number }) => [...t].length * f.size * 0.55 };

const look: RecapLook = {
  theme: THEMES.forest,
  brandWords: 'Wrenlo',
  signature: 'Ana',
  madeWith: 'Made with Wrenlo',
  madeWithPos: 'bottom-left',
  figures: { captures: '6', species: '3', countries: '2', topCategory: 'Birds' },
  labels: { species: 'Species', captures: 'Photos', countries: 'Countries', category: 'Top group' },
  categoryLabel: (g) => g,
  formatCount: (n) => String(n),
};

const defaults = () => ({ title: 'My 2025', line2: 'in the wild', subtitle: 'sub', kicker: 'Kicker', text: 'Lead text', name: '', tag: 'tag', place: '' });

describe('recap figures', () => {
  it('counts captures, species, countries, the top and rarest species and the favourite spot', () => {
    const s = recapStats(LIBRARY)!;
    expect(s).toMatchObject({ captures: 6, species: 3, countries: 2, spot: { place: 'Pond', photos: 3 } });
    expect(s.top?.sci).toBe('Alcedo atthis');
    expect(s.rarest?.sci).toBe('Lutra lutra');
    expect(s.categories).toEqual([{ group: 'bird', count: 3 }, { group: 'mammal', count: 2 }]);
    expect(recapStats(LIBRARY, { total: 900, species: 40 })).toMatchObject({ captures: 900, species: 40 });
  });

  it('counts photos confirmed by hand, with no top class, in the groups of their species ranks', () => {
    // As the list sends them with no species model: no group, the ranks as [class, order, family].
    const byHand = (id: string, sci: string, ranks: string[]) => shot(id, sci, { group: null, speciesAll: [{ sci, ranks }] } as Partial<Shot>);
    const s = recapStats([
      byHand('1', 'Accipiter nisus', ['Aves', 'Accipitriformes', 'Accipitridae']),
      byHand('2', 'Larus argentatus', ['Aves', 'Charadriiformes', 'Laridae']),
      byHand('3', 'Cyanistes caeruleus', ['Aves', 'Passeriformes', 'Paridae']),
      byHand('4', 'Felis silvestris', ['Mammalia', 'Carnivora', 'Felidae']),
    ])!;
    expect(s.categories).toEqual([{ group: 'bird', count: 3 }, { group: 'mammal', count: 1 }]);
  });

  it('tells no story without species, and ties the top species by scientific name', () => {
    expect(recapStats([shot('x', null)])).toBeNull();
    expect(recapStats([shot('1', 'Zz b'), shot('2', 'Aa b')])!.top?.sci).toBe('Aa b');
  });

  it('finds no rarest species below a score of 0.45, and drops the slides that need what is missing', () => {
    const s = recapStats([shot('1', 'A a', { iucn: 0.44, group: 'bird' }), shot('2', 'B b', { group: 'bird' })])!;
    expect(s.rarest).toBeNull();
    expect(availableSlides(s)).toEqual(['intro', 'captures', 'species', 'top', 'outro']);
    // Hiding every slide still leaves the first.
    expect(shownSlides(s, new Set(availableSlides(s)))).toEqual(['intro']);
  });

  it('shows one photo per species first and puts the rarest species second when it is missing', () => {
    const many = Array.from({ length: 13 }, (_, i) => shot('s' + i, 'Sp ' + i));
    const rare = shot('r', 'Rare one', { iucn: 0.9 });
    const list = storyPhotos([...many, rare], recapStats([...many, rare])!);
    expect(list).toHaveLength(12);
    expect(list.map((s) => s.lrId).slice(0, 3)).toEqual(['s0', 'r', 's1']);
  });
});

describe('recap slides', () => {
  it('lets element k appear in turn over 900 ms, all of them drawn by then', () => {
    const s = recapStats(LIBRARY)!;
    const slide = { kind: 'intro' as const, texts: { title: 'My 2025', line2: 'in the wild', subtitle: '3 species' }, photos: ['/p1'] };
    expect(slideTexts(recapSlideOps(slide, s, look, 0, measure))).toEqual(['WRENLO']);
    const later = recapSlideOps(slide, s, look, 900, measure);
    expect(slideTexts(later)).toEqual(['WRENLO', 'My 2025', 'in the wild', '3 species']);
    const title = later.find((o) => o.kind === 'text' && o.text === 'My 2025');
    expect(title).toMatchObject({ y: 1218.4 });
    expect(title?.alpha ?? 1).toBe(1);
    // Half way through its rise the title is still below its line and faint.
    const mid = recapSlideOps(slide, s, look, 300, measure).find((o) => o.kind === 'text' && o.text === 'My 2025');
    expect(mid?.kind === 'text' && mid.y > 1218.4 && mid.alpha! < 1).toBe(true);
  });

  it('shrinks a long name 2 pixels at a time down to 40 pixels to fit 912 pixels', () => {
    const s = recapStats(LIBRARY)!;
    const name = 'A name long enough to need shrinking';
    const ops = recapSlideOps({ kind: 'top', texts: { kicker: 'Top', name, tag: '3 photos' }, photos: ['/p'] }, s, look, 900, measure);
    const op = ops.find((o) => o.kind === 'text' && o.text === name);
    expect(op?.kind === 'text' && op.font.size).toBe(46);
  });
});

describe('recap story', () => {
  const pics = (story: ReturnType<typeof recapStory>, key: string) => {
    const ops = story.slides.find((s) => s.key === key)!.ops(900, measure);
    return ops.flatMap((o) => (o.kind === 'photo' && o.pic.kind === 'src' ? [o.pic.src.split('?')[0]] : []));
  };

  it("draws a slide's own photos first and takes its hero from the species it names", () => {
    const stats = recapStats(LIBRARY)!;
    const plain = recapStory(stats, LIBRARY, { hidden: new Set(['category']), edits: {}, speed: 'fast' }, look, defaults);
    expect(plain.slides.map((s) => s.key)).not.toContain('category');
    expect(plain.slides.every((s) => s.duration === 3000)).toBe(true);
    expect(pics(plain, 'rarest')).toEqual(['/thumbnail/c1']);
    expect(pics(plain, 'captures').slice(0, 2)).toEqual(['/thumbnail/a1', '/thumbnail/b1']);
    const swapped = recapStory(stats, LIBRARY, { hidden: new Set(), edits: { rarest: { photos: ['a2'] }, captures: { photos: ['x1'], texts: { kicker: 'Frames' } } }, speed: 'normal' }, look, defaults);
    expect(pics(swapped, 'rarest')).toEqual(['/thumbnail/a2']);
    expect(pics(swapped, 'captures').slice(0, 2)).toEqual(['/thumbnail/x1', '/thumbnail/a1']);
    expect(slideTexts(swapped.slides.find((s) => s.key === 'captures')!.ops(900, measure))).toContain('Frames');
  });
});

class FakeRecorder implements Recorder {
  ondataavailable: ((ev: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  state = 'inactive';
  start() {
    this.state = 'recording';
  }
  stop() {
    this.ondataavailable?.({ data: new Blob(['webm bytes']) });
    this.onstop?.();
  }
}

describe('story video', () => {
  it.each([
    [['video/webm;codecs=vp9', 'video/webm'], 'video/webm;codecs=vp9', 'webm'],
    [['video/webm;codecs=vp8', 'video/mp4'], 'video/webm;codecs=vp8', 'webm'],
    [['video/mp4;codecs=avc1', 'video/mp4'], 'video/mp4;codecs=avc1', 'mp4'],
    [[], 'video/webm', 'webm'],
  ])('with %j supported records %s', (supported, mime, ext) => {
    expect(videoType((t) => supported.includes(t))).toEqual({ mime, ext });
    expect(VIDEO_TYPES[0]).toBe('video/webm;codecs=vp9');
  });

  it('records 8 slides at "normal" as 8 × 135 frames, each waited to its 1/30 s', async () => {
    const story = recapStory(recapStats(LIBRARY)!, LIBRARY, { hidden: new Set(), edits: {}, speed: 'normal' }, look, defaults);
    expect(story.slides.map((s) => s.key)).toEqual(['intro', 'captures', 'species', 'top', 'category', 'place', 'rarest', 'outro']);
    expect(framesOf(RECAP_DURATIONS.normal)).toBe(135);
    let clock = 0;
    const waits: number[] = [];
    const drawn: [number, number][] = [];
    const progress: number[] = [];
    const out = await recordFrames({
      durations: story.slides.map((s) => s.duration),
      draw: (i, t) => drawn.push([i, t]),
      recorder: new FakeRecorder(),
      mime: 'video/webm;codecs=vp9',
      now: () => clock,
      waitUntil: async (at) => {
        waits.push(at);
        clock = at;
      },
      onProgress: (p) => progress.push(p),
    });
    expect(out.frames).toBe(8 * 135);
    expect(out.blob.size).toBeGreaterThan(0);
    expect(out.blob.type).toBe('video/webm;codecs=vp9');
    expect(waits[134]).toBeCloseTo(4500);
    expect(waits[waits.length - 1]).toBeCloseTo(36_000);
    // The first frame is drawn before the recorder starts, then every frame of every slide.
    expect(drawn.filter(([i]) => i === 7)).toHaveLength(135);
    expect(drawn[1]).toEqual([0, 0]);
    expect(drawn[136]).toEqual([1, 0]);
    expect(progress[progress.length - 1]).toBe(100);
  });

  it('stops the recorder when cancelled', async () => {
    const rec = new FakeRecorder();
    const stop = vi.spyOn(rec, 'stop');
    const ctl = new AbortController();
    const run = recordFrames({ durations: [3000], draw: () => ctl.abort(), signal: ctl.signal, recorder: rec, mime: 'video/webm', waitUntil: async () => undefined });
    await expect(run).rejects.toThrow('aborted');
    expect(stop).toHaveBeenCalled();
  });
});

describe('story files', () => {
  it('names slides, series and videos', () => {
    expect(slideFileName('wrenlo-recap-2025', 1, 'story')).toBe('wrenlo-recap-2025-01-9x16.png');
    expect(slideFileName('trip', 12, 'portrait')).toBe('trip-12-4x5.png');
    expect(seriesFileName('wrenlo-recap-2025', 3)).toBe('wrenlo-recap-2025-03.png');
    expect(videoFileName('wrenlo-recap-2025', 'wide', 'webm', true)).toBe('wrenlo-recap-2025-16x9-youtube.webm');
    expect(videoFileName('wrenlo-recap-2025', 'story', 'mp4', true)).toBe('wrenlo-recap-2025-9x16-story.mp4');
    expect(videoFileName('wrenlo-trip-alps', 'square', 'webm')).toBe('wrenlo-trip-alps-1x1.webm');
  });
});

describe('trip story', () => {
  const day = (d: number, place: string, sci: string, extra: Partial<Shot> = {}) => shot(place + d + sci, sci, { location: place, capturedAt: `2025-03-${String(d).padStart(2, '0')}T10:00:00`, ...extra });

  it('merges neighbouring stops at one place and keeps the ten with most photos in route order', () => {
    const shots = [day(1, 'A', 'S a'), day(2, 'A', 'S b'), day(3, 'B', 'S a'), ...Array.from({ length: 11 }, (_, i) => day(4 + i, 'P' + i, 'S c'))];
    shots.push(day(20, 'P3', 'S d'));
    const stages = tripStages(shots);
    expect(stages).toHaveLength(10);
    expect(stages[0]).toMatchObject({ number: 1, place: 'A', photos: 2, species: 2, first: '2025-03-01', last: '2025-03-02' });
    // Every one-photo stop ties: the earlier ones stay.
    expect(stages.map((s) => s.place)).toEqual(['A', 'B', 'P0', 'P1', 'P2', 'P3', 'P4', 'P5', 'P6', 'P7']);
  });

  it('gives the route slide min(7,000, 1,800 + 450 × (stages − 1)) ms and scales by the speed', () => {
    const shots = [day(1, 'A', 'S a', { iucn: 0.7 }), day(2, 'B', 'S b'), day(3, 'C', 'S b')];
    const stages = tripStages(shots);
    const facts = tripFacts({ name: 'Spring', start: '2025-03-01', end: '2025-03-03' }, shots, stages);
    expect(facts).toMatchObject({ title: 'Spring', days: 3, species: 2, photos: 3 });
    const slides = tripSlides(stages, facts);
    expect(slides.map((s) => [s.kind, s.base])).toEqual([
      ['cover', 3200], ['route', 2700], ['stage', 3200], ['stage', 3200], ['stage', 3200], ['tally', 3800], ['highlights', 3800], ['outro', 3200],
    ]);
    expect([tripDuration(3200, 'fast'), tripDuration(3200, 'slow')]).toEqual([2400, 4480]);
  });
});

describe('trip story from its track', () => {
  const photo = (id: string, sci: string, d: number) => shot(id, sci, { capturedAt: `2025-03-0${d}T10:00:00` });
  const shots = [photo('p1', 'A a', 1), photo('p2', 'B b', 2), photo('p3', 'B b', 3), photo('p4', 'C c', 3)];
  const stop = (place: string, lrIds: string[], extra = {}) => ({ lat: 40, lon: 3, place, countryCode: 'ES', photos: lrIds.length, lrIds, ...extra });
  const track = {
    id: 7,
    km: -412.6,
    photos: 4,
    stops: [stop('Madrid', ['p1']), stop('', [], { flight: true }), stop('Madrid', ['p2']), stop('Empty', []), stop('Sevilla', ['p3', 'p4'], { lat: 37, lon: -6 })],
  };

  const tripLook: TripLook = {
    theme: THEMES.ocean,
    brandWords: 'Wrenlo',
    signature: '',
    madeWith: '',
    pic: (s) => '/p/' + s.lrId,
    words: { route: 'Route', stage: (n) => 'Stage ' + n, species: () => 'Species', speciesCount: (n) => n + ' species', more: (n) => '+' + n, highlights: 'Rarest', firsts: 'Firsts', closing: 'Bye', days: (n) => (n === 1 ? 'Day' : 'Days'), km: 'km', photos: (n) => (n === 1 ? 'Photo' : 'Photos'), dates: (a, b) => a + '–' + b },
    formatCount: String,
  };

  it('makes stages of the stops with photos, flights left out and neighbours at one place merged', () => {
    const stages = tripStages(shots, track);
    expect(stages.map((s) => [s.place, s.photos, s.flag])).toEqual([['Madrid', 2, 'es'], ['Sevilla', 2, 'es']]);
    expect(stages[1]!.at).toEqual({ lat: 37, lon: -6 });
  });

  it('lights the current stage on each stage slide and numbers the stages on the route slide', () => {
    const placed = { ...track, stops: [stop('Madrid', ['p1'], { lat: 40.4, lon: -3.7 }), stop('Toledo', ['p2'], { lat: 39.9, lon: -4 }), stop('Sevilla', ['p3', 'p4'], { lat: 37.4, lon: -6 })] };
    const story = tripStory({ name: 'Spain' }, shots, { track: placed, firstSeen: null }, 'story', 'normal', tripLook)!;
    const routeOf = (key: string, nth = 0) => story.slides.filter((s) => s.key === key)[nth]!.ops(60_000, measure).find((o) => o.kind === 'route');
    expect([0, 1, 2].map((i) => (routeOf('stage', i) as { lit?: number }).lit)).toEqual([0, 1, 2]);
    expect(routeOf('route')).toMatchObject({ numbers: [1, 2, 3], points: [{ lat: 40.4 }, { lat: 39.9 }, { lat: 37.4 }] });
  });

  it("dates the cover with the trip's days, not the first and last days of its photos", () => {
    const may = [shot('m1', 'A a', { capturedAt: '2026-05-14T09:00:00' }), shot('m2', 'B b', { capturedAt: '2026-05-15T17:00:00' })];
    const oneStop = { id: 9, km: 0, photos: 2, stops: [stop('Arles', ['m1', 'm2'])] };
    const story = tripStory({ name: 'Camargue', start: '2026-05-14', end: '2026-05-16' }, may, { track: oneStop, firstSeen: null }, 'story', 'normal', tripLook)!;
    const texts = story.slides.find((s) => s.key === 'cover')!.ops(60_000, measure).flatMap((o) => (o.kind === 'text' ? [o.text] : []));
    expect(texts).toContain('2026-05-14–2026-05-16');
    expect(texts).toContain('3 days');
  });

  it("counts the track's kilometres and the species first seen within the trip's dates", () => {
    const stages = tripStages(shots, track);
    const facts = tripFacts({ start: '2025-03-01', end: '2025-03-03', km: 412.6 }, shots, stages, { 'A a': '2019-05-01T00:00:00', 'B b': '2025-03-02T10:00:00', 'C c': '2025-03-03T10:00:00' });
    expect(facts.km).toBe(413);
    expect(facts.firsts.map((f) => f.sci)).toEqual(['B b', 'C c']);
    expect(tripFacts({ start: '2025-03-01' }, shots, stages, null).firsts).toEqual([]);
  });
});

describe('story player', () => {
  const story: Story = {
    W: 1080,
    H: 1920,
    pictures: [],
    slides: [1, 2, 3].map((n) => ({ key: 's' + n, duration: 3000, ops: () => [] })),
  };

  it('pauses and resumes on Space, moves with the arrows, announces the slide and leaves on Escape', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const unInstall = installEscapeKey();
    let clock = 0;
    const onClose = vi.fn();
    const m = await mount(<StoryPlayer story={story} drawer={() => null} onClose={onClose} now={() => clock} />);
    const player = m.host.querySelector('.story-player')!;
    const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, code: k === ' ' ? 'Space' : k, bubbles: true })));
    expect(player.getAttribute('data-paused')).toBe('false');
    expect(m.host.querySelector('[aria-live]')?.textContent).toBe('Slide 1 of 3');
    key(' ');
    expect(player.getAttribute('data-paused')).toBe('true');
    key(' ');
    expect(player.getAttribute('data-paused')).toBe('false');
    key('ArrowRight');
    expect(player.getAttribute('data-slide')).toBe('2');
    expect(m.host.querySelector('[aria-live]')?.textContent).toBe('Slide 2 of 3');
    key('ArrowLeft');
    key('ArrowLeft');
    expect(player.getAttribute('data-slide')).toBe('1');
    // Time passes: the slide's time over, the next one plays.
    clock = 3100;
    await act(async () => vi.advanceTimersByTimeAsync(60));
    expect(player.getAttribute('data-slide')).toBe('2');
    key('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
    m.unmount();
    unInstall();
  });
});

describe('recap words', () => {
  it.each<[number, 'en' | 'fr', string]>([
    [1, 'en', 'In 1 country.'],
    [3, 'en', 'Across 3 countries.'],
    [1, 'fr', 'Dans 1 pays.'],
  ])('%i countries in %s read "%s"', async (countries, lang, text) => {
    const { recapDefaults } = await import('../src/share/stories/words');
    const { createI18n } = await import('../src/i18n');
    const tr = createI18n(lang).t;
    const stats = { captures: 4, species: 2, countries, categories: [], top: null, spot: null, rarest: null };
    expect(recapDefaults(tr as never, stats, '2024', new Intl.NumberFormat(lang))('species').text).toBe(text);
  });
});

import { act } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_STYLE, writeSetStyle } from '../src/share/export/journal';
import { HISTORY_KEY, resetHistoryForTests, type HistoryDocument } from '../src/share/history';
import { useTrips, type Trip } from '../src/geo/trips';
import { useProjectStore } from '../src/share/projects';
import { shareAgain } from '../src/share/reopen';
import { openShareDesigner } from '../src/app/shareDesigner';
import { closeShare, openShare, useShareStore, type StudioTarget } from '../src/share/shareStore';
import { StudioHost } from '../src/share/StudioHost';
import { mount, settle, stubApi } from './support/stubApi';

const A = { lrId: 'A', species: 'Kingfisher', sci: 'Alcedo atthis', thumbVersion: 1 };
const B = { lrId: 'B', species: 'Kingfisher', sci: 'Alcedo atthis', thumbVersion: 1 };

function routes(others: object[]) {
  return {
    'POST /browse-shots': { shots: [A] },
    'GET /browse-shots': { shots: [A, ...others] },
  };
}

// The host loads the studio on first opening; loaded once here, so that the cases wait on the page alone.
beforeAll(() => import('../src/share/Studio'));

beforeEach(() => {
  localStorage.clear();
  resetHistoryForTests();
});
// A request sent once a case's stubs are gone would go to the real program's port: none may be.
const late: string[] = [];
afterEach(() => {
  act(() => closeShare());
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

const headings = (host: HTMLElement) => [...host.querySelectorAll('.share-category h3')].map((h) => h.textContent);

describe('share studio', () => {
  it.each([
    [[], ['Photo', 'Notebook', 'Cover', 'Mascot', 'Collectible', 'Community']],
    [[B], ['Photo', 'Notebook', 'Cover', 'Collection', 'Mascot', 'Collectible', 'Carousel', 'Story', 'Community']],
  ])('on one photo with %j of its species besides offers %j', async (others, want) => {
    const api = stubApi(routes(others));
    const m = await mount(<StudioHost />);
    act(() => openShare({ kind: 'photo', lrId: 'A' }));
    await settle(() => headings(m.host).length > 0 && !m.text().includes('Loading the photos'), 'the gallery');
    expect(headings(m.host)).toEqual(want);
    expect(api.calls.find((c) => c.method === 'POST')?.body).toEqual({ ids: 'A', lean: '1', order: 'best', animals: 'all' });
    expect(api.calls.some((c) => c.path.startsWith('/browse-shots?') && c.path.includes('species=Alcedo+atthis') && c.path.includes('limit=1500'))).toBe(true);
    m.unmount();
  });

  it('holds the window behind it out of reach while it shows, and lets it go as it closes', async () => {
    stubApi(routes([]));
    const m = await mount(
      <div className="app-window">
        <section className="stage-column" aria-label="Photo" />
        <StudioHost />
      </div>,
    );
    const behind = m.host.querySelector<HTMLElement>('.stage-column')!;
    act(() => openShare({ kind: 'photo', lrId: 'A' }));
    // The species' other photos load after the gallery shows: closed only once they are in.
    await settle(() => headings(m.host).length > 0 && !m.text().includes('Loading the photos'), 'the gallery');
    expect([behind.inert, m.host.querySelector<HTMLElement>('.share-studio-backdrop')!.inert]).toEqual([true, false]);
    act(() => closeShare());
    expect(behind.inert).toBe(false);
    m.unmount();
  });

  it('draws the pages’ and stories’ tiles with the set’s photos', async () => {
    stubApi(routes([B]));
    const m = await mount(<StudioHost />);
    act(() => openShare({ kind: 'photo', lrId: 'A' }));
    await settle(() => headings(m.host).includes('Collection') && !m.text().includes('Loading the photos'), 'the gallery');
    expect(m.host.querySelector('.share-hero')?.getAttribute('aria-label')).toBe('2 photos');
    // A and B, the set's photos, as the tile's mosaic.
    for (const name of ['Journal page', 'Web page']) expect(m.host.querySelector(`button[aria-label="${name}"] .share-mini-mosaic`)?.getAttribute('data-photos'), name).toBe('2');
    m.unmount();
  });

  it('says there is nothing to share when the set holds no photos', async () => {
    stubApi({ 'POST /browse-shots': { shots: [] }, 'GET /browse-shots': { shots: [] } });
    const m = await mount(<StudioHost />);
    act(() => openShare({ kind: 'ids', title: 'Empty', lrIds: ['gone'] }));
    await settle(() => m.text().includes('Nothing to share yet'), 'the empty studio');
    expect(m.text()).toContain('Nothing to share yet: this selection holds no photos.');
    expect(m.host.querySelectorAll('.share-design').length).toBe(0);
    m.unmount();
  });

  it('opens on a trip asked for by another screen', async () => {
    stubApi(routes([]));
    const m = await mount(<StudioHost />);
    let opened = false;
    act(() => {
      opened = openShareDesigner({ kind: 'trip', trip: { id: 7, name: 'Camargue', place: 'Camargue', start: '2024-05-01', end: '2024-05-03' } });
    });
    expect(opened).toBe(true);
    expect(useShareStore.getState().target).toEqual({ kind: 'trip', trip: { id: 7, name: 'Camargue', place: 'Camargue', start: '2024-05-01', end: '2024-05-03' } });
    // Its reads end (here refused) before the page goes.
    await settle(() => !!m.host.querySelector('.share-studio') && !m.text().includes('Loading the photos'), 'the studio on the trip');
    m.unmount();
  });

  it('shows in the title field what the set card writes, and picks the logo with a button of the page', async () => {
    stubApi({ 'POST /browse-shots': { shots: [A, B] }, 'GET /browse-shots': { shots: [A, B] } });
    const m = await mount(<StudioHost />);
    act(() => openShare({ kind: 'ids', title: 'Arles · Phalaborwa', lrIds: ['A', 'B'] }, 'collection:cover'));
    await settle(() => m.text().includes('Layers'), 'the set editor');
    const title = [...m.host.querySelectorAll('label')].find((l) => l.textContent?.startsWith('Title'))?.querySelector('input');
    expect(title?.value).toBe('');
    expect(title?.placeholder).toBe('Arles · Phalaborwa');
    const file = m.host.querySelector('input[type="file"]') as HTMLInputElement;
    expect(file.hidden).toBe(true);
    expect(m.text()).toContain('Choose a picture…');
    expect(m.text()).toContain('No logo yet');
    m.unmount();
  });

  it('offers to resume the project of the same design and photo, focused by default', async () => {
    localStorage.setItem(
      HISTORY_KEY,
      JSON.stringify({
        v: 1,
        entries: [],
        projects: [{ id: 'j1', name: 'Morning', named: true, template: 'builtin:legend', templateName: 'Legend', title: '', target: { lrId: 'A' }, createdAt: '2026-05-01T00:00:00Z', updatedAt: '2026-05-01T00:00:00Z', thumbs: ['A'], card: { spec: { v: 3, template: 'classic' } } }],
      }),
    );
    stubApi(routes([]));
    const m = await mount(<StudioHost />);
    act(() => openShare({ kind: 'photo', lrId: 'A' }));
    await settle(() => !!m.host.querySelector('button[aria-label="Legend"]:not([disabled])'), 'the legend design');
    await m.click(m.host.querySelector('button[aria-label="Legend"]'));
    expect(m.text()).toContain('Pick up where you left off?');
    expect((document.activeElement as HTMLElement).textContent).toContain('Resume “Morning”');
    await m.click(document.activeElement);
    await settle(() => m.text().includes('Layers'), 'the card editor');
    expect(m.host.querySelector('[aria-pressed="true"]')?.textContent).toBe('Classic');
    m.unmount();
  });

  it('opens a carousel on its slides: the cover first, then one slide per photo', async () => {
    stubApi(routes([B]));
    const m = await mount(<StudioHost />);
    act(() => openShare({ kind: 'photo', lrId: 'A' }, 'carousel:classic'));
    await settle(() => m.host.querySelectorAll('.share-slides [role=option]').length === 2, 'the slides');
    const slides = [...m.host.querySelectorAll('.share-slides [role=option]')];
    expect(slides.map((b) => b.getAttribute('aria-label'))).toEqual(['Slide 1', 'Slide 2']);
    expect(slides[0].getAttribute('aria-selected')).toBe('true');
    await m.click(slides[1]);
    expect(slides[1].getAttribute('aria-selected')).toBe('true');
    m.unmount();
  });
});

describe('pages opened directly', () => {
  it.each([
    ['collection:web', '.share-web-preview'],
    ['collection:journal', '.share-journal-editor'],
  ])('sharing %s again opens its page editor on the entry’s photos, not the gallery', async (template, editor) => {
    stubApi({ 'POST /browse-shots': { shots: [A, B] } });
    const m = await mount(<StudioHost />);
    act(() => shareAgain({ id: 's1', at: '2026-05-01T00:00:00Z', target: { lrIds: ['A', 'B'] }, template, templateName: '', title: 'Kingfishers', thumbs: [], how: 'web', files: 1 }));
    await settle(() => !!m.host.querySelector(editor), 'the page editor');
    expect(m.host.querySelector('.share-category')).toBeNull();
    expect(m.text()).toContain('← Designs');
    m.unmount();
  });
});

describe('journal project', () => {
  // Newest first: A (5 May) to E (1 May).
  const PHOTOS = ['A', 'B', 'C', 'D', 'E'].map((k, i) => ({ lrId: k, species: 'Heron ' + k, sci: 'Ardea ' + k, thumbVersion: 1, capturedAt: `2026-05-0${5 - i}T08:00:00` }));
  const target = { kind: 'ids' as const, title: 'Herons', lrIds: PHOTOS.map((p) => p.lrId) };
  const stored = (): HistoryDocument => JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '{"projects":[]}');
  const setValue = (el: HTMLInputElement | HTMLSelectElement, value: string, event: 'input' | 'change') =>
    act(() => {
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value')!.set!.call(el, value);
      el.dispatchEvent(new Event(event, { bubbles: true }));
    });

  it('keeps the photos picked, their order, the title and the look, and resumes on them from the gallery', async () => {
    stubApi({ 'POST /browse-shots': { shots: PHOTOS } });
    const m = await mount(<StudioHost />);
    const editor = () => m.host.querySelector('.share-journal-editor');
    const tiles = () => [...m.host.querySelectorAll<HTMLButtonElement>('.share-journal-editor .share-photo-list button')];
    const title = () => m.host.querySelector<HTMLInputElement>('.share-journal-editor input[type=text]')!;
    const format = () => [...m.host.querySelectorAll<HTMLSelectElement>('.share-journal-editor select')].find((el) => [...el.options].some((o) => o.value === 'story'))!;
    const picked = () => tiles().filter((b) => b.getAttribute('aria-pressed') === 'true').length;

    act(() => openShare(target, 'collection:journal'));
    await settle(() => !!editor() && tiles().length === 5, 'the journal');
    // The newest four by default; A unpicked and picked again goes last.
    await m.click(tiles()[0]!);
    await m.click(tiles()[0]!);
    setValue(title(), 'Dawn', 'input');
    setValue(format(), 'story', 'change');
    await settle(() => JSON.stringify(stored().projects[0]?.page?.picked) === '["B","C","D","A"]', 'the journal saved');
    const project = stored().projects[0]!;
    expect(project.page).toMatchObject({ title: 'Dawn', look: { format: 'story' } });

    act(() => closeShare());
    // Another journal's look since: the project keeps its own.
    writeSetStyle({ ...DEFAULT_STYLE, format: 'square' });
    // Picked again in the gallery, the journal offers its project.
    act(() => openShare(target));
    await settle(() => headings(m.host).includes('Projects') && !!m.host.querySelector('button[aria-label="Journal page"]:not([disabled])'), 'the gallery with the project');
    await m.click(m.host.querySelector('button[aria-label="Journal page"]'));
    expect(m.text()).toContain('Pick up where you left off?');
    await m.click(document.activeElement);
    await settle(() => !!editor() && tiles().length === 5, 'the journal reopened');
    expect(title().value).toBe('Dawn');
    expect(format().value).toBe('story');
    expect(picked()).toBe(4);
    expect(useProjectStore.getState().ctx?.thumbs).toEqual(['B', 'C', 'D', 'A']);
    m.unmount();
  });
});

describe('share targets', () => {
  it('reads a set of collections as each collection’s photos, merged by photo key', async () => {
    const { loadTarget } = await import('../src/share/targets');
    const C = { ...A, lrId: 'C' };
    const api = stubApi({ 'GET /collection/7/shots': { shots: [A, B] }, 'GET /collection/8/shots': { shots: [{ ...B, species: 'Other' }, C] } });
    const got = await loadTarget({ kind: 'scope', title: 'Two', shotsUrls: ['/collection/7/shots', '/collection/8/shots'] });
    expect(got.shots.map((s) => [s.lrId, s.species])).toEqual([
      ['A', 'Kingfisher'],
      ['B', 'Kingfisher'],
      ['C', 'Kingfisher'],
    ]);
    expect(api.calls.some((c) => c.path.startsWith('/collection/7/shots?') && c.path.includes('limit=1500') && c.path.includes('lean=1'))).toBe(true);
  });

  it('reads a trip as the photos of its stops, then those of its days, each once', async () => {
    const { loadTarget } = await import('../src/share/targets');
    const api = stubApi({
      'GET /trips/4/track': { id: 4, photos: 2, km: 10, stops: [{ lat: 1, lon: 2, photos: 1, lrIds: ['B'], place: 'Delta', countryCode: 'FR' }] },
      'POST /browse-shots': { shots: [B] },
      'GET /browse-shots': { shots: [A, B] },
    });
    const got = await loadTarget({ kind: 'trip', trip: { id: 4, start: '2026-05-01', end: '2026-05-03' } });
    expect(got.shots.map((s) => s.lrId)).toEqual(['B', 'A']);
    expect(got.track?.stops[0].place).toBe('Delta');
    expect(api.calls.find((c) => c.method === 'POST')?.body).toMatchObject({ ids: 'B' });
    const days = api.calls.find((c) => c.method === 'GET' && c.path.startsWith('/browse-shots'))!.path;
    expect(days).toContain('from=2026-05-01');
    expect(days).toContain('to=2026-05-03');
    expect(days).toContain('limit=3000');
  });
});

const DATED = { ...A, capturedAt: '2024-05-01T08:00:00' };
const SPRING = { id: 4, name: 'Spring south', place: 'Camargue', start: '2024-05-01', end: '2024-05-03', parentId: null } as unknown as Trip;
const UNNAMED = { id: 5, name: '', place: 'Camargue', start: '2024-05-01', end: '2024-05-03', parentId: null } as unknown as Trip;

describe("a trip story's share", () => {
  afterEach(() => useTrips.setState({ trips: [], loaded: false }));

  it.each<[string, Trip, () => void, string]>([
    ['shared again from its entry, known by its id alone', SPRING, () => shareAgain({ id: 's1', at: '2024-06-01T00:00:00Z', target: { trip: 4 }, template: 'play:trip', templateName: 'Trip story', title: 'Spring south', thumbs: ['A'], how: 'web', files: 1 }), 'Spring south'],
    ['opened from the trips screen with no name of its own', UNNAMED, () => openShare({ kind: 'trip', trip: { id: 5, name: null, place: 'Camargue', start: '2024-05-01', end: '2024-05-03' } } as StudioTarget, 'play:trip'), 'Camargue'],
  ])('%s is titled after the trip', async (_, trip, open, want) => {
    useTrips.setState({ trips: [trip], loaded: true });
    stubApi({
      [`GET /trips/${trip.id}/track`]: { id: trip.id, photos: 1, km: 0, stops: [{ lat: 43.5, lon: 4.6, photos: 1, lrIds: ['A'], place: 'Camargue', countryCode: 'FR' }] },
      'POST /browse-shots': { shots: [DATED] },
      'GET /browse-shots': { shots: [DATED] },
    });
    const m = await mount(<StudioHost />);
    act(() => open());
    await settle(() => useProjectStore.getState().ctx?.template === 'play:trip', 'the trip story');
    expect(useProjectStore.getState().ctx?.title).toBe(want);
    m.unmount();
  });
});

// Countries named in the interface language wherever a photo's place is shown, as the trips
// screen names them: a country alone, or the country ending a place text.
import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { CollectionBrowser } from '../src/collection/CollectionBrowser';
import type { Shot } from '../src/collection/shots';
import { Viewer } from '../src/collection/Viewer';
import { i18n } from '../src/i18n';
import { infoSections } from '../src/identify/info/photoInfo';
import { EMPTY_PHOTO, type QueuePhoto } from '../src/identify/queue';
import { queueTileName } from '../src/identify/QueueGrid';
import { resetNamesForTests } from '../src/names/nameLanguages';
import { tripStory } from '../src/share/stories/tripStory';
import { THEMES } from '../src/share/stories/formats';
import type { TripLook } from '../src/share/stories/tripSlides';
import { shownPlace } from '../src/tables/countries';
import { QuickIdentifyCard } from '../src/trips/QuickIdentifyCard';
import { mount, settle, stubApi } from './support/stubApi';

beforeAll(() => i18n.changeLanguage('fr'));
afterAll(() => i18n.changeLanguage('en'));
beforeEach(() => (localStorage.clear(), resetNamesForTests()));
afterEach(() => vi.unstubAllGlobals());

const t = (k: string, v?: Record<string, unknown>) => i18n.t(k, v ?? {});

describe('place names', () => {
  it.each([
    [null, 'United Kingdom', 'fr', 'Royaume-Uni'],
    ['', 'Germany', 'ja', 'ドイツ'],
    ['Arles, France', 'France', 'de', 'Arles, Frankreich'],
    ['Slimbridge, United Kingdom', 'United Kingdom', 'fr', 'Slimbridge, Royaume-Uni'],
    ['Camargue', 'France', 'fr', 'Camargue'],
    [null, null, 'fr', ''],
  ])('names place %j of country %j in %s as %j', (location, country, lang, shown) => {
    expect(shownPlace(location, country, lang)).toBe(shown);
  });
});

describe('places on the page, in French', () => {
  const uk: Shot = { lrId: 'P1', thumbVersion: 1, sci: 'Parus major', species: 'Parus major', confirmed: true, capturedAt: '2024-05-02T08:00:00', country: 'United Kingdom', countryCode: 'GB' };
  const quiet = { 'POST /taxonomy/common-names': { names: {} }, 'GET /stacks': { enabled: false, stacks: [] } };

  it('names the country on the viewer info line', async () => {
    stubApi(quiet);
    const m = await mount(<Viewer list={[uk]} at={0} onMove={() => undefined} onClose={() => undefined} onReread={() => undefined} />);
    await settle(() => m.text().includes('2024-05-02'), 'the info line');
    expect(m.text()).toContain('Royaume-Uni');
    expect(m.text()).not.toContain('United Kingdom');
    m.unmount();
  });

  it('names the country on the collection list', async () => {
    stubApi({ ...quiet, 'GET /collection/c1/shots': { shots: [{ ...uk, location: 'Slimbridge, United Kingdom' }] } });
    const m = await mount(<CollectionBrowser collection={{ id: 'c1', name: 'Tits' }} onClose={() => undefined} />);
    await settle(() => m.text().includes('Slimbridge'), 'the list');
    expect(m.text()).toContain('Slimbridge, Royaume-Uni');
    expect(m.text()).not.toContain('United Kingdom');
    m.unmount();
  });

  it('names the country on the quick identify card', async () => {
    stubApi({ ...quiet, 'GET /browse-shots': { shots: [{ ...uk, filename: 'IMG_1.jpg' }] } });
    const m = await mount(<QuickIdentifyCard lrId="P1" at={{ x: 10, y: 10 }} onClose={() => undefined} />);
    await settle(() => m.text().includes('IMG_1.jpg') || m.text().includes('Royaume') || m.text().includes('United'), 'the card');
    expect(m.text()).toContain('Royaume-Uni');
    expect(m.text()).not.toContain('United Kingdom');
    m.unmount();
  });

  it('names the country in the queue tile name and the info panel', () => {
    const p: QueuePhoto = { ...EMPTY_PHOTO, imageId: 1, lrId: 'fp:1', country: 'United Kingdom', capturedAt: '2024-05-02 08:00:00' };
    expect(queueTileName(p, undefined, t, 'fr')).toContain('Royaume-Uni · 2024-05-02');
    const place = infoSections({ lrId: 'P1', location: 'Slimbridge, United Kingdom', country: 'United Kingdom' } as never, 'fr').flatMap((s) => s.rows);
    expect(place).toContainEqual(expect.objectContaining({ value: 'Slimbridge, Royaume-Uni' }));
  });

  it('names the country of each stage on the stage slides', () => {
    const shots: Shot[] = [
      { lrId: 'a', sci: 'A a', species: 'A a', capturedAt: '2025-03-01T10:00:00', location: 'Sevilla, Spain', countryCode: 'ES' },
      { lrId: 'b', sci: 'B b', species: 'B b', capturedAt: '2025-03-02T10:00:00', country: 'Portugal', countryCode: 'PT' },
    ];
    const look: TripLook = {
      theme: THEMES.ocean,
      brandWords: 'Wrenlo',
      signature: '',
      madeWith: '',
      pic: (s) => '/p/' + s.lrId,
      words: { route: 'Route', stage: (n) => 'Étape ' + n, species: () => 'Espèces', speciesCount: (n) => n + ' espèces', more: (n) => '+' + n, highlights: 'Rare', firsts: 'Premières', closing: 'Fin', days: () => 'Jours', km: 'km', photos: () => 'Photos', dates: (a, b) => a + '–' + b },
      formatCount: String,
    };
    const story = tripStory({ name: 'Ibérie' }, shots, { track: null, firstSeen: null, lang: 'fr' }, 'story', 'normal', look)!;
    const measure = { width: (s: string, f: { size: number }) => [...s].length * f.size * 0.55 };
    const texts = story.slides.filter((s) => s.key === 'stage').flatMap((s) => s.ops(60_000, measure)).flatMap((o) => JSON.stringify(o).match(/"(?:text|lines)":(?:"[^"]*"|\[[^\]]*\])/g) ?? []).join(' ');
    expect(texts).toContain('Espagne');
    expect(texts).toContain('Portugal');
    expect(texts).not.toContain('Spain');
  });
});

// Countries named in the interface language wherever a photo's place is shown, as the trips
// screen names them: a country alone, or the country ending a place text.
import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { CollectionBrowser } from '../src/collection/CollectionBrowser';
import type { Shot } from '../src/collection/shots';
import { Viewer } from '../src/collection/Viewer';
import { byCountry } from '../src/fieldtrip/fieldTrip';
import { DashboardTrips } from '../src/home/blocks/DashboardTrips';
import { travelPlaceName } from '../src/home/blocks/travel';
import { useTrips } from '../src/geo/trips';
import { createI18n, i18n } from '../src/i18n';
import { infoSections } from '../src/identify/info/photoInfo';
import { EMPTY_PHOTO, type QueuePhoto } from '../src/identify/queue';
import { queueTileName } from '../src/identify/QueueGrid';
import { resetNamesForTests } from '../src/names/nameLanguages';
import { tripStory } from '../src/share/stories/tripStory';
import { THEMES } from '../src/share/stories/formats';
import { tripPageContent } from '../src/share/export/tripPage';
import { defaultDesign } from '../src/share/design';
import { ENGLISH_WORDS } from '../src/share/render/cardPhoto';
import { cardContent } from '../src/share/render/content';
import { recapDefaults } from '../src/share/stories/words';
import { pageGroups, speciesCards } from '../src/share/export/webPage';
import { TripForm } from '../src/trips/TripForm';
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

// The saved pages, home's places and trips, the field trip's counts and the trip form's stages,
// each in the language it is shown or written in.
describe.each([
  ['fr', 'Royaume-Uni', 'Espagne', 'Kenya'],
  ['de', 'Vereinigtes Königreich', 'Spanien', 'Kenia'],
  ['ja', 'イギリス', 'スペイン', 'ケニア'],
] as const)('places in %s', (lang, uk, spain, kenya) => {
  const shots: Shot[] = [
    { lrId: 'a', sci: 'Cygnus olor', species: 'Cygnus olor', group: 'bird', capturedAt: '2025-03-01T10:00:00', location: 'Slimbridge, United Kingdom', countryCode: 'GB' },
    { lrId: 'b', sci: 'Upupa epops', species: 'Upupa epops', group: 'bird', capturedAt: '2025-03-04T10:00:00', country: 'Spain', countryCode: 'ES' },
  ];
  const words = () => {
    const own = createI18n(lang);
    return { t: (k: string, o?: Record<string, unknown>) => own.t(k, o ?? {}) as string, lang };
  };

  it('the saved trip page names each stage', () => {
    const { content } = tripPageContent({ trip: { name: 'Trip', start: '2025-03-01', end: '2025-03-04' }, shots, track: null, firstSeen: null, words: words(), accent: '#000', ground: '#fff', route: null, land: null })!;
    expect(content.groups.filter((g) => g.key !== 'firsts').map((g) => g.heading)).toEqual(['Slimbridge, ' + uk, spain]);
  });

  it('the saved web page names each card\'s place and each place group', () => {
    expect(speciesCards(shots, lang).map((c) => c.place).sort()).toEqual(['Slimbridge, ' + uk, spain].sort());
    const headings = pageGroups([...shots, { ...shots[1]!, lrId: 'c', location: 'Spain' }], 'location', words()).map((g) => g.heading);
    expect(headings).toContain('Slimbridge, ' + uk);
    expect(headings).toContain(spain);
  });

  it('a share card and the recap story name the place', () => {
    const card = cardContent({ lrId: 'a', img: '', name: 'Mute swan', place: 'Slimbridge, United Kingdom', date: '2025-03-01' }, defaultDesign('classic'), { ...ENGLISH_WORDS, lang });
    expect(card.place).toBe('Slimbridge, ' + uk);
    expect(card.fact).toContain('Slimbridge, ' + uk);
    const stats = { spot: { place: 'Spain', photos: 3 } } as Parameters<typeof recapDefaults>[1];
    expect(recapDefaults(words().t as never, stats, '2025', new Intl.NumberFormat(lang))('place').place).toBe(spain);
  });

  it('the field trip counts detections by country', () => {
    expect(byCountry([{ country: 'United Kingdom' }, { country: 'GB' }, { country: 'Spain' }], '?', lang)).toEqual([{ key: uk, count: 2 }, { key: spain, count: 1 }]);
  });

  it("home's places name the country ending a place", () => {
    expect(travelPlaceName({ name: 'Slimbridge, United Kingdom', country: 'United Kingdom' }, false, lang)).toBe('Slimbridge, ' + uk);
    expect(travelPlaceName({ name: 'Spain', country: 'Spain' }, true, lang)).toBe(spain);
  });

  it("the trip form's stages found in the photos and home's trip stages", async () => {
    await i18n.changeLanguage(lang);
    try {
      stubApi({ 'GET /trips/7/track': { id: 7, photos: 3, km: 0, stops: [{ lat: -1, lon: 37, place: 'Kenya', start: '2025-03-02', photos: 3 }] } });
      const track = { id: 7, photos: 4, km: 0, stops: [{ lat: 51.7, lon: -2.4, place: 'Slimbridge, United Kingdom', start: '2025-03-01', photos: 3, lrIds: ['a', 'b', 'c'] }, { lat: 40, lon: -4, place: 'Spain', start: '2025-03-04', photos: 1, lrIds: ['d'] }] };
      const form = await mount(<TripForm trip={null} track={track} stages={[]} onClose={() => undefined} loadStages={async () => []} />);
      const found = [...form.host.querySelectorAll('section ol li')].map((li) => li.textContent ?? '');
      expect(found[0]).toMatch(new RegExp('^Slimbridge, ' + uk));
      expect(found[1]).toMatch(new RegExp('^' + spain));
      expect(form.text()).not.toContain('United Kingdom');
      form.unmount();

      const trip = { id: 7, start: '2025-03-01', end: '2025-03-09', name: 'Safari', place: 'Kenya', lat: null, lon: null, radiusKm: null, parentId: null };
      useTrips.setState({ trips: [trip], loaded: true });
      const home = await mount(<DashboardTrips active={7} onPick={() => undefined} onPickPlace={() => undefined} onHover={() => undefined} />);
      await settle(() => home.host.querySelectorAll('.home-trip-stages button').length === 1, 'the stages');
      expect(home.host.querySelector('.home-trip-stage-name')?.textContent).toBe(kenya);
      home.unmount();
    } finally {
      useTrips.setState({ trips: [], loaded: false });
      await i18n.changeLanguage('fr');
    }
  });
});

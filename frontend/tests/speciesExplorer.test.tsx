import { afterEach, describe, expect, it } from 'vitest';
import { DEFAULT_FILTERS } from '../src/explorer/filters';
import { useExplorer } from '../src/explorer/store';
import { aggregateFeed, cardKey, coverScore, fromBackendCards, matchCards, sections, sortCards, type FeedDetection } from '../src/species/cards';
import { SpeciesExplorer } from '../src/species/SpeciesExplorer';
import { mount, settle, stubApi } from './support/stubApi';

const naming = { common: () => null, lang: 'en' };
const cand = (genus: string, species: string, cls = 'Aves', extra: Record<string, unknown> = {}) => ({
  label: genus + ' ' + species,
  confidence: 0.8,
  taxonomy: { class: cls, genus, species, family: 'F-' + genus, ...extra },
});
const det = (id: number, lrId: string, fields: Partial<FeedDetection> = {}): FeedDetection => ({ id, lrId, state: 'to_review', candidates: [cand('Corvus', 'corax')], ...fields });

describe('species cards from the detection feed', () => {
  it('keys a dog with a breed apart and names it by the breed; a wolf stays on the plain card', () => {
    const dogs = [
      det(1, 'a', { breed: 'beagle', candidates: [cand('Canis', 'lupus', 'Mammalia')] }),
      det(2, 'b', { breed: 'wolf', candidates: [cand('Canis', 'lupus', 'Mammalia')] }),
    ];
    const cards = aggregateFeed(dogs, naming);
    expect(cards.map((c) => [c.key, c.name, c.group])).toEqual([
      ['Canis lupus#beagle', 'Beagle', 'mammal'],
      ['Canis lupus', 'Canis lupus', 'mammal'],
    ]);
    expect(cardKey('Canis lupus', 'none')).toBe('Canis lupus');
  });

  it('takes the confirmed species (without its parenthesis) over the candidate', () => {
    const [c] = aggregateFeed([det(1, 'a', { state: 'validated', validatedSpecies: 'Pica pica (Magpie)' })], naming);
    expect([c.sci, c.common, c.detValidated]).toEqual(['Pica pica', 'Magpie', 1]);
  });

  it('an edited photo beats one of the same rating unless the other looks more than 10 better', () => {
    expect(coverScore({ rating: 3, edited: true, aesthetics: 50 })).toBeGreaterThan(coverScore({ rating: 3, edited: false, aesthetics: 59 }));
    expect(coverScore({ rating: 3, edited: true, aesthetics: 50 })).toBeLessThan(coverScore({ rating: 3, edited: false, aesthetics: 61 }));
    const [c] = aggregateFeed(
      [det(1, 'x', { rating: 3, edited: true, aesthetics: 50 }), det(2, 'y', { rating: 3, aesthetics: 55 }), det(3, 'z', { rating: 1 }), det(4, 'w', { rating: 5 })],
      naming,
    );
    expect(c.covers.map((x) => x.lrId)).toEqual(['w', 'x', 'y']);
  });

  it('a group of 25 species shows 10 cards and 15 more', () => {
    const dets = Array.from({ length: 25 }, (_, i) => det(i, 'p' + i, { candidates: [cand('Genus' + String(i).padStart(2, '0'), 'sp')] }));
    const [bird] = sections(aggregateFeed(dets, naming), () => false);
    expect([bird.shown.length, bird.more]).toEqual([10, 15]);
    expect(sections(aggregateFeed(dets, naming), () => true)[0].more).toBe(0);
  });

  it('narrows a card to its matching photos when filters are active', () => {
    const cards = aggregateFeed([det(1, 'a', { rating: 5 }), det(2, 'b', { rating: 1 }), det(3, 'c', { rating: 1, candidates: [cand('Pica', 'pica')] })], naming);
    const kept = matchCards(cards, { chips: [], query: '', filters: { ...DEFAULT_FILTERS, ratingVal: 4 }, filtersActive: true, confirm: 'all' });
    expect(kept.map((c) => [c.sci, [...(c.photos ?? [])]])).toEqual([['Corvus corax', ['a']]]);
  });

  it('search: names, places always, file names only when no card matches by name', () => {
    const cards = aggregateFeed(
      [det(1, 'fs:/x/corax_01.jpg', { country: 'France' }), det(2, 'b', { location: 'Camargue', candidates: [cand('Pica', 'pica')] }), det(3, 'c', { candidates: [cand('Ardea', 'cinerea')] })],
      naming,
    );
    const search = (query: string) => matchCards(cards, { chips: [], query, filters: DEFAULT_FILTERS, filtersActive: false, confirm: 'all' }).map((c) => c.sci);
    expect(search('pica')).toEqual(['Pica pica']);
    expect(search('camar')).toEqual(['Pica pica']);
    expect(search('corax_01')).toEqual(['Corvus corax']);
    expect(search('ardea')).toEqual(['Ardea cinerea']);
  });

  it('sorts by count, and by confidence with unknown confidence last', () => {
    const cards = fromBackendCards(
      [
        { sci: 'A a', photos: 1, confAvg: 0.5 },
        { sci: 'B b', photos: 9, confAvg: null },
        { sci: 'C c', photos: 4, confAvg: 0.9 },
      ],
      naming,
    );
    expect(sortCards(cards, 'count').map((c) => c.sci)).toEqual(['B b', 'C c', 'A a']);
    expect(sortCards(cards, 'conf_asc').map((c) => c.sci)).toEqual(['A a', 'C c', 'B b']);
    expect(sortCards(cards, 'conf_desc').map((c) => c.sci)).toEqual(['C c', 'A a', 'B b']);
  });
});

describe('species explorer screen', () => {
  afterEach(() => useExplorer.setState({ query: '', species: [], filters: DEFAULT_FILTERS }));

  it('with the back-end cards answering and nothing narrowing, never asks for detections', async () => {
    const api = stubApi({
      'GET /species-cards': { cards: [{ sci: 'Corvus corax', name: 'Raven', photos: 3, groups: [{ cls: 'Aves', n: 3 }] }], photosDistinct: 3 },
    });
    const m = await mount(<SpeciesExplorer />);
    await settle(() => m.text().includes('Corvus corax'), 'the card');
    expect(m.host.querySelector('#exp-set-bird')).not.toBeNull();
    expect(api.calls.some((c) => c.path.startsWith('/detections'))).toBe(false);
    m.unmount();
  });

  it("a section head counts a photo with a giraffe and a zebra once", async () => {
    stubApi({
      'GET /species-cards': {
        cards: [
          { sci: 'Giraffa camelopardalis', name: 'Giraffe', photos: 3, groups: [{ cls: 'Mammalia', n: 3 }] },
          { sci: 'Equus quagga', name: 'Zebra', photos: 2, groups: [{ cls: 'Mammalia', n: 2 }] },
        ],
        photosDistinct: 4,
      },
      'GET /stats': { sectionImages: { mammal: 4 } },
    });
    const m = await mount(<SpeciesExplorer />);
    const head = () => m.host.querySelector('#exp-set-mammal .sp-section-count')?.textContent;
    await settle(() => head() === '4 photos', 'the section count').catch(() => undefined);
    expect(head()).toBe('4 photos');
    m.unmount();
  });

  it('builds from the detection feed when the cards route is not in this build', async () => {
    stubApi({ 'GET /detections': { detections: [det(1, 'a', { candidates: [cand('Vulpes', 'vulpes', 'Mammalia')] })] } });
    const m = await mount(<SpeciesExplorer />);
    await settle(() => m.text().includes('Vulpes vulpes'), 'the feed card');
    expect(m.host.querySelector('#exp-set-mammal')).not.toBeNull();
    m.unmount();
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { byClass, byCountry, rarityBand, rarityShares, uniqueSpecies, type ValidatedDetection } from '../src/fieldtrip/fieldTrip';
import { FieldTripScreen } from '../src/fieldtrip/FieldTripScreen';
import { currentEntry, resetNavigationForTests } from '../src/nav/history';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => vi.unstubAllGlobals());

describe('field trip figures', () => {
  it.each([
    [0.45, 'rare'],
    [0.449, 'near'],
    [0.15, 'near'],
    [0.1499, 'least'],
    [0, 'least'],
  ])('a rarity score of %f is %s', (score, band) => expect(rarityBand(score)).toBe(band));

  it('keeps unscored detections in the denominator only', () => {
    const dets: ValidatedDetection[] = [{ iucnRarityScore: 0.9 }, { iucnRarityScore: 0.2 }, { iucnRarityScore: null }, {}];
    expect(rarityShares(dets)).toEqual([
      { band: 'rare', count: 1, percent: 25 },
      { band: 'near', count: 1, percent: 25 },
      { band: 'least', count: 0, percent: 0 },
    ]);
    expect(rarityShares([]).map((r) => r.percent)).toEqual([null, null, null]);
  });

  it('counts distinct species, leaving out genus-level labels and blanks', () => {
    const names = ['Vulpes vulpes', 'Vulpes vulpes', 'Panthera sp.', 'Panthera sp. (cf. leo)', '', 'Meles meles', null];
    expect(uniqueSpecies(names.map((validatedSpecies) => ({ validatedSpecies })))).toBe(2);
  });

  it('counts countries with "Unknown" for the missing ones, five at most, largest first', () => {
    const countries = ['FR', 'FR', 'FR', null, '', 'ES', 'ES', 'IT', 'PT', 'DE', 'GR'];
    const rows = byCountry(countries.map((country) => ({ country })), 'Unknown', 'en');
    expect(rows.slice(0, 3)).toEqual([{ key: 'France', count: 3 }, { key: 'Unknown', count: 2 }, { key: 'Spain', count: 2 }]);
    expect(rows).toHaveLength(5);
    expect(byClass([{ animalClass: 'bird' }, { animalClass: 'mammal' }, { animalClass: 'bird' }, {}])).toEqual([{ key: 'bird', count: 2 }, { key: 'mammal', count: 1 }]);
  });
});

describe('field trip screen', () => {
  it('shows the tiles from the statistics and the rest from the validated detections', async () => {
    const api = stubApi({
      'GET /stats': { images: 1200, detections: 300, validated: 3, topSpecies: [{ species: 'Vulpes vulpes', count: 2 }, { species: 'Meles meles', count: 1 }] },
      'GET /detections': { detections: [{ animalClass: 'bird', country: 'France', iucnRarityScore: 0.5, validatedSpecies: 'Ardea cinerea' }, { animalClass: 'mammal', iucnRarityScore: null, validatedSpecies: 'Vulpes vulpes' }] },
    });
    const m = await mount(<FieldTripScreen />);
    await settle(() => m.text().includes('Most observed species') && !!m.host.querySelector('.fieldtrip-rarity-card'), 'the report');
    expect(api.calls.map((c) => c.path)).toContain('/detections?state=validated&limit=200');
    const tiles = [...m.host.querySelectorAll('.fieldtrip-tile')].map((e) => e.textContent);
    expect(tiles).toEqual(['📸1,200Photos analyzed', '🔍300Detections', '✅3Validated', '🧬2Unique species']);
    expect(m.text()).toContain('Unknown');
    expect([...m.host.querySelectorAll('.fieldtrip-rarity-card')].map((e) => e.textContent)).toEqual(['1Rare / Threatened50%', '0Near threatened0%', '0Least concern0%']);
    expect([...m.host.querySelectorAll('.fieldtrip-top li')].map((e) => e.textContent)).toEqual(['Vulpes vulpes (2 observations)', 'Meles meles (1 observation)']);
    m.unmount();
  });

  it('shows the empty states, zeros for missing statistics, and links that lead to home and shares', async () => {
    resetNavigationForTests();
    stubApi({ 'GET /stats': {}, 'GET /detections': { detections: [] } });
    const m = await mount(<FieldTripScreen />);
    await settle(() => !!m.host.querySelector('.fieldtrip-rarity-card'), 'the empty report');
    expect(m.text()).toContain('No validated detections');
    expect(m.text()).not.toContain('Most observed species');
    expect(m.host.querySelector('.fieldtrip-rarity-card')?.textContent).toContain('—');
    const shares = [...m.host.querySelectorAll('a')].find((a) => a.textContent === 'Share Cards')!;
    await m.click(shares);
    expect(currentEntry().screen).toBe('shares');
    await m.click([...m.host.querySelectorAll('a')].find((a) => a.textContent === 'Dashboard')!);
    expect(currentEntry().screen).toBe('home');
    m.unmount();
  });
});

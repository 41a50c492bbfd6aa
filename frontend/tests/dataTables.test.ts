import { describe, expect, it } from 'vitest';
import { breedDisplayName, breedSearchAliases, dogGroupName, dogName, isCanisLupus } from '../src/tables/breeds';
import { countryCode, localisedCountryName, localisedPlace } from '../src/tables/countries';
import { flagClass, flagUrl, sizeSvg } from '../src/tables/flags';
import { groupOfDetection, GROUPS_PARAM } from '../src/tables/groups';

describe('country names', () => {
  it.each([
    ["Côte-d'Ivoire", 'CI'],
    ['cote d ivoire', 'CI'],
    ['Ivory Coast', 'CI'],
    ['Galápagos', 'EC'],
    ['U.S.A.', 'US'],
    ['Vereinigtes Königreich', 'GB'],
    ['Afrique du Sud', 'ZA'],
    ['  germany ', 'DE'],
    ['Baykonur Cosmodrome', 'KZ'],
    ['Atlantis Minor', null],
    ['', null],
  ])('%j → %s', (name, code) => {
    expect(countryCode(name)).toBe(code);
  });

  it('names a country in another language, keeps unknown input', () => {
    expect(localisedCountryName('Allemagne', 'en')).toBe('Germany');
    expect(localisedCountryName('Nowhere Land', 'fr')).toBe('Nowhere Land');
  });

  it.each([
    ['Spain', 'fr', 'Espagne'],
    ['Seville, Spain', 'fr', 'Seville, Espagne'],
    ['Arles, Provence, France', 'de', 'Arles, Provence, Frankreich'],
    ['Camargue', 'fr', 'Camargue'],
    ['Nowhere, Atlantis', 'fr', 'Nowhere, Atlantis'],
  ])('names the place %s in %s as "%s"', (name, lang, shown) => expect(localisedPlace(name, lang)).toBe(shown));

  // Every row of the tables that maps a region to the country (or territory) it lies in.
  const REGIONS: [string, string][] = [
    ['Alaska', 'US'], ['Hawaii', 'US'], ['Scotland', 'GB'], ['England', 'GB'], ['Wales', 'GB'],
    ['Northern Ireland', 'GB'], ['Tasmania', 'AU'], ['Corsica', 'FR'], ['Sicily', 'IT'], ['Sardinia', 'IT'],
    ['Galápagos', 'EC'], ['Canary Islands', 'ES'], ['Azores', 'PT'], ['Madeira', 'PT'], ['Patagonia', 'AR'],
    ['Svalbard', 'SJ'], ['Akrotiri', 'GB'], ['Dhekelia', 'GB'], ['Siachen Glacier', 'IN'], ['Northern Cyprus', 'CY'],
    ['Cyprus No Mans Area', 'CY'], ['Somaliland', 'SO'], ['Clipperton Island', 'FR'], ['Baykonur Cosmodrome', 'KZ'],
    ['Brazilian Island', 'BR'], ['Ashmore and Cartier Islands', 'AU'], ['Coral Sea Islands', 'AU'],
    ['Indian Ocean Territories', 'AU'], ['West Bank', 'PS'], ['Gaza', 'PS'], ['Scarborough Reef', 'PH'],
    ['Spratly Islands', 'PH'], ['Bajo Nuevo Bank', 'CO'], ['Serranilla Bank', 'CO'],
  ];
  // A country's or territory's own other names are still named in the language.
  const OTHER_NAMES: Record<string, [string, string][]> = {
    en: [['Yangon, Burma', 'Yangon, Myanmar (Burma)'], ['Amsterdam, Holland', 'Amsterdam, Netherlands'], ['Tórshavn, Faeroe Islands', 'Tórshavn, Faroe Islands']],
    fr: [['Yangon, Burma', 'Yangon, Myanmar (Birmanie)'], ['London, UK', 'London, Royaume-Uni'], ['Great Britain', 'Royaume-Uni'], ['Boston, USA', 'Boston, États-Unis']],
    ja: [['Paris, France', 'Paris, フランス'], ['Yangon, Burma', 'Yangon, ミャンマー (ビルマ)'], ['Amsterdam, Holland', 'Amsterdam, オランダ']],
  };

  it.each(['en', 'fr', 'ja'])('in %s a region stays as written with its country’s code, a country’s other name is named', (lang) => {
    for (const [region, code] of REGIONS) {
      expect(countryCode(region), region).toBe(code);
      expect(localisedPlace(region, lang), region).toBe(region);
      expect(localisedPlace('Homer, ' + region, lang), region).toBe('Homer, ' + region);
      expect(localisedCountryName(region, lang), region).toBe(region);
    }
    for (const [place, shown] of OTHER_NAMES[lang]) expect(localisedPlace(place, lang), place).toBe(shown);
  });
});

describe('flags', () => {
  it.each([
    [' FR ', true],
    ['fr', true],
    ['fra', false],
    ['f1', false],
    ['', false],
  ])('flag of %j exists: %s', (code, exists) => {
    expect(flagUrl(code) !== '').toBe(exists);
  });

  it('takes the code from the country name first, else the given two letters', () => {
    expect(flagClass('XX', 'Ivory Coast')).toBe('fi fi-ci');
    expect(flagClass('pt', 'Nowhere', 'fis')).toBe('fi fi-pt fis');
    expect(flagClass('por', null)).toBe('');
  });

  it.each([
    ['<svg xmlns="http://www.w3.org/2000/svg" width="20" viewBox="0 0 640 480"><path/></svg>', '<svg width="640" height="480" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 640 480"><path/></svg>'],
    // An inlined picture, as the build writes its attributes.
    ["<svg xmlns='http://www.w3.org/2000/svg' height='15' width='20' viewBox='0 0 640 480'><path/></svg>", "<svg width=\"640\" height=\"480\" xmlns='http://www.w3.org/2000/svg' viewBox='0 0 640 480'><path/></svg>"],
  ])('sizes a flag picture to 640 × 480 for drawing: %s', (svg, sized) => {
    expect(sizeSvg(svg)).toBe(sized);
  });
});

describe('dog breeds', () => {
  it.each([
    ['german shepherd', 'en', 'German Shepherd'],
    ['basset fauve de bretagne', 'en', 'Basset Fauve de Bretagne'],
    ['labrador retriever', 'fr', 'Retriever du Labrador'],
    ['labrador retriever', 'en', 'Labrador Retriever'],
    ['wolf', 'ja', 'オオカミ'],
    ['german shepherd', 'it', 'German Shepherd'],
    ['austrian  pinscher', 'en', 'Austrian  Pinscher'],
    ['austrian pinscher', 'en', 'Austrian Pinscher'],
    ['st. bernard', 'en', 'St. Bernard'],
    ['cairn-ish mixed', 'de', 'Cairn-Ish Mixed'],
  ])('%j in %s → %j', (label, lang, name) => {
    expect(breedDisplayName(label, lang)).toBe(name);
  });

  it('finds the two-blank label only as stored', () => {
    expect(breedSearchAliases('austrian  pinscher', 'en')).toContain('austrian  pinscher');
    expect(breedSearchAliases('labrador retriever', 'fr')).toEqual(['labrador retriever', 'retriever du labrador', 'lab']);
  });

  it('names the dog species after its breed', () => {
    expect(isCanisLupus('Canis lupus familiaris')).toBe(true);
    expect(isCanisLupus('Canis lupus(dog)')).toBe(true);
    expect(isCanisLupus('Canis lupuster')).toBe(false);
    expect(dogName('wolf', 'Domestic Dog')).toBeNull();
    expect(dogName('beagle', 'Domestic Dog', 'en')).toBe('Beagle');
    expect(dogName('none', 'Domestic Dog')).toBe('Domestic Dog');
    expect(dogGroupName(['wolf', null], 'Domestic Dog')).toBeNull();
    expect(dogGroupName(['wolf', 'beagle', 'beagle'], 'Domestic Dog', 'en')).toBe('Beagle');
    expect(dogGroupName(['pug', 'beagle'], 'Domestic Dog')).toBe('Domestic Dog');
    expect(dogGroupName([null], 'Domestic Dog')).toBe('Domestic Dog');
  });
});

describe('display groups', () => {
  const cand = (cls: string, genus: string, species: string, family = 'x') => ({ label: genus + ' ' + species, taxonomy: { class: cls, genus, species, family } });
  it.each([
    ['first candidate', { state: 'to_review', candidates: [cand('Aves', 'Pica', 'pica')] }, 'bird'],
    ['confirmed taxonomy', { state: 'validated', validatedTaxonomy: '{"class":"Squamata"}', candidates: [cand('Aves', 'Pica', 'pica')] }, 'reptiles'],
    [
      'candidate matching the confirmed species',
      { state: 'overridden', validatedSpecies: 'Vulpes vulpes (Red Fox)', candidates: [cand('Aves', 'Pica', 'pica'), cand('Mammalia', 'Vulpes', 'vulpes')] },
      'mammal',
    ],
    ['marine family', { candidates: [cand('Arachnida', 'Halacarus', 'sp', 'Halacaridae')] }, 'marine animals'],
    ['other class', { candidates: [cand('Actinopterygii', 'Esox', 'lucius')] }, 'marine animals'],
    ['no taxonomy', { animalClass: 'manual', candidates: [] }, 'manual'],
  ])('%s', (_name, det, group) => {
    expect(groupOfDetection(det)).toBe(group);
  });

  it('sends the grouping as one parameter', () => {
    const p = JSON.parse(GROUPS_PARAM);
    expect(p.cls.caudata).toBe('amphibian');
    expect(p.fam).toEqual({ halacaridae: 'marine animals' });
    expect(p.raw.amphibian).toBe('reptile');
    expect(p.other).toBe('marine animals');
  });
});

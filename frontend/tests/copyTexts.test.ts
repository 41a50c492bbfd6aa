import { describe, expect, it } from 'vitest';
import { copyCommon, copyCommonWithSynonyms, copyScientific, copyTaxArrow, copyTaxComma, copyTaxLabels, copyTaxMarkdown } from '../src/names/copyTexts';

const raven = { taxonomy: { kingdom: 'Animalia', class: 'Aves', order: ' ', family: 'Corvidae', genus: 'Corvus', species: 'corax' }, scientific: 'Corvus corax', common: 'Common Raven' };

describe('name copy texts', () => {
  it('copies the scientific name when there is no common name', () => {
    expect(copyCommon({ ...raven, common: null })).toBe('Corvus corax');
    expect(copyCommon({ ...raven, common: '  ' })).toBe('Corvus corax');
    expect(copyCommonWithSynonyms({ ...raven, common: null }, [])).toBe('Corvus corax');
  });

  it('adds only synonyms that differ from the name and from each other', () => {
    expect(copyCommonWithSynonyms(raven, ['common raven', ' Northern Raven ', 'northern raven', ''])).toBe('Common Raven (Northern Raven)');
  });

  it('tidies the scientific name: no author, capitalised genus, lower-case epithet', () => {
    expect(copyScientific({ scientific: 'corvus  CORAX (Linnaeus, 1758)' })).toBe('Corvus corax');
  });

  it('writes the classification in its four forms, leaving blank ranks out', () => {
    expect(copyTaxComma(raven)).toBe('Animalia, Aves, Corvidae, Corvus, Corvus corax');
    expect(copyTaxArrow(raven)).toBe('Animalia → Aves → Corvidae → Corvus → Corvus corax');
    expect(copyTaxMarkdown(raven)).toBe('Animalia → Aves → Corvidae → *Corvus* → *Corvus corax*');
    expect(copyTaxLabels(raven, (r) => r.toUpperCase())).toBe('KINGDOM: Animalia\nCLASS: Aves\nFAMILY: Corvidae\nGENUS: Corvus\nSPECIES: Corvus corax');
  });
});

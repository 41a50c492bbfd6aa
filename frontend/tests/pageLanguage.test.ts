import { afterAll, describe, expect, it, vi } from 'vitest';
import { currentLanguage, i18n, setLanguage } from '../src/i18n';

afterAll(() => setLanguage(null));

describe('page language', () => {
  it('names the chosen language on the root element from the start', () => {
    expect(document.documentElement.lang).toBe(currentLanguage());
  });

  it.each(['fr', 'de', 'es', 'it', 'ja', 'en'] as const)('follows a switch to %s', (code) => {
    setLanguage(code);
    expect(document.documentElement.lang).toBe(code);
  });

  it('follows a switch made on the instance itself', async () => {
    await i18n.changeLanguage('ja');
    expect(document.documentElement.lang).toBe('ja');
  });

  it('forgets a choice for the browser\'s languages, not for the language it last named itself', () => {
    setLanguage('ja');
    const languages = vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['pt-BR']);
    const language = vi.spyOn(navigator, 'language', 'get').mockReturnValue('pt-BR');
    setLanguage(null);
    expect([i18n.language, document.documentElement.lang]).toEqual(['en', 'en']);
    languages.mockRestore();
    language.mockRestore();
  });
});

import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { normaliseLangTag } from '../src/share/design';
import { resetHistoryForTests } from '../src/share/history';
import { nameLangOptions, readAltLanguages } from '../src/share/NameLanguageChoice';
import { registerPainter, type PaintRequest } from '../src/share/painter';
import { registerCardRenderer } from '../src/share/render/shotPainter';
import { closeShare, openShare } from '../src/share/shareStore';
import { StudioHost } from '../src/share/StudioHost';
import { resetNamesForTests, useNames, type NameLanguage } from '../src/names/nameLanguages';
import { mount, settle, stubApi } from './support/stubApi';

const lang = (code: string, name: string): NameLanguage => ({ code, name, fallback: null, count: 1, core: false });
const LANGUAGES = [lang('en', 'English'), lang('fr', 'Français'), lang('de', 'Deutsch'), lang('ja', '日本語'), lang('es', 'Español')];

beforeEach(() => {
  localStorage.clear();
  resetNamesForTests();
  resetHistoryForTests();
});
afterEach(() => vi.unstubAllGlobals());

describe('the card name language', () => {
  it('offers the interface language, then the keyword languages, then the others, each once', () => {
    const values = nameLangOptions('fr', ['de', 'fr', 'pt-BR', 'not a tag', 'DE'], LANGUAGES, '').map((o) => o.value);
    expect(values).toEqual(['', 'de', 'pt-BR', 'en', 'ja', 'es']);
    // A stored choice no list offers stays shown.
    expect(nameLangOptions('en', [], [], 'sr-Latn').map((o) => o.value)).toEqual(['', 'sr-Latn']);
  });

  it.each([
    ['en', 'en'],
    ['gsw', 'gsw'],
    ['pt-BR', 'pt-BR'],
    ['zh-Hant-TW', 'zh-Hant-TW'],
    ['de-1996', 'de-1996'],
    ['', ''],
    ['e', ''],
    ['engl', ''],
    ['en-', ''],
    ['en-x', ''],
    ['en-abcdefghi', ''],
    ['sr-Latn-RS-abcdef', ''], // 17 characters
    ['en_GB', ''],
  ])('keeps "%s" as "%s"', (tag, kept) => expect(normaliseLangTag(tag)).toBe(kept));

  it.each([
    ['text entries', { altLanguages: ['de', 3, null, 'it'] }, ['de', 'it']],
    ['no list', { fields: [] }, []],
    ['a 501', undefined, []],
  ])('reads the keyword languages from %s', async (_, answer, want) => {
    stubApi(answer ? { 'GET /sync/fields': answer } : {});
    expect(await readAltLanguages()).toEqual(want);
  });

  describe('in the card editor', () => {
    const requests: PaintRequest[] = [];
    beforeAll(() => import('../src/share/Studio'));
    beforeEach(() => {
      requests.length = 0;
      registerPainter(async (_canvas, req) => {
        requests.push(req);
        return { texts: [] };
      });
    });
    afterEach(() => {
      act(() => closeShare());
      registerCardRenderer();
    });

    it('lists the languages in order and draws the stage in the chosen one', async () => {
      const A = { lrId: 'A', species: 'Kingfisher', sci: 'Alcedo atthis', thumbVersion: 1 };
      const api = stubApi({ 'POST /browse-shots': { shots: [A] }, 'GET /browse-shots': { shots: [A] }, 'GET /sync/fields': { altLanguages: ['ja'] } });
      act(() => useNames.setState({ languages: LANGUAGES, status: 'loaded' }));
      const m = await mount(<StudioHost />);
      act(() => openShare({ kind: 'photo', lrId: 'A' }, 'builtin:legend'));
      const select = () => [...m.host.querySelectorAll('label')].find((l) => l.textContent?.startsWith('Name language'))?.querySelector('select') ?? null;
      await settle(() => !!select() && api.calls.some((c) => c.path === '/sync/fields') && select()!.options[1]?.value === 'ja', 'the keyword language first');
      expect([...select()!.options].map((o) => o.textContent)).toEqual(['English (as the interface)', '日本語', 'Français', 'Deutsch', 'Español']);
      await act(async () => {
        select()!.value = 'de';
        select()!.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await settle(() => requests.some((r) => r.edge === 1080 && r.design.nameLang === 'de'), 'the stage in German');
      m.unmount();
    });
  });
});

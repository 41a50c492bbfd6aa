import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../src/i18n';
import {
  commonNames,
  genusPlaceholder,
  invalidateNames,
  isGenusPlaceholder,
  labelFallback,
  marineTest,
  resetNamesForTests,
  resolvedCascade,
  setNameChoice,
  speciesDisplayName,
  startNameLanguages,
  useNames,
} from '../src/names/nameLanguages';
import { stubApi, type Call } from './support/stubApi';

const LOCALES = { locales: [{ code: 'en', display_name: 'English', name_count: 10, is_core: true }, { code: 'ja', display_name: '日本語', fallback_code: 'en', name_count: 5 }] };
const names = (call: Call) => {
  const body = call.body as { names: string[]; langs: string[] };
  return { names: Object.fromEntries(body.names.map((n) => [n, body.langs[0] + ':' + n.toLowerCase()])), nameless: body.names.filter((n) => n === 'Nomen nudum') };
};

beforeEach(() => {
  localStorage.clear();
  resetNamesForTests();
});
afterEach(async () => {
  vi.useRealTimers();
  await i18n.changeLanguage('en');
  vi.unstubAllGlobals();
});

describe('name languages', () => {
  it('"auto" in Japanese asks English names before the list is loaded, Japanese after', async () => {
    await i18n.changeLanguage('ja');
    const api = stubApi({ 'GET /taxonomy/locales': LOCALES, 'POST /taxonomy/common-names': names, 'GET /settings': {}, 'POST /settings': { ok: true } });
    expect(resolvedCascade()).toEqual(['en']);
    await commonNames(['Pica pica']);
    await startNameLanguages();
    expect(useNames.getState().status).toBe('loaded');
    const shown = await commonNames(['Pica pica']);
    const asked = api.posts('/taxonomy/common-names').map((c) => (c.body as { langs: string[] }).langs);
    expect(asked).toEqual([['en'], ['ja']]);
    expect(shown.get('Pica pica')?.common).toBe('Ja:pica pica');
    expect(api.posts('/settings').map((c) => c.body)).toContainEqual({ name_language: 'ja', name_languages: 'ja' });
  });

  it('a list this build does not serve is asked once and names stay English', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const api = stubApi({ 'GET /settings': {} });
    await startNameLanguages();
    expect(api.calls.filter((c) => c.path === '/taxonomy/locales')).toHaveLength(1);
    expect(useNames.getState().status).toBe('failed');
    expect(resolvedCascade()).toEqual(['en']);
    expect(warn).toHaveBeenCalled();
  });

  it('retries an empty list with growing waits', async () => {
    vi.useFakeTimers();
    let served = 0;
    stubApi({ 'GET /taxonomy/locales': () => (++served < 3 ? { locales: [] } : LOCALES), 'GET /settings': {} });
    const done = startNameLanguages();
    await vi.advanceTimersByTimeAsync(249);
    expect(served).toBe(1);
    await vi.advanceTimersByTimeAsync(1 + 500);
    await done;
    expect(served).toBe(3);
    expect(useNames.getState().languages.map((l) => l.code)).toEqual(['en', 'ja']);
  });

  it('pushes an explicit cascade and adopts the stored setting only when none is kept locally', async () => {
    const api = stubApi({ 'POST /settings': { ok: true }, 'GET /settings': { name_languages: 'fr,en' } });
    setNameChoice('de,en');
    await vi.waitFor(() => expect(api.posts('/settings')).toHaveLength(1));
    expect(api.posts('/settings').at(-1)?.body).toEqual({ name_language: 'de', name_languages: 'de,en' });
    localStorage.clear();
    resetNamesForTests();
    await startNameLanguages();
    await vi.waitFor(() => expect(useNames.getState().choice).toBe('fr,en'));
  });
});

describe('common names', () => {
  it('asks once for a batch, merges duplicates and caches per cascade', async () => {
    const api = stubApi({ 'POST /taxonomy/common-names': names });
    const [a, b] = await Promise.all([commonNames(['Pica pica', 'Vulpes vulpes', 'Pica pica', '']), commonNames(['Vulpes vulpes'])]);
    expect(api.posts('/taxonomy/common-names')).toHaveLength(1);
    expect((api.posts('/taxonomy/common-names')[0].body as { names: string[]; strict?: boolean }).names).toEqual(['Pica pica', 'Vulpes vulpes']);
    expect((api.posts('/taxonomy/common-names')[0].body as { strict?: boolean }).strict).toBe(true);
    expect(a.get('Pica pica')?.common).toBe('En:pica pica');
    expect(b.get('Vulpes vulpes')?.common).toBe('En:vulpes vulpes');
    await commonNames(['Pica pica']);
    expect(api.posts('/taxonomy/common-names')).toHaveLength(1);
    invalidateNames(['Pica pica']);
    await commonNames(['Pica pica']);
    expect(api.posts('/taxonomy/common-names')).toHaveLength(2);
  });

  it('stops at a 501 and retries other failures', async () => {
    const api = stubApi({});
    expect((await commonNames(['Pica pica'])).size).toBe(0);
    expect(api.posts('/taxonomy/common-names')).toHaveLength(1);
    vi.useFakeTimers();
    let n = 0;
    stubApi({ 'POST /taxonomy/common-names': (c: Call) => (++n < 3 ? new Response('{}', { status: 500 }) : names(c)) });
    const result = commonNames(['Corvus corax']);
    await vi.advanceTimersByTimeAsync(250 + 500);
    expect((await result).get('Corvus corax')?.common).toBe('En:corvus corax');
  });

  it('names genus placeholders after the genus', async () => {
    stubApi({ 'POST /taxonomy/common-names': names });
    expect(isGenusPlaceholder('Corvus sp.')).toBe(true);
    expect(isGenusPlaceholder('Corvus sp. (crows)')).toBe(true);
    expect(isGenusPlaceholder('corvus sp.')).toBe(false);
    expect(genusPlaceholder('Corvus')).toBe('Corvus sp.');
    const shown = await commonNames(['Corvus sp. (crows)']);
    expect(shown.get('Corvus sp. (crows)')?.common).toBe(i18n.t('rankLevel.named', { name: 'En:corvus' }));
  });

  it('forms display names and label fallbacks', async () => {
    stubApi({ 'POST /taxonomy/common-names': (c: Call) => ({ ...names(c), scientific: { 'Parus caeruleus': 'Cyanistes caeruleus' } }) });
    const shown = await commonNames(['Parus caeruleus', 'Nomen nudum']);
    expect(speciesDisplayName('Parus caeruleus', shown)).toMatchObject({ sci: 'Cyanistes caeruleus', former: 'Parus caeruleus' });
    expect(speciesDisplayName('Nomen nudum', new Map([['Nomen nudum', { ...shown.get('Nomen nudum')!, common: null }]]), 'Given')).toMatchObject({ shown: 'Nomen nudum' });
    expect(speciesDisplayName('Unasked', shown, 'Given').shown).toBe('Given');
    expect(labelFallback('Parus caeruleus (Blue Tit)', ' ')).toBe('En:parus caeruleus');
    expect(labelFallback('Unknown thing (Odd Bird)')).toBe('Odd Bird');
    expect(labelFallback('Unknown thing')).toBe('Unknown thing');
  });
});

describe('marine species', () => {
  it('caches answers, but not a failed request', async () => {
    const api = stubApi({});
    expect((await marineTest(['Orcinus orca'])).get('Orcinus orca')).toBe(false);
    stubApi({ 'POST /taxonomy/marine': { marine: { 'Orcinus orca': true } } });
    expect((await marineTest(['Orcinus orca', 'Pica pica'])).get('Orcinus orca')).toBe(true);
    const again = stubApi({});
    expect((await marineTest(['Pica pica'])).get('Pica pica')).toBe(false);
    expect(again.calls).toHaveLength(0);
    expect(api.calls).toHaveLength(1);
  });
});

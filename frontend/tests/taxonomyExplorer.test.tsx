import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  edgeKey,
  explorerBack,
  levelShare,
  mergeResults,
  resetExplorerForTests,
  resultTag,
  selectTaxon,
  shortLicence,
  showExplorer,
  sortEvents,
  sourceUse,
  toSpecies,
  useExplorer,
} from '../src/taxonomy/explorer';
import { SearchBox } from '../src/taxonomy/SearchBox';
import { TaxonomyExplorerHost } from '../src/taxonomy/TaxonomyExplorer';
import { t } from '../src/i18n';
import { useNames } from '../src/names/nameLanguages';
import { axeFaults } from './support/axe';
import { mount, settle, stubApi } from './support/stubApi';

const mounted: { unmount: () => void }[] = [];
beforeEach(() => {
  resetExplorerForTests();
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  vi.useRealTimers();
  mounted.splice(0).forEach((m) => m.unmount());
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
// The fake clock moves: the explorer's own timers run at once, without waiting on the real clock.
const wait = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

describe('explorer search', () => {
  const routes = {
    'GET /taxonomy/search': { taxa: [{ id: 1, name: 'Parus major', common: 'Great Tit' }] },
    'GET /taxonomy/old-name-search': { matches: [{ id: 1, name: 'Parus major', oldName: 'Parus m.' }, { id: 2, name: 'Cyanistes caeruleus', oldName: 'Parus caeruleus' }] },
    'GET /taxonomy/subspecies-search': { matches: [{ id: 3, name: 'Periparus ater', trinomial: 'Periparus ater britannicus', subspecies: 'Coal Tit (British)', matched: null }] },
    'GET /taxonomy/alias-search': { matches: [] },
  };
  const searched = (api: ReturnType<typeof stubApi>) => api.calls.map((c) => c.path.split('?')[0]).filter((p) => p.endsWith('-search') || p.endsWith('/search')).sort();

  it('one character runs no search; two run species, old-name and subspecies; three add the aliases', async () => {
    const api = stubApi(routes);
    const m = await mount(<SearchBox onPick={() => undefined} />);
    mounted.push(m);
    const input = m.host.querySelector('input')!;
    type(input, 'p');
    await wait(300);
    expect(searched(api)).toEqual([]);
    type(input, 'pa');
    await settle(() => searched(api).length >= 3, 'the three searches');
    await wait(50);
    expect(searched(api)).toEqual(['/taxonomy/old-name-search', '/taxonomy/search', '/taxonomy/subspecies-search']);
    expect(api.calls.find((c) => c.path.startsWith('/taxonomy/search'))!.path).toBe('/taxonomy/search?q=pa&limit=50&rank=species');
    type(input, 'par');
    await settle(() => api.calls.some((c) => c.path.startsWith('/taxonomy/alias-search?q=par&limit=50')), 'the alias search');
  });

  it('merges species, former names and subspecies once each; Down and Enter pick a subspecies with its trinomial', async () => {
    useNames.setState({ strict: false });
    stubApi(routes);
    const onPick = vi.fn();
    const m = await mount(<SearchBox onPick={onPick} />);
    mounted.push(m);
    const input = m.host.querySelector('input')!;
    type(input, 'pa');
    await settle(() => m.host.querySelectorAll('[role="option"]').length === 3, 'three results');
    const rows = [...m.host.querySelectorAll('[role="option"]')].map((o) => o.textContent);
    expect(rows[0]).toContain('Great Tit');
    expect(await axeFaults(m.host)).toEqual([]);
    expect(rows[1]).toContain('Parus caeruleus former name');
    expect(rows[2]).toContain('Coal Tit (British) subspecies');
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter']) act(() => void input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    expect(onPick).toHaveBeenCalledWith(3, 'Periparus ater britannicus');
  });

  it('mergeResults keeps the first hit of an id', () => {
    const merged = mergeResults([{ id: 1, name: 'A' }], [{ id: 1, name: 'A', oldName: 'X' }, { id: 2, name: 'B', oldName: 'Y' }], [{ id: 2, name: 'B', trinomial: 'B c' }]);
    expect(merged.map((r) => [r.id, r.oldName ?? null, r.trinomial ?? null])).toEqual([[1, null, null], [2, 'Y', null]]);
  });

  it.each([
    ['the query is in the display name', 'Great Tit', 'great', { matched: 'Kohlmeise', lang: 'de' }, null],
    ['the match is the display name', 'Great Tit', 'kohl', { matched: 'great tit ', lang: 'en' }, null],
    ['another language', 'Great Tit', 'kohl', { matched: 'Kohlmeise', lang: 'de-AT' }, { kind: 'language', name: 'Kohlmeise', lang: 'DE' }],
    ['the first name language', 'Great Tit', 'oxe', { matched: 'Oxeye', lang: 'en-GB' }, { kind: 'synonym', name: 'Oxeye' }],
    ['punctuation set aside', 'Great Tit', 'parus-major', { matched: 'x', lang: 'en' }, null],
  ])('an alias tag when %s', (_what, display, query, alias, tag) => {
    expect(resultTag({ id: 1, name: 'Parus major' }, display, query, { sci: 'Parus major', ...alias }, 'en')).toEqual(tag);
  });
});

describe('explorer figures', () => {
  it.each([
    [1, 20_000, '<0.1 %'],
    [0, 20_000, '0 %'],
    [20, 20_000, '0.1 %'],
    [1234, 20_000, '6.2 %'],
    [10_000, 20_000, '50 %'],
  ])('%i of %i species is %s', (count, species, text) => {
    expect(levelShare(count, species)).toBe(text);
  });

  it.each([
    ['CC BY 4.0 International', 'CC BY 4.0'],
    ['CC BY-NC-SA 3.0 Unported licence', 'CC BY-NC-SA 3.0 Unported'],
    ['CC0 1.0', 'CC0'],
    ['Public Domain', 'Public domain'],
    ['All rights reserved', null],
  ])('the licence %s reads %s', (licence, short) => {
    expect(shortLicence(licence)).toBe(short);
  });

  it('a use loses its leading "Phase … —" part', () => {
    expect(sourceUse('Phase 2b — common names')).toBe('common names');
    expect(sourceUse('Range maps')).toBe('Range maps');
  });

  it('an unknown step reason reads "name retired"; the known ones their own text', () => {
    expect(t(edgeKey('elsewhere', 'merged_somewhere'))).toBe('name retired');
    expect(t(edgeKey('elsewhere', 'homonym'))).toBe('ambiguous name');
    expect(t(edgeKey('elsewhere', null))).toBe('name retired');
    expect(t(edgeKey('direct'))).toBe('same name');
  });

  it('events sort by kind and keep their order within a kind', () => {
    const sorted = sortEvents([{ kind: 'homonym', n: 1 }, { kind: 'renamed_from', n: 2 }, { kind: 'now_known_as', n: 3 }, { kind: 'renamed_from', n: 4 }]);
    expect(sorted.map((e) => e.n)).toEqual([3, 2, 4, 1]);
  });
});

describe('explorer history', () => {
  it('Back after select, select, toSpecies returns to the form, then to the first taxon', () => {
    showExplorer();
    selectTaxon(10);
    selectTaxon(20, 'Aus bus cus');
    toSpecies();
    expect(useExplorer.getState()).toMatchObject({ nodeId: 20, form: null, highlight: 'Aus bus cus' });
    explorerBack();
    expect(useExplorer.getState()).toMatchObject({ nodeId: 20, form: 'Aus bus cus' });
    explorerBack();
    expect(useExplorer.getState()).toMatchObject({ nodeId: 10, form: null });
    explorerBack();
    expect(useExplorer.getState()).toMatchObject({ nodeId: 10, history: [] });
  });

  it('showing the taxon already shown pushes nothing; the overview is never pushed', () => {
    showExplorer(5);
    showExplorer(5);
    expect(useExplorer.getState().history).toEqual([]);
    selectTaxon(5);
    expect(useExplorer.getState().history).toEqual([]);
  });
});

describe('the explorer panel', () => {
  it('with "/taxonomy/overview" at 501 the overview says it is not in this build; Escape closes and keeps the place', async () => {
    stubApi({});
    const m = await mount(<TaxonomyExplorerHost />);
    mounted.push(m);
    act(() => showExplorer());
    await settle(() => m.text().includes(t('app.notInBuild')), 'the not-in-build overview');
    expect(document.activeElement).toBe(m.host.querySelector('input'));
    act(() => selectTaxon(7));
    await settle(() => m.text().includes('This taxon could not be read.'), 'the failed profile');
    await m.click(m.button('Close'));
    expect(m.host.querySelector('[role="dialog"]')).toBeNull();
    act(() => showExplorer());
    expect(useExplorer.getState().nodeId).toBe(7);
  });

  it('shows the overview’s figures and a taxon’s identity, path and events', async () => {
    stubApi({
      'GET /taxonomy/overview': { identifiable: 9000, species: 20_000, subspecies: 4000, subspecies_species: 1500, vernacular_names: 120_000, vernacular_languages: 40, levels: [['core', 8000], ['candidate', 1]], sources: [], version: null },
      'GET /taxonomy/7/profile': {
        id: 7,
        name: 'Parus major',
        common: 'Great Tit',
        status: 'accepted',
        taxonomy: { class: 'Aves', order: 'Passeriformes', family: 'Paridae', species: 'Parus major' },
        identification: { level: 'core', routes: [{ learned_name: 'Parus major', learned_node_id: 7, step: { kind: 'elsewhere', name: 'Parus minor', node_id: 8, reason: 'lumped' } }] },
        events: [{ kind: 'now_known_as', name: 'Parus minor', node_id: 8, confidence: 'probable', source: { name: 'english_name_match' } }],
      },
    });
    const m = await mount(<TaxonomyExplorerHost />);
    mounted.push(m);
    act(() => showExplorer());
    await settle(() => m.text().includes('9,000 identifiable species'), 'the tiles');
    expect(m.text()).toContain('out of 20,000 species in the taxonomy');
    await m.click(m.button('Identification levels'));
    expect(m.host.querySelector('[data-level="candidate"] .tax-share')?.textContent).toBe('<0.1 %');
    act(() => selectTaxon(7));
    await settle(() => m.text().includes('Identifiable — core model'), 'the profile');
    expect(m.text()).toContain('name retired');
    expect(m.text()).toContain('Some sources treat this name as Parus minor; Wrenlo keeps it as a species of its own.');
    expect(m.text()).toContain('Matched by English name, not confirmed by a taxonomic authority');
    expect(m.text()).not.toContain('inferred, not confirmed');
    expect(m.text()).not.toContain('Back');
    // One banner on the page (the title bar's), a taxonomy list of names and their copy buttons.
    expect(await axeFaults(m.host)).toEqual([]);
    await m.click(m.host.querySelector('.tax-event .tax-chip'));
    expect(useExplorer.getState().nodeId).toBe(8);
    await m.click(m.button('‹ Back'));
    expect(useExplorer.getState().nodeId).toBe(7);
  });
});

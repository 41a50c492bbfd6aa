import { beforeEach, describe, expect, it } from 'vitest';
import {
  activeFilters,
  conservationLevel,
  DEFAULT_FILTERS,
  fileFormat,
  matchesFilters,
  matchesPhoto,
  scopeQuery,
  speciesFacets,
  type Filters,
} from '../src/explorer/filters';
import { filterChips, foldDecision } from '../src/explorer/filterChips';
import { aliasChips, filterOptions, normaliseSearch, photoMatchesSearch, searchSpecies, speciesSuggestions } from '../src/explorer/search';
import { DEFAULT_SEGMENTS, FILTER_ORDER_KEY, followChosenSource, moveSegment, readSegmentOrder, removeSourceFilter, toggleSpeciesChip, useExplorer } from '../src/explorer/store';

const f = (patch: Partial<Filters>): Filters => ({ ...DEFAULT_FILTERS, ...patch });

describe('filters', () => {
  it.each([
    ['focal = 400 takes 400.4', f({ focalOp: '=', focalMin: '400' }), { focal: '400.4 mm' }, true],
    ['focal = 400 leaves 400.5', f({ focalOp: '=', focalMin: '400' }), { focal: '400.5 mm' }, false],
    ['focal between is inclusive', f({ focalOp: 'between', focalMin: '200', focalMax: '300' }), { focal: '300 mm' }, true],
    ['rating >= 3', f({ ratingVal: 3 }), { rating: 2 }, false],
    ['grey is no colour', f({ colorSel: ['red'] }), { colorLabel: 'Gray' }, false],
    ['colour chosen', f({ colorSel: ['red'] }), { colorLabel: 'RED' }, true],
    ['"Name (CC)" matches "Name"', f({ placeSel: ['Camargue (FR)'] }), { place: 'Camargue' }, true],
    ['folder and below', f({ sourceFilter: { catalog: 'A', dir: '/p/2024', sessionId: null, label: '' } }), { catalog: 'A', folder: '/p/2024/may' }, true],
    ['not a sibling folder', f({ sourceFilter: { catalog: 'A', dir: '/p/2024', sessionId: null, label: '' } }), { catalog: 'A', folder: '/p/2024b' }, false],
    ['session', f({ sourceFilter: { catalog: 'A', dir: null, sessionId: 7, label: '' } }), { catalog: 'A', sessionId: 8 }, false],
    ['date bounds by day', f({ dateFrom: '2024-05-01', dateTo: '2024-05-31' }), { capturedAt: '2024-05-31T23:59:00' }, true],
    ['undated fails a bound', f({ dateTo: '2024-05-31' }), {}, false],
    ['format RAW', f({ formatSel: 'RAW' }), { path: '/x/IMG_1.CR3' }, true],
    ['lens one of several', f({ lensSel: 'A|B' }), { lens: 'B' }, true],
    ['iucn', f({ iucnLevel: 'EN' }), { rarity: 0.7 }, true],
    ['any combinator', f({ combinator: 'any', ratingVal: 5, colorSel: ['red'] }), { rating: 1, colorLabel: 'red' }, true],
    ['all combinator', f({ ratingVal: 5, colorSel: ['red'] }), { rating: 1, colorLabel: 'red' }, false],
    ['individuals counted over species', f({ individualsOp: '>=', individualsVal: '3' }), { species: [{ count: 2 }, { count: 1 }] }, true],
    ['counts hold even with "any"', f({ combinator: 'any', speciesCountVal: '2', ratingVal: 1 }), { rating: 5, species: [{}] }, false],
  ])('%s', (_name, filters, photo, expected) => {
    expect(matchesPhoto(filters, photo)).toBe(expected);
  });

  it.each([
    [f({ focalOp: 'between', focalMin: '300', focalMax: '200' }), []],
    [f({ focalMin: 'abc' }), []],
    [f({ individualsVal: '1000' }), []],
    [f({ individualsVal: '999', speciesCountVal: 'x' }), ['individuals']],
    [f({ ratingVal: 0, dateTo: '2024-01-01', groupSel: ['bird'] }), ['group', 'date']],
  ])('active filters of %o', (filters, active) => {
    expect(activeFilters(filters)).toEqual(active);
  });

  it('a species passes through any of its photos, its highest rarity giving its level', () => {
    const facets = speciesFacets([{ rating: 1, rarity: 0.2 }, { rating: 4, rarity: 0.9 }]);
    expect(matchesFilters(f({ ratingVal: 4 }), facets)).toBe(true);
    expect(matchesFilters(f({ iucnLevel: 'CR' }), facets)).toBe(true);
  });

  it.each([
    ['a.NEF', 'RAW'],
    ['a.heif', 'HEIC'],
    ['a.jpeg', 'JPEG'],
    ['a.tif', 'TIFF'],
    ['a.webp', 'WEBP'],
    ['.hidden', null],
    ['dot.', null],
  ])('format of %s is %s', (path, format) => {
    expect(fileFormat(path)).toBe(format);
  });

  it('conservation levels', () => {
    expect([0.85, 0.65, 0.45, 0.44, null].map(conservationLevel)).toEqual(['CR', 'EN', 'VU', null, null]);
  });
});

describe('scope query', () => {
  it('puts species then breeds last, sorted and encoded', () => {
    const q = scopeQuery(f({ ratingVal: 3, ratingOp: '>', placeSel: ['Spain', 'France', 'Spain'] }), ['Vulpes vulpes', 'Canis lupus#beagle', 'Canis lupus#none']);
    expect(q).toBe('places=France%7CSpain&rating=%3E%3A3&species=Vulpes+vulpes&breeds=beagle');
  });

  it('orders every parameter and sends the grouping with the families', () => {
    const q = new URLSearchParams(
      scopeQuery(
        f({
          dateFrom: '2024-01-01',
          groupSel: ['mammal', 'bird'],
          focalOp: 'between',
          focalMin: '100',
          focalMax: '400',
          individualsOp: '>=',
          individualsVal: '2',
          sourceFilter: { catalog: 'Main', dir: '/p', sessionId: 4, label: 'x' },
        }),
        [],
      )!,
    );
    expect([...q.keys()]).toEqual(['from', 'fams', 'groups', 'focal_op', 'focal_min', 'focal_max', 'individuals', 'catalog', 'dir', 'session']);
    expect(q.get('fams')).toBe('bird|mammal');
    expect(JSON.parse(q.get('groups')!).other).toBe('marine animals');
  });

  it('is none with the combinator "any"', () => {
    expect(scopeQuery(f({ combinator: 'any', sourceFilter: { catalog: 'Main', dir: null, sessionId: null, label: '' } }), [])).toBeNull();
  });
});

describe('search', () => {
  it('normalises punctuation, marks and case', () => {
    expect(normaliseSearch("  Pic-vert  (L'Épeiche) ")).toBe('pic vert l epeiche');
  });

  it('finds "Pic vert" from pic-vert, and species by breed or by photo files', () => {
    const list = [
      { displayName: 'Pic vert', sci: 'Picus viridis' },
      { displayName: 'Chien', sci: 'Canis lupus', breedNames: ['beagle'], photos: [{ filename: 'DSC_0042.NEF' }] },
      { displayName: 'Renard', sci: 'Vulpes vulpes', photos: [{ place: 'Camargue', filename: 'x.jpg' }] },
    ];
    expect(searchSpecies(list, 'pic-vert').map((s) => s.sci)).toEqual(['Picus viridis']);
    expect(searchSpecies(list, 'Beagle').map((s) => s.sci)).toEqual(['Canis lupus']);
    expect(searchSpecies(list, 'dsc_0042').map((s) => s.sci)).toEqual(['Canis lupus']);
    expect(searchSpecies(list, 'camar').map((s) => s.sci)).toEqual(['Vulpes vulpes']);
    expect(speciesSuggestions(list, 'vulp').map((s) => s.sci)).toEqual(['Vulpes vulpes']);
  });

  it('matches photos at word starts, file names anywhere', () => {
    const photo = { names: ['Red Fox', 'Vulpes vulpes'], filename: 'IMG_2231.jpg', folder: 'Trips/Camargue' };
    expect(['fox', 'vulpes', '2231', 'camargue', ''].map((q) => photoMatchesSearch(photo, q))).toEqual([true, true, true, true, true]);
    expect(photoMatchesSearch(photo, 'ox')).toBe(false);
  });

  it('offers alias chips only for species shown, not already matched, at most five', () => {
    const shown = new Map([
      ['Cyanistes caeruleus', 'Blue Tit'],
      ['Pica pica', 'Magpie'],
    ]);
    const answer = {
      matches: [
        { sci: 'Cyanistes caeruleus', matched: 'Parus caeruleus' },
        { sci: 'Pica pica', matched: 'magpie' },
        { sci: 'Not shown', matched: 'Parus x' },
      ],
    };
    expect(aliasChips(answer, shown, 'parus')).toEqual([{ sci: 'Cyanistes caeruleus', current: 'Blue Tit', alias: 'Parus caeruleus' }]);
    expect(aliasChips(answer, shown, 'blue')).toEqual([]);
  });

  it('builds the option lists', () => {
    const o = filterOptions({ speciesCountries: ['Spain'], places: ['France', 'Camargue', 'Spain'], lenses: ['B', 'A', 'A'], cameras: [], formats: [], focals: [], catalogs: 2 });
    expect(o.countries).toEqual(['France', 'Spain']);
    expect(o.places).toEqual(['Camargue']);
    expect(o.lenses).toEqual(['A', 'B']);
    expect(o.hasFocal).toBe(false);
  });
});

describe('explorer state', () => {
  beforeEach(() => {
    localStorage.clear();
    useExplorer.setState({ query: '', species: [], filters: DEFAULT_FILTERS });
  });

  it('a chip clears the search text', () => {
    useExplorer.setState({ query: 'vulp' });
    toggleSpeciesChip('Vulpes vulpes');
    expect(useExplorer.getState()).toMatchObject({ query: '', species: ['Vulpes vulpes'] });
  });

  it('follows the chosen source and lets go of it with the filter', () => {
    followChosenSource({ name: 'Main', images: 0 }, 'Main');
    expect(useExplorer.getState().filters.sourceFilter).toBeNull();
    followChosenSource({ name: 'Main', images: 12 }, 'Main catalog');
    expect(useExplorer.getState().filters.sourceFilter).toEqual({ catalog: 'Main', dir: null, sessionId: null, label: 'Main catalog' });
    let all = 0;
    removeSourceFilter('Main', () => all++);
    expect(all).toBe(1);
    expect(useExplorer.getState().filters.sourceFilter).toBeNull();
  });

  it('reads the stored segment order, dropping unknown names and restoring missing ones', () => {
    localStorage.setItem(FILTER_ORDER_KEY, JSON.stringify(['group', 'bogus', 'rating']));
    const order = readSegmentOrder();
    expect(order.slice(0, 3)).toEqual(['group', 'rating', 'color']);
    expect([...order].sort()).toEqual([...DEFAULT_SEGMENTS].sort());
    const moved = moveSegment(order, 'date', 'group');
    expect(moved[0]).toBe('date');
    expect(JSON.parse(localStorage.getItem(FILTER_ORDER_KEY)!)[0]).toBe('date');
    localStorage.setItem(FILTER_ORDER_KEY, '{not json');
    expect(readSegmentOrder()).toEqual([...DEFAULT_SEGMENTS]);
  });
});

describe('filter chips', () => {
  it('shows each active filter, folding multi-value lists of a narrow input, longest first', () => {
    const f = { ...DEFAULT_FILTERS, placeSel: ['France', 'Spain'], colorSel: ['red', 'blue', 'green'], groupSel: ['bird'], ratingVal: 2, individualsVal: '3' };
    expect(filterChips(f, false).map((c) => c.key)).toEqual(['group:bird', 'rating', 'color:red', 'color:blue', 'color:green', 'place:France', 'place:Spain', 'individuals']);
    const narrow = filterChips(f, true);
    expect(narrow.map((c) => c.key)).toEqual(['color', 'place', 'group:bird', 'rating', 'individuals']);
    expect(narrow[0].clear).toEqual({ colorSel: [] });
    expect(filterChips(f, false).find((c) => c.key === 'place:Spain')?.clear).toEqual({ placeSel: ['France'] });
    expect([foldDecision(149), foldDecision(150)].map((d) => d.fold)).toEqual([true, false]);
  });
});

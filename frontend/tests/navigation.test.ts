import { beforeEach, describe, expect, it } from 'vitest';
import { badgeText, formatAddress, makeEntry, parseAddress } from '../src/nav/entry';
import { CTX_KEY, lookupContextSet, registerContextSet, resetContextSetsForTests } from '../src/nav/contextSets';
import { currentEntry, openLayer, push, resetNavigationForTests, startNavigation, stopNavigation, stepsBackTo } from '../src/nav/history';

describe('addresses', () => {
  it('reads a drilled catalogue species with the layer open on a photo', () => {
    const e = parseAddress('#/catalogue/species/Vulpes%20vulpes?idn=1&focus=ABC&fst=to_review');
    expect(e.screen).toBe('catalogue');
    expect(e.catalogueMode).toBe('species');
    expect(e.speciesDrill).toEqual({ sci: 'Vulpes vulpes', label: 'Vulpes vulpes' });
    expect(e.identify).toBe(true);
    expect(e.identifyFocus).toEqual({ lrId: 'ABC', state: 'to_review' });
  });

  it('falls back to home with no sort and no session for unknown values', () => {
    const e = parseAddress('#/nowhere?sort=oldest&ses=x');
    expect(e.screen).toBe('home');
    expect(e.identifySession).toBeUndefined();
    expect(e.identifyFilters?.sort).toBeUndefined();
  });

  it.each([
    [{ identifyFilters: { status: 'to_review' } }, '#/home?st=to_review'],
    [{ identifyFilters: {} }, '#/home?flt=1'],
    [{ screen: 'catalogue' as const, catalogueMode: 'tol' as const }, '#/catalogue/tol'],
    [{ identify: true, ctx: 'c1', ctxFocusLrId: 'B' }, '#/home?idn=1&ctx=c1&ctxf=B'],
    [{ identifyCatalog: { name: null }, identifySession: { id: 7 } }, '#/home?ses=7&cat=*'],
    [{ homeTrip: 12 }, '#/home?trip=12'],
  ])('%o is written as %s and read back', (fields, address) => {
    const entry = makeEntry(fields);
    expect(formatAddress(entry)).toBe(address);
    expect(formatAddress(parseAddress(address))).toBe(address);
  });

  it.each([[0, '0'], [99, '99'], [100, '99+'], [150, '99+']])('badge %d shows %s', (n, text) => {
    expect(badgeText(n)).toBe(text);
  });
});

describe('context sets', () => {
  beforeEach(() => {
    sessionStorage.clear();
    resetContextSetsForTests();
  });

  it('reuses the key of an equal set', () => {
    const a = registerContextSet({ label: 'x', lrIds: ['1', '2', '3'] });
    const b = registerContextSet({ label: 'x', lrIds: ['1', '9', '3'] });
    expect(a).toBe('c1');
    expect(b).toBe('c1');
  });

  it('keeps twelve sets, dropping the oldest', () => {
    for (let i = 1; i <= 13; i++) registerContextSet({ label: 'set ' + i, lrIds: [String(i)] });
    expect(lookupContextSet('c1')).toBeUndefined();
    expect(lookupContextSet('c2')?.label).toBe('set 2');
    expect(lookupContextSet('c13')?.label).toBe('set 13');
  });

  it('survives a reload through session storage and continues the counter', () => {
    registerContextSet({ label: 'a', lrIds: ['A', 'B'] });
    registerContextSet({ label: 'b', lrIds: ['C'] });
    expect(JSON.parse(sessionStorage.getItem(CTX_KEY)!)).toHaveLength(2);
    resetContextSetsForTests();
    expect(lookupContextSet('c1')?.lrIds).toEqual(['A', 'B']);
    expect(registerContextSet({ label: 'c', lrIds: ['D'] })).toBe('c3');
  });

  it('does not store sets above 5000 photos', () => {
    registerContextSet({ label: 'big', lrIds: Array.from({ length: 5001 }, (_, i) => String(i)) });
    expect(JSON.parse(sessionStorage.getItem(CTX_KEY)!)).toHaveLength(0);
  });
});

describe('history', () => {
  beforeEach(() => {
    resetNavigationForTests();
    window.history.replaceState(null, '', '/app/#/catalogue/species');
    startNavigation();
  });

  it('builds the first entry from the address', () => {
    expect(currentEntry().screen).toBe('catalogue');
    expect(window.history.state).toEqual({ k: 'n1' });
    stopNavigation();
  });

  it('opens the layer on top of the current screen and knows the way back', () => {
    openLayer({ identifyFocus: { lrId: 'P' } });
    expect(currentEntry()).toMatchObject({ screen: 'catalogue', catalogueMode: 'species', identify: true });
    expect(window.location.hash).toBe('#/catalogue/species?idn=1&focus=P');
    expect(stepsBackTo((e) => !e.identify)).toBe(1);
    push({ screen: 'settings' });
    expect(stepsBackTo((e) => e.screen === 'catalogue' && !e.identify)).toBe(2);
    stopNavigation();
  });
});

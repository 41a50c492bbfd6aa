import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NamePill, NamePopover } from '../src/names/NamePill';
import { breedOptions, choiceBody, scopeTabs, stagedChanges, stageName, useNameCounts, type NameOptions } from '../src/names/nameChoice';
import { mount, settle, stubApi } from './support/stubApi';

const options: NameOptions = {
  nodeId: 42,
  chosen: 'Grand Corbeau',
  chosenLanguage: 'fr',
  resolved: 'Corbeau freux',
  groups: [{ code: 'fr', display_name: 'Français', tier: 1, items: [{ name: 'Grand Corbeau' }, { name: 'Corbeau freux', is_resolved: true }] }],
};

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('name choice', () => {
  it('turns the chosen name staged again into the default, which confirms as name null', () => {
    const staged = stageName({ kind: 'untouched' }, options, 'Grand Corbeau', 'fr');
    expect(staged).toEqual({ kind: 'default' });
    expect(stagedChanges(staged, options)).toBe(true);
    expect(choiceBody(staged, options)).toEqual({ nodeId: 42, language: 'fr', name: null });
    const other = stageName(staged, options, 'Corbeau freux', 'fr');
    expect(choiceBody(other, { ...options, form: 'Corvus corax tingitanus' })).toEqual({ form: 'Corvus corax tingitanus', language: 'fr', name: 'Corbeau freux' });
    expect(stagedChanges(stageName({ kind: 'untouched' }, { ...options, chosen: null }, 'Corbeau freux', 'fr'), options)).toBe(true);
  });

  it('shows a pill only for species with two names or more, and saves a choice from the pop-over', async () => {
    const api = stubApi({
      'POST /taxonomy/name-counts': { counts: { 'Corvus corax': 3, 'Pica pica': 1 }, chosen: { 'Corvus corax': 'Grand Corbeau' } },
      'GET /taxonomy/name-options': options,
      'POST /taxonomy/name-choice': { ok: true },
    });
    function Pills() {
      const n = useNameCounts(['Corvus corax', 'Pica pica']);
      return (
        <>
          <NamePill name="Corvus corax" count={n.counts.get('Corvus corax') ?? 0} chosen={n.chosen.has('Corvus corax')} />
          <NamePill name="Pica pica" count={n.counts.get('Pica pica') ?? 0} chosen={n.chosen.has('Pica pica')} />
        </>
      );
    }
    const m = await mount(<Pills />);
    await settle(() => m.host.querySelectorAll('.name-pill').length === 1, 'one pill');
    expect(m.host.querySelector('.name-pill')?.textContent).toContain('3 names');
    expect(m.host.querySelector('.name-pill.chosen')).not.toBeNull();
    act(() => (m.host.querySelector('.name-pill') as HTMLButtonElement).click());
    await settle(() => m.text().includes('Grand Corbeau'), 'options');
    act(() => m.button('Grand Corbeau in use').click());
    act(() => m.button('Use this name').click());
    await settle(() => api.posts('/taxonomy/name-choice').length === 1, 'choice sent');
    expect(api.posts('/taxonomy/name-choice')[0].body).toEqual({ nodeId: 42, language: 'fr', name: null });
    m.unmount();
  });
});

describe('name scopes', () => {
  it('opens a breed on its own tab first, a form on the subspecies tab first', () => {
    expect(scopeTabs({ kind: 'breed', breed: 'beagle', species: 'Canis lupus' })).toEqual(['breed', 'species']);
    expect(scopeTabs({ kind: 'form', form: 'Corvus corax tingitanus', species: 'Corvus corax' })).toEqual(['subspecies', 'species']);
    expect(scopeTabs(null)).toEqual([]);
  });

  it('lists a breed\'s names with the interface language first and its display name as the default', () => {
    const o = breedOptions('labrador retriever', 'fr');
    expect(o.groups.map((g) => g.code)).toEqual(['fr', 'en']);
    expect(o.resolved).toBe('Retriever du Labrador');
    expect(o.groups[0].items[0]).toMatchObject({ name: 'Retriever du Labrador', is_resolved: true });
    expect(o.groups.map((g) => g.tier)).toEqual(o.groups.map((_, i) => i + 1));
    expect(o.groups.every((g) => g.items.every((it) => it.source === 'wikidata'))).toBe(true);
  });

  it('keeps the breed tab read-only and loads the species\' names on the species tab', async () => {
    const api = stubApi({ 'GET /taxonomy/name-options': options });
    const m = await mount(<NamePopover name="Canis lupus" scope={{ kind: 'breed', breed: 'beagle', species: 'Canis lupus' }} onClose={() => undefined} />);
    expect(m.host.querySelector('[role=tab][aria-selected=true]')?.textContent).toContain('Beagle');
    expect(m.button('Use this name').disabled).toBe(true);
    expect([...m.host.querySelectorAll('.name-group button')].every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(api.calls.some((c) => c.path.startsWith('/taxonomy/name-options'))).toBe(false);
    await m.click(m.host.querySelectorAll('[role=tab]')[1]);
    await settle(() => m.text().includes('Grand Corbeau'), 'species names');
    expect(api.calls.find((c) => c.path.startsWith('/taxonomy/name-options'))?.path).toContain('name=Canis+lupus');
    m.unmount();
  });
});

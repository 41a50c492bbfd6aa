import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NamePill } from '../src/names/NamePill';
import { choiceBody, stagedChanges, stageName, useNameCounts, type NameOptions } from '../src/names/nameChoice';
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

import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Shot } from '../src/collection/shots';
import { useExplorer } from '../src/explorer/store';
import { DEFAULT_FILTERS } from '../src/explorer/filters';
import { PICKER_SHOWN, PhotoPicker, pickerChoices } from '../src/share/PhotoPicker';
import { installEscapeKey } from '../src/nav/escape';
import { mount, settle, stubApi } from './support/stubApi';

const shot = (lrId: string, species: string, location = 'Camargue'): Shot => ({ lrId, species, sci: species + ' sci', location, thumbVersion: 1 });

afterEach(() => {
  vi.unstubAllGlobals();
  useExplorer.setState({ query: '', species: [], filters: DEFAULT_FILTERS });
});

describe('library photo picker', () => {
  it('leaves out excluded photos, filters by the search and shows at most 600', () => {
    const pool = [shot('a', 'Heron'), shot('b', 'Egret', 'Donana'), ...Array.from({ length: 700 }, (_, i) => shot('x' + i, 'Coot'))];
    expect(pickerChoices(pool, 'egr', new Set()).shown.map((s) => s.lrId)).toEqual(['b']);
    expect(pickerChoices(pool, 'donana', new Set(['b'])).shown).toEqual([]);
    const all = pickerChoices(pool, '', new Set(['a']));
    expect([all.shown.length, all.more]).toEqual([PICKER_SHOWN, true]);
  });

  it('selects on a click, picks with the action button and names the selection in the footer', async () => {
    const api = stubApi({ 'GET /browse-shots': { shots: [shot('a', 'Heron'), shot('b', 'Egret')] } });
    const picked: string[] = [];
    const closed = vi.fn();
    const m = await mount(<PhotoPicker exclude={new Set(['a'])} onPick={(s) => picked.push(s.lrId)} onClose={closed} />);
    await settle(() => m.host.querySelectorAll('[role=option]').length === 1, 'the pool');
    expect(api.calls[0].path).toContain('order=recent');
    expect(api.calls[0].path).toContain('limit=5000');
    expect(m.button('Add').disabled).toBe(true);
    expect(m.text()).toContain('Click a photo to choose it');
    await m.click(m.host.querySelector('[role=option]'));
    expect(m.text()).toContain('Egret');
    await m.click(m.button('Add'));
    expect(picked).toEqual(['b']);
    expect(closed).toHaveBeenCalled();
    act(() => m.unmount());
  });

  it('lists no box of options while the pool is empty: the sentence says so', async () => {
    stubApi({ 'GET /browse-shots': { shots: [shot('a', 'Heron')] } });
    const m = await mount(<PhotoPicker exclude={new Set(['a'])} onPick={() => undefined} onClose={() => undefined} />);
    await settle(() => m.text().includes('No photo matches.'), 'the empty pool');
    expect(m.host.querySelector('[role=listbox]')).toBeNull();
    expect(m.host.querySelector('.share-picker-grid')?.getAttribute('aria-label')).toBeNull();
    act(() => m.unmount());
  });

  // [what is in the search field, the picker closes]
  const escapes: [string, string, boolean][] = [
    ['an empty search field closes the picker', '', true],
    ['a query in the field is the field\'s to clear', 'heron', false],
  ];
  it.each(escapes)('Escape in %s', async (_name, query, closes) => {
    stubApi({ 'GET /browse-shots': { shots: [shot('a', 'Heron'), shot('b', 'Egret')] } });
    const uninstall = installEscapeKey();
    const closed = vi.fn();
    const m = await mount(<PhotoPicker onPick={() => undefined} onClose={closed} />);
    await settle(() => m.host.querySelectorAll('[role=option]').length === 2, 'the pool');
    const field = m.host.querySelector<HTMLInputElement>('.share-picker-search input')!;
    expect(document.activeElement).toBe(field);
    field.value = query;
    act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    expect(closed).toHaveBeenCalledTimes(closes ? 1 : 0);
    uninstall();
    act(() => m.unmount());
  });
});

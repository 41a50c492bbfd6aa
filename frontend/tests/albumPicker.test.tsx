import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installEscapeKey } from '../src/nav/escape';
import { AlbumPicker } from '../src/onboarding/AlbumPicker';
import type { AlbumNode } from '../src/onboarding/albums';
import { mount } from './support/stubApi';

afterEach(() => {
  document.body.innerHTML = '';
});

const album = (id: string, title: string, count: number | null): AlbumNode => ({ id, title, isFolder: false, children: [], count });
const albums: AlbumNode[] = [
  { id: 'f', title: 'Trips', isFolder: true, count: null, children: [album('a', 'Étangs', 10), album('b', 'Coast', 20), album('c', 'Highlands', null)] },
  album('d', 'Garden birds', 5),
];

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('Apple Photos album picker', () => {
  it('a folder of 10, 20 and an unknown count offers the selection without a known total, and sends its album ids', async () => {
    const onAnalyse = vi.fn();
    const m = await mount(<AlbumPicker albums={albums} libraryTotal={900} libraryToDownload={40} onCancel={() => undefined} onAnalyse={onAnalyse} />);
    expect(m.text()).toContain('40 of 900 photos are only in iCloud');
    const folderBox = m.host.querySelector<HTMLInputElement>('input[type=checkbox]')!;
    await m.click(folderBox);
    await m.click(m.button('Analyse selected (…)'));
    expect(onAnalyse).toHaveBeenCalledWith({ kind: 'apple', albums: ['a', 'b', 'c'] });
    await m.click(m.button('Analyse the whole library (900)'));
    expect(onAnalyse).toHaveBeenLastCalledWith({ kind: 'apple' });
  });

  it('searches ignoring accents, says when nothing matches', async () => {
    const m = await mount(<AlbumPicker albums={albums} libraryTotal={900} libraryToDownload={0} onCancel={() => undefined} onAnalyse={() => undefined} />);
    const search = m.host.querySelector<HTMLInputElement>('input[type=search]')!;
    type(search, 'etang');
    expect(m.text()).toContain('Étangs');
    expect(m.text()).not.toContain('Garden birds');
    type(search, 'heron');
    expect(m.text()).toContain('No album matches “heron”.');
  });

  it('Escape closes it through the page\'s Escape stack', async () => {
    const uninstall = installEscapeKey();
    const onCancel = vi.fn();
    await mount(<AlbumPicker albums={albums} libraryTotal={1} libraryToDownload={0} onCancel={onCancel} onAnalyse={() => undefined} />);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(onCancel).toHaveBeenCalledTimes(1);
    uninstall();
  });

  it('analyses a period only when both dates are set and in order', async () => {
    const onAnalyse = vi.fn();
    const m = await mount(<AlbumPicker albums={[]} libraryTotal={null} libraryToDownload={0} onCancel={() => undefined} onAnalyse={onAnalyse} />);
    const [from, to] = [...m.host.querySelectorAll<HTMLInputElement>('input[type=date]')];
    const button = m.button('Analyse this period');
    type(from, '2024-05-01');
    expect(button.disabled).toBe(true);
    type(to, '2024-04-01');
    expect(button.disabled).toBe(true);
    type(to, '2024-06-01');
    await m.click(button);
    expect(onAnalyse).toHaveBeenCalledWith({ kind: 'apple', period: { from: '2024-05-01', to: '2024-06-01' } });
  });
});

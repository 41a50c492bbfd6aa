import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_FILTERS } from '../src/explorer/filters';
import { ExplorerSearchBar } from '../src/explorer/FilterPanel';
import { useExplorer } from '../src/explorer/store';
import { mount, settle, stubApi } from './support/stubApi';

const species = [
  { sci: 'Cyanistes caeruleus', displayName: 'Blue Tit', group: 'bird' as const },
  { sci: 'Vulpes vulpes', displayName: 'Red Fox', group: 'mammal' as const },
];
const options = { speciesCountries: [], places: [], lenses: [], cameras: [], formats: [], focals: [], catalogs: 1 };

function type(input: HTMLInputElement, value: string) {
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => useExplorer.setState({ query: '', species: [], filters: DEFAULT_FILTERS }));
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('search bar and filter panel', () => {
  it('asks aliases from three characters on and offers a chip that names the current species', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const api = stubApi({ 'GET /taxonomy/alias-search': { matches: [{ sci: 'Cyanistes caeruleus', matched: 'Parus caeruleus' }] }, 'GET /trips': { trips: [] } });
    const m = await mount(<ExplorerSearchBar species={species} options={options} />);
    const input = m.host.querySelector('input[type=search]') as HTMLInputElement;
    await m.click(input);
    type(input, 'ra');
    await act(async () => vi.advanceTimersByTimeAsync(300));
    expect(api.calls.some((c) => c.path.startsWith('/taxonomy/alias-search'))).toBe(false);
    type(input, 'parus');
    await settle(() => m.text().includes('Parus caeruleus'), 'alias chip');
    expect(api.calls.find((c) => c.path.startsWith('/taxonomy/alias-search'))?.path).toBe('/taxonomy/alias-search?q=parus&limit=50');
    await m.click([...m.host.querySelectorAll('.alias-chips button')][0]);
    expect(useExplorer.getState().query).toBe('Blue Tit');
    m.unmount();
  });

  it('counts applied filters and clears them with the search', async () => {
    stubApi({ 'GET /trips': { trips: [] } });
    const m = await mount(<ExplorerSearchBar species={species} options={options} />);
    await m.click(m.host.querySelector('input[type=search]'));
    await m.click(m.button('★★★'));
    await m.click(m.host.querySelector('[data-segment=group] button'));
    expect(m.host.querySelector('.badge')?.textContent).toBe('2');
    await m.click(m.button('Clear'));
    expect(useExplorer.getState().filters).toEqual(DEFAULT_FILTERS);
    m.unmount();
  });

  it('shows the source list as not in this build when the route answers 501', async () => {
    stubApi({ 'GET /trips': { trips: [] } });
    const m = await mount(<ExplorerSearchBar species={species} options={options} />);
    await m.click(m.host.querySelector('input[type=search]'));
    await m.click(m.button('All sources'));
    await settle(() => m.text().includes('Not available in this build yet'), 'not in build');
    m.unmount();
  });
});

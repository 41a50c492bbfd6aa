import { afterEach, describe, expect, it, vi } from 'vitest';
import { progressView, TitleBar } from '../src/app/TitleBar';
import { idleActivity, useActivity } from '../src/data/activity';
import { mount, stubApi } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  useActivity.setState(idleActivity);
  document.body.innerHTML = '';
});

describe('title bar status', () => {
  const cases: [string, string | null, boolean, boolean, string][] = [
    ['nothing in context', null, false, false, 'Wrenlo'],
    ['a chosen source', 'Birds', false, false, 'WrenloBirds'],
    ['Lightroom connected, all sources', null, true, false, 'WrenloAll sources'],
    ['a known catalog, Lightroom away', null, false, true, 'WrenloLightroom not connected'],
  ];
  it.each(cases)('%s', async (_name, source, connected, hasLr, text) => {
    stubApi({});
    useActivity.setState({ connected });
    const m = await mount(<TitleBar sourceName={source} hasLrCatalog={hasLr} />);
    expect(m.host.querySelector('.tb-centre')!.textContent).toBe(text);
    m.unmount();
  });
});

describe('title bar progress of photos waiting for a species name', () => {
  const t = (k: string) => k;
  it.each([
    [false, { label: 'app.tbIdentifyingSpecies', text: '4' }],
    [true, null],
  ])('species model missing %s', (missing, shown) => {
    const view = progressView({ ...idleActivity, bioclipEnabled: true, bioclipPending: 4 }, t, missing);
    expect(view && { label: view.label, text: view.text }).toEqual(shown);
  });
});

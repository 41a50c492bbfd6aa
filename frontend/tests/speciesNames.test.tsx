// Every screen that names a species reads its common name in the chosen name language where the
// taxonomy knows one, as the catalogue tiles do.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CollectionBrowser } from '../src/collection/CollectionBrowser';
import { namedShots } from '../src/collection/shotNames';
import type { Shot } from '../src/collection/shots';
import { Viewer } from '../src/collection/Viewer';
import { useTrips } from '../src/geo/trips';
import { resetNamesForTests, type ShownName } from '../src/names/nameLanguages';
import { photoTitle } from '../src/quicklook/QuickLookHost';
import { tripFacts, tripStages } from '../src/share/stories/trip';
import { TripsScreen } from '../src/trips/TripsScreen';
import { LiveStrip } from '../src/home/LiveStrip';
import { PhotoPicker } from '../src/share/PhotoPicker';
import { axeFaults } from './support/axe';
import { mount, settle, stubApi } from './support/stubApi';

const tit: Shot = { lrId: 'P1', thumbVersion: 1, sci: 'Parus major', species: 'Parus major', confirmed: true, capturedAt: '2024-05-02T08:00:00', location: 'Arles' };
const names = { 'POST /taxonomy/common-names': { names: { 'Parus major': 'great tit' } }, 'GET /stacks': { enabled: false, stacks: [] } };

beforeEach(() => (localStorage.clear(), resetNamesForTests()));
afterEach(() => (vi.unstubAllGlobals(), useTrips.setState({ trips: [], loaded: false })));

describe('common names outside the catalogue', () => {
  it('names the collection browser tiles by the common name', async () => {
    stubApi({ ...names, 'GET /collection/c1/shots': { shots: [tit] } });
    const m = await mount(<CollectionBrowser collection={{ id: 'c1', name: 'Tits' }} onClose={() => undefined} />);
    await settle(() => m.host.querySelector('.tile-caption')?.textContent?.includes('Great tit') === true, 'the common name on the tile');
    expect(m.host.querySelector('.tile-caption')?.textContent).not.toContain('Parus major');
    // The tile is named by what it shows (a label of its own would leave out the place and the day).
    const cell = m.host.querySelector('[role=gridcell]')!;
    expect(cell.getAttribute('aria-label') ?? cell.textContent).toContain(cell.textContent!.trim());
    expect(await axeFaults(m.host)).toEqual([]);
    m.unmount();
  });

  it('names the photo viewer and each frame of its film strip by the common name', async () => {
    stubApi(names);
    const m = await mount(<Viewer list={[tit, { ...tit, lrId: 'P2' }]} at={0} onMove={() => undefined} onClose={() => undefined} onReread={() => undefined} />);
    await settle(() => m.host.querySelector('.viewer-overlay strong')?.textContent === 'Great tit', 'the viewer title');
    expect([...m.host.querySelectorAll('.filmstrip button')].map((b) => b.getAttribute('aria-label'))).toEqual(['Great tit · 2024-05-02', 'Great tit · 2024-05-02']);
    expect(await axeFaults(m.host)).toEqual([]);
    m.unmount();
  });

  it('names the species of the trip drawer stage strip by the common name', async () => {
    stubApi({
      ...names,
      'GET /trips': { trips: [{ id: 7, name: 'Camargue', start: '2024-05-01', end: '2024-05-03', place: 'Arles', countryCode: 'FR', lat: 43.5, lon: 4.6, photos: 2 }] },
      'GET /trips/7/track': { id: 7, photos: 2, km: 1, stops: [{ lat: 43.5, lon: 4.6, place: 'Arles, France', countryCode: 'FR', photos: 2, lrIds: ['P1'], species: [{ sci: 'Parus major', common: null, photos: 2, lrIds: ['P1'] }] }] },
      'GET /geo/outlines': { features: [] },
    });
    const m = await mount(<TripsScreen />);
    await settle(() => m.host.querySelector('.trip-card') !== null, 'card');
    await m.click(m.host.querySelector('.trip-card'));
    await settle(() => m.host.querySelector('.stage-species')?.textContent?.includes('Great tit') === true, 'the common name in the strip');
    m.unmount();
  });

  it('names the photo just analysed on home by the common name', async () => {
    stubApi({ ...names, 'GET /analysis/recent': { photos: [{ lrId: 'P1', species: 'Parus major', group: 'birds' }], cursor: 1 } });
    const m = await mount(<LiveStrip active />);
    await settle(() => m.host.querySelector('.home-live-tile')?.getAttribute('aria-label') === 'Photo just analysed: Great tit', 'the tile named');
    m.unmount();
  });

  it('names the share photo picker selection by the common name', async () => {
    stubApi({ ...names, 'GET /browse-shots': { shots: [tit] } });
    const m = await mount(<PhotoPicker exclude={new Set()} onPick={() => undefined} onClose={() => undefined} />);
    await settle(() => m.host.querySelectorAll('[role=option]').length === 1, 'the pool');
    await m.click(m.host.querySelector('[role=option]'));
    await settle(() => m.text().includes('Great tit'), 'the selection named');
    expect(m.text()).not.toContain('Parus major');
    m.unmount();
  });

  it('names the trip story first sightings and the quick look by the common name', () => {
    const common = new Map<string, ShownName>([['Parus major', { common: 'Great tit', sci: null, index: null, nameless: false, former: [] }]]);
    const shots = namedShots([tit], common);
    const facts = tripFacts({ start: '2024-05-01', end: '2024-05-03' }, shots, tripStages(shots), { 'Parus major': '2024-05-02' });
    expect(facts.firsts.map((f) => f.name)).toEqual(['Great tit']);
    expect(facts.tally.map((f) => f.name)).toEqual(['Great tit']);
    expect(photoTitle({ ...tit, speciesAll: [{ sci: 'Parus major', name: 'Parus major' }] }, common)).toEqual({ title: 'Great tit', sub: 'Parus major' });
  });
});

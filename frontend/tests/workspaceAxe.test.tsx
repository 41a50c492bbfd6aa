// The workspace's queue tiles and multi-selection read by assistive technology as a person reads them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DetectionRow, QueuePhoto } from '../src/identify/queue';
import { EMPTY_PHOTO } from '../src/identify/queue';
import { QueueGrid, queueTileName } from '../src/identify/QueueGrid';
import { SelectionPalette } from '../src/identify/stage/SelectionPalette';
import { i18n } from '../src/i18n';
import { resetNamesForTests } from '../src/names/nameLanguages';
import { axeFaults } from './support/axe';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => vi.unstubAllGlobals());
beforeEach(() => resetNamesForTests());

const t = (k: string, v?: Record<string, unknown>) => i18n.t(k, v ?? {});
const photo = (lrId: string, dets: Partial<DetectionRow>[], extra: Partial<QueuePhoto> = {}): QueuePhoto =>
  ({ ...EMPTY_PHOTO, imageId: 1, lrId, detections: dets as DetectionRow[], ...extra }) as QueuePhoto;

describe('queue tiles', () => {
  it.each([
    ['a burst cover without its boxes', photo('fp:515ded0c9a', [], { location: 'Arles', capturedAt: '2024-05-02 08:00:00' }), '5', 'Arles · 2024-05-02 · 5 frames · To Confirm'],
    ['a named box of a file', photo('P1', [{ id: 1, state: 'to_review', filename: 'IMG_1.jpg', candidates: [{ label: 'Parus major (Great Tit)', commonName: 'Great Tit', confidence: 0.9 }] }]), undefined, 'Great Tit · Parus major · IMG_1.jpg · To Confirm'],
    ['nothing known', photo('fp:77', []), '2/3', 'No species identified · 2/3 frames · To Confirm'],
  ])('names %s as it reads', (_what, p, badge, name) => {
    const got = queueTileName(p, badge, t);
    expect(got).toBe(name);
    expect(got).not.toContain('fp:');
  });

  it('reads each tile by the common name the naming gives, then the scientific name', async () => {
    stubApi({ 'POST /taxonomy/common-names': { names: { 'Parus major': 'great tit', 'Erithacus rubecula': 'European robin' } } });
    const photos = [
      photo('fp:40253c2170be', [{ id: 1, state: 'validated', validatedSpecies: 'Parus major', filename: 'IMG_1.jpg', candidates: [] }]),
      photo('P2', [{ id: 2, state: 'to_review', filename: 'IMG_2.jpg', candidates: [{ label: 'Erithacus rubecula', commonName: 'Robin', confidence: 0.8 }] }]),
      photo('P3', [{ id: 3, state: 'to_review', filename: 'IMG_3.jpg', candidates: [{ label: 'Pica pica', commonName: 'Magpie', confidence: 0.8 }] }]),
    ];
    const m = await mount(<QueueGrid photos={photos} current={null} selected={new Set()} onTile={() => undefined} />);
    const names = () => [...m.host.querySelectorAll('.queue-tile')].map((b) => b.getAttribute('aria-label'));
    await settle(() => names()[0]?.startsWith('Great tit') === true, 'the common names');
    expect(names()).toEqual(['Great tit · Parus major · IMG_1.jpg · Done', 'European robin · Erithacus rubecula · IMG_2.jpg · To Confirm', 'Magpie · Pica pica · IMG_3.jpg · To Confirm']);
    m.unmount();
  });

  it('draws no tile axe finds fault with', async () => {
    stubApi({});
    const m = await mount(<QueueGrid photos={[photo('fp:515ded0c9a', []), photo('P1', [{ id: 1, state: 'validated', validatedSpecies: 'Parus major' }])]} current="P1" selected={new Set(['P1'])} badges={new Map([['fp:515ded0c9a', '5']])} onTile={() => undefined} />);
    expect(await axeFaults(m.host)).toEqual([]);
    expect([...m.host.querySelectorAll('.queue-tile')].map((b) => b.getAttribute('aria-label'))).not.toContainEqual(expect.stringContaining('fp:'));
    m.unmount();
  });
});

describe('multi-selection', () => {
  it('heads the selected photos one level under the title bar', async () => {
    stubApi({});
    const byId = new Map([photo('A', []), photo('B', [])].map((p) => [p.lrId, p]));
    const m = await mount(
      <>
        <h1>Wrenlo</h1>
        <SelectionPalette keys={['A', 'B']} byId={byId} onOpen={() => undefined} />
      </>,
    );
    expect(await axeFaults(m.host)).toEqual([]);
    m.unmount();
  });
});

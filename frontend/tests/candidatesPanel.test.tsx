import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CandidatesPanel } from '../src/identify/candidates/CandidatesPanel';
import { isRankLevel, keyIndex, keywordsFor, metadataBadge, rankLevelSpecies, selectionCandidates, shownConfidence } from '../src/identify/candidates/candidates';
import { pickedText } from '../src/identify/candidates/SpeciesPicker';
import type { DetectionRow } from '../src/identify/queue';
import { resetRerankingForTests } from '../src/lists/api';
import { mount, settle, stubApi } from './support/stubApi';

const corvus = { label: 'Corvus corax', commonName: 'Common Raven', confidence: 0.999, catalogId: 5, taxonomy: { kingdom: 'Animalia', class: 'Aves', family: 'Corvidae', genus: 'Corvus', species: 'corax' } };
const pica = { label: 'Pica pica', commonName: 'Eurasian Magpie', confidence: 0.4, catalogId: 6, taxonomy: { genus: 'Pica', species: 'pica' } };
const det = (over: Partial<DetectionRow> = {}): DetectionRow => ({ id: 7, imageId: 1, lrId: 'A', state: 'to_review', candidates: [corvus, pica], ...over });

describe('candidate rules', () => {
  it.each([
    [0.999, 95],
    [0.5, 50],
    [0.004, 0],
    [97, 95],
  ])('confidence %f shows %i %%', (c, want) => expect(shownConfidence(c)).toBe(want));

  it('names rank-level species and recognises them', () => {
    expect(rankLevelSpecies('corvus')).toBe('Corvus sp.');
    expect(isRankLevel('Corvus sp.')).toBe(true);
    expect(isRankLevel('Corvus sp. (ravens)')).toBe(true);
    expect(isRankLevel('Corvus corax')).toBe(false);
    expect(pickedText({ id: 1, rank: 'genus', name: 'Corvus' })).toEqual({ species: 'Corvus sp.', trinomial: null });
    expect(pickedText({ id: 2, rank: 'species', name: 'Parus major', subspecies: { trinomial: 'Parus major major' } })).toEqual({ species: 'Parus major', trinomial: 'Parus major major' });
  });

  it('builds keywords from the ranks, the binomial and a common name not yet listed', () => {
    expect(keywordsFor(corvus)).toEqual(['Animalia', 'Aves', 'Corvidae', 'Corvus', 'Corvus corax', 'Common Raven']);
    expect(keywordsFor({ label: 'X y', commonName: 'corvus', taxonomy: { genus: 'Corvus' } })).toEqual(['Corvus']);
  });

  it.each([
    [undefined, null],
    [{ target: 'none' }, 'none'],
    [{ target: 'sidecar', consent: true }, 'IMG'],
    [{ target: 'image' }, 'IMG'],
    [{ target: 'lightroom' }, 'LR'],
    [{ target: 'sidecar' }, 'XMP'],
  ])('file sync %j shows badge %s', (sync, want) => expect(metadataBadge(sync)).toBe(want));

  it('gives keys 1 to 9 to the first nine cards only', () => {
    expect(keyIndex('1', 3)).toBe(0);
    expect(keyIndex('4', 3)).toBe(-1);
    expect(keyIndex('9', 12)).toBe(8);
    expect(keyIndex('0', 12)).toBe(-1);
  });

  it('counts a selection by first candidate, as shares of the photos', () => {
    const photos = [{ detections: [det()] }, { detections: [det()] }, { detections: [det({ candidates: [pica] })] }, { detections: [] }];
    expect(selectionCandidates(photos).map((c) => [c.label, c.confidence])).toEqual([
      ['Corvus corax', 0.5],
      ['Pica pica', 0.25],
    ]);
  });
});

describe('candidates panel', () => {
  beforeEach(() => resetRerankingForTests());
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
  });
  const props = (over: Partial<Parameters<typeof CandidatesPanel>[0]> = {}) => ({
    lrId: 'A',
    det: det(),
    photoDets: [det()],
    pick: null,
    onPick: vi.fn(),
    onConfirm: vi.fn(),
    autoWrite: false,
    onNotice: vi.fn(),
    ...over,
  });
  const routes = (extra = {}) => ({
    'POST /taxonomy/resolve-candidates': { candidates: [] },
    'GET /species-lists': { lists: [], activeId: null },
    'GET /images/A/file-sync': { target: 'sidecar', available: true, pending: false, consent: false },
    ...extra,
  });

  it('caps the confidence, picks the genus as "Corvus sp." and sends metadata for the chosen card', async () => {
    const api = stubApi(routes({ 'POST /detections/7/keywords': { ok: true, fileSync: { status: 'written' } } }));
    const p = props();
    const m = await mount(<CandidatesPanel {...p} />);
    expect(m.text()).toContain('95 %');
    const genus = [...m.host.querySelectorAll('button')].find((b) => b.textContent?.includes('Only the genus'))!;
    act(() => genus.click());
    expect(p.onPick).toHaveBeenCalledWith('Corvus sp.');
    await settle(() => !!m.host.querySelector('.send-metadata .badge'), 'badge');
    expect(m.host.querySelector('.send-metadata .badge')?.textContent).toBe('XMP');
    act(() => (m.host.querySelector('.send-metadata') as HTMLButtonElement).click());
    await settle(() => api.posts('/detections/7/keywords').length === 1, 'keywords sent');
    expect(api.posts('/detections/7/keywords')[0].body).toMatchObject({ species: 'Corvus corax', keywords: expect.arrayContaining(['Corvus corax', 'Common Raven']) });
    m.unmount();
  });

  it('shows "Confirmed as" for a species outside the candidates, and "Confirm as" once a candidate is picked', async () => {
    stubApi(routes());
    const confirmed = det({ state: 'validated', validatedSpecies: 'Garrulus glandarius' });
    const m = await mount(<CandidatesPanel {...props({ det: confirmed })} />);
    expect(m.host.querySelector('.confirmed-as')?.textContent).toContain('Garrulus glandarius');
    expect(m.host.querySelector('.candidates-footer')?.textContent).toContain('Change species');
    m.unmount();
    const m2 = await mount(<CandidatesPanel {...props({ det: confirmed, pick: 'Pica pica' })} />);
    expect(m2.host.querySelector('.candidates-footer')?.textContent).toContain('Confirm as Eurasian Magpie');
    m2.unmount();
  });

  it('says "Not written back" on a Google Photos photo instead of Send Metadata', async () => {
    stubApi(routes({ 'GET /images/gp%3Ax/file-sync': { target: 'none' } }));
    const m = await mount(<CandidatesPanel {...props({ lrId: 'gp:x' })} />);
    expect(m.text()).toContain('Not written back');
    expect(m.host.querySelector('.send-metadata')).toBeNull();
    m.unmount();
  });

  it('names the active list and puts the separator before the first card when the list excludes every candidate', async () => {
    stubApi(
      routes({
        'GET /species-lists': { lists: [{ id: 3, name: 'Camargue', count: 120 }], activeId: 3 },
        'POST /taxonomy/resolve-candidates': {
          speciesList: { id: 3 },
          candidates: [
            { scientific_name: 'Corvus corax', score: 0.9, catalog_id: 5, outside_list: true },
            { scientific_name: 'Pica pica', score: 0.4, catalog_id: 6, outside_list: true },
          ],
        },
      }),
    );
    const m = await mount(<CandidatesPanel {...props()} />);
    await settle(() => m.text().includes('Camargue'), 'list note');
    expect(m.text()).toContain('No candidate is in “Camargue” (120 species)');
    const cards = m.host.querySelectorAll('.candidate-card');
    expect(cards[0].querySelector('.list-separator')).not.toBeNull();
    expect(cards[1].querySelector('.list-separator')).toBeNull();
    m.unmount();
  });
});

import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CandidatesPanel } from '../src/identify/candidates/CandidatesPanel';
import { autoWriteNote, isRankLevel, keyIndex, keywordsFor, metadataBadge, otherUnconfirmed, rankLevelSpecies, selectionCandidates, shownConfidence } from '../src/identify/candidates/candidates';
import { tipBelow } from '../src/identify/candidates/TaxonomyBlock';
import { branchRows, confidenceDetails, rowCopyText, taxonomyRows } from '../src/identify/candidates/taxonomyRows';
import { pickedText, SpeciesPicker } from '../src/identify/candidates/SpeciesPicker';
import type { DetectionRow } from '../src/identify/queue';
import { resetRerankingForTests } from '../src/lists/api';
import { resetNamesForTests } from '../src/names/nameLanguages';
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
    [{ target: 'none', consent: 'jpeg' }, 'IMG'],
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

  it.each([
    ['a common name known', { 'Parus major': 'Great Tit' }, 'Great Tit Parus major'],
    ['no common name', {}, 'Parus major'],
  ])('shows a species confirmed by hand with %s, the scientific name once', async (_, names, want) => {
    resetNamesForTests();
    const api = stubApi(routes({ 'POST /taxonomy/common-names': { names } }));
    const m = await mount(<CandidatesPanel {...props({ det: det({ state: 'validated', validatedSpecies: 'Parus major' }) })} />);
    await settle(() => api.posts('/taxonomy/common-names').length > 0, 'the common name asked');
    const shown = () => m.host.querySelector('.confirmed-as')?.textContent?.replace('Confirmed as', '').trim();
    await settle(() => shown() === want, 'the confirmed name: ' + want);
    m.unmount();
  });

  it('opens the range map of the card whose globe was pressed, and asks places for the selected photos', async () => {
    const resolved = {
      candidates: [
        { scientific_name: 'Corvus corax', score: 0.9, catalog_id: 5, node_id: 11, has_range: true },
        { scientific_name: 'Pica pica', score: 0.4, catalog_id: 6, node_id: 12, has_range: true },
      ],
    };
    const api = stubApi(routes({ 'POST /taxonomy/resolve-candidates': resolved, 'GET /taxonomy/range': { cells: [50, 10, 2] }, 'GET /geo/land': { type: 'FeatureCollection', features: [] } }));
    const m = await mount(<CandidatesPanel {...props()} />);
    await settle(() => m.host.querySelectorAll('.range-open').length === 2, 'globe buttons');
    await settle(() => api.calls.some((c) => c.path === '/taxonomy/range?nodeId=11'), 'first card map');
    act(() => (m.host.querySelectorAll('.range-open')[1] as HTMLButtonElement).click());
    await settle(() => api.calls.some((c) => c.path === '/taxonomy/range?nodeId=12'), 'second card map');
    m.unmount();

    const selected = { count: 3, candidates: [corvus], lrIds: ['A', 'B', 'C'], missing: 2 };
    const m2 = await mount(<CandidatesPanel {...props({ selection: selected })} />);
    await settle(() => m2.text().includes('2 photos have no place'), 'bulk location request');
    m2.unmount();
  });

  it('writes and confirms the regional form chosen for the species: its trinomial in the keywords and with the confirmation', async () => {
    const { pickForm, useFormPick } = await import('../src/identify/candidates/forms');
    const parus = { label: 'Parus major', commonName: 'Great Tit', confidence: 0.9, catalogId: 9, taxonomy: { class: 'Aves', genus: 'Parus', species: 'major' } };
    const forms = { forms: [{ trinomial: 'Parus major major', name: 'Western Great Tit', observations: 12, nearby: 30 }], decision: { kind: 'choices', trinomials: ['Parus major major'] }, place: { precise: true }, confirmed: null };
    const api = stubApi(routes({ 'GET /taxonomy/regional-forms': forms, 'POST /detections/7/keywords': { ok: true, fileSync: { status: 'written' } } }));
    pickForm(7, 'Parus major', 'Parus major major');
    const p = props({ det: det({ candidates: [parus] }), pick: 'Parus major' });
    const m = await mount(<CandidatesPanel {...p} />);
    await settle(() => m.text().includes('Western Great Tit'), 'the form named');
    act(() => (m.host.querySelector('.send-metadata') as HTMLButtonElement).click());
    await settle(() => api.posts('/detections/7/keywords').length === 1, 'keywords sent');
    const keywords = (api.posts('/detections/7/keywords')[0].body as { keywords: string[] }).keywords;
    expect(keywords).toContain('Parus major major');
    expect(keywords).not.toContain('Parus major');
    await m.click(m.host.querySelector('.candidates-footer .primary'));
    expect(p.onConfirm).toHaveBeenCalledWith('Parus major', 'Parus major major');
    useFormPick.setState({ pick: null });
    m.unmount();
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

describe('candidate details', () => {
  it.each([
    [{ target: 'sidecar', available: true }, false, 'identify.willUpdateXmp', 'identify.autoKeywordHintSidecar'],
    [{ target: 'image', available: false }, false, 'identify.willUpdateImageLater', 'identify.autoKeywordHintImage'],
    [{ target: 'lightroom', available: true }, false, 'identify.willUpdateLr', 'identify.autoKeywordHint'],
    [{ target: 'image', consent: 'psd' }, true, 'identify.noWritePsd', null],
    [{ target: 'sidecar', consent: 'jpeg' }, false, 'identify.noWriteJpeg', null],
    [{ target: 'none', consent: 'jpeg' }, false, 'identify.noWriteJpeg', null],
    [{ target: 'none', consent: 'psd' }, false, 'identify.noWritePsd', null],
  ])('file sync %j (already confirmed %s) notes %s', (sync, done, key, title) => expect(autoWriteNote(sync, done)).toEqual({ key, title }));

  it('has no auto-write note without a target or once confirmed with the species', () => {
    expect(autoWriteNote({ target: 'none' }, false)).toBeNull();
    expect(autoWriteNote({ target: 'sidecar', available: true }, true)).toBeNull();
    expect(autoWriteNote(undefined, false)).toBeNull();
  });

  it('lays out the classification in both tree modes', () => {
    const tax = { kingdom: 'Animalia', phylum: 'Chordata', class: 'Aves', order: 'Passeriformes', family: 'Corvidae', genus: 'Corvus', species: 'Corvus corax' };
    expect(taxonomyRows(tax, 'simple').map((r) => r.latin ?? r.groupKey)).toEqual(['tree.catBirds', 'Passeriformes', 'Corvidae', 'Corvus corax']);
    expect(taxonomyRows(tax, 'extended').map((r) => r.rank)).toEqual(['kingdom', 'phylum', 'class', 'order', 'family', 'genus', 'species']);
    expect(taxonomyRows({ genus: 'Corvus' }, 'extended')[0].latin).toBeNull();
    expect(rowCopyText('Ravens', 'Corvus')).toBe('Ravens — Corvus');
    expect(rowCopyText(null, 'Corvus')).toBe('Corvus');
  });

  it('shows a genus result its branch down to the genus', () => {
    const chain = [
      { rank: 'kingdom', name: 'Animalia' },
      { rank: 'class', name: 'Aves', common: 'Birds' },
      { rank: 'order', name: 'Passeriformes', common: 'Passeriformes' },
      { rank: 'family', name: 'Corvidae', common: 'Crows' },
      { rank: 'genus', name: 'Corvus' },
    ];
    expect(branchRows(chain, 'simple', 'genus').map((r) => [r.rank, r.local])).toEqual([
      ['group', null],
      ['order', null],
      ['family', 'Crows'],
      ['genus', null],
    ]);
    expect(branchRows(chain, 'extended', 'genus').map((r) => r.rank)).toEqual(['kingdom', 'class', 'order', 'family', 'genus']);
  });

  it('explains the confidence with what is known only', () => {
    const lines = confidenceDetails({ rtdetrConfidence: 0.9123, focusScore: 300, eyeInfo: { eyes: [{ confidence: 0.7 }, { confidence: 0.9 }] } }, { cosineSimilarity: 0.31234 });
    expect(lines.map((l) => [l.key, l.value])).toEqual([
      ['identify.detrConfidence', '91.2 %'],
      ['identify.cosineSimilarity', '0.312'],
      ['identify.focusScore', '300'],
      ['identify.focusScoreScaled', '50 %'],
      ['identify.bestEye', '90 %'],
    ]);
    expect(confidenceDetails({}, {})).toEqual([]);
  });

  it('opens the tooltip below when 140 px fit there, else above', () => {
    expect(tipBelow({ top: 100, bottom: 120 }, 800)).toBe(true);
    expect(tipBelow({ top: 700, bottom: 720 }, 800)).toBe(false);
  });

  it('applies to the other unconfirmed animals only from a confirmed detection', () => {
    const a = det({ id: 1, state: 'validated', validatedSpecies: 'Pica pica' });
    const others = [a, det({ id: 2 }), det({ id: 3, state: 'validated' }), det({ id: 4 })];
    expect(otherUnconfirmed(a, others)).toEqual([2, 4]);
    expect(otherUnconfirmed(det({ id: 2 }), others)).toEqual([]);
  });
});

describe('candidates panel, more', () => {
  beforeEach(() => resetRerankingForTests());
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
  });
  const base = {
    'POST /taxonomy/resolve-candidates': { candidates: [] },
    'GET /species-lists': { lists: [], activeId: null },
    'GET /images/A/file-sync': { target: 'sidecar', available: true, pending: false },
  };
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

  it('offers "apply to the other animals" with the confirmed species', async () => {
    stubApi(base);
    const confirmed = det({ state: 'validated', validatedSpecies: 'Corvus corax' });
    const onConfirmOthers = vi.fn();
    const m = await mount(<CandidatesPanel {...props({ det: confirmed, photoDets: [confirmed, det({ id: 8 }), det({ id: 9 })], onConfirmOthers })} />);
    await m.click(m.button('Apply to the other 2 animals'));
    expect(onConfirmOthers).toHaveBeenCalledWith([8, 9], 'Corvus corax');
    m.unmount();
  });

  it('confirms a selection with its most common first candidate', async () => {
    stubApi(base);
    const onConfirm = vi.fn();
    const m = await mount(<CandidatesPanel {...props({ onConfirm, selection: { count: 3, candidates: [{ ...pica, confidence: 2 / 3 }, { ...corvus, confidence: 1 / 3 }] } })} />);
    expect(m.host.querySelector('.candidate-card')?.textContent).toContain('67 %');
    expect(m.host.querySelector('.send-metadata')).toBeNull();
    await m.click(m.host.querySelector('.candidates-footer .primary'));
    expect(m.host.querySelector('.candidates-footer .primary')?.textContent).toContain('Confirm the 3 selected');
    expect(onConfirm).toHaveBeenCalledWith('Pica pica', null);
    m.unmount();
  });

  it('notes a small subject with its crop size, "?" when unknown', async () => {
    stubApi(base);
    const m = await mount(<CandidatesPanel {...props({ det: det({ lowQuality: true, cropLongPx: 84 }) })} />);
    expect(m.text()).toContain('(84 px)');
    m.unmount();
    const m2 = await mount(<CandidatesPanel {...props({ det: det({ lowQuality: true }) })} />);
    expect(m2.text()).toContain('(? px)');
    m2.unmount();
  });

  it('says where keywords go when they are written on confirmation', async () => {
    stubApi(base);
    const m = await mount(<CandidatesPanel {...props({ autoWrite: true })} />);
    await settle(() => m.text().includes('Confirming writes the keywords into the XMP sidecar'), 'note');
    expect(m.host.querySelector('.send-metadata')).toBeNull();
    m.unmount();
  });

  it('opens the chosen card\'s classification and folds the others', async () => {
    stubApi(base);
    const m = await mount(<CandidatesPanel {...props()} />);
    const blocks = m.host.querySelectorAll('.taxonomy-block');
    expect(blocks[0].querySelector('dl')).not.toBeNull();
    expect(blocks[1].querySelector('dl')).toBeNull();
    expect(blocks[0].querySelector('[data-rank=family] i')?.textContent).toBe('Corvidae');
    m.unmount();
  });
});

// A folder's JPEG or PSD while writing into such files is off: the file-sync answer has no target,
// only the consent; the panel offers the send and says why nothing is written.
describe('candidates panel for a file that needs consent', () => {
  beforeEach(() => resetRerankingForTests());
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
  });
  const CONSENT_LINE = 'Allow writing into image files in Settings to update this photo';
  const routes = (kind: string) => ({
    'POST /taxonomy/resolve-candidates': { candidates: [] },
    'GET /species-lists': { lists: [], activeId: null },
    'GET /images/A/file-sync': { target: 'none', available: false, pending: false, consent: kind },
    'POST /detections/7/keywords': { ok: true, fileSync: { status: 'consent', target: 'image' } },
  });
  const props = (autoWrite: boolean, onNotice = vi.fn()) => ({ lrId: 'A', det: det(), photoDets: [det()], pick: null, onPick: vi.fn(), onConfirm: vi.fn(), autoWrite, onNotice });

  it.each([
    ['JPEG', 'jpeg'],
    ['PSD', 'psd'],
  ])('Manual mode, a %s: Send Metadata with the IMG badge and the consent title; pressed, the consent line', async (_, kind) => {
    const api = stubApi(routes(kind));
    const onNotice = vi.fn();
    const m = await mount(<CandidatesPanel {...props(false, onNotice)} />);
    await settle(() => !!m.host.querySelector('.send-metadata .badge'), 'Send Metadata with its badge');
    const button = m.host.querySelector('.send-metadata') as HTMLButtonElement;
    expect(button.querySelector('.badge')?.textContent).toBe('IMG');
    expect(button.title).toBe('Writing into this file needs your permission: allow it in Settings to send the keywords');
    expect(m.host.querySelector('.auto-write')).toBeNull();
    await m.click(button);
    await settle(() => onNotice.mock.calls.length === 1, 'the notice');
    expect(api.posts('/detections/7/keywords')).toHaveLength(1);
    expect(onNotice).toHaveBeenCalledWith('Metadata sent', { text: CONSENT_LINE, pending: true, consent: true });
    expect(button.firstChild?.textContent?.trim()).toBe('Send Metadata');
    m.unmount();
  });

  it.each([
    ['JPEG', 'jpeg', 'JPEG files are not written until you allow it in Settings'],
    ['PSD', 'psd', 'PSD files are not written until you allow it in Settings'],
  ])('Auto mode, a %s: no Send Metadata, the footer says the file is not written', async (_, kind, note) => {
    stubApi(routes(kind));
    const m = await mount(<CandidatesPanel {...props(true)} />);
    await settle(() => !!m.host.querySelector('.auto-write'), 'the footer note');
    expect(m.host.querySelector('.auto-write')?.textContent?.trim()).toBe('IMG ' + note);
    expect(m.host.querySelector('.send-metadata')).toBeNull();
    m.unmount();
  });
});

describe('species picker branch', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
  });

  it('shows the focused result\'s branch from its ancestors', async () => {
    const api = stubApi({
      'GET /taxonomy/search': (c: { path: string }) => (c.path.includes('rank=species') ? { taxa: [] } : { taxa: [{ id: 31, rank: 'genus', name: 'Corvus', common: 'Ravens' }] }),
      'GET /taxonomy/31/ancestors': {
        taxa: [
          { rank: 'class', name: 'Aves', common: 'Birds' },
          { rank: 'family', name: 'Corvidae', common: 'Crows' },
          { rank: 'genus', name: 'Corvus', common: 'Ravens' },
        ],
      },
    });
    const m = await mount(<SpeciesPicker title="Pick" onPick={() => undefined} onClose={() => undefined} />);
    const input = m.host.querySelector('input')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'corv');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settle(() => !!m.host.querySelector('.picker-branch [data-rank=genus]'), 'branch');
    expect(api.calls.some((c) => c.path === '/taxonomy/31/ancestors')).toBe(true);
    expect(m.host.querySelector('.picker-branch [data-rank=family]')?.textContent).toContain('Crows');
    expect(m.host.querySelector('.picker-branch [data-rank=genus]')?.textContent).toContain('Ravens Corvus');
    m.unmount();
  });

  it('lists nothing until the species have answered, then the species above the genus', async () => {
    let answerSpecies: (v: unknown) => void = () => undefined;
    const speciesAnswer = new Promise((resolve) => (answerSpecies = resolve));
    stubApi({
      'GET /taxonomy/search': (c: { path: string }) => (c.path.includes('rank=species') ? speciesAnswer : { taxa: [{ id: 40, rank: 'genus', name: 'Parus' }] }),
      'GET /taxonomy/41/ancestors': { taxa: [] },
    });
    const m = await mount(<SpeciesPicker title="Pick" onPick={() => undefined} onClose={() => undefined} />);
    const input = m.host.querySelector('input')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'paru');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const options = () => [...m.host.querySelectorAll('[role=option]')].map((o) => o.textContent);
    // The genus search has answered and the page has drawn it; the species search has not.
    await settle(() => m.client.getQueryState(['species-picker', 'paru', 3, 'genus,family'])?.status === 'success', 'the genus answer');
    // The query cache tells its observers on the next task: one task later the page has drawn it.
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(options()).toEqual([]);
    expect(m.text()).not.toContain('No results');
    await act(async () => answerSpecies({ taxa: [{ id: 41, rank: 'species', name: 'Parus major', common: 'Great Tit' }] }));
    await settle(() => options().length === 2, 'the rows');
    expect(options()).toEqual(['Great Tit Parus major', 'Parus (unidentified species) Parus']);
    m.unmount();
  });

  it('lists rows as options of a listbox, grouped, the active one followed by the field under the arrows', async () => {
    const taken: string[] = [];
    stubApi({
      'GET /taxonomy/search': (c: { path: string }) =>
        c.path.includes('rank=species') ? { taxa: [{ id: 41, rank: 'species', name: 'Parus major', common: 'Great Tit' }, { id: 42, rank: 'species', name: 'Parus minor' }] } : { taxa: [{ id: 40, rank: 'genus', name: 'Parus' }] },
      'GET /taxonomy/41/ancestors': { taxa: [] },
      'GET /taxonomy/42/ancestors': { taxa: [] },
      'GET /taxonomy/40/ancestors': { taxa: [] },
    });
    const m = await mount(<SpeciesPicker title="Pick" onPick={(s) => taken.push(s)} onClose={() => undefined} />);
    const input = m.host.querySelector('input')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'paru');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settle(() => m.host.querySelectorAll('[role=option]').length === 3, 'the rows');
    // listbox > group > option, nothing interactive inside an option.
    const shape = [...m.host.querySelectorAll('[role=listbox] > *')].map((g) => [g.getAttribute('role'), [...g.querySelectorAll(':scope > [role=option]')].length]);
    expect(shape).toEqual([['group', 2], ['group', 1]]);
    expect(m.host.querySelector('[role=option] button, [role=listbox] li')).toBeNull();
    const active = () => m.host.querySelector('#' + CSS.escape(input.getAttribute('aria-activedescendant') ?? ''))?.textContent;
    expect(active()).toBe('Great Tit Parus major');
    const key = (k: string) => act(() => void input.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
    key('ArrowDown');
    key('ArrowDown');
    expect(active()).toBe('Parus (unidentified species) Parus');
    key('ArrowUp');
    key('Enter');
    expect(taken).toEqual(['Parus minor']);
    m.unmount();
  });
});

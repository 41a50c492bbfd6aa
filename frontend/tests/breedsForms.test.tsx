import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BreedPanel, BreedRow } from '../src/identify/candidates/Breeds';
import { CandidatesPanel } from '../src/identify/candidates/CandidatesPanel';
import { resetRerankingForTests } from '../src/lists/api';
import { addonSize, searchBreeds } from '../src/identify/candidates/breeds';
import { FormsRow } from '../src/identify/candidates/Forms';
import { forgetFormPick, mostObservedLead, pickedForm, type FormsAnswer } from '../src/identify/candidates/forms';
import { workspaceHistory } from '../src/identify/history';
import type { DetectionRow } from '../src/identify/queue';
import { breedSearchAliases } from '../src/tables/breeds';
import { BREED_LABELS } from '../src/tables/breedLabels';
import { mount, settle, stubApi } from './support/stubApi';

const dog = (over: Partial<DetectionRow> = {}): DetectionRow => ({ id: 4, imageId: 1, lrId: 'A', state: 'to_review', candidates: [], ...over });

beforeEach(() => forgetFormPick());
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('breed row', () => {
  it.each([
    [0.25, 'likely · 25 %'],
    [0.3, '30 %'],
  ])('a probability of %d reads %s', async (p, text) => {
    const m = await mount(<BreedRow det={dog({ breed: 'beagle', breedProb: p })} lrId="A" />);
    expect(m.host.querySelector('.tax-name small')!.textContent).toBe(text);
    m.unmount();
  });

  it('a breed chosen in the picker is sent, recorded for undo, and the picker closes', async () => {
    const api = stubApi({ 'POST /detections/4/breed': { ok: true }, 'GET /models/breed/labels': { labels: ['beagle', 'wolf'] } });
    const m = await mount(<BreedRow det={dog({ breed: 'boxer', breedProb: 0.6, breedAlts: [{ label: 'beagle', p: 0.2 }, { label: 'wolf', p: 0.1 }] })} lrId="A" />);
    await m.click(m.button('Change'));
    expect(m.text()).toContain('20 %');
    expect(m.text()).not.toContain('Back to Wrenlo’s suggestion');
    await m.click(m.host.querySelector('.breed-picker li button'));
    await settle(() => !m.host.querySelector('.breed-picker'), 'picker closed');
    expect(api.posts('/detections/4/breed')[0].body).toEqual({ breed: 'beagle' });
    expect(workspaceHistory.take(false)).toEqual({ kind: 'breed', detectionId: 4, lrId: 'A', prev: { breed: 'boxer', manual: false }, next: 'beagle' });
    m.unmount();
  });
});

describe('breed search', () => {
  it('"terr" finds breeds with a word starting so, at most 40, never the wolf', () => {
    const found = searchBreeds(BREED_LABELS, 'terr', 'en');
    expect(found.length).toBeGreaterThan(0);
    expect(found.length).toBeLessThanOrEqual(40);
    expect(found).toContain('airedale terrier');
    for (const label of found) expect(breedSearchAliases(label, 'en').some((n) => n.split(/[^\p{L}]+/u).some((w) => w.startsWith('terr')))).toBe(true);
    expect(searchBreeds(BREED_LABELS, 'wol', 'en')).not.toContain('wolf');
  });

  it.each([
    [null, '—'],
    [52_428_800, '50 MB'],
    [1.5 * 1024 ** 3, '1.5 GB'],
  ])('the size %s reads %s', (bytes, text) => expect(addonSize(bytes)).toBe(text));
});

describe('breed panel', () => {
  it('a model state without a breed count explains 346 breeds', async () => {
    stubApi({ 'GET /models/breed': { loaded: false, installing: false, sizeBytes: 52_428_800 } });
    const m = await mount(<BreedPanel lrId="A" />);
    await settle(() => m.text().includes('346'), 'explanation');
    expect(m.text()).toContain('50 MB');
    m.unmount();
  });

  it('names only this photo’s dog when asked to', async () => {
    const api = stubApi({ 'GET /models/breed': { loaded: true, dogsWaiting: 3 }, 'POST /models/breed/one': { ok: true, named: 1 } });
    const m = await mount(<BreedPanel lrId="A" />);
    await settle(() => m.text().includes('Name this dog'), 'loaded state');
    await m.click(m.button('Name this dog’s breed'));
    await m.click(m.button('Only this photo'));
    await settle(() => api.posts('/models/breed/one').length === 1, 'one dog named');
    expect(api.posts('/models/breed/one')[0].body).toEqual({ lrId: 'A' });
    expect(api.posts('/models/breed').filter((c) => c.path === '/models/breed')).toEqual([]);
    m.unmount();
  });
});

describe('regional forms', () => {
  const answer = (over: Partial<FormsAnswer> = {}): FormsAnswer => ({
    forms: [
      { trinomial: 'Parus major major', name: 'Western Great Tit', observations: 12, nearby: 30 },
      { trinomial: 'Parus major minor', name: 'Eastern Great Tit', observations: 4, nearby: 10 },
      { trinomial: 'Parus major cypriotes', observations: 0, nearby: -3 },
    ],
    decision: { kind: 'choices', trinomials: ['Parus major major', 'Parus major minor', 'Parus major cypriotes'] },
    place: { precise: true },
    confirmed: null,
    ...over,
  });

  it('leads with the first listed form at its share of the records nearby', () => {
    expect(mostObservedLead(answer())).toEqual({ trinomial: 'Parus major major', share: 75, total: 40 });
    expect(mostObservedLead(answer({ place: { precise: false } }))).toBeNull();
    expect(mostObservedLead(answer({ decision: { kind: 'decided', trinomial: 'Parus major minor' } }))).toBeNull();
  });

  it('a form picked before confirmation waits for it; once confirmed a change is saved on its own', async () => {
    const api = stubApi({ 'GET /taxonomy/regional-forms': answer(), 'POST /detections/4/form': { ok: true } });
    const notices: string[] = [];
    const pending = await mount(<FormsRow species="Parus major" det={dog()} lrId="A" onNotice={(n) => notices.push(n)} />);
    await settle(() => pending.text().includes('Likely Western Great Tit'), 'suggestion');
    await pending.click(pending.button('Likely Western Great Tit'));
    expect(pickedForm(4, 'Parus major')).toBe('Parus major major');
    expect(pending.text()).toContain('Saved with the confirmation.');
    expect(api.posts('/detections/4/form')).toEqual([]);
    pending.unmount();

    const confirmed = await mount(<FormsRow species="Parus major" det={dog({ state: 'validated', validatedSpecies: 'Parus major' })} lrId="A" onNotice={(n) => notices.push(n)} />);
    await settle(() => confirmed.text().includes('Save this subspecies'), 'save button');
    await confirmed.click(confirmed.button('Save this subspecies'));
    await settle(() => notices.length === 1, 'saved notice');
    expect(api.posts('/detections/4/form')[0].body).toEqual({ form: 'Parus major major' });
    expect(notices[0]).toContain('Western Great Tit');
    expect(pickedForm(4, 'Parus major')).toBeUndefined();
    confirmed.unmount();
  });
});

describe('a dog in the candidates panel', () => {
  it('is named a domestic dog without a breed and offers the breed panel; with one it takes the breed’s name', async () => {
    resetRerankingForTests();
    stubApi({
      'POST /taxonomy/resolve-candidates': { candidates: [] },
      'GET /species-lists': { lists: [], activeId: null },
      'GET /images/A/file-sync': { target: 'sidecar', available: true, pending: false, consent: false },
      'GET /models/breed': { loaded: false, installing: false },
    });
    const wolf = { label: 'Canis lupus', commonName: 'Grey Wolf', confidence: 0.8, taxonomy: { genus: 'Canis', species: 'lupus' } };
    const props = { lrId: 'A', photoDets: [], pick: null, onPick: vi.fn(), onConfirm: vi.fn(), autoWrite: false, onNotice: vi.fn() };
    const plain = await mount(<CandidatesPanel {...props} det={dog({ candidates: [wolf] })} />);
    expect(plain.host.querySelector('.candidate-name')!.textContent).toBe('Domestic Dog');
    await settle(() => plain.host.querySelector('.breed-panel') !== null, 'breed panel');
    plain.unmount();
    const named = await mount(<CandidatesPanel {...props} det={dog({ candidates: [wolf], breed: 'beagle', breedProb: 0.9 })} />);
    expect(named.host.querySelector('.candidate-name')!.textContent).toBe('Beagle');
    expect(named.host.querySelector('.breed-panel')).toBeNull();
    named.unmount();
  });
});


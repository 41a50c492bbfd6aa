import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normaliseDesign } from '../src/share/design';
import { ExportPanel } from '../src/share/export/ExportPanel';
import { PointsPanel } from '../src/share/export/PointsPanel';
import { SubjectOption } from '../src/share/export/SubjectOption';
import { factsOf, factsPath, readCardFacts, resetCardFactsForTests } from '../src/share/export/cardFacts';
import { installSubjectModel, readSubjectState, subjectPhase, subjectStateOf, wantsSubject } from '../src/share/export/subject';
import { mount, settle, stubApi } from './support/stubApi';

beforeEach(() => resetCardFactsForTests());
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const mask = (m: Record<string, unknown>) => ({ subjectMask: { ready: false, installing: false, sizeBytes: 42_000_000, received: 0, total: 0, error: null, ...m } });

describe('subject cut-out', () => {
  it.each([
    [{}, 'unsupported'],
    [mask({}), 'needsModel'],
    [mask({ installing: true, received: 10, total: 40 }), 'downloading'],
    [mask({ installing: true, received: 40, total: 40 }), 'preparing'],
    [mask({ error: 'disk full' }), 'failed'],
    [mask({ ready: true }), 'ready'],
  ])('reads %j as %s', (body, phase) => expect(subjectPhase(subjectStateOf(body))).toBe(phase));

  it('is not offered while the capabilities answer 501', async () => {
    stubApi({});
    expect((await readSubjectState()).supported).toBe(false);
    const m = await mount(<SubjectOption lrId="A1" />);
    await settle(() => m.text().includes('not available in this build'), 'the unsupported text');
    expect(m.host.querySelector('button')).toBeNull();
  });

  it('offers the model with its size, starts the download and shows its progress', async () => {
    let installing = false;
    const api = stubApi({
      'GET /share/capabilities': () => (installing ? mask({ installing: true, received: 21_000_000, total: 42_000_000 }) : mask({})),
      'POST /share/subject-mask/install': () => {
        installing = true;
        return { ok: true };
      },
    });
    const m = await mount(<SubjectOption lrId="A1" />);
    await settle(() => m.text().includes('42 MB'), 'the model size');
    await m.click(m.button('Download the model'));
    await settle(() => m.text().includes('50 %'), 'the progress');
    expect(api.posts('/share/subject-mask/install')).toHaveLength(1);
  });

  it.each([
    [new Response('{"error":"already_installing"}', { status: 409 }), 'already_installing'],
    [new Response('oops', { status: 500 }), 'HTTP 500'],
  ])('words a refused install', async (answer, text) => {
    stubApi({ 'POST /share/subject-mask/install': answer });
    expect(await installSubjectModel()).toBe(text);
  });

  it('is wanted for a title or mascot behind the animal only', () => {
    expect(wantsSubject(normaliseDesign({ template: 'cover-title', cover: { behind: true } }))).toBe(true);
    expect(wantsSubject(normaliseDesign({ template: 'cover-title' }))).toBe(false);
    expect(wantsSubject(normaliseDesign({ template: 'mascot', mascot: { pos: 'behind' } }))).toBe(true);
  });
});

describe('card facts', () => {
  const facts = { points: 74, factors: { iucn: 3, library: 0.8 }, parts: { iucn: 24, library: 20, country: 0 }, why: ['iucn', 'library', 'country'], missing: ['first'] };

  it('sends the names in the order of the keys, an unreadable name empty', () => {
    expect(decodeURIComponent(factsPath([{ lrId: 'A', sci: 'Vulpes vulpes' }, { lrId: 'B', sci: 'fox' }, { lrId: 'C', sci: 'Larus michahellis michahellis' }]))).toBe(
      '/share/card-facts?ids=A,B,C&sci=Vulpes vulpes||Larus michahellis michahellis',
    );
    expect(factsPath([{ lrId: 'A' }])).toBe('/share/card-facts?ids=A');
  });

  it('ignores entries without positive points or without factors', () => {
    expect(factsOf(facts)).toMatchObject({ points: 74, why: ['iucn', 'library', 'country'] });
    expect(factsOf({ ...facts, points: 0 })).toBeNull();
    expect(factsOf({ points: 5, factors: {} })).toBeNull();
  });

  it('keeps the answer for a minute per set of photos, and gives none on failure', async () => {
    const api = stubApi({ 'GET /share/card-facts': { facts: { A: facts, B: { points: -1, factors: { iucn: 1 } } } } });
    const first = await readCardFacts([{ lrId: 'A' }, { lrId: 'B' }], 0);
    expect([...first.keys()]).toEqual(['A']);
    await readCardFacts([{ lrId: 'A' }, { lrId: 'B' }], 59_000);
    expect(api.calls).toHaveLength(1);
    await readCardFacts([{ lrId: 'A' }, { lrId: 'B' }], 61_000);
    expect(api.calls).toHaveLength(2);
    stubApi({});
    expect((await readCardFacts([{ lrId: 'Z' }])).size).toBe(0);
  });

  it('explains the points: the base, the factors that added some, and the missing ones', async () => {
    stubApi({ 'GET /share/card-facts': { facts: { A: facts } } });
    const m = await mount(<PointsPanel photo={{ lrId: 'A', sci: null }} />);
    await settle(() => m.text().includes('Why 74'), 'the panel');
    const lines = [...m.host.querySelectorAll('li')].map((li) => li.textContent);
    expect(lines).toEqual(['Base +30', 'Threat status +24', 'Rare in your library +20']);
    expect(m.text()).toContain('Not counted: First sighting');
  });
});

describe('export panel', () => {
  const shot = { lrId: 'A1', species: 'Red fox', filename: 'IMG_1.NEF' };

  it('does not offer a sheet for cards an A4 page holds once', async () => {
    stubApi({});
    const spec = normaliseDesign({ template: 'classic', output: { type: 'pdf', print: { paper: 'a5' } } });
    const m = await mount(<ExportPanel design={spec} kind="card" shots={[shot]} title="" onOutput={() => undefined} />);
    expect(m.text()).toContain('At this size an A4 sheet holds only one card.');
    const sheet = [...m.host.querySelectorAll('label')].find((l) => l.textContent?.includes('Several cards'))!.querySelector('input')!;
    expect(sheet.disabled).toBe(true);
    expect(m.button('Print')).toBeTruthy();
  });

  it('changes the file type from its chips and copies the generated caption', async () => {
    stubApi({});
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const onOutput = vi.fn();
    const spec = normaliseDesign({ template: 'classic' });
    const m = await mount(<ExportPanel design={spec} kind="card" shots={[shot]} title="Dusk" onOutput={onOutput} />);
    await m.click(m.button('PNG'));
    expect(onOutput).toHaveBeenCalledWith(expect.objectContaining({ type: 'png' }));
    await m.click(m.button('Copy caption'));
    expect(writeText).toHaveBeenCalledWith(expect.stringMatching(/^Dusk\n\nRed fox\n\n#redfox #wildlifephotography/));
    await settle(() => m.text().includes('Copied'), 'the copied state');
  });
});

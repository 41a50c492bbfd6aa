import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reacquireMessage, reanalyse, revealItems, sendMetadata, updateState } from '../src/actions/photoActions';
import { createI18n } from '../src/i18n';
import { followReferenceSpecies, referenceAddress, resetReferenceForTests, chooseReferenceSource } from '../src/shell/reference';
import { stubApi, testClient, type Call } from './support/stubApi';

const en = createI18n('en');
const t = (k: string, v?: Record<string, unknown>) => en.t(k, v ?? {});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('photo sources', () => {
  it.each([
    ['fs:/photos/a.jpg', ['identify.revealInFileManager']],
    ['if:42', ['identify.revealInFileManager']],
    ['ABC-123', ['identify.showInLightroom']],
    ['', ['identify.showInLightroom']],
    ['gp:9', ['identify.showInGooglePhotos']],
    ['lc:9', ['identify.openInLrCloud']],
    ['ap:9', []],
    ['hv:9', []],
  ])('%s offers %o', (key, labels) => {
    expect(revealItems(key).map((r) => r.labelKey)).toEqual(labels);
  });

  it('disables update from source for an all-Google or all-cloud selection only', () => {
    expect(updateState(['gp:1', 'gp:2'])).toEqual({ enabled: false, hintKey: 'identify.ctxUpdateGoogle' });
    expect(updateState(['lc:1'])).toEqual({ enabled: false, hintKey: 'identify.ctxUpdateLrcloud' });
    expect(updateState(['gp:1', 'fs:/a.jpg'])).toEqual({ enabled: true, hintKey: 'identify.ctxUpdateHint' });
  });
});

describe('update from source', () => {
  it.each([
    [{ ok: true, queued: { files: 2, lightroom: 1 }, skipped: { lr_closed: 1 } }, 'notice', '3 updates started. 1 photo skipped: Lightroom is closed'],
    [{ ok: true, queued: { files: 1 }, skipped: { lr_closed: 0 } }, 'toast', '1 update started'],
    [{ ok: false, error: 'lr_other_catalog' }, 'notice', 'Update from source failed. Another catalog is open in Lightroom.'],
    [{ ok: false, error: 'no_photos' }, 'notice', 'Update from source failed.'],
    [{ ok: false, error: 'boom' }, 'notice', 'Update from source failed.'],
  ])('%o gives a %s', (answer, kind, text) => {
    expect(reacquireMessage(answer, t)).toEqual({ kind, text });
  });
});

describe('re-analysis and metadata', () => {
  it('sends the context-menu reason, with reset only from scratch, and names the switched-off models', async () => {
    const api = stubApi({ 'POST /rerun': (c: Call) => ((c.body as { reset?: boolean }).reset ? { ok: false, error: 'detector_off' } : { ok: true }) });
    expect(await reanalyse(['a', 'b'], false)).toEqual({ kind: 'toast', key: 'identify.ctxReanalyzeQueued', values: { count: 2 } });
    expect(await reanalyse(['a'], true)).toEqual({ kind: 'notice', key: 'identify.ctxReanalyzeNoDetector' });
    expect(api.posts('/rerun').map((c) => c.body)).toEqual([
      { scope: 'all', lr_ids: ['a', 'b'], reason: 'identify_context_menu' },
      { scope: 'all', lr_ids: ['a'], reason: 'identify_context_menu_reset', reset: true },
    ]);
  });

  it('counts a photo as sent only when none of its detections failed; consent counts as failed', async () => {
    stubApi({
      'POST /detections/1/keywords': { ok: true, fileSync: { status: 'written' } },
      'POST /detections/2/keywords': { ok: true, fileSync: { status: 'failed' } },
      'POST /detections/3/keywords': { ok: true, fileSync: { status: 'consent' } },
    });
    const out = await sendMetadata(testClient(), ['a', 'b', 'c'], [
      { id: 1, lrId: 'a', species: 'Vulpes vulpes' },
      { id: 2, lrId: 'b', species: 'Vulpes vulpes' },
      { id: 3, lrId: 'c', species: 'Vulpes vulpes' },
    ]);
    expect(out.sent).toBe(1);
    expect(out.photos).toBe(3);
    expect(out.consent).not.toBeNull();
  });
});

describe('reference pages', () => {
  beforeEach(() => {
    localStorage.clear();
    resetReferenceForTests();
  });

  it('opens iNaturalist for a mammal on eBird and says eBird covers birds only', async () => {
    stubApi({ 'GET /taxonomy/links': { ebird: null, inat: 'https://www.inaturalist.org/taxa/42', isBird: false } });
    expect(await referenceAddress('ebird', 'Red fox')).toEqual({ url: 'https://www.inaturalist.org/taxa/42', note: 'identify.ebirdFallbackInat' });
    expect(t('identify.ebirdFallbackInat')).toContain('eBird covers birds only');
  });

  it('falls back to the services\u2019 searches when the links cannot be read', async () => {
    stubApi({});
    expect((await referenceAddress('wikipedia', 'Red fox')).url).toBe('https://en.wikipedia.org/wiki/Red%20fox');
    expect((await referenceAddress('gbif', 'Red fox')).url).toBe('https://www.gbif.org/species/search?q=Red%20fox');
    expect((await referenceAddress('ebird', 'Red fox')).note).toBe('identify.ebirdFallbackInat');
  });

  it('follows the species on screen only into an open window, and not at all without a chosen service', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const api = stubApi({ 'POST /shell/invoke': { ok: true, value: null }, 'GET /taxonomy/links': {} });
    sessionStorage.setItem('wrenlo-shell-token', 'T');
    followReferenceSpecies('Red fox');
    await vi.advanceTimersByTimeAsync(10);
    expect(api.calls.filter((c) => c.path === '/shell/invoke')).toEqual([]);
    chooseReferenceSource('gbif');
    followReferenceSpecies('Grey wolf (Canis lupus)');
    await vi.advanceTimersByTimeAsync(10);
    const opens = api.calls.filter((c) => (c.body as { cmd?: string })?.cmd === 'open_ref_window').map((c) => (c.body as { args: unknown }).args);
    expect(opens).toEqual([{ url: 'https://www.gbif.org/species/search?q=Grey%20wolf', title: 'Grey wolf', onlyIfOpen: true, hideOnDeactivate: true }]);
    expect(api.posts('/open-external')).toEqual([]);
  });
});

describe('workspace photo menu', () => {
  const det = (id: number, label: string, state = 'to_review') => ({ id, state, candidates: [{ label, commonName: label === 'Pica pica' ? 'Magpie' : null, confidence: 0.9 }] });

  it('names the species a confirmation gives: two by count, more with "and N more"', async () => {
    const { confirmHint } = await import('../src/actions/photoActions');
    expect(confirmHint([{ detections: [det(1, 'Pica pica'), det(2, 'Pica pica'), det(3, 'Corvus corax')] }], t)).toBe('Confirms as Magpie (2) · Corvus corax (1)');
    expect(confirmHint([{ detections: [det(1, 'A a'), det(2, 'B b'), det(3, 'C c'), det(4, 'A a')] }], t)).toBe('Confirms as A a (2) and 2 more');
    expect(confirmHint([{ detections: [det(1, 'A a', 'validated')] }], t)).toBe('Confirms each photo with its first proposal');
  });

  it('names the extra burst frames and offers the confirmation without them', async () => {
    const { WorkspaceMenu } = await import('../src/actions/WorkspaceMenu');
    const { indexOf } = await import('../src/bursts/stacks');
    const { mount } = await import('./support/stubApi');
    const index = indexOf({ enabled: true, failed: null, stacks: [{ key: 's', members: ['A', 'B', 'C'], cover: 'A', timesMs: [null, null, null], timesSubsec: [false, false, false], spanMs: null, native: false }] });
    const photo = { lrId: 'A', imageId: 1, detections: [det(1, 'Pica pica')] } as never;
    const asked: unknown[] = [];
    const m = await mount(<WorkspaceMenu x={0} y={0} photos={[photo]} index={index} onConfirm={(r) => asked.push(r)} say={() => undefined} onClose={() => undefined} />);
    expect(m.text()).toContain('Confirm the burst (3 frames)');
    await m.click(m.button('Confirm only this photo'));
    expect(asked).toEqual([{ lrIds: ['A'], species: null, allBoxes: false, expandBursts: false }]);
    expect(m.button('Update 1 photo from its source').disabled).toBe(false);
    expect(m.button('Send the metadata of 1 photo').disabled).toBe(true);
    m.unmount();
  });
});

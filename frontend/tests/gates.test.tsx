import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Gates, gateOf, packPercent } from '../src/identify/candidates/Gates';
import type { DetectionRow } from '../src/identify/queue';
import { mount, settle, stubApi } from './support/stubApi';

const det = (over: Partial<DetectionRow> = {}): DetectionRow => ({ id: 4, imageId: 1, lrId: 'A', state: 'to_review', candidates: [], ...over });

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('analysis gates', () => {
  it.each<[Partial<DetectionRow>, string]>([
    [{ blurGated: true, insectGated: true }, 'blur'],
    [{ lowQualityGated: true, insectGated: true }, 'lowQuality'],
    [{ insectGated: true }, 'insect'],
    [{}, 'pending'],
  ])('%j shows the %s gate', (over, want) => expect(gateOf(det(over))).toBe(want));

  it('runs the identification anyway through /refine from the blur gate', async () => {
    const api = stubApi({ 'POST /refine': { ok: true } });
    const m = await mount(<Gates lrId="A" det={det({ blurGated: true })} />);
    act(() => m.button('Identify anyway').click());
    await settle(() => api.posts('/refine').length === 1, 'refine sent');
    expect(api.posts('/refine')[0].body).toEqual({ lr_id: 'A' });
    m.unmount();
  });

  it('offers the species run only once the species model is ready', async () => {
    stubApi({ 'GET /health': { bioclipReady: false } });
    const m = await mount(<Gates lrId="A" det={det()} />);
    await settle(() => m.text().includes('The species model is loading'), 'loading text');
    expect(m.text()).not.toContain('Identify the species');
    m.unmount();
  });
});

describe('insect pack progress', () => {
  it.each([
    [{ received: 50, total: 200 }, 25],
    [{ received: 260, total: 200 }, 100],
    [{ received: 10, total: 0 }, null],
    [{ total: 100 }, null],
  ])('%j reads %s %%', (s, want) => expect(packPercent(s)).toBe(want));

  it.each([
    [{ installing: true, phase: 'downloading', received: 30, total: 120, sizeBytes: 120_000_000 }, 'progress', '25'],
    [{ installing: true, phase: 'installing', sizeBytes: 120_000_000 }, '.progress.busy', null],
  ])('draws %j with its bar', async (state, bar, value) => {
    stubApi({ 'GET /models/insect-index': state });
    const m = await mount(<Gates lrId="A" det={det({ insectGated: true })} />);
    await settle(() => !!m.host.querySelector(bar), 'bar');
    if (value) expect((m.host.querySelector(bar) as HTMLProgressElement).value).toBe(Number(value));
    else expect(m.text()).toContain('Unpacking the insect pack');
    m.unmount();
  });
});

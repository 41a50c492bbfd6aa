import { afterEach, describe, expect, it, vi } from 'vitest';
import { fileMark, mergeFiles, moduleSize, setupSize, updateBannerShown, updateSize, DISMISSED_UPDATE_KEY } from '../src/models/format';
import { SetupScreen } from '../src/models/SetupScreen';
import { ModelUpdateBanner } from '../src/models/ModelUpdateBanner';
import type { ModelStatus } from '../src/models/format';
import { mount, settle, stubApi } from './support/stubApi';
import { useReportDialog } from '../src/bugReport/report';
import { i18n } from '../src/i18n';
import { unitsOf } from '../src/i18n/units';

const MB = 1048576;
const GB = 1024 * MB;
const firstRun: ModelStatus = { ready: false, resources: [{ present: false }, { present: false }], downloadBytes: 500 * MB, insectIndex: { present: false, size: 120 * MB } };

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
  localStorage.clear();
});

describe('sizes', () => {
  it.each([
    [setupSize, 0, '0 MB'],
    [setupSize, 300 * MB + 1, '300 MB'],
    [setupSize, 1536 * MB, '1.5 GB'],
    [updateSize, 2048, '2 KB'],
    [updateSize, 5 * MB, '5 MB'],
    [updateSize, 1024 * MB, '1.0 GB'],
    [moduleSize, 0, '—'],
    [moduleSize, 345 * MB, '345 MB'],
    [moduleSize, 2048 * MB, '2.0 GB'],
  ])('%o(%d) = %s', (fn, bytes, text) => {
    expect(fn(bytes)).toBe(text);
  });

  it.each([
    ['fr', 1.8 * GB, '1,8 Go', '1,8 Go'],
    ['de', 1.8 * GB, '1,8 GB', '1,8 GB'],
    ['ja', 1.8 * GB, '1.8 GB', '1.8 GB'],
    ['fr', 2048, '0 Mo', '2 Ko'],
  ])('in %s, %d bytes read %s at setup and %s in the update offer', (lang, bytes, setup, update) => {
    const units = unitsOf(i18n.getFixedT(lang), lang);
    expect(setupSize(bytes, units)).toBe(setup);
    expect(updateSize(bytes, units)).toBe(update);
  });
});

describe('merged file rows', () => {
  it('sums a label and shows the first state in the fixed order', () => {
    const rows = mergeFiles([
      { label: 'Detector', received: 10, total: 10, state: 'done' },
      { label: 'Detector', received: 2, total: 10, state: 'error' },
      { label: 'Species', received: 5, total: 20, state: 'downloading' },
      { label: 'Species', received: 20, total: 20, state: 'installing' },
    ]);
    expect(rows.map((r) => [r.label, r.received, r.total, fileMark(r, 'Installing…')])).toEqual([
      ['Detector', 12, 20, '⚠'],
      ['Species', 25, 40, '63%'],
    ]);
  });
});

describe('setup screen', () => {
  it('asks which animals on a true first run and downloads the insect module when ticked', async () => {
    const api = stubApi({ 'GET /settings': {}, 'POST /settings': { ok: true }, 'POST /models/download': { ok: true }, 'GET /models/progress': { active: true, overallReceived: 0, overallTotal: 10 } });
    const m = await mount(<SetupScreen status={firstRun} />);
    await settle(() => m.text().includes('Which animals do you photograph?'), 'the question');
    expect(m.text()).toContain('+120 MB');
    expect(m.text()).toContain('About 500 MB to download.');
    const boxes = [...m.host.querySelectorAll<HTMLInputElement>('input[type=checkbox]')];
    await m.click(boxes[4]);
    await m.click(boxes[0]);
    expect(m.text()).toContain('About 620 MB to download.');
    await m.click(m.button('Download models'));
    await settle(() => m.text().includes('Downloading…'), 'the progress view');
    expect(api.posts('/settings')[0].body).toEqual({ interest_families: ['bird', 'insect'] });
    expect(api.posts('/models/download').map((c) => c.path)).toEqual(['/models/download?setup=1&insects=1']);
    m.unmount();
  });

  it.each([
    ['a failed settings read', { 'GET /settings': new Response('{}', { status: 500 }) }, firstRun],
    ['an answered question', { 'GET /settings': { interest_families: [] } }, firstRun],
    ['a resource already present', { 'GET /settings': {} }, { ...firstRun, resources: [{ present: true }] }],
  ])('does not ask after %s and still downloads', async (_what, routes, status) => {
    const api = stubApi({ ...routes, 'POST /models/download': { ok: true } });
    const m = await mount(<SetupScreen status={status} />);
    await settle(() => !m.button('Download models').disabled, 'the start button');
    expect(m.text()).not.toContain('Which animals');
    await m.click(m.button('Download models'));
    await settle(() => api.posts('/models/download').length === 1, 'the download');
    expect(api.posts('/models/download')[0].path).toBe('/models/download?setup=1');
    expect(api.posts('/settings')).toEqual([]);
    m.unmount();
  });

  it('keeps the start button disabled until the settings are known', async () => {
    stubApi({ 'GET /settings': () => new Promise(() => undefined) });
    const m = await mount(<SetupScreen status={firstRun} />);
    expect(m.button('Download models').disabled).toBe(true);
    m.unmount();
  });

  it('shows a failed download with Retry, which starts again', async () => {
    const api = stubApi({
      'GET /settings': { interest_families: ['bird'] },
      'POST /models/download': new Response('{"ok":false}', { status: 500 }),
      'GET /models/progress': () => ({ active: false, done: false, error: 'no route to host', files: [{ label: 'Detector', state: 'error' }, { label: 'Detector', state: 'done' }] }),
    });
    const m = await mount(<SetupScreen status={firstRun} />);
    await settle(() => !m.button('Download models').disabled, 'the start button');
    await m.click(m.button('Download models'));
    await settle(() => m.text().includes('The models could not be downloaded. Try again, or report the problem.'), 'the error');
    expect(m.text()).not.toContain('no route to host');
    await m.click(m.button('Details'));
    expect(m.host.querySelector('.failure-details')?.textContent).toBe('no route to host');
    expect(m.text()).toContain('Download failed');
    expect(m.text()).toContain('⚠');
    await m.click(m.button('Report this problem'));
    expect(useReportDialog.getState().request).toEqual({ kind: 'bug', prefill: { title: 'Model download failed', description: 'The model download during setup failed.\n\nError: no route to host' } });
    await m.click(m.button('Retry'));
    await settle(() => api.posts('/models/download').length === 2, 'the second start');
    m.unmount();
  });

  it('reads the model status again once the download is done', async () => {
    stubApi({ 'GET /settings': { interest_families: [] }, 'POST /models/download': { ok: true }, 'GET /models/progress': { active: false, done: true } });
    const m = await mount(<SetupScreen status={firstRun} />);
    const invalidate = vi.spyOn(m.client, 'invalidateQueries');
    await settle(() => !m.button('Download models').disabled, 'the start button');
    await m.click(m.button('Download models'));
    await settle(() => invalidate.mock.calls.some(([f]) => JSON.stringify(f?.queryKey) === '["models-status"]'), 'the status read');
    expect(m.text()).toContain('Finishing up…');
    m.unmount();
  });
});

describe('model update banner', () => {
  const offer = (ids: string[]): ModelStatus => ({ ready: true, service: 'configured', updateAvailable: true, updateIds: ids, updateCount: ids.length, updateBytes: 3 * MB });

  it.each([
    [offer(['b', 'a']), null, true],
    [offer(['b', 'a']), 'a,b', false],
    [offer(['a', 'c']), 'a,b', true],
    [{ ...offer(['a']), ready: false }, null, false],
    [offer([]), null, false],
    [{ ...offer(['a']), service: 'none' as const }, null, false],
  ])('%o dismissed %s → %s', (status, dismissed, shown) => {
    expect(updateBannerShown(status, dismissed)).toBe(shown);
  });

  it('stays dismissed for the same ids and returns for other ids', async () => {
    let ids = ['m2', 'm1'];
    stubApi({ 'GET /models/status': () => offer(ids) });
    const m = await mount(<ModelUpdateBanner />);
    await settle(() => m.text().includes('2 files, 3 MB'), 'the offer');
    await m.click(m.button('Dismiss'));
    expect(localStorage.getItem(DISMISSED_UPDATE_KEY)).toBe('m1,m2');
    expect(m.host.querySelector('[data-banner=model-update]')).toBeNull();
    await m.client.refetchQueries();
    expect(m.host.querySelector('[data-banner=model-update]')).toBeNull();
    ids = ['m3'];
    await m.client.refetchQueries();
    await settle(() => m.text().includes('1 file, 3 MB'), 'the new offer');
    m.unmount();
  });

  it('downloads, waits for the reload and offers the re-analysis of the listed sources', async () => {
    const api = stubApi({
      'GET /models/status': offer(['m1']),
      'POST /models/download': { ok: true },
      'GET /models/progress': { active: false, done: true },
      'GET /health': { modelsReloading: false },
      'GET /rerun/preview': { sources: [{ catalog: 'Birds', photos: 10 }, { catalog: 'Trips', photos: 5 }] },
      'POST /rerun': (c: { body: { catalog: string } }) => (c.body.catalog === 'Trips' ? { ok: true } : new Response('{"ok":false}', { status: 503 })),
    });
    const m = await mount(<ModelUpdateBanner />);
    await settle(() => m.text().includes('1 file'), 'the offer');
    await m.click(m.button('Download'));
    await settle(() => m.text().includes('Re-analyse with the new model?'), 'the dialog', 400);
    expect(api.calls.some((c) => c.path === '/rerun/preview?scope=unvalidated')).toBe(true);
    await m.click(m.button('Re-analyse 15 photos'));
    await settle(() => !m.text().includes('Re-analyse with the new model?'), 'the dialog closing');
    expect(api.posts('/rerun').map((c) => c.body)).toEqual([
      { scope: 'unvalidated', catalog: 'Birds', reason: 'post_model_update' },
      { scope: 'unvalidated', catalog: 'Trips', reason: 'post_model_update' },
    ]);
    m.unmount();
  });
});

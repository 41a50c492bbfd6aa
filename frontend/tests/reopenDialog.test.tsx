import { afterEach, describe, expect, it, vi } from 'vitest';
import { gridHistory } from '../src/identify/history';
import { ReopenDialog } from '../src/identify/ReopenDialog';
import { mount, settle, stubApi, type Call } from './support/stubApi';

afterEach(() => vi.unstubAllGlobals());

describe('reopen dialog', () => {
  it('previews with a dry run, then reopens and keeps the previous states for undo', async () => {
    gridHistory.undo = [];
    const api = stubApi({
      'POST /detections/batch-validate': (c: Call) =>
        (c.body as { dry_run: boolean }).dry_run
          ? { ok: true, boxes: 3, photos: 2, bySpecies: [{ species: 'Pica pica', n: 2 }, { species: null, n: 1 }] }
          : { ok: true, affected: [4, 5, 6], reopened: [{ id: 4, state: 'validated', species: 'Pica pica' }] },
    });
    let message = '';
    const m = await mount(<ReopenDialog lrIds={['A', 'B']} onClose={() => undefined} onDone={(t) => (message = t)} />);
    await settle(() => m.text().includes('3 confirmed animals on 2 photos'), 'preview');
    expect(m.text()).toContain('No species · 1');
    expect(api.posts('/detections/batch-validate')[0].body).toEqual({ lr_ids: ['A', 'B'], detection_ids: [], species: null, state: 'to_review', reopen: true, dry_run: true });
    await m.click(m.button('Reopen'));
    await settle(() => message !== '', 'done');
    expect(message).toBe('3 detections reopened');
    expect((api.posts('/detections/batch-validate')[1].body as { dry_run: boolean }).dry_run).toBe(false);
    expect(gridHistory.undo.at(-1)).toMatchObject({ lrIds: ['A', 'B'], detectionIds: [4, 5, 6], reopened: [{ id: 4, state: 'validated', species: 'Pica pica' }] });
    m.unmount();
  });

  it('names the boxes that could not be saved', async () => {
    stubApi({
      'POST /detections/batch-validate': (c: Call) =>
        (c.body as { dry_run: boolean }).dry_run ? { ok: true, boxes: 3, photos: 2, bySpecies: [] } : { ok: true, affected: [4], notSaved: [5, 6], reopened: [] },
    });
    let message = '';
    const m = await mount(<ReopenDialog lrIds={['A', 'B']} onClose={() => undefined} onDone={(t) => (message = t)} />);
    await settle(() => m.text().includes('3 confirmed animals on 2 photos'), 'preview');
    await m.click(m.button('Reopen'));
    await settle(() => message !== '', 'done');
    expect(message).toBe('1 reopened; 2 detections could not be saved and stay as they were. Try again.');
    m.unmount();
  });

  it('offers nothing to reopen when the preview finds no box', async () => {
    stubApi({ 'POST /detections/batch-validate': { ok: true, boxes: 0, photos: 0 } });
    const m = await mount(<ReopenDialog lrIds={['A']} onClose={() => undefined} onDone={() => undefined} />);
    await settle(() => m.text().includes('Nothing confirmed to reopen.'), 'nothing');
    expect(m.button('Reopen').disabled).toBe(true);
    m.unmount();
  });
});

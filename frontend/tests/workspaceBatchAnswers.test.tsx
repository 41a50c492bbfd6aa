// The workspace's batch confirmations and their undo/redo read every answer: a subspecies that was
// not saved and boxes left as they were are said, and only the boxes written count as done.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { workspaceHistory, type WorkspaceEntry } from '../src/identify/history';
import { useWorkspaceToast } from '../src/identify/toast';
import { useBatchConfirm, type BatchConfirmInput } from '../src/identify/useBatchConfirm';
import { useUndoRedo, type UndoRedoInput } from '../src/identify/useUndoRedo';
import { resetWorkspaceForTests, useWorkspace } from '../src/identify/workspaceStore';
import { mount, stubApi, testClient, type Routes } from './support/stubApi';

const FORM = 'Vulpes vulpes crucigera';
const toast = () => useWorkspaceToast.getState().toast?.text ?? '';

beforeEach(() => {
  resetWorkspaceForTests();
  workspaceHistory.undo = [];
  workspaceHistory.redo = [];
  useWorkspaceToast.setState({ toast: null });
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

async function mountBatchConfirm(routes: Routes) {
  const api = stubApi(routes);
  const notice = vi.fn();
  let hook: ReturnType<typeof useBatchConfirm> | null = null;
  function Probe() {
    const ws = useWorkspace();
    const input = { ws, client: testClient(), notice, photoThresholds: new Map(), threshold: 50, det: undefined, order: ['A', 'B'], byId: new Map(), refreshPhoto: async () => undefined, open: () => undefined };
    hook = useBatchConfirm(input as unknown as BatchConfirmInput);
    return null;
  }
  act(() => useWorkspace.setState({ selection: { keys: new Set(['A', 'B']), anchor: null } }));
  const m = await mount(<Probe />);
  return { api, notice, confirm: () => act(async () => hook!.confirmSelection('Vulpes vulpes', FORM)), unmount: m.unmount };
}

async function mountUndoRedo(routes: Routes) {
  const api = stubApi(routes);
  let hook: ReturnType<typeof useUndoRedo> | null = null;
  function Probe() {
    const input = { client: testClient(), inFlight: { current: false }, byId: new Map(), setRunning: () => undefined, setEditSerial: () => undefined, refreshPhoto: async () => undefined };
    hook = useUndoRedo(input as unknown as UndoRedoInput);
    return null;
  }
  const m = await mount(<Probe />);
  return { api, run: (redo: boolean) => act(async () => hook!.undoRedo(redo)), unmount: m.unmount };
}

const confirmed = { ok: true, validated: 2, affected: [7, 8] };

describe('batch confirmation with a subspecies', () => {
  it.each([
    ['a 500 with its sentence', new Response('{"error":"the forms could not be saved; nothing was changed"}', { status: 500 }), 'The subspecies could not be saved on 2 detections'],
    ['ok false', { ok: false, error: 'the forms could not be saved' }, 'The subspecies could not be saved on 2 detections'],
    ['one store failure of two', { ok: true, done: 1, skipped: 0, failed: 1 }, 'The subspecies could not be saved on 1 detection;'],
  ])('says so when the form was not saved: %s', async (_, formAnswer, said) => {
    const page = await mountBatchConfirm({ 'POST /detections/batch-validate': confirmed, 'POST /detections/batch-form': formAnswer });
    await page.confirm();
    expect(page.api.posts('/detections/batch-form')[0].body).toEqual({ detectionIds: [7, 8], form: FORM });
    // A failure waits for the user to read it.
    expect(page.notice).toHaveBeenCalledTimes(1);
    expect(String(page.notice.mock.calls[0][0])).toContain(said);
    page.unmount();
  });

  it('stays quiet about the form when it was saved', async () => {
    const page = await mountBatchConfirm({ 'POST /detections/batch-validate': confirmed, 'POST /detections/batch-form': { ok: true, done: 2, skipped: 0 } });
    await page.confirm();
    expect(page.notice).not.toHaveBeenCalled();
    expect(toast()).not.toContain('subspecies');
    page.unmount();
  });
});

describe('undo and redo of a batch', () => {
  const batch = (ids: number[]): WorkspaceEntry => ({ kind: 'batch', detectionIds: ids, species: 'Vulpes vulpes', form: FORM });
  const idsOf = (stack: WorkspaceEntry[]) => stack.map((e) => ('detectionIds' in e ? e.detectionIds : []));

  it('redo says when the subspecies could not be saved again', async () => {
    workspaceHistory.redo = [batch([7, 8])];
    const page = await mountUndoRedo({
      'POST /detections/batch-validate': confirmed,
      'POST /detections/batch-form': new Response('{"error":"the forms could not be saved; nothing was changed"}', { status: 500 }),
    });
    await page.run(true);
    expect(toast()).toContain('The subspecies could not be saved on 2 detections');
    expect(idsOf(workspaceHistory.undo)).toEqual([[7, 8]]);
    page.unmount();
  });

  it.each([
    // undo reopens: the box written moves to redo, the one left confirmed stays to undo again
    [false, '1 reopened; 1 detection could not be saved and stays as it was. Try again.', [[8]], [[7]]],
    [true, '1 detection could not be saved and was left as it was; the others were confirmed. Try again.', [[7]], [[8]]],
  ])('redo=%s with a box not saved: only the written box counts as done', async (redo, said, undo, redoStack) => {
    (redo ? workspaceHistory.redo : workspaceHistory.undo).push(batch([7, 8]));
    const page = await mountUndoRedo({
      'POST /detections/batch-validate': { ok: true, validated: 1, affected: [7], notSaved: [8] },
      'POST /detections/batch-form': { ok: true, done: 1, skipped: 0 },
    });
    await page.run(redo);
    expect(toast()).toBe(said);
    expect(idsOf(workspaceHistory.undo)).toEqual(undo);
    expect(idsOf(workspaceHistory.redo)).toEqual(redoStack);
    // The form goes only to the box whose species was written.
    expect(page.api.posts('/detections/batch-form').map((c) => c.body)).toEqual(redo ? [{ detectionIds: [7], form: FORM }] : []);
    page.unmount();
  });
});

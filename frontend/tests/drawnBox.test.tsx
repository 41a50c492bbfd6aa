// A box drawn on the stage becomes the current box once the photo lists it, however long the store takes to answer.
import { act, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DetectionRow } from '../src/identify/queue';
import { useBoxEdits } from '../src/identify/useBoxEdits';
import { openPhoto, useWorkspace } from '../src/identify/workspaceStore';
import { mount, stubApi } from './support/stubApi';

afterEach(() => (vi.useRealTimers(), vi.unstubAllGlobals()));

const box = { x: 0.2, y: 0.2, w: 0.3, h: 0.3 };
const row = (id: number, manual: boolean): DetectionRow => ({ id, imageId: 1, lrId: 'P1', state: 'pending', candidates: [], bboxX: manual ? box.x : 0.6, bboxY: manual ? box.y : 0.6, bboxW: manual ? box.w : 0.1, bboxH: manual ? box.h : 0.1, manual } as DetectionRow);

describe('a box drawn by hand', () => {
  it.each([
    ['the store answers at once', 10, 0],
    ['the store answers after 6 s on a busy machine', 6000, 0],
    ['the photo is listed again 10 s after the answer', 10, 10_000],
  ])('becomes the current box once the photo lists it when %s', async (_, answerMs, listedMs) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    stubApi({ 'POST /detections/manual': () => new Promise((r) => setTimeout(() => r({ ok: true, id: 7 }), answerMs)) });
    act(() => openPhoto('P1', 0));
    const edits: { draw?: (b: typeof box) => Promise<void>; listed?: (d: DetectionRow[]) => void } = {};
    function Harness() {
      const ws = useWorkspace();
      const [dets, setDets] = useState<DetectionRow[]>([row(3, false)]);
      const [pendingBox, setPendingBox] = useState<{ lrId: string; box: typeof box; id: number | null; until: number } | null>(null);
      const made = useBoxEdits({ ws, dets, pendingBox, setPendingBox, setHidden: () => undefined, setDrawBusy: () => undefined, refreshPhoto: async () => undefined });
      edits.draw = made.boxDrawn;
      edits.listed = setDets;
      return null;
    }
    const m = await mount(<Harness />);
    let drawn: Promise<void> = Promise.resolve();
    await act(async () => void (drawn = edits.draw!(box)));
    await act(async () => vi.advanceTimersByTimeAsync(answerMs));
    await act(async () => drawn);
    await act(async () => vi.advanceTimersByTimeAsync(listedMs));
    // The photo's list, read again after the answer, holds the new box second.
    await act(async () => edits.listed!([row(3, false), row(7, true)]));
    expect(useWorkspace.getState().detIndex).toBe(1);
    m.unmount();
  });
});

// The quick look over the identification workspace confirms a photo of the workspace's list
// through the workspace's own confirmation: with the threshold the stage holds for the photo, and
// into the workspace's undo history. Other photos keep the grid's confirmation.
import { useQueryClient } from '@tanstack/react-query';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { gridHistory, workspaceHistory } from '../src/identify/history';
import { useBatchConfirm } from '../src/identify/useBatchConfirm';
import { useWorkspace } from '../src/identify/workspaceStore';
import { PhotoActions } from '../src/quicklook/PhotoActions';
import { mount, settle, stubApi } from './support/stubApi';

function Workspace() {
  const client = useQueryClient();
  // The stage raised this photo's box threshold to 60 % over the workspace's 30 %.
  useBatchConfirm({ ws: useWorkspace.getState(), client, notice: () => undefined, photoThresholds: new Map([['P1', 60]]), threshold: 30, det: undefined, order: ['P1', 'P2'], byId: new Map(), refreshPhoto: async () => undefined, open: () => undefined });
  return null;
}

function Preview({ lrId }: { lrId: string }) {
  const panel = useRef<HTMLDivElement>(null);
  return (
    <div ref={panel}>
      <PhotoActions item={{ kind: 'photo', lrId, shot: { lrId, species: 'Parus major', sci: 'Parus major' } }} panel={panel} />
    </div>
  );
}

beforeEach(() => {
  workspaceHistory.undo.length = 0;
  gridHistory.undo.length = 0;
});
afterEach(() => vi.unstubAllGlobals());

describe('quick look over the workspace', () => {
  it.each([
    ['P1', true, { min_conf_by_photo: { P1: 0.6 } }],
    ['P2', true, {}],
    ['P9', false, {}],
  ])('confirms %s through the workspace: %s', async (lrId, lent, thresholds) => {
    const api = stubApi({ 'POST /detections/batch-validate': { ok: true, affected: [11], validated: 1 } });
    const m = await mount(
      <>
        <Workspace />
        <Preview lrId={lrId} />
      </>,
    );
    await m.click(m.button('Confirm'));
    await settle(() => api.posts('/detections/batch-validate').length > 0, 'the confirmation sent');
    const body = api.posts('/detections/batch-validate')[0]!.body as Record<string, unknown>;
    expect(body).toMatchObject({ lr_ids: [lrId], state: 'validated', top_candidate: true });
    expect(body.min_conf_by_photo).toEqual((thresholds as { min_conf_by_photo?: unknown }).min_conf_by_photo);
    await settle(() => workspaceHistory.undo.length + gridHistory.undo.length > 0, 'the history entry');
    expect(workspaceHistory.undo.length).toBe(lent ? 1 : 0);
    expect(gridHistory.undo.length).toBe(lent ? 0 : 1);
    m.unmount();
  });
});

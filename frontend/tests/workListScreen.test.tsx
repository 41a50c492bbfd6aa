import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { registeredItem } from '../src/quicklook/registry';
import { workHistory } from '../src/worklist/bulk';
import { useWorkState, WorkList } from '../src/worklist/WorkList';
import { axeFaults } from './support/axe';
import { mount, settle, stubApi } from './support/stubApi';

const row = (id: number, lrId: string, confidence: number) => ({ id, lrId, state: 'to_review', candidates: [{ label: 'Pica pica (Magpie)', commonName: 'Magpie', confidence }] });

afterEach(() => {
  useWorkState.setState({ tab: 'pending', high: 90, low: 10, rejected: 0 });
  workHistory.undo = [];
  workHistory.redo = [];
});

describe('work list screen', () => {
  it('confirms the ready band one detection at a time, skips excluded cards, and Ctrl+Z reopens', async () => {
    const api = stubApi({
      'GET /detections': { detections: [row(1, 'A', 0.95), row(2, 'B', 0.93), row(3, 'C', 0.5), row(4, 'D', 0.05)] },
      'POST /detections/1/validate': { ok: true },
      'POST /detections/2/validate': { ok: true },
    });
    const m = await mount(<WorkList />);
    await settle(() => m.text().includes('Ready to validate 2'), 'the tab counts');
    expect(m.text()).toContain('To confirm 4');
    await m.click(m.host.querySelectorAll('[role=tab]')[1]);
    await settle(() => m.host.querySelectorAll('.work-card[data-lr-id]').length === 2, 'the ready cards');
    // Card B left out of the batch.
    await m.click(m.host.querySelector('.work-card[data-lr-id="B"] .work-exclude input'));
    await m.click(m.button('Confirm all'));
    await settle(() => api.posts('/detections/').length === 1, 'the confirmation');
    expect(api.posts('/detections/')[0]).toMatchObject({ path: '/detections/1/validate', body: { species: 'Pica pica (Magpie)', state: 'validated' } });
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true })));
    await settle(() => api.posts('/detections/').length === 2, 'the undo');
    expect(api.posts('/detections/')[1]).toMatchObject({ path: '/detections/1/validate', body: { species: null, state: 'to_review' } });
    // A selected card is a selected cell of the work list's grid.
    await m.click(m.host.querySelector('.work-card[data-lr-id="B"]'));
    expect(m.host.querySelector('.work-card[data-lr-id="B"]')?.getAttribute('aria-selected')).toBe('true');
    expect(await axeFaults(m.host)).toEqual([]);
    m.unmount();
  });

  it('says so when the hard band is empty, and reads the compact answer', async () => {
    stubApi({ 'GET /detections': { format: 'triage1', images: { lrId: [] }, dets: { id: [] } } });
    useWorkState.setState({ tab: 'hard' });
    const m = await mount(<WorkList />);
    await settle(() => m.text().includes('No photo at or below 10 %'), 'the empty hard band');
    m.unmount();
  });

  it('in the hard band a card previews with a reject that rejects the photo as a bulk action', async () => {
    const api = stubApi({
      'GET /detections': { detections: [row(1, 'A', 0.95), row(4, 'D', 0.05), row(5, 'D', 0.04)] },
      'POST /detections/4/validate': { ok: true },
      'POST /detections/5/validate': { ok: true },
    });
    useWorkState.setState({ tab: 'hard' });
    const m = await mount(<WorkList />);
    await settle(() => m.host.querySelectorAll('.work-card[data-ql="photo:D"]').length === 1, 'the hard card');
    const item = registeredItem('worklist', 'photo:D');
    expect(item?.kind === 'photo' && typeof item.onReject).toBe('function');
    const answer = await act(async () => (item as { onReject: () => Promise<boolean> }).onReject());
    expect(answer).toBe(true);
    expect(api.posts('/detections/').map((c) => [c.path, c.body])).toEqual([
      ['/detections/4/validate', { species: null, state: 'rejected' }],
      ['/detections/5/validate', { species: null, state: 'rejected' }],
    ]);
    await act(async () => useWorkState.setState({ tab: 'pending' }));
    await settle(() => m.host.querySelector('.work-card[data-ql="photo:A"]') !== null, 'the pending card');
    const pending = registeredItem('worklist', 'photo:A');
    expect(pending?.kind === 'photo' && pending.onReject).toBeUndefined();
    m.unmount();
  });
});

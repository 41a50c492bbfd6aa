// A box waiting for the species model has no confidence: the work list shows it as waiting, in no
// band, and no bulk action that rejects takes it.
import { afterEach, describe, expect, it } from 'vitest';
import { workHistory } from '../src/worklist/bulk';
import { useWorkState, WorkList } from '../src/worklist/WorkList';
import { mount, settle, stubApi } from './support/stubApi';

const named = (id: number, lrId: string, confidence: number) => ({ id, lrId, state: 'to_review', animalClass: 'bird', candidates: [{ label: 'Pica pica (Magpie)', commonName: 'Magpie', confidence }] });
const waiting = (id: number, lrId: string, animalClass: string) => ({ id, lrId, state: 'to_review', animalClass, candidates: [] });

// A ready photo, a hard one, two photos waiting, and a hard photo that also holds a waiting box.
const ROWS = [named(1, 'A', 0.95), named(2, 'C', 0.05), waiting(3, 'DOG', 'dog'), waiting(4, 'GIRAFFE', 'giraffe'), named(5, 'E', 0.04), waiting(6, 'E', 'mammal')];

afterEach(() => {
  useWorkState.setState({ tab: 'pending', high: 90, low: 10, rejected: 0 });
  workHistory.undo = [];
  workHistory.redo = [];
  document.body.innerHTML = '';
});

describe('work list photos waiting for the species model', () => {
  it('counts them to confirm, in no band, and shows them as waiting', async () => {
    stubApi({ 'GET /detections': { detections: ROWS } });
    const m = await mount(<WorkList searchBar={false} />);
    await settle(() => m.text().includes('To confirm 5'), 'the tab counts');
    const tabs = [...m.host.querySelectorAll('[role=tab]')].map((b) => b.textContent);
    expect(tabs).toEqual(['To confirm 5', 'Ready to validate 1', 'Needs a closer look 0', 'Easy to delete 2']);
    await settle(() => m.host.querySelector('.work-card[data-lr-id="DOG"]') !== null, 'the waiting card');
    const dog = m.host.querySelector('.work-card[data-lr-id="DOG"]')!;
    expect(dog.querySelector('.conf-chip')?.textContent).toBe('Waits for the species model');
    // The card is named by what it shows: its species and the waiting chip.
    expect(dog.textContent).toContain('Waits for the species model');
    expect(dog.getAttribute('aria-label')).toBeNull();
    m.unmount();
  });

  it('"Reject all" in the band of easy deletions takes no waiting box', async () => {
    const api = stubApi({
      'GET /detections': { detections: ROWS },
      'POST /detections/2/validate': { ok: true },
      'POST /detections/5/validate': { ok: true },
    });
    useWorkState.setState({ tab: 'hard' });
    const m = await mount(<WorkList searchBar={false} />);
    await settle(() => m.host.querySelectorAll('.work-card[data-lr-id]').length === 2, 'the hard cards');
    expect([...m.host.querySelectorAll('.work-card[data-lr-id]')].map((c) => c.getAttribute('data-lr-id'))).toEqual(['C', 'E']);
    await m.click(m.button('Reject all (2)'));
    await settle(() => api.posts('/detections/').length === 2, 'the rejections');
    expect(api.posts('/detections/').map((c) => c.path)).toEqual(['/detections/2/validate', '/detections/5/validate']);
    m.unmount();
  });
});

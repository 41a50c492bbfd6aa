// The photo preview's quick actions: confirm, Enter, confirm as, reject, and stepping on after them.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installEscapeKey } from '../src/nav/escape';
import { itemKey, type QuickLookItem } from '../src/quicklook/items';
import { QuickLookHost } from '../src/quicklook/QuickLookHost';
import { clearRegistryForTests, closeQuickLook, openQuickLook, registerItem, useQuickLook } from '../src/quicklook/registry';
import { mount, settle, stubApi, type Mounted } from './support/stubApi';

const photo = (lrId: string, extra: Partial<Extract<QuickLookItem, { kind: 'photo' }>> = {}): QuickLookItem => ({ kind: 'photo', lrId, ...extra });
const openKey = () => {
  const item = useQuickLook.getState().item;
  return item ? itemKey(item) : null;
};
const press = (key: string, target: EventTarget, init: KeyboardEventInit = {}) =>
  act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })));

let stopEscape: () => void;
let m: Mounted;
beforeEach(() => {
  clearRegistryForTests();
  stopEscape = installEscapeKey();
});
afterEach(() => {
  act(() => closeQuickLook());
  m?.unmount();
  stopEscape();
  vi.unstubAllGlobals();
});

/** The panel on `items[at]`, stepping through `items`; photo rows answer by their key. */
async function openOn(items: QuickLookItem[], at: number, validate: unknown = { ok: true, validated: 1, affected: [7] }) {
  const api = stubApi({
    'GET /browse-shots': (c: { path: string }) => ({ shots: [{ lrId: new URL('http://x' + c.path).searchParams.get('ids'), filename: 'IMG.CR3' }] }),
    'POST /detections/batch-validate': validate,
  });
  m = await mount(<QuickLookHost />);
  act(() => openQuickLook(items[at], { siblings: items }));
  await settle(() => !!m.host.querySelector('.ql-actions button:not([disabled])'), 'actions enabled');
  return api;
}

describe('photo preview actions', () => {
  it('Confirm confirms the proposal, says so, and steps on to the next photo', async () => {
    const api = await openOn([photo('A'), photo('B')], 0);
    await m.click(m.button('Confirm'));
    await settle(() => openKey() === 'photo:B', 'stepped to B');
    expect(api.posts('/detections/batch-validate').map((c) => c.body)).toEqual([
      { lr_ids: ['A'], detection_ids: [], species: null, state: 'validated', top_candidate: true, all_boxes: false },
    ]);
    // the message outlives the step
    expect(m.host.querySelector('.ql-message')?.textContent).toBe('1 detection confirmed');
  });

  it.each([
    ['the last photo steps back', [photo('A'), photo('B')], 1, 'photo:A'],
    ['a lone photo closes', [photo('A')], 0, null],
  ])('after a confirmation %s', async (_what, items, at, after) => {
    await openOn(items, at);
    await m.click(m.button('Confirm'));
    await settle(() => openKey() === after, 'moved on');
  });

  it('a refused confirmation is reported and the preview stays', async () => {
    await openOn([photo('A'), photo('B')], 0, { ok: false });
    await m.click(m.button('Confirm'));
    await settle(() => m.text().includes('Could not confirm the selection'), 'failure message');
    expect(openKey()).toBe('photo:A');
  });

  it('Enter in the panel confirms as proposed, but not from a button or a field', async () => {
    const api = await openOn([photo('A'), photo('B')], 0);
    const panel = m.host.querySelector('.ql-panel')!;
    press('Enter', m.button('Close'));
    const field = document.createElement('input');
    panel.appendChild(field);
    press('Enter', field);
    press('Enter', panel, { shiftKey: true });
    press('Enter', panel, { repeat: true });
    expect(api.posts('/detections/batch-validate')).toHaveLength(0);
    press('Enter', panel);
    await settle(() => api.posts('/detections/batch-validate').length === 1, 'confirmation sent');
  });

  it('"Confirm as…" opens the species picker over the panel; Escape closes the picker only', async () => {
    const api = await openOn([photo('A')], 0);
    await m.click(m.button('Confirm as…'));
    const picker = m.host.querySelector('.species-picker');
    expect(picker?.getAttribute('aria-label')).toBe('Confirm 1 photo as');
    expect(m.text()).toContain("The animals already proposing this species, or the photo's only animal.");
    press('Enter', picker!);
    press(' ', picker!);
    expect(openKey()).toBe('photo:A');
    press('Escape', document.body);
    expect(m.host.querySelector('.species-picker')).toBeNull();
    expect(openKey()).toBe('photo:A');
    expect(api.posts('/detections/batch-validate')).toHaveLength(0);
  });

  it('a species picked in "Confirm as…" confirms the photo as that species', async () => {
    const api = stubApi({
      'GET /browse-shots': { shots: [{ lrId: 'A' }] },
      'GET /taxonomy/search': (c: { path: string }) => (c.path.includes('rank=species') ? { taxa: [{ id: 7, rank: 'species', name: 'Pica pica', common: 'Eurasian Magpie' }] } : { taxa: [] }),
      'POST /detections/batch-validate': { ok: true, validated: 1, affected: [3] },
    });
    m = await mount(<QuickLookHost />);
    act(() => openQuickLook(photo('A')));
    await settle(() => !!m.host.querySelector('.ql-actions button:not([disabled])'), 'actions enabled');
    await m.click(m.button('Confirm as…'));
    const field = m.host.querySelector('.species-picker input') as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, 'pica');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settle(() => !!m.host.querySelector('.species-picker [role=option]'), 'the species found');
    await m.click(m.host.querySelector('.species-picker [role=option]'));
    await settle(() => api.posts('/detections/batch-validate').length === 1, 'confirmation sent');
    expect(api.posts('/detections/batch-validate')[0].body).toMatchObject({ lr_ids: ['A'], species: 'Pica pica', top_candidate: false });
    expect(m.host.querySelector('.species-picker')).toBeNull();
  });

  it.each([
    ['answers false: stays', false, 'photo:A'],
    ['answers nothing: steps on', undefined, 'photo:B'],
  ])('Reject, when the opener gives one, %s', async (_what, answer, after) => {
    const onReject = vi.fn(() => answer);
    await openOn([photo('A', { onReject }), photo('B')], 0);
    await m.click(m.button('Reject'));
    await settle(() => onReject.mock.calls.length === 1 && openKey() === after, 'reject handled');
  });

  it('a reject that takes its tile out of the list still steps on to the tile after it', async () => {
    const tiles: HTMLElement[] = [];
    const items = ['A', 'B', 'C'].map((k) =>
      photo(k, {
        onReject: async () => {
          tiles.find((t) => t.getAttribute('data-ql') === 'photo:' + k)?.remove();
          return true;
        },
      }),
    );
    stubApi({ 'GET /browse-shots': (c: { path: string }) => ({ shots: [{ lrId: new URL('http://x' + c.path).searchParams.get('ids') }] }) });
    m = await mount(<QuickLookHost />);
    for (const item of items) {
      const el = document.createElement('div');
      el.setAttribute('data-ql', registerItem('cards', item));
      el.setAttribute('data-ql-list', 'cards');
      m.host.appendChild(el);
      tiles.push(el);
    }
    act(() => openQuickLook(items[1], { list: 'cards' }));
    await settle(() => !!m.host.querySelector('.ql-actions button:not([disabled])'), 'actions enabled');
    await m.click(m.button('Reject'));
    await settle(() => openKey() === 'photo:C', 'stepped to C');
  });

  it('offers no Reject without a reject action, and waits for the row before enabling', async () => {
    stubApi({ 'GET /browse-shots': () => new Promise(() => undefined) });
    m = await mount(<QuickLookHost />);
    act(() => openQuickLook(photo('A')));
    const buttons = [...m.host.querySelectorAll<HTMLButtonElement>('.ql-actions button')];
    expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([
      ['Confirm', true],
      ['Confirm as…', true],
      ['Set location…', true],
    ]);
  });
});

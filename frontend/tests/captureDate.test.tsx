import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CaptureDateHost, openCaptureDate } from '../src/geo/CaptureDateDialog';
import { axeFaults } from './support/axe';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => vi.unstubAllGlobals());

describe('capture-date dialog', () => {
  it('shifts the dated photos by one and a half days typed with a comma', async () => {
    const api = stubApi({
      'POST /capture-date/facts': { ok: true, facts: { first: '2024-05-01 10:00:00', count: 3, dated: 2 } },
      'POST /capture-date': { ok: true, written: 2, previous: [{ lrId: 'a' }, { lrId: 'b' }] },
    });
    let done: unknown[] = [];
    // Under the title bar's heading, as on the page.
    const m = await mount(
      <>
        <h1>Wrenlo</h1>
        <CaptureDateHost />
      </>,
    );
    act(() => void openCaptureDate({ lrIds: ['a', 'b', 'c'], onDone: (...args) => (done = args) }));
    await settle(() => m.text().includes('1 photo without a date'), 'facts');
    expect(await axeFaults(m.host)).toEqual([]);
    const amount = m.host.querySelector('input[aria-label="Amount"]') as HTMLInputElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(amount, '1,5');
      amount.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const unit = m.host.querySelector('select[aria-label="Unit"]') as HTMLSelectElement;
    act(() => {
      unit.value = 'days';
      unit.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await m.click(m.button('Apply to 2 photos'));
    await settle(() => done.length > 0, 'applied');
    expect(api.calls.find((c) => c.path === '/capture-date')?.body).toEqual({ lrIds: ['a', 'b', 'c'], shiftSeconds: 129600 });
    expect(done[0]).toBe('Capture date of 2 photos changed');
    m.unmount();
  });

  it('says it is not in this build when the facts route answers 501, and cannot apply', async () => {
    stubApi({});
    const m = await mount(<CaptureDateHost />);
    expect(openCaptureDate({ lrIds: [] })).toBe(false);
    act(() => void openCaptureDate({ lrIds: ['a'] }));
    await settle(() => m.text().includes('Not available in this build yet'), 'not in build');
    expect(m.button('Apply').disabled).toBe(true);
    m.unmount();
  });

  // The facts route reads the flag from the store, where it is 0 or 1.
  it.each([
    [0, false],
    [1, true],
  ])('with manual %s the file date line is shown: %s, and no text lies loose in the dialog', async (manual, shown) => {
    stubApi({ 'POST /capture-date/facts': { ok: true, facts: { first: '2024-05-01 10:00:00', count: 1, dated: 1, manual, original: '2024-04-30 09:00:00' } } });
    const m = await mount(<CaptureDateHost />);
    act(() => void openCaptureDate({ lrIds: ['a'] }));
    await settle(() => !!m.host.querySelector('input[type="datetime-local"]'), 'facts');
    // Every text of the dialog sits in an element: none lies loose beside the fields.
    const dialog = m.host.querySelector('[role="dialog"]')!;
    const loose = [...dialog.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== '');
    expect(loose.map((n) => n.textContent)).toEqual([]);
    expect(m.text().includes('2024-04-30 09:00:00')).toBe(shown);
    m.unmount();
  });
});

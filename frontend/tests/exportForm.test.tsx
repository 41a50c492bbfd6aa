import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EdgeSelect, ExportActions, useExportJob } from '../src/share/export/ExportForm';
import { mount } from './support/stubApi';

afterEach(() => {
  document.body.innerHTML = '';
});

/** A job the test ends by hand: resolved, or thrown. */
function deferred() {
  let end!: (fail: boolean) => void;
  const done = new Promise<void>((ok, ko) => (end = (fail) => (fail ? ko(new Error('disk full')) : ok())));
  return { done, end };
}

/** Two buttons over one job runner; `start` is its run function as of the latest render. */
function Harness({ jobs, start }: { jobs: Promise<void>[]; start: { run?: () => Promise<void> } }) {
  const { busy, failed, run } = useExportJob<true>();
  start.run = () => run(true, () => jobs.shift() ?? Promise.resolve());
  return (
    <ExportActions
      actions={[
        { label: 'Save', disabled: !!busy, onClick: () => void start.run!() },
        { label: 'Share', disabled: !!busy, onClick: () => void start.run!() },
      ]}
      status={busy ? 'Working' : failed ? 'Failed' : ''}
    />
  );
}

describe('the export form', () => {
  it('runs one job at a time: a second start while it runs does nothing, and the buttons wait', async () => {
    const first = deferred();
    const second = deferred();
    const jobs = [first.done, second.done];
    const start: { run?: () => Promise<void> } = {};
    const m = await mount(<Harness jobs={jobs} start={start} />);
    await m.click(m.button('Save'));
    expect(m.host.querySelector('[role=status]')?.textContent).toBe('Working');
    expect([m.button('Save').disabled, m.button('Share').disabled]).toEqual([true, true]);
    await act(async () => void start.run!());
    expect(jobs).toEqual([second.done]);
    await act(async () => first.end(false));
    expect(m.host.querySelector('[role=status]')?.textContent).toBe('');
    expect(m.button('Share').disabled).toBe(false);
    m.unmount();
  });

  it.each([
    ['a job that ends', '', false],
    ['a job that throws', 'Failed', true],
  ])('after %s the status reads %j, and the next start clears it', async (_what, status, fail) => {
    const job = deferred();
    const next = deferred();
    const m = await mount(<Harness jobs={[job.done, next.done]} start={{}} />);
    await m.click(m.button('Save'));
    await act(async () => job.end(fail));
    expect(m.host.querySelector('[role=status]')?.textContent).toBe(status);
    expect(m.button('Save').disabled).toBe(false);
    await m.click(m.button('Share'));
    expect(m.host.querySelector('[role=status]')?.textContent).toBe('Working');
    await act(async () => next.end(false));
    expect(m.host.querySelector('[role=status]')?.textContent).toBe('');
    m.unmount();
  });

  it('offers the format’s own size and the long edges, and hands back a number', async () => {
    const onChange = vi.fn();
    const m = await mount(<EdgeSelect value={2048} onChange={onChange} />);
    const select = m.host.querySelector('select')!;
    expect(m.host.querySelector('label')?.firstChild?.textContent).toBe('Export size');
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['0', 'The format’s size'],
      ['2048', '2048 px long edge'],
      ['2560', '2560 px long edge'],
    ]);
    expect(select.value).toBe('2048');
    act(() => {
      select.value = '2560';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(onChange).toHaveBeenCalledWith(2560);
    m.unmount();
  });
});

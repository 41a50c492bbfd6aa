import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it, vi } from 'vitest';
import { ErrorBoundary } from '../src/app/ErrorBoundary';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it('shows the crash screen and renders again on "Try again"', async () => {
  let fail = true;
  const Child = () => {
    if (fail) throw new Error('kaput');
    return <p>fine</p>;
  };
  const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => root.render(<ErrorBoundary><Child /></ErrorBoundary>));
  expect(host.textContent).toContain('Wrenlo crashed');
  expect(host.textContent).toContain('kaput');
  fail = false;
  await act(async () => host.querySelector('button')!.click());
  expect(host.textContent).toBe('fine');
  quiet.mockRestore();
  root.unmount();
});

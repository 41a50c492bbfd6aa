import { act, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installEscapeKey } from '../src/nav/escape';
import { ReportDialog } from '../src/report/ReportDialog';
import { ScopeHost } from '../src/scope/ScopeChooser';
import { useScope } from '../src/scope/store';
import { ConfirmDialog } from '../src/sources/ConfirmDialog';
import { RelinkDialog } from '../src/sources/RelinkDialog';
import { openOneFolderTree } from './support/scope';
import { mount, stubApi } from './support/stubApi';

let uninstall: () => void;
beforeEach(() => {
  uninstall = installEscapeKey();
});
afterEach(() => {
  uninstall();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const press = (target: EventTarget = document.body) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  });

describe('Escape closes every dialog of the sources', () => {
  const closed = vi.fn();
  const dialogs: [string, () => ReactNode][] = [
    ['report', () => <ReportDialog source="Birds" onClose={closed} />],
    ['relink', () => <RelinkDialog target={{ name: 'Main', path: '/x/Main.lrcat' }} onClose={closed} />],
    ['removal confirmation', () => <ConfirmDialog title="Remove Main" actions={[{ label: 'Remove', primary: true, run: () => undefined }]} onCancel={closed} />],
  ];

  it.each(dialogs)('%s', async (_name, node) => {
    closed.mockClear();
    stubApi({});
    const m = await mount(node());
    await press();
    expect(closed).toHaveBeenCalledTimes(1);
    m.unmount();
  });

  it('scope chooser, and not while typing in its search field', async () => {
    stubApi({});
    openOneFolderTree();
    const m = await mount(<ScopeHost />);
    const search = m.host.querySelector('input[type=search], input[type=text]');
    expect(search).not.toBeNull();
    await press(search!);
    expect(useScope.getState().tree).not.toBeNull();
    await press();
    expect(useScope.getState().tree).toBeNull();
    m.unmount();
  });
});

describe('a dialog that closes gives the focus back to the control that opened it', () => {
  it.each([
    ['the analysis report', async () => (await import('../src/report/ReportDialog')).ReportHost, async () => (await import('../src/report/store')).openReport('Birds')],
    ['the Taxonomy Explorer', async () => (await import('../src/taxonomy/TaxonomyExplorer')).TaxonomyExplorerHost, async () => (await import('../src/taxonomy/explorer')).showExplorer()],
  ])('%s', async (_what, host, open) => {
    stubApi({});
    const Host = await host();
    const opener = document.createElement('button');
    opener.textContent = 'Open';
    document.body.appendChild(opener);
    opener.focus();
    const m = await mount(<Host />);
    await act(async () => {
      await open();
    });
    const dialog = m.host.querySelector('[role="dialog"]');
    expect(dialog).not.toBeNull();
    (dialog!.querySelector('button, input') as HTMLElement).focus();
    press(document.activeElement ?? document.body);
    expect(m.host.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
    m.unmount();
  });
});

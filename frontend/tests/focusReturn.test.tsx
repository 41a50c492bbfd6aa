// Closing the identification workspace, the share studio or the problem report gives the focus
// back to the control that opened it, or to the screen's main region when that control is gone.
import { act, useState, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { IdentifyLayer } from '../src/app/IdentifyLayer';
import { closeReportDialog, openReportDialog } from '../src/bugReport/report';
import { ReportDialogHost } from '../src/bugReport/BugReportDialog';
import { closeLayer, openLayer, useNav } from '../src/nav/history';
import { closeShare, openShare } from '../src/share/shareStore';
import { StudioHost } from '../src/share/StudioHost';
import { mount, settle, stubApi } from './support/stubApi';

// What the workspace and the studio hold is not what these tests look at: each takes the focus as
// the real one does. The problem report is the real dialog.
const Grabber = () => <input aria-label="inside" ref={(el) => el?.focus()} />;
vi.mock('../src/identify/IdentifyWorkspace', () => ({ IdentifyWorkspace: () => <Grabber /> }));
vi.mock('../src/share/Studio', () => ({ Studio: () => <Grabber /> }));

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

interface Case {
  host: ReactNode;
  open: () => void;
  close: () => void;
  shown: () => boolean;
}
const CASES: [string, Case][] = [
  ['the identification workspace', { host: <IdentifyLayer />, open: () => openLayer({}), close: () => closeLayer(), shown: () => !!document.querySelector('.identify-layer') }],
  ['the share studio', { host: <StudioHost />, open: () => openShare({ kind: 'ids', title: 'Two', lrIds: ['A', 'B'] }), close: () => closeShare(), shown: () => false }],
  ['the problem report', { host: <ReportDialogHost />, open: () => openReportDialog({ kind: 'bug' }), close: () => closeReportDialog(), shown: () => false }],
];

function Screen({ host }: { host: ReactNode }) {
  const [opener, setOpener] = useState(true);
  return (
    <>
      <main>
        {opener && (
          <button type="button" onClick={() => setOpener(false)}>
            Opener
          </button>
        )}
      </main>
      {host}
    </>
  );
}

/** Opens the dialog from the opener and waits until the dialog holds the focus. */
async function openFrom(c: Case) {
  stubApi({});
  useNav.setState({ keys: [], entries: {}, index: -1, layerClosing: null });
  const m = await mount(<Screen host={c.host} />);
  const opener = m.button('Opener');
  opener.focus();
  act(() => c.open());
  await settle(() => ![opener, document.body].includes(document.activeElement as HTMLElement), 'the dialog took the focus');
  return { m, opener };
}

describe('focus after a layer or dialog closes', () => {
  it.each(CASES)('goes back to the opener after %s', async (_name, c) => {
    const { m, opener } = await openFrom(c);
    act(() => c.close());
    await settle(() => document.activeElement === opener && !c.shown(), 'the focus back on the opener');
    m.unmount();
  });

  it.each(CASES)('goes to the main region when the opener is gone after %s', async (_name, c) => {
    const { m, opener } = await openFrom(c);
    // Its click removes the opener, as when the photo it stood for left the grid.
    act(() => opener.click());
    act(() => c.close());
    await settle(() => document.activeElement?.tagName === 'MAIN', 'the focus on the main region');
    m.unmount();
  });
});

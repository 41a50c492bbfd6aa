// The workspace's arrow keys open the next photo with the workspace's latest state, not that of its first render.
import { act, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { useWorkspaceKeys, type WorkspaceKeysInput } from '../src/identify/useWorkspaceKeys';
import { useWorkspace } from '../src/identify/workspaceStore';
import { mount } from './support/stubApi';

afterEach(() => (document.body.innerHTML = ''));

describe('workspace keys', () => {
  it('ArrowDown opens the next photo through the open of the latest render', async () => {
    const opened: string[] = [];
    let rerender = () => undefined as void;
    function Harness() {
      const [generation, setGeneration] = useState(1);
      rerender = () => setGeneration((g) => g + 1);
      const ws = useWorkspace();
      const now = { order: ['A', 'B'], ws, dets: [], shown: [], panels: { queue: true, info: true, zones: false, mode: 'identify' }, shownCandidates: [], confirmCurrent: async () => undefined, undoRedo: async () => undefined, deleteDetection: async () => undefined, det: undefined } as unknown as WorkspaceKeysInput;
      useWorkspaceKeys(now, (lrId) => opened.push(generation + ':' + lrId), () => undefined);
      return null;
    }
    act(() => useWorkspace.setState({ current: 'A', detIndex: 0 }));
    const m = await mount(<Harness />);
    // The photos' list arrived after the first render: `open` now knows where each photo's first box to review is.
    await act(async () => rerender());
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' })));
    expect(opened).toEqual(['2:B']);
    m.unmount();
  });
});

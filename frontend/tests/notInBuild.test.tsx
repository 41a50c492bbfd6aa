import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, notInBuild } from '../src/api/http';
import { retryRead } from '../src/data/queryClient';
import { DetectorFailureBanner } from '../src/models/DetectorFailureBanner';
import { FocusAdvancedBlock } from '../src/models/FocusAdvancedBlock';
import { ModelsBlock } from '../src/models/ModelsBlock';
import { ModelUpdateBanner } from '../src/models/ModelUpdateBanner';
import { SetupScreen } from '../src/models/SetupScreen';
import { ReportDialog } from '../src/report/ReportDialog';
import { StatusLine } from '../src/batch/StatusLine';
import { useBatchControl } from '../src/batch/useBatchControl';
import { FolderTree } from '../src/sources/FolderTree';
import { SourcesPanel } from '../src/sources/SourcesPanel';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const NOT_IN_BUILD = 'Not available in this build yet';

describe('a route this build does not carry (501)', () => {
  it('is told apart from other failures and never retried', () => {
    const missing = new ApiError('report status 501', 501);
    const broken = new ApiError('report status 500', 500);
    expect(notInBuild(missing)).toBe(true);
    expect(notInBuild(broken)).toBe(false);
    expect(notInBuild(new Error('report status 501'))).toBe(false);
    expect(retryRead(0, missing)).toBe(false);
    expect(retryRead(1, broken)).toBe(true);
    expect(retryRead(2, broken)).toBe(false);
  });

  const Line = () => <StatusLine bc={useBatchControl()} sourceKindOf={() => undefined} lrPresent={false} />;
  const Panel = () => <SourcesPanel bc={useBatchControl()} />;
  // Every screen of the page so far, each reading its routes from an API that answers 501 to all.
  const screens: [string, ReactNode, string | null][] = [
    ['source report', <ReportDialog source="Birds" onClose={() => undefined} />, NOT_IN_BUILD],
    ['folder tree', <FolderTree source="Pond" onOpen={() => undefined} />, NOT_IN_BUILD],
    ['models block', <ModelsBlock />, NOT_IN_BUILD],
    ['focus block', <FocusAdvancedBlock />, null],
    ['setup screen', <SetupScreen status={{ ready: false, resources: [], downloadBytes: 1 }} />, null],
    ['update banner', <ModelUpdateBanner />, null],
    ['detector banner', <DetectorFailureBanner />, null],
    ['status line', <Line />, null],
    ['sources panel', <Panel />, null],
  ];

  it.each(screens)('%s: no spinner and no "Loading…" once the reads settle', async (_name, node, shown) => {
    const api = stubApi({});
    const m = await mount(node);
    // Settled: something was asked and no read has been in flight for a few rounds of rendering.
    let quiet = 0;
    await settle(() => (api.calls.length > 0 && m.client.isFetching() === 0 ? ++quiet : (quiet = 0)) > 3, 'the reads to settle');
    expect(m.host.querySelector('.spinner')).toBeNull();
    expect(m.text()).not.toMatch(/Loading/);
    if (shown) expect(m.text()).toContain(shown);
    m.unmount();
  });
});

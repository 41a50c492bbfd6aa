import { afterEach, describe, expect, it, vi } from 'vitest';
import { useReportDialog } from '../src/bugReport/report';
import { DetectorFailureCard, failureCardTexts } from '../src/onboarding/DetectorFailureCard';
import * as shellWindow from '../src/shell/window';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  useReportDialog.setState({ request: null });
  document.body.innerHTML = '';
});

describe('detector failure card', () => {
  it.each([
    [{ kind: 'timeout', accelRequested: true }, 'ai.failed.timeout', 'ai.failed.sub'],
    [{ kind: 'failed', accelRequested: false }, 'ai.failed.title', 'ai.failed.subNoAccel'],
    [{ kind: 'failed', accelRequested: true, hint: 'vcredist' }, 'ai.failed.title', 'ai.failed.vcredist'],
  ])('%o reads %s / %s', (err, title, sub) => {
    expect(failureCardTexts(err)).toEqual({ title, sub });
  });

  it('opens the bug report with the failure and offers no accelerator switch when none was asked for', async () => {
    stubApi({});
    const m = await mount(<DetectorFailureCard error={{ kind: 'failed', message: 'session create failed' }} />);
    expect(m.text()).toContain('Animal detection could not start.');
    expect(m.host.textContent).not.toContain('Turn off hardware acceleration');
    await m.click(m.button('Send a report'));
    const request = useReportDialog.getState().request;
    expect(request?.prefill?.title).toBe('Animal detection does not start');
    expect(request?.diagnostics).toContain('session create failed');
  });

  it('turns the accelerator off, then restarts the app', async () => {
    const api = stubApi({ 'POST /settings': { ok: true } });
    const invoke = vi.spyOn(shellWindow, 'invoke').mockResolvedValue(undefined);
    const m = await mount(<DetectorFailureCard error={{ kind: 'failed', accelRequested: true }} />);
    await m.click(m.button('Turn off hardware acceleration and restart'));
    await settle(() => invoke.mock.calls.length > 0, 'restart_app');
    expect(api.posts('/settings').map((c) => c.body)).toEqual([{ coreml_enabled: false }]);
    expect(invoke.mock.calls[0][0]).toBe('restart_app');
  });

  it('a refused setting is shown and the app is not restarted', async () => {
    stubApi({ 'POST /settings': { ok: false, error: 'read_only' } });
    const invoke = vi.spyOn(shellWindow, 'invoke').mockResolvedValue(undefined);
    const m = await mount(<DetectorFailureCard error={{ kind: 'timeout', accelRequested: true }} />);
    await m.click(m.button('Turn off hardware acceleration and restart'));
    await settle(() => m.text().includes('Could not change the setting: read_only'), 'failure text');
    expect(invoke).not.toHaveBeenCalled();
  });
});

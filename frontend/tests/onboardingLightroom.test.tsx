import { afterEach, describe, expect, it, vi } from 'vitest';
import { LightroomSteps, type LightroomStepsProps } from '../src/onboarding/LightroomSteps';
import * as shellWindow from '../src/shell/window';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const props = (over: Partial<LightroomStepsProps>): LightroomStepsProps => ({
  step: 'plugin',
  catalog: null,
  aiReady: true,
  detectorError: null,
  scopeLoading: false,
  onPluginChanged: vi.fn(),
  onAddCatalog: vi.fn(),
  onAnalyze: vi.fn(),
  ...over,
});

/** Answers shell commands from a table; a function may throw to refuse. */
function shell(answers: Record<string, () => unknown>) {
  return vi.spyOn(shellWindow, 'invoke').mockImplementation(async (cmd: string) => {
    const a = answers[cmd];
    if (!a) throw new Error('unknown command ' + cmd);
    return a();
  });
}

describe('Lightroom onboarding steps', () => {
  it('shows an install failure verbatim with Retry, and the later steps without their actions', async () => {
    stubApi({});
    shell({ install_lr_plugin: () => { throw new Error('Permission denied: ~/Library/Modules'); }, lr_running: () => false });
    const m = await mount(<LightroomSteps {...props({})} />);
    expect(m.host.querySelectorAll('button')).toHaveLength(1);
    expect(m.text()).toContain('Open Lightroom Classic');
    await m.click(m.button('Install plugin'));
    await settle(() => m.text().includes('Permission denied: ~/Library/Modules'), 'install failure');
    expect(m.button('Retry')).toBeTruthy();
  });

  it('a successful install checks Lightroom and refreshes the plug-in state', async () => {
    stubApi({});
    const invoke = shell({ install_lr_plugin: () => '/home/u/.lrplugin', lr_running: () => false });
    const p = props({});
    const m = await mount(<LightroomSteps {...p} />);
    await m.click(m.button('Install plugin'));
    await settle(() => (p.onPluginChanged as ReturnType<typeof vi.fn>).mock.calls.length === 1, 'plug-in refresh');
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['install_lr_plugin', 'lr_running']);
  });

  it('Lightroom already running offers a restart; a manual-restart answer shows the manual text', async () => {
    stubApi({});
    shell({ lr_running: () => true, restart_lr: () => { throw new Error('lr_restart_manual'); } });
    const m = await mount(<LightroomSteps {...props({ step: 'lightroom' })} />);
    await settle(() => m.text().includes('Restart Lightroom'), 'restart offer');
    expect(m.text()).toContain('Lightroom is running — it needs a restart to load the plugin.');
    expect(m.text()).not.toContain('Launch Lightroom');
    expect(m.text()).toContain('Plugin installed');
    await m.click(m.button('Restart Lightroom'));
    await settle(() => m.text().includes('Restart Lightroom Classic to finish.'), 'manual restart text');
  });

  it('a launch refusal is shown verbatim with Retry; a launch waits for the connection', async () => {
    stubApi({});
    let refuse = true;
    const invoke = shell({
      lr_running: () => false,
      launch_lr: () => {
        if (refuse) throw new Error('Adobe Lightroom Classic does not appear to be installed on this machine.');
        return null;
      },
    });
    const m = await mount(<LightroomSteps {...props({ step: 'lightroom' })} />);
    await settle(() => m.text().includes('Launch Lightroom'), 'launch offer');
    await m.click(m.button('Launch Lightroom'));
    await settle(() => m.text().includes('Adobe Lightroom Classic does not appear to be installed on this machine.'), 'launch failure');
    refuse = false;
    await m.click(m.button('Retry'));
    await settle(() => m.text().includes('Waiting for Lightroom…'), 'waiting');
    expect(invoke.mock.calls.filter((c) => c[0] === 'launch_lr')).toHaveLength(2);
  });

  it('the analyse step waits for the models, and gives way to the failure card when the detector failed', async () => {
    stubApi({});
    shell({});
    const loading = await mount(<LightroomSteps {...props({ step: 'analyze', aiReady: false, catalog: 'Birds.lrcat' })} />);
    expect(loading.text()).toContain('Connected to Birds.lrcat');
    const button = loading.button('Loading AI models…');
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('AI models are still loading — analysis will be available in a moment');
    loading.unmount();

    const failed = await mount(<LightroomSteps {...props({ step: 'analyze', detectorError: { kind: 'timeout' } })} />);
    expect(failed.text()).toContain('Animal detection did not finish starting.');
    expect(failed.text()).not.toContain('Analyze Full Catalog');
  });
});

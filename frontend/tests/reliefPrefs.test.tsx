import { afterEach, describe, expect, it, vi } from 'vitest';
import { armReliefAuto, autoStep, isAutoArmed, reliefSettings, useReliefAutoInstall, type ReliefStatus } from '../src/relief/reliefPrefs';
import { mount, settle, stubApi, testClient } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

const status = (base: boolean, detail: boolean, download: ReliefStatus['download'] = { state: 'idle' }): ReliefStatus => ({
  ready: base,
  active: base,
  download,
  parts: [
    { name: 'base', installed: base },
    { name: 'detail', installed: detail },
  ],
});

describe('relief settings', () => {
  it.each([
    ['an unknown colour table as wrenlo', { ready: true, active: true }, { depth: 2, shadows: true, detail: 'full', lut: 'sepia' }, { depth: 2, shadows: true, detail: 'full', lut: 'wrenlo' }],
    ['the vector globe while the engine is standard', { ready: true, active: false }, { engine: 'standard', depth: 2, shadows: true, detail: 'full', lut: 'ink' }, null],
    ['the vector globe without depth', { ready: true, active: true }, { shadows: true, detail: 'full' }, null],
  ] as const)('hands %s', (_, s, p, out) => expect(reliefSettings(s as ReliefStatus, p as never)).toEqual(out));
});

describe('automatic installation', () => {
  it.each([
    ['nothing installed → base', status(false, false), { part: null, at: 0 }, 100_000, { start: 'base', disarm: false }],
    ['base installed → detail', status(true, false), { part: 'base', at: 0 }, 100_000, { start: 'detail', disarm: false }],
    ['both installed → disarm', status(true, true), { part: 'detail', at: 0 }, 100_000, { start: null, disarm: true }],
    ['running → wait', status(false, false, { state: 'running', part: 'base' }), { part: 'base', at: 0 }, 100_000, { start: null, disarm: false }],
    ['own base failed → disarm, no detail', status(false, false, { state: 'error', part: 'base' }), { part: 'base', at: 0 }, 100_000, { start: null, disarm: true }],
    ['base started 3 s ago → not again', status(false, false), { part: 'base', at: 97_000 }, 100_000, { start: null, disarm: false }],
  ] as const)('%s', (_, s, memory, now, out) => expect(autoStep(s, { ...memory }, now)).toEqual(out));

  it('installs the base, then the detail, then disarms', async () => {
    let installed = { base: false, detail: false };
    const api = stubApi({
      'POST /geo/relief/prefs': { engine: 'relief' },
      'GET /geo/relief/prefs': { engine: 'relief' },
      'GET /geo/relief/status': () => status(installed.base, installed.detail),
      'POST /geo/relief/download': (c: { path: string }) => {
        installed = { ...installed, [c.path.endsWith('base') ? 'base' : 'detail']: true };
        return { started: true };
      },
    });
    const client = testClient();
    function Watcher() {
      useReliefAutoInstall();
      return null;
    }
    const m = await mount(<Watcher />, client);
    await armReliefAuto(client);
    expect(isAutoArmed()).toBe(true);
    await settle(() => !isAutoArmed(), 'disarmed', 800);
    expect(api.posts('/geo/relief/download').map((c) => c.path)).toEqual(['/geo/relief/download?part=base', '/geo/relief/download?part=detail']);
    m.unmount();
  });
});

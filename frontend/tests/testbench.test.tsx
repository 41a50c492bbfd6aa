import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { chooseSource, displayValue, parseTyped, tabName, traceLine, worstStatus, type BenchField, type BenchSource } from '../src/testbench/bench';
import TestBenchScreen from '../src/testbench/TestBench';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

const src = (name: string, photos: number, hasReference: boolean): BenchSource => ({ name, kind: 'folder', photos, confirmed: 0, hasReference });

describe('test bench values', () => {
  it.each([
    ['1.50', 0.7, 1.5],
    ['abc', 0.7, 'abc'],
    ['', 0.7, ''],
    [' Yes ', false, true],
    ['0', true, false],
    ['a, ,b ', ['x'], ['a', 'b']],
    ['heron', 'egret', 'heron'],
  ])('"%s" typed over %o is sent as %o', (text, observed, sent) => {
    expect(parseTyped(text, observed, null)).toEqual(sent);
  });

  it('reads by the reference type when nothing was observed', () => {
    expect(parseTyped('2', null, 3)).toBe(2);
  });

  it.each([
    [null, '—'],
    [true, 'yes'],
    [0.123456, '0.1235'],
    [['a', 'b', 'c', 'd', 'e', 'f'], 'a, b, c, d, +2 more'],
  ])('%o shows %s', (value, text) => {
    expect(displayValue(value).text).toBe(text);
  });

  it('source choice keeps the current one, else a referenced one, else one with photos', () => {
    expect(chooseSource([src('empty', 0, false), src('shots', 12, false)], null)).toBe('shots');
    expect(chooseSource([src('shots', 12, false), src('ref', 3, true)], null)).toBe('ref');
    expect(chooseSource([src('shots', 12, false), src('ref', 3, true)], 'shots')).toBe('shots');
    expect(chooseSource([src('shots', 12, false)], 'gone')).toBe('shots');
    expect(chooseSource([], null)).toBeNull();
  });

  it('tab names, status weights and trace lines', () => {
    expect(tabName('box_geometry-v2')).toBe('Box Geometry V2');
    const f = (status: BenchField['status']) => ({ status }) as BenchField;
    expect(worstStatus([f('ok'), f('extra'), f('unset')])).toBe('extra');
    expect(traceLine('render', 'a\n  b' + 'x'.repeat(600))).toHaveLength(480);
  });
});

describe('test bench screen', () => {
  it('without its routes the screen says the server could not be reached', async () => {
    stubApi({ 'GET /testbench/sources': new Response('', { status: 404 }) });
    const m = await mount(<TestBenchScreen />);
    await settle(() => m.text().includes('Could not reach the local server.'), 'error');
    m.unmount();
  });

  it('a bench switched off asks for developer mode', async () => {
    stubApi({ 'GET /testbench/sources': new Response('{"error":"testbench_off"}', { status: 403 }) });
    const m = await mount(<TestBenchScreen />);
    await settle(() => m.text().includes('The test bench needs developer mode (WRENLO_DEV=1).'), 'off');
    m.unmount();
  });

  it('a typed number is confirmed as a number; the thumbnail comes through the image helper', async () => {
    const api = stubApi({
      'GET /testbench/sources': { sources: [src('birds', 1, true)], fields: [{ id: 'conf', tab: 'detection', scope: 'photo' }], refDir: '/ref' },
      'GET /testbench/compare': {
        summary: { photos: 1, ok: 0, failed: 1, unset: 0, photosMissing: 0, photosNew: 0 },
        thresholdUsed: 0.55,
        photos: [
          {
            key: 'IMG_1',
            lrId: 'L1',
            thumbVersion: 2,
            inObserved: true,
            inReference: true,
            boxPairs: [],
            fields: [{ field: 'conf', tab: 'detection', label: 'Confidence', status: 'fail', observed: 0.7, reference: 0.9 }],
          },
        ],
      },
      'GET /thumbnail/L1': new Response(new Blob([new Uint8Array([1])], { type: 'image/jpeg' })),
      'POST /testbench/confirm': { ok: true },
    });
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => 'blob:x');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    // Rows near the viewport load their thumbnail.
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private readonly cb: (e: { isIntersecting: boolean }[]) => void) {}
        observe() {
          this.cb([{ isIntersecting: true }]);
        }
        disconnect() {}
      },
    );
    const m = await mount(<TestBenchScreen />);
    await settle(() => m.text().includes('IMG_1'), 'row');
    expect(m.text()).toContain('boxes ≥ 55%');
    expect(m.text()).toContain('Accept all on Detection (1)');
    const input = m.host.querySelector<HTMLInputElement>('input[aria-label="Confidence"]')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '1.50');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await m.click(m.button('Accept this value'));
    await settle(() => api.posts('/testbench/confirm').length === 1, 'confirm');
    expect(api.posts('/testbench/confirm')[0].body).toEqual({ source: 'birds', key: 'IMG_1', field: 'conf', value: 1.5 });
    await settle(() => m.host.querySelector('.tb-thumb img')?.getAttribute('src') === 'blob:x', 'thumbnail');
    expect(api.calls.some((c) => c.path === '/thumbnail/L1?v=2')).toBe(true);
    m.unmount();
  });
});

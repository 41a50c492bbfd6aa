import { afterEach, describe, expect, it, vi } from 'vitest';
import { choosePort, validPort } from '../src/api/base';
import { apiToken, authorisedHeaders, setTokenSourceForTests } from '../src/api/token';
import { createErrorReporter, describeError, describeErrorEvent } from '../src/api/clientErrors';

describe('port candidates', () => {
  it.each([
    [{ init: '4100 ', search: '?wrenloPort=5000' }, 4100],
    [{ init: 0, search: '' }, 3947],
    [{ init: 65536, search: '?wrenloPort=4200' }, 4200],
    [{ init: '41a', search: '' }, 3947],
    [{ init: undefined, search: '?wrenloPort=%204300%20' }, 4300],
    [{ init: '-5', search: '?wrenloPort=1.5' }, 3947],
  ])('%o gives %d', ({ init, search }, port) => {
    expect(choosePort(init, search, true)).toBe(port);
  });

  it('ignores the address parameter outside development builds', () => {
    expect(choosePort(undefined, '?wrenloPort=5000', false)).toBe(3947);
  });

  it.each([[1, 1], [65535, 65535], [' 80 ', 80], ['', null], [3.5, null], ['+80', null], [null, null]])('validPort(%o) = %o', (v, want) => {
    expect(validPort(v)).toBe(want);
  });
});

describe('token', () => {
  it('shares one pending call between requests and keeps a good answer', async () => {
    const source = vi.fn().mockResolvedValue('tok');
    setTokenSourceForTests(source);
    const [a, b] = await Promise.all([authorisedHeaders({ X: '1' }), authorisedHeaders()]);
    expect(a).toEqual({ X: '1', Authorization: 'Bearer tok' });
    expect(b).toEqual({ Authorization: 'Bearer tok' });
    await apiToken();
    expect(source).toHaveBeenCalledTimes(1);
  });

  it('asks again after a failed or empty answer', async () => {
    const source = vi.fn().mockRejectedValueOnce(new Error('no shell')).mockResolvedValueOnce('').mockResolvedValue('tok');
    setTokenSourceForTests(source);
    expect(await authorisedHeaders()).toEqual({});
    expect(await authorisedHeaders()).toEqual({});
    expect(await authorisedHeaders()).toEqual({ Authorization: 'Bearer tok' });
    expect(source).toHaveBeenCalledTimes(3);
  });
});

describe('client error reporter', () => {
  afterEach(() => vi.useRealTimers());

  it('sends one line for a burst within a second', () => {
    vi.useFakeTimers();
    const lines: string[] = [];
    const r = createErrorReporter((l) => lines.push(l));
    for (let i = 0; i < 60; i++) {
      r.report('boom ' + i);
      vi.advanceTimersByTime(16);
    }
    expect(lines).toEqual(['[client-error] boom 0']);
  });

  it('stops after fifty lines and says so on the last', () => {
    vi.useFakeTimers();
    const lines: string[] = [];
    const r = createErrorReporter((l) => lines.push(l));
    for (let i = 0; i < 60; i++) {
      r.report('boom');
      vi.advanceTimersByTime(1000);
    }
    expect(lines).toHaveLength(50);
    expect(lines[49].endsWith(' (last one reported this session)')).toBe(true);
    expect(lines[48].endsWith('session)')).toBe(false);
  });

  it('cuts the text to 450 characters after the prefix', () => {
    const lines: string[] = [];
    createErrorReporter((l) => lines.push(l)).report('x'.repeat(1000));
    expect(lines[0]).toBe('[client-error] ' + 'x'.repeat(450));
  });

  it('describes errors, texts, other values and error events', () => {
    const err = new TypeError('bad');
    err.stack = 'TypeError: bad\n   at a (x.js:1:2)\n at b\n at c\n at d';
    expect(describeError(err)).toBe('TypeError: bad — at a (x.js:1:2) | at b | at c');
    expect(describeError('plain')).toBe('plain');
    expect(describeError({ a: 1 })).toBe('{"a":1}');
    expect(describeErrorEvent({ filename: 'http://h/app/assets/main-x.js', lineno: 3, colno: 9, message: 'oops' })).toBe('main-x.js:3:9 oops');
  });
});

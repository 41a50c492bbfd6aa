import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAX_REMEMBERED, rememberScroll, resetScrollMemoryForTests, restoreScroll, savedScroll } from '../src/collection/scrollMemory';

afterEach(() => {
  resetScrollMemoryForTests();
  vi.unstubAllGlobals();
});

function frames() {
  const queue: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => queue.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => queue.splice(0));
  return { run: () => queue.splice(0).forEach((cb) => cb(0)), pending: () => queue.length };
}

function box(contentHeight: () => number) {
  const el = document.createElement('div');
  let top = 0;
  Object.defineProperty(el, 'scrollHeight', { get: () => contentHeight() + ((el.querySelector('[data-scroll-pad]') as HTMLElement | null)?.style.height ? parseFloat((el.querySelector('[data-scroll-pad]') as HTMLElement).style.height) : 0) });
  Object.defineProperty(el, 'scrollTop', { get: () => top, set: (v: number) => (top = Math.min(v, Math.max(0, el.scrollHeight - 500))) });
  document.body.appendChild(el);
  return el;
}

describe('scroll memory', () => {
  it('keeps sixty screen entries, the oldest dropped first', () => {
    for (let i = 0; i <= MAX_REMEMBERED; i++) rememberScroll('e' + i, 'speciesPane', { top: i, height: 1000 });
    expect(savedScroll('e0', 'speciesPane')).toBeUndefined();
    expect(savedScroll('e1', 'speciesPane')).toEqual({ top: 1, height: 1000 });
  });

  it('pads a short list and sets the position each frame until it holds', () => {
    const f = frames();
    let height = 800;
    const el = box(() => height);
    restoreScroll(el, { top: 1200, height: 2000 });
    expect(el.querySelector('[data-scroll-pad]')).not.toBeNull();
    expect(el.scrollTop).toBe(1200);
    height = 2000;
    f.run();
    expect(el.querySelector('[data-scroll-pad]')).toBeNull();
    expect(f.pending()).toBe(0);
  });

  it('stops as soon as the user scrolls, and after six seconds at most', () => {
    const f = frames();
    let now = 0;
    const el = box(() => 100);
    restoreScroll(el, { top: 900, height: 3000 }, () => now);
    el.dispatchEvent(new Event('wheel'));
    expect(f.pending()).toBe(0);
    const el2 = box(() => 100);
    restoreScroll(el2, { top: 900, height: 50_000 }, () => now);
    now = 5999;
    f.run();
    expect(f.pending()).toBe(1);
    now = 6000;
    f.run();
    expect(f.pending()).toBe(0);
  });
});

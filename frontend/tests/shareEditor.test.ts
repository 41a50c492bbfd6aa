import { describe, expect, it } from 'vitest';
import { MAX_UNDO, committed, redone, undone, type UndoStacks } from '../src/share/editorHistory';

const start = (n: number): UndoStacks<number> => ({ past: [], present: n, future: [], burst: null });

describe('editor history', () => {
  it('joins changes of one burst key less than a second apart into one step', () => {
    let s = committed(start(0), 1, 'title', 1000);
    s = committed(s, 2, 'title', 1500);
    s = committed(s, 3, 'title', 3000);
    expect(s.past).toEqual([0, 2]);
    expect(undone(undone(s)).present).toBe(0);
  });

  it('records a drag once, when it ends, from the state before it', () => {
    let s = committed(start(0), 1, undefined, 0, true);
    s = committed(s, 2, undefined, 10, true);
    expect(s.past).toEqual([]);
    s = committed(s, 3, undefined, 20);
    expect(s.past).toEqual([0]);
    expect(s.liveFrom).toBeUndefined();
    expect(redone(undone(s)).present).toBe(3);
  });

  it('keeps at most the last hundred states', () => {
    let s = start(0);
    for (let i = 1; i <= MAX_UNDO + 5; i++) s = committed(s, i, undefined, i * 10_000);
    expect(s.past).toHaveLength(MAX_UNDO);
    expect(s.past[0]).toBe(5);
  });
});

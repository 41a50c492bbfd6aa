import { describe, expect, it } from 'vitest';
import { nextInDirection } from '../src/lib/gridKeys';

// Three columns, two rows, the second row one card short: 0 1 2 / 3 4.
const rects = [0, 1, 2, 3, 4].map((i) => ({ left: (i % 3) * 110, top: Math.floor(i / 3) * 110, width: 100, height: 100 }));

describe('arrow keys over a grid', () => {
  it.each([
    [0, 'ArrowRight', 1],
    [2, 'ArrowRight', null],
    [3, 'ArrowLeft', null],
    [1, 'ArrowDown', 4],
    [2, 'ArrowDown', 4],
    [4, 'ArrowUp', 1],
    [0, 'ArrowUp', null],
    [0, 'Enter', null],
  ])('from %i %s goes to %s', (from, key, to) => expect(nextInDirection(rects, from, key)).toBe(to));
});

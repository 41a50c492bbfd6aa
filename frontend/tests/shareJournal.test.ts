import { beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_STYLE, SET_STYLE_KEY, journalFileName, journalSlots, readSetStyle, writeSetStyle } from '../src/share/export/journal';

beforeEach(() => localStorage.clear());

const overlap = (a: { x: number; y: number; w: number; h: number }, b: typeof a) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

describe('journal picture', () => {
  it.each([
    [1, 1080, 1350],
    [2, 1080, 1350],
    [3, 1200, 628],
    [4, 1080, 1920],
    [7, 1080, 1080],
  ])('places %i photos on %i × %i without overlap, above the title', (n, W, H) => {
    const { slots, title } = journalSlots(n, W, H);
    expect(slots).toHaveLength(Math.min(n, 4));
    for (const [i, a] of slots.entries()) {
      expect(a.x).toBeGreaterThanOrEqual(0);
      expect(a.x + a.w).toBeLessThanOrEqual(W);
      expect(a.y + a.h).toBeLessThanOrEqual(title.y);
      for (const b of slots.slice(i + 1)) expect(overlap(a, b)).toBe(false);
    }
    expect(title.y + title.h).toBeLessThanOrEqual(H);
  });

  it('names the picture after its title and format', () => {
    expect(journalFileName('Spring in Arles', 'portrait', 'jpeg')).toBe('Spring_in_Arles_portrait.jpg');
    expect(journalFileName('', 'youtube', 'png')).toBe('journal_youtube.png');
  });

  it('keeps the look for every set, reading unknown values as the defaults', () => {
    expect(readSetStyle()).toEqual(DEFAULT_STYLE);
    writeSetStyle({ ...DEFAULT_STYLE, accent: '#E4572E', format: 'story', type: 'png', made: false });
    expect(readSetStyle()).toMatchObject({ accent: '#E4572E', format: 'story', type: 'png', made: false });
    localStorage.setItem(SET_STYLE_KEY, JSON.stringify({ accent: 'red', format: 'poster', face: 'comic', titleColour: 'url(x)' }));
    expect(readSetStyle()).toEqual(DEFAULT_STYLE);
  });
});

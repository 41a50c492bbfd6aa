import { beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_STYLE, SET_STYLE_KEY, dropOnSlot, journalFileName, journalFoot, journalOf, journalOutSize, journalPage, journalSlots, readSetStyle, slotAt, titleColourOf, writeSetStyle, type SetStyle } from '../src/share/export/journal';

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

  it.each([
    // picked, dropped photo, slot → picked after the drop
    [['a', 'b', 'c'], 'x', 1, ['a', 'x', 'c']],
    [['a', 'b', 'c'], 'c', 0, ['c', 'b', 'a']],
    [['a', 'b'], 'x', -1, ['a', 'b', 'x']],
    [['a', 'b', 'c', 'd'], 'x', -1, ['a', 'b', 'c', 'd']],
    [['a', 'b'], 'a', -1, ['a', 'b']],
    [[], 'x', -1, ['x']],
  ])('dropping on the picture %j the photo %s at slot %i gives %j', (picked, id, at, after) => expect(dropOnSlot(picked, id, at)).toEqual(after));

  it('finds the slot under the drop', () => {
    const { slots, title } = journalSlots(4, 1080, 1350);
    slots.forEach((s, i) => expect(slotAt(slots, s.x + s.w / 2, s.y + s.h / 2)).toBe(i));
    expect(slotAt(slots, title.x + 5, title.y + 5)).toBe(-1);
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

  it.each([
    ['white', '#F2F2F2'],
    ['accent', '#B78BFF'],
    ['#123456', '#123456'],
  ])('draws a "%s" title in %s', (titleColour, colour) => expect(titleColourOf({ titleColour, accent: '#B78BFF' })).toBe(colour));

  it('keeps the custom title colour, the theme ground, the signature and the made-with position', () => {
    const style: SetStyle = { ...DEFAULT_STYLE, titleColour: '#123456', ground: '#0a1118', edge: 2048, signature: { on: true, text: 'Ana P.', logo: true }, madePos: 'bottom-right' };
    writeSetStyle(style);
    expect(readSetStyle()).toEqual(style);
    localStorage.setItem(SET_STYLE_KEY, JSON.stringify({ ground: 'blue', edge: 999, signature: { on: 'yes', text: 7 }, madePos: 'top' }));
    expect(readSetStyle()).toEqual(DEFAULT_STYLE);
  });

  describe('foot of the picture', () => {
    const box = { x: 40, y: 1000, w: 1000, h: 300 };
    const width = (t: string) => t.length * 10;
    const style = (over: Partial<SetStyle>): SetStyle => ({ ...DEFAULT_STYLE, ...over });
    const signed = { on: true, text: 'Ana', logo: true };

    it.each([
      // made-with position, logo in the profile → [kind, x, align, logo x] per line
      ['bottom-left', true, [['made', 40, 'left', undefined], ['signature', 1040, 'right', 1040 - 30 - 10 - 36]]],
      ['bottom-center', false, [['made', 540, 'center', undefined], ['signature', 1040, 'right', undefined]]],
      ['bottom-right', true, [['made', 1040, 'right', undefined], ['signature', 40 + 36 + 10, 'left', 40]]],
    ] as const)('with the made-with line at %s (logo %s) puts the signature on the other side', (madePos, hasLogo, lines) => {
      const foot = journalFoot(style({ madePos, signature: signed }), box, 'Made with Wrenlo', hasLogo, 20, width);
      expect(foot.map((l) => [l.kind, l.x, l.align, l.logo?.x])).toEqual(lines);
    });

    it('writes no signature when it is off, and a logo alone when there is no text', () => {
      expect(journalFoot(style({ signature: { ...signed, on: false } }), box, 'Made', true, 20, width).map((l) => l.kind)).toEqual(['made']);
      expect(journalFoot(style({ made: false, signature: { on: true, text: ' ', logo: true } }), box, 'Made', true, 20, width)).toEqual([{ kind: 'signature', text: '', x: 1040, align: 'right', logo: { x: 1040 - 36, size: 36 } }]);
      expect(journalFoot(style({ made: false, signature: { on: true, text: '', logo: true } }), box, 'Made', false, 20, width)).toEqual([]);
    });
  });

  it.each([
    ['portrait', 0, 1080, 1350],
    ['youtube', 0, 1280, 720],
    ['portrait', 2048, 1638, 2048],
    ['banner', 2560, 2560, 1340],
  ] as const)('writes a %s picture with edge %i at %i × %i', (format, edge, w, h) => expect(journalOutSize(format, edge)).toEqual({ w, h }));

  describe('kept with the project', () => {
    const PHOTOS = ['n1', 'n2', 'n3', 'n4', 'n5'];
    const own: SetStyle = { ...DEFAULT_STYLE, accent: '#B78BFF', face: 'anton', format: 'story' };
    const everySet: SetStyle = { ...DEFAULT_STYLE, accent: '#E4572E', format: 'square' };

    it.each([
      // what the project kept → title, picked photos, look
      ['nothing (a new journal)', undefined, 'Trip', ['n1', 'n2', 'n3', 'n4'], everySet],
      ['its photos in their order, its title and look', journalPage({ title: 'Dawn', style: own, picked: ['n5', 'n2'] }), 'Dawn', ['n5', 'n2'], own],
      ['photos no longer there (skipped)', { picked: ['gone', 'n3', 'n3', 'n1'], look: own }, 'Trip', ['n3', 'n1'], own],
      ['none of its photos any more (the newest instead)', { title: '', picked: ['gone'], look: {} }, 'Trip', ['n1', 'n2', 'n3', 'n4'], everySet],
      ['a look with unknown values (read as the defaults)', { picked: ['n2'], look: { accent: 'red', format: 'poster' } }, 'Trip', ['n2'], DEFAULT_STYLE],
    ] as const)('reopens on %s', (_, saved, title, picked, style) => {
      writeSetStyle(everySet);
      expect(journalOf(saved as Parameters<typeof journalOf>[0], PHOTOS, 'Trip')).toEqual({ title, picked, style });
    });
  });
});

import { describe, expect, it } from 'vitest';
import { bandForm, bandWidth, chooseSide, crossOffset, foldStep, lineMeetsBlock, narrowLatch, neighbourGap, placeBand, stripsShown, type BandInput } from '../src/home/bandPlacement';
import { familySize, familyNarrow, isCompact } from '../src/home/layout';

// A 1400 × 900 dashboard, extended family column: the band is 500 px wide.
const base: BandInput = { W: 1400, H: 900, g: 1, compact: false, flat: false, narrow: false, familyWidth: 248, headerBottom: 114, chosen: [], bandPlaces: 1, chosenCount: 1, countriesOnly: false, cross: 40, measuredHeight: 200 };
const at = (x: number, y = 400, extra: Partial<BandInput> = {}) => placeBand({ ...base, chosen: [{ x, y }], ...extra });

describe('band side', () => {
  it('with room on both sides of a single chosen place the band goes left, its near edge 34 px from the place, the anchor line drawn', () => {
    const b = at(700);
    expect(b.side).toBe('left');
    expect(b.x + b.width).toBe(700 - 34);
    expect(b.y).toBe(400 - 40);
    expect(b.line).toEqual({ x0: b.x, x1: 666, y: 400 });
  });

  it('once on the right, it comes back left only with 24 px to spare', () => {
    const width = 500;
    const sides = [10, 23, 24, 40].map((spare) => chooseSide({ L: 70 + width + spare, R: 70 + width + spare, W: 1400, width, S: 0, stackedNoPoints: false, hasChosen: true, previous: 'right' }));
    expect(sides).toEqual(['right', 'right', 'left', 'left']);
    expect(chooseSide({ L: 580, R: 580, W: 1400, width, S: 0, stackedNoPoints: false, hasChosen: true, previous: 'left' })).toBe('left');
    // A band on the left keeps the right side 24 px short of its width.
    expect(chooseSide({ L: 100, R: 1400 - 70 - width + 20, W: 1400, width, S: 0, stackedNoPoints: false, hasChosen: true, previous: 'left' })).toBe('right');
    expect(chooseSide({ L: 100, R: 1400 - 70 - width + 20, W: 1400, width, S: 0, stackedNoPoints: false, hasChosen: true, previous: null })).toBe('below');
  });

  it('with no room on either side it goes 28 px under the points with the anchor line hidden, else above them', () => {
    const narrow = { W: 600 };
    const below = placeBand({ ...base, ...narrow, chosen: [{ x: 300, y: 200 }, { x: 310, y: 240 }], chosenCount: 2, bandPlaces: 2 });
    expect(below.side).toBe('below');
    expect(below.y).toBe(240 + 28);
    expect(below.line).toBeNull();
    const above = placeBand({ ...base, ...narrow, chosen: [{ x: 300, y: 560 }, { x: 310, y: 600 }], chosenCount: 2, bandPlaces: 2 });
    expect(above.side).toBe('above');
    expect(above.y).toBe(560 - 28 - 200);
    expect(above.line).toBeNull();
  });

  it('beside a place the band ends before the family column, in the compact layout too', () => {
    // The 1280 × 800 window's dashboard: 1219 × 723, compact, the extended family column.
    const window1280 = { W: 1219, H: 723, compact: true, familyWidth: 248 };
    // Too little room on the right of 470 before the column (397 px for 488): above it instead.
    const cases: [number, string, number][] = [
      [470, 'above', 714],
      [800, 'left', 766],
      [300, 'right', 822],
    ];
    for (const [x, side, end] of cases) {
      const b = at(x, 300, window1280);
      expect([b.side, Math.round(b.x + b.width)], 'a place at ' + x).toEqual([side, end]);
    }
  });

  it('the top bound wins over the bottom bound', () => {
    const b = placeBand({ ...base, H: 500, chosen: [{ x: 900, y: 120 }], measuredHeight: 400 });
    expect(b.y).toBe(114 + 12);
  });

  it('the flat view lays the band in one row ending at the column, never higher than 106 px', () => {
    const b = placeBand({ ...base, flat: true, flatBottom: 40 });
    expect(b.x + b.width).toBe(1400 - 248 - 70);
    expect(b.y).toBe(106);
    expect(b.shyEnds).toBe(true);
  });

  it('in the compact layout the flat band still ends left of the family column, which stays at the right edge', () => {
    const cases: [number, number, number][] = [
      [1219, 248, 1219 - 248 - 70],
      [739, 146, 739 - 146 - 70],
    ];
    for (const [W, familyWidth, end] of cases) {
      const b = placeBand({ ...base, W, H: 573, compact: true, familyWidth, flat: true, flatBottom: 560, bandPlaces: 5, chosenCount: 0 });
      expect(b.x + b.width).toBe(end);
      expect(b.x).toBeGreaterThanOrEqual(36);
    }
  });
});

describe('band form, width and crossing', () => {
  it.each([
    [1, 0, 'side'],
    [1, 1, 'stacked'],
    [3, 0, 'stacked'],
    [0, 2, 'stacked'],
  ])('%d band places, %d chosen → %s', (places, chosenCount, form) => {
    expect(bandForm(places, chosenCount)).toBe(form);
  });

  it('width: 40 % of the dashboard within 240 and 500 px at scale 1', () => {
    expect([bandWidth(400, 1), bandWidth(1000, 1), bandWidth(2000, 1)]).toEqual([240, 400, 500]);
  });

  it('the line crosses 10 px under a single block, else between the first two (second and third from three on)', () => {
    expect(crossOffset([{ top: 0, height: 50 }])).toBe(60);
    expect(crossOffset([{ top: 0, height: 50 }, { top: 60, height: 50 }])).toBe(55);
    expect(crossOffset([{ top: 0, height: 50 }, { top: 60, height: 50 }, { top: 120, height: 40 }])).toBe(115);
  });
});

describe('neighbours, folding and layout', () => {
  it('the gap grows past other points on the band side, capped, and keeps small changes out', () => {
    const grow = neighbourGap({ previous: 34, anchorX: 800, side: 'left', span: [300, 500], others: [{ x: 600, y: 350 }], room: 600, W: 1400 });
    expect(grow).toBe(200 + 64);
    expect(neighbourGap({ previous: grow, anchorX: 800, side: 'left', span: [300, 500], others: [{ x: 595, y: 350 }], room: 600, W: 1400 })).toBe(grow);
    expect(neighbourGap({ previous: grow, anchorX: 800, side: 'left', span: [300, 500], others: [], room: 600, W: 1400 })).toBe(34);
    expect(neighbourGap({ previous: 34, anchorX: 800, side: 'left', span: [300, 500], others: [{ x: 600, y: 900 }], room: 600, W: 1400 })).toBe(34);
  });

  it('folds the last block of the first kind still open, and unfolds the last folded once there is room', () => {
    const blocks = [
      { id: 'fam', kind: 'famBand' as const, height: 80 },
      { id: 'gear', kind: 'gear' as const, height: 120 },
      { id: 'c1', kind: 'countries' as const, height: 90 },
    ];
    let folded = foldStep(blocks, [], true, 0, true);
    expect(folded).toEqual(['c1']);
    folded = foldStep(blocks, folded, true, 0, true);
    expect(folded).toEqual(['c1', 'gear']);
    expect(foldStep(blocks, folded, false, 100, true)).toEqual(folded);
    expect(foldStep(blocks, folded, false, 128, true)).toEqual(['c1']);
    expect(foldStep(blocks, folded, true, 0, false)).toEqual([]);
  });

  it('compact below 1040 × 780; the family column takes the largest size whose five cards fit', () => {
    expect([isCompact(1039, 900), isCompact(1200, 779), isCompact(1040, 780)]).toEqual([true, true, false]);
    expect([familySize(562), familySize(561), familySize(452), familySize(100)]).toEqual(['full', 'compact', 'compact', 'micro']);
    expect([familyNarrow(1137, 1, false), familyNarrow(1138, 1, false), familyNarrow(1170, 1, true)]).toEqual([true, false, true]);
  });
});

describe('anchor line, strips and the narrow latch', () => {
  // The band's top is at 360 (anchor 400, cross 40): a block from 360 + top to 360 + top + height.
  it.each([
    ['a block ending 10 px above the line', { top: 0, height: 30 }, true],
    ['a block ending 2 px above it', { top: 0, height: 38 }, false],
    ['a block starting 2 px under it', { top: 42, height: 30 }, false],
    ['a block starting 3 px under it', { top: 43, height: 30 }, true],
  ])('the line is hidden within 2 px of a block: %s', (_, block, drawn) => {
    const b = at(700, 400, { blocks: [block] });
    expect(b.crossY).toBe(400);
    expect(b.line !== null).toBe(drawn);
  });

  it('the line grown by 7 px meets the blocks it folds', () => {
    expect(lineMeetsBlock(400, 360, [{ top: 0, height: 33 }], 7)).toBe(true);
    expect(lineMeetsBlock(400, 360, [{ top: 0, height: 32 }], 7)).toBe(false);
    expect(lineMeetsBlock(400, 360, [{ top: 48, height: 20 }], 7)).toBe(false);
  });

  it('a band above or below its points reports no crossing', () => {
    const narrow = { W: 700, familyWidth: 146 };
    const below = placeBand({ ...base, ...narrow, chosen: [{ x: 300, y: 200 }, { x: 310, y: 240 }], chosenCount: 2, bandPlaces: 2 });
    expect(below.crossY).toBeNull();
  });

  it.each([
    ['shown strips stay while 8 px above the floor', true, { stripsBottom: 592, containerBottom: 500, lastHeight: 92, floor: 600 }, true],
    ['and go closer than that', true, { stripsBottom: 593, containerBottom: 500, lastHeight: 92, floor: 600 }, false],
    ['hidden strips come back with room for their height, 6 and 8 px', false, { stripsBottom: 0, containerBottom: 500, lastHeight: 85, floor: 600 }, true],
    ['not with 1 px less', false, { stripsBottom: 0, containerBottom: 500, lastHeight: 86, floor: 600 }, false],
    ['before any measure they count 48 px', false, { stripsBottom: 0, containerBottom: 537, lastHeight: null, floor: 600 }, true],
  ])('%s', (_, shown, p, expected) => expect(stripsShown(shown, p)).toBe(expected));

  it('the flat view goes narrow when the gear row runs past the band end, until 60 px wider', () => {
    const flat = { flat: true, catalogueOpen: false, X: 1000 };
    const since = narrowLatch(null, { ...flat, gearRight: 1010, W: 1300 });
    expect(since).toBe(1300);
    // Narrow now, the gear row no longer reaches past X, but the latch holds.
    expect(narrowLatch(since, { ...flat, gearRight: 700, W: 1360 })).toBe(1300);
    expect(narrowLatch(since, { ...flat, gearRight: 700, W: 1361 })).toBeNull();
    expect(narrowLatch(null, { ...flat, gearRight: 990, W: 1300 })).toBeNull();
    expect(narrowLatch(since, { ...flat, catalogueOpen: true, gearRight: 1010, W: 1300 })).toBeNull();
    expect(narrowLatch(since, { ...flat, flat: false, gearRight: 1010, W: 1300 })).toBeNull();
  });
});

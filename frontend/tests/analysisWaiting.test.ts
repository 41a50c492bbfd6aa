// What an empty catalogue or home reads from GET "/stats": the photos that wait for analysis.
import { describe, expect, it } from 'vitest';
import { locatedAllWaiting, waitingPhotos } from '../src/data/analysisWaiting';

describe('photos waiting for analysis', () => {
  it.each([
    [{ analyzed: 45, waiting: 45, located: 40 }, 45, 45],
    // One analysed photo: home says what its queries found, not that everything waits.
    [{ analyzed: 45, waiting: 44, located: 40 }, 44, null],
    [{ analyzed: 45, waiting: 45, located: 0 }, 45, null],
    [{ analyzed: 0, waiting: 0, located: 0 }, 0, null],
    // An answer without the keys (an older program) waits for nothing.
    [{ analyzed: 45 }, 0, null],
    [undefined, 0, null],
  ])('%o: %d waiting, located and all waiting %s', (stats, waiting, all) => {
    expect(waitingPhotos(stats)).toBe(waiting);
    expect(locatedAllWaiting(stats)).toBe(all);
  });
});

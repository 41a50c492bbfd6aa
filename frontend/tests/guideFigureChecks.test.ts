// What the guide's figure script refuses to picture: a test fixture's name, an empty screen.
import { afterEach, describe, expect, it } from 'vitest';
import { EMPTY_STATES, emptyStateIn, fixtureNameIn } from '../guide/checks.mjs';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('test names in a figure', () => {
  it.each([
    [['Your sources Fixture 5 photos'], 'Fixture'],
    [['Detection 1 / 1 P1.jpg'], 'P1.jpg'],
    [['Field trips 2024', 'Bald Eagle · p12.JPEG'], 'p12.JPEG'],
    [['Field trips 2024 · DSC_4127.jpg', 'Fixtures of the park'], null],
    [['IMG_5910.jpg', 'SP1.jpg'], null],
  ])('%j names %s', (texts, name) => {
    expect(fixtureNameIn(texts)).toBe(name);
  });
});

describe('empty screens in a figure', () => {
  it('finds the empty state a screen shows, by its text', () => {
    document.body.innerHTML = '<main><div class="shares-empty"><h2>Nothing shared yet</h2></div></main>';
    expect(emptyStateIn(EMPTY_STATES)).toBe('Nothing shared yet');
  });

  it('passes a screen with content, and an empty state kept hidden', () => {
    document.body.innerHTML = '<main><canvas class="share-stage-card"></canvas><div hidden><p class="share-empty">Nothing to share</p></div></main>';
    expect(emptyStateIn(EMPTY_STATES)).toBeNull();
  });
});

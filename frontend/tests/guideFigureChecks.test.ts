// What the guide's figure script refuses to picture: a test fixture's name, an empty screen, a
// warning in the title bar.
import { afterEach, describe, expect, it } from 'vitest';
import { EMPTY_STATES, emptyStateIn, fixtureNameIn, machinePathIn, titleBarWarningIn } from '../guide/checks.mjs';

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

describe('machine paths in a figure', () => {
  it.each([
    [['Field trips 2024 /tmp/wrenlo-e2e-4JjtH4/home/Pictures/Field trips 2024 5 photos'], '/tmp/wrenlo-e2e-4JjtH4/home/Pictures/Field'],
    [['Sorties nature 2024', 'Sorties nature 2024 (/var/tmp/album/Sorties nature 2024)'], '/var/tmp/album/Sorties'],
    [['Data folder: /run/user/1000/x'], '/run/user/1000/x'],
    [['Saved in wrenlo-figures-Ab12cd'], 'wrenlo-figures-Ab12cd'],
    [['Field trips 2024 /home/alex/Pictures/Field trips 2024 5 photos'], null],
    [['~/Pictures/Wrenlo/models', 'Shots from tmp/ and stamps/'], null],
  ])('%j shows %s', (texts, path) => {
    expect(machinePathIn(texts)).toBe(path);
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

describe('title bar warnings in a figure', () => {
  it.each([
    ['<header class="titlebar"><span class="tb-conn tb-notice" role="status">Species model waits for the species list</span></header>', 'Species model waits for the species list'],
    ['<header class="titlebar"><span class="tb-conn tb-notice" role="status" title="The species model would not load"></span></header>', 'The species model would not load'],
    ['<header class="titlebar"><span class="tb-conn"><span class="tb-dot is-on"></span>Connected</span></header>', null],
    ['<header class="titlebar"><div hidden><span class="tb-notice">Species model waits for the species list</span></div></header>', null],
  ])('%s shows %j', (html, warning) => {
    document.body.innerHTML = html;
    expect(titleBarWarningIn()).toBe(warning);
  });
});

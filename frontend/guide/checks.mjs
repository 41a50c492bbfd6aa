// What a guide figure must not show, as plain functions of the page's text and document, so that
// figures.mjs runs them in the browser and the tests run them on a page of their own.

// The names the test fixtures give a source and a photo: a user never sees them.
const FIXTURE_NAMES = /\bFixture\b|\bP\d+\.jpe?g\b/i;

/** The first test fixture's name in the texts a figure shows, or null. */
export function fixtureNameIn(texts) {
  for (const text of texts) {
    const hit = FIXTURE_NAMES.exec(text);
    if (hit) return hit[0];
  }
  return null;
}

// Paths a user's own folders never have: the system's temporary folders and the folders the
// program's test and figure runs make there.
const MACHINE_PATHS = /(?:^|[\s"'(])(\/(?:tmp|var\/tmp|dev\/shm|run\/user\/\d+)\/\S*)|\b(wrenlo-(?:e2e|figures|https)-\w+)/;

/** The first temporary or test folder's path in the texts a figure shows, or null. */
export function machinePathIn(texts) {
  for (const text of texts) {
    const hit = MACHINE_PATHS.exec(text);
    if (hit) return hit[1] ?? hit[2];
  }
  return null;
}

// The page's screens that say there is nothing to show.
export const EMPTY_STATES = [
  '.home-empty',
  '.shares-empty',
  '.share-empty',
  '.sp-empty',
  '.tree-empty',
  '.queue-empty',
  '.stage-empty',
  '.photo-grid-empty',
  '.work-empty',
  '.trips-empty',
  '.collections-empty',
  '.folder-empty',
];

/** The text of the first empty state shown in `root`, or null. Runs in the browser, whole. */
export function emptyStateIn(selectors, root = document) {
  for (const el of root.querySelectorAll(selectors.join(', '))) {
    const shown = !el.closest('[hidden]') && (typeof el.checkVisibility !== 'function' || el.checkVisibility());
    if (shown) return (el.textContent ?? '').trim() || el.className;
  }
  return null;
}

/** The text of a warning the title bar shows in `root` (a state a set-up program never shows), or
 *  null. Runs in the browser, whole. */
export function titleBarWarningIn(root = document) {
  for (const el of root.querySelectorAll('.titlebar .tb-notice')) {
    const shown = !el.closest('[hidden]') && (typeof el.checkVisibility !== 'function' || el.checkVisibility());
    if (shown) return (el.textContent ?? '').trim() || el.getAttribute('title') || el.className;
  }
  return null;
}

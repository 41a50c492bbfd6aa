// The trip player from the trips screen: the trip's drawer plays its story over the whole window,
// the first slide stays the player's 5.2 s rather than the editor's durations, Escape leaves and
// the focus goes back to the button that opened it.
import { checkScreen } from './screenCheck.mjs';
import { check, waitFor } from './support.mjs';

export async function checkTripPlayer(page, tripName) {
  await page.evaluate(() => (location.hash = '#/trips'));
  const card = page.locator('.trip-card').filter({ has: page.getByRole('heading', { name: tripName, exact: true }) });
  await waitFor('the trip card of ' + tripName, () => card.count(), 30_000);
  await card.first().click();
  const play = page.getByRole('button', { name: 'Play the story', exact: true });
  await waitFor('the drawer’s play button', () => play.count(), 15_000);
  // The page notes when the player appears and when its second slide begins.
  await page.evaluate(() => {
    const marks = (window.__tripPlayerMarks = {});
    new MutationObserver(() => {
      const el = document.querySelector('.trip-player .story-player[data-slide]');
      if (el && marks.shown === undefined) marks.shown = performance.now();
      if (el?.getAttribute('data-slide') === '2' && marks.second === undefined) marks.second = performance.now();
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-slide'] });
  });
  await play.click();
  const player = page.locator('.trip-player .story-player[data-slide]');
  await waitFor('the trip player', () => player.count(), 30_000);
  const [box, size] = [await page.locator('.trip-player').boundingBox(), page.viewportSize()];
  check(!!box && !!size && box.width === size.width && box.height === size.height, 'the trip player covers the whole window');
  const marks = await waitFor('the second slide', () => page.evaluate(() => (window.__tripPlayerMarks.second ? window.__tripPlayerMarks : null)), 30_000).catch(() => null);
  const held = marks ? Math.round(marks.second - marks.shown) : -1;
  check(held >= 5100, 'the first slide stays the player’s 5,200 ms, longer than the editor’s (' + held + ' ms)');
  check((await player.getAttribute('data-slide')) === '2', 'the story plays on to its second slide');
  await page.keyboard.press('Space');
  check((await player.getAttribute('data-paused')) === 'true', 'Space pauses the trip player');
  await checkScreen(page, 'the trip player', { main: '.trip-player .story-canvas', scope: '.trip-player', allRules: true });
  await page.keyboard.press('Escape');
  await waitFor('the trip player closed', async () => ((await page.locator('.trip-player').count()) === 0 ? true : null), 10_000).catch(() => undefined);
  check((await page.locator('.trip-player').count()) === 0, 'Escape closes the trip player');
  check(await page.evaluate(() => document.activeElement?.textContent === 'Play the story'), 'the focus goes back to “Play the story”');
}

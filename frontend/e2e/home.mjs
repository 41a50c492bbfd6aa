// End-to-end check of the home timeline and the trips screen on a filled data folder:
// node e2e/home.mjs <path to wrenlo> <path to page_fixture> <a JPEG photo>.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { check, freePort, openPage, runScript, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

async function main() {
  const [exe, fixture, photo] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node e2e/home.mjs <wrenlo> <page_fixture> <photo.jpg>');
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' }, (root) =>
    execFileSync(fixture, [join(root, 'home', 'Pictures', 'Wrenlo'), photo], { stdio: 'inherit' }),
  );
  let browser;
  try {
    const opened = await openPage(chromium, run, 'home');
    browser = opened.browser;
    const page = opened.page;

    // The fixture's photos span three days: the timeline works in hours.
    const slider = page.locator('.timeline [role=slider]');
    const shown = await waitFor('the timeline', () => slider.count(), 30_000).catch(() => 0);
    if (!shown) {
      const days = await run.api('/timeline/days');
      console.log('timeline answer ' + days.status + ' ' + JSON.stringify(days.json).slice(0, 300));
      console.log('page: ' + (await page.locator('body').innerText()).slice(0, 600) + ' hash ' + (await page.evaluate(() => location.hash)));
      throw new Error('no timeline on the home screen');
    }
    // The slider shows before the first counts arrive: keys only move over the fixture's bins.
    const filled = await waitFor('the counted bins', async () => {
      const values = await page.locator('.timeline .timeline-bar').evaluateAll((bars) => bars.map((b) => Number(b.getAttribute('data-value'))));
      return values.some((v) => v > 0) ? true : null;
    }, 30_000).catch(() => false);
    check(filled, 'the timeline counts the fixture photos');
    await slider.focus();
    await page.keyboard.press('ArrowRight');
    const band = page.locator('.timeline-selection');
    const selected = await waitFor('a selection', () => band.count(), 30_000).catch(() => 0);
    if (!selected) console.log('page: ' + (await page.evaluate(() => document.body.innerText.slice(0, 400))));
    const from = Number(await band.getAttribute('data-from'));
    await page.keyboard.press('ArrowRight');
    const next = await waitFor('the next bin', async () => {
      const at = Number(await band.getAttribute('data-from'));
      return at !== from ? at : null;
    }, 30_000).catch(() => from);
    check(next === from + 1, 'Right arrow moves the selection by one bin: ' + from + ' → ' + next);
    check(/\d/.test((await slider.getAttribute('aria-valuetext')) ?? ''), 'the slider names its period');

    // The globe draws its ocean and graticule even without geotagged photos.
    const painted = await waitFor('the globe', () => page.evaluate(() => {
      const c = document.querySelector('.home-globe canvas');
      const ctx = c?.getContext('2d');
      if (!c || !ctx) return null;
      const data = ctx.getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
      return null;
    }), 10_000).catch(() => false);
    check(painted === true, 'the home globe is drawn');

    // The trips screen: the trip made here, or the honest state while trips are not in the build.
    const made = await run.api('/trips', { start: '2024-05-01', end: '2024-05-03', name: 'Pond days', place: 'France', lat: null, lon: null, radiusKm: null, parentId: null });
    await page.evaluate(() => (location.hash = '#/trips'));
    const screen = page.locator('.trips-screen');
    await waitFor('the trips screen', () => screen.count(), 15_000);
    if (made.status === 501) {
      const said = await waitFor('the not-in-build text', async () => ((await screen.innerText()).includes('Not available in this build yet') ? true : null), 10_000).catch(() => false);
      check(said, 'with POST /trips at 501 the trips screen says so');
    } else {
      const card = page.locator('.trip-card', { hasText: 'Pond days' });
      const listed = await waitFor('the trip card', () => card.count(), 15_000).catch(() => 0);
      check(listed === 1, 'the trips screen lists the trip');
      if (listed) {
        // The card settles once its track arrived (its photo count replaces "–").
        await waitFor('the trip facts', async () => (/\d+ photos/.test(await card.innerText()) ? true : null), 15_000).catch(() => undefined);
        await card.focus();
        await page.keyboard.press('Enter');
        const drawer = await waitFor('the drawer', () => page.locator('.trip-drawer').count(), 5000).catch(() => 0);
        check(drawer === 1, 'Enter on the card opens its drawer: ' + drawer);
      }
    }
    // The catalogue's photo grid shows the fixture's photos; with "/browse-shots" at 501 it says so.
    await page.evaluate(() => (location.hash = '#/catalogue/photos'));
    const tiles = page.locator('.photo-grid .photo-tile[data-lr-id]');
    const listed = await waitFor('the photo tiles', () => tiles.count(), 20_000).catch(() => 0);
    check(listed > 0, 'the photo grid shows the fixture photos: ' + listed);
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await page.route('**/browse-shots*', (route) => route.fulfill({ status: 501, json: { error: 'not_implemented' } }));
    await page.reload();
    const grid = page.locator('.catalogue');
    await waitFor('the catalogue', () => grid.count(), 30_000);
    const honest = await waitFor('the not-in-build text', async () => ((await grid.innerText()).includes('Not available in this build yet') ? true : null), 15_000).catch(() => false);
    check(honest, 'with GET /browse-shots at 501 the photo grid says "Not available in this build yet"');
    check(errors.length === 0, 'no page error on the photo grid: ' + errors.join(' | '));
    await page.unroute('**/browse-shots*');

    const bare = await page.evaluate(() => [...document.querySelectorAll('img, image')].filter((i) => /^https?:/.test(i.getAttribute('src') ?? i.getAttribute('href') ?? '')).length);
    check(bare === 0, 'no picture element points at the API');
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

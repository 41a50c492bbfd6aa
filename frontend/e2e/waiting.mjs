// End-to-end check of a folder added while no detector is loaded: its photos wait for analysis,
// the catalogue's "with animals" default says how many, and "Show all photos" shows every one.
// node e2e/waiting.mjs <path to wrenlo> <a JPEG photo of 800 px or more> [folder for screenshots].
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { check, newPage, runScript, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

// Three photos, each with its own position and time (a folder scan skips photos under 800 px).
const PLACES = [
  ['48.8566', 'N', '2.3522', 'E', '2024:05:01 08:00:00'],
  ['51.5072', 'N', '0.1276', 'W', '2024:05:02 09:00:00'],
  ['33.8688', 'S', '151.2093', 'E', '2024:05:03 10:00:00'],
];

// The page's own English texts, as "count" puts them.
const EN = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'i18n', 'locales', 'en.json'), 'utf8'));
const say = (key, count) => EN[key + '_other'].replaceAll('{{count, number}}', String(count)).replaceAll('{{count}}', String(count));

/** The inner text of the first element of `selector`, once it contains `wanted` (else what it says then). */
async function textOf(page, selector, wanted) {
  const at = page.locator(selector).first();
  const read = async () => ((await at.count()) ? at.innerText() : '');
  return waitFor(selector, async () => {
    const t = await read();
    return t.includes(wanted) ? t : null;
  }, 30_000).catch(read);
}

async function main() {
  const [exe, photo, shots] = process.argv.slice(2);
  if (!exe || !photo) throw new Error('usage: node e2e/waiting.mjs <wrenlo> <photo.jpg> [shots folder]');
  let photos = '';
  // No model files and no download address: no detector can load.
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: '' }, (root) => {
    photos = join(root, 'home', 'Pictures', 'Trip');
    mkdirSync(photos, { recursive: true });
    PLACES.forEach(([lat, latRef, lon, lonRef, when], i) => {
      const file = join(photos, 'trip-' + i + '.jpg');
      copyFileSync(photo, file);
      execFileSync('exiftool', ['-q', '-overwrite_original', '-GPSLatitude=' + lat, '-GPSLatitudeRef=' + latRef, '-GPSLongitude=' + lon, '-GPSLongitudeRef=' + lonRef, '-DateTimeOriginal=' + when, '-ImageUniqueID=trip' + i, file]);
    });
  });
  const errors = [];
  const opened = newPage(chromium, run, errors);
  try {
    const { page, url } = await opened;
    const shot = (name) => shots && page.screenshot({ path: join(shots, name + '.png') });
    await page.goto(url);
    const setup = page.locator('.setup-screen');
    await waitFor('the setup screen', () => setup.count(), 60_000);
    await setup.getByRole('button', { name: 'Continue without models' }).click();

    // The finished line shows a few seconds after the scan: watched from home as the folder is added.
    await page.evaluate(() => (location.hash = '#/home'));
    const n = PLACES.length;
    const analysedLine = say('home.batch.processed', n);
    const added = await run.api('/source/add', { path: photos });
    let finished = '';
    await waitFor('the finished source line', async () => {
      const at = page.locator('.batch-line[data-case=terminal]');
      finished = ((await at.count()) ? await at.innerText().catch(() => '') : '') || finished;
      return finished.includes(say('home.hero.waiting', n)) ? true : null;
    }, 90_000).catch(() => undefined);
    check(finished.includes(say('home.hero.waiting', n)) && !finished.includes(analysedLine), 'the finished source line says the photos wait, not that they are analysed: ' + JSON.stringify(finished));
    check(added.status === 200, 'the folder is added: ' + JSON.stringify(added.json));
    const stats = await waitFor('the photos stored', async () => {
      const s = (await run.api('/stats')).json;
      return s && s.analyzed === PLACES.length ? s : null;
    }, 90_000).catch(() => null);
    check(stats?.waiting === PLACES.length && stats?.located === PLACES.length && stats?.images === 0, 'GET /stats: every photo located and waiting, none with animals: ' + JSON.stringify({ analyzed: stats?.analyzed, waiting: stats?.waiting, located: stats?.located, images: stats?.images }));

    for (const [width, height] of [[1280, 800], [800, 600]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => (location.hash = '#/catalogue/photos'));
      const empty = page.locator('.photo-grid-empty');
      const text = await waitFor('the empty text', async () => {
        const t = (await empty.count()) ? await empty.innerText() : '';
        return t.includes('waiting') ? t : null;
      }, 30_000).catch(async () => ((await empty.count()) ? await empty.innerText() : ''));
      check(text.includes('3 photos are waiting for analysis'), 'at ' + width + ' × ' + height + ' the catalogue says how many photos wait: ' + JSON.stringify(text));
      await shot('catalogue-waiting-' + width);
      const showAll = empty.getByRole('button', { name: 'Show all photos' });
      check((await showAll.count()) === 1, 'the empty text offers "Show all photos"');
      await showAll.click();
      const tiles = await waitFor('every photo', async () => {
        const n = await page.locator('.photo-grid .photo-tile').count();
        return n === PLACES.length ? n : null;
      }, 30_000).catch(() => page.locator('.photo-grid .photo-tile').count());
      check(tiles === PLACES.length, '"Show all photos" shows every photo: ' + tiles);
      check((await page.locator('.cat-show select').inputValue()) === 'all', 'the Show filter now reads "All photos"');
      await shot('catalogue-all-' + width);
      // Back to the default for the next window size.
      await page.locator('.cat-show select').selectOption('with');
    }

    // Home: whatever it draws of places and counts says the located photos wait, never "No places yet".
    await page.evaluate(() => (location.hash = '#/home'));
    for (const name of ['Continue in background', 'Skip for now', 'Skip']) {
      const b = page.locator('.onb-sheet').getByRole('button', { name, exact: true });
      if (await b.count()) await b.first().click().catch(() => undefined);
    }
    for (const [width, height] of [[1280, 800], [800, 600]]) {
      await page.setViewportSize({ width, height });
      const at = 'at ' + width + ' × ' + height + ': ';
      const view = page.locator('.home-view-switch').getByRole('button', { name: EN['home.view.globe'], exact: true });
      if (await view.count()) await view.click();
      const globe = await textOf(page, '.home-globe-waiting', say('home.globe.waiting', n));
      check(globe === say('home.globe.waiting', n), at + 'the globe says its places wait: ' + JSON.stringify(globe));
      const fams = await textOf(page, '.home-families .fam-waiting', say('home.hero.waiting', n));
      check(fams === say('home.hero.waiting', n), at + 'the family column says its photos wait: ' + JSON.stringify(fams));
      const card = await textOf(page, '.home-countries-card .home-countries-waiting', say('home.travel.waiting', n));
      check(card.startsWith(say('home.travel.waiting', n)) && card.includes(EN['home.travel.waitingHint']), at + 'the Countries card says its places wait: ' + JSON.stringify(card));
      check(!(await page.locator('body').innerText()).includes(EN['home.travel.empty']), at + 'home does not say ' + JSON.stringify(EN['home.travel.empty']));
      await shot('home-waiting-' + width);
      await page.locator('.home-view-switch').getByRole('button', { name: EN['home.view.grid'], exact: true }).click();
      const grid = await textOf(page, '.home-kingdom .fam-waiting', say('home.hero.waiting', n));
      check(grid === say('home.hero.waiting', n), at + 'the grid view\'s counts say the photos wait: ' + JSON.stringify(grid));
      await shot('home-grid-waiting-' + width);
    }
    check(errors.length === 0, 'no page error: ' + errors.join(' | '));
  } finally {
    await (await opened.catch(() => null))?.browser.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

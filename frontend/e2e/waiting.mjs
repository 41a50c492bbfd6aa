// End-to-end check of a folder added while no detector is loaded: its photos wait for analysis,
// the catalogue's "with animals" default says how many, and "Show all photos" shows every one;
// then the scope chooser's steps on one sub-folder take in and read that folder's photos alone.
// node e2e/waiting.mjs <path to wrenlo> <a JPEG photo of 800 px or more> [folder for screenshots].
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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

/** The stored photos by file name, as GET /browse-shots lists them. */
async function storedByName(run) {
  const answer = await run.api('/browse-shots?lean=1&stats=0&animals=all');
  return new Map((answer.json?.shots ?? []).map((s) => [s.filename, s]));
}

/** The file names of the catalogue's "All photos" grid, once it shows `count` tiles. */
async function gridNames(page, run, count) {
  await page.evaluate(() => (location.hash = '#/catalogue/photos'));
  const show = page.locator('.cat-show select');
  await waitFor('the Show filter', () => show.count(), 15_000).catch(() => undefined);
  if (await show.count()) await show.selectOption('all');
  const tiles = page.locator('.photo-grid .photo-tile[data-lr-id]');
  await waitFor(count + ' tiles', async () => ((await tiles.count()) === count ? true : null), 15_000).catch(() => undefined);
  const ids = await tiles.evaluateAll((all) => all.map((el) => el.getAttribute('data-lr-id')));
  const names = new Map([...(await storedByName(run)).values()].map((s) => [s.lrId, s.filename]));
  return ids.map((id) => names.get(id) ?? id).sort();
}

/** The batch and its queue are idle, within `ms`. */
const settled = (run, ms) =>
  waitFor('the batch to end', async () => {
    const b = (await run.api('/batch')).json;
    return b && b.status !== 'running' && !(b.queue?.length > 0) ? true : null;
  }, ms).catch(() => false);

/** "Analyse…" of the folder source with `folder` alone ticked, up to the chooser's second step. */
async function chooseFolder(page, source, folder) {
  await page.evaluate(() => (location.hash = '#/home'));
  await waitFor('the sources bar', () => page.locator('.sources-trigger').count(), 15_000);
  if (!(await page.locator('.sources-panel').count())) await page.locator('.sources-trigger').first().click();
  const row = page.locator('.sources-panel .source-row[data-source="' + source + '"]');
  await waitFor('the folder source', () => row.count(), 15_000);
  await row.locator('.row-menu').click();
  await page.getByRole('menuitem', { name: 'Analyse…' }).click();
  const card = page.locator('.scope-card');
  const box = card.getByRole('checkbox', { name: folder, exact: true });
  await waitFor('the folder tree', () => box.count(), 15_000);
  await box.check();
  const next = card.locator('.scope-next-selected');
  await waitFor('the selection counted', () => next.isEnabled(), 10_000);
  await next.click();
  return card;
}

/** The scope chooser on one folder: a first analysis, then the catch-up's metadata and new photos. */
async function scopeSteps(page, run, photos, photo, shot) {
  const put = (rel, id) => {
    const file = join(photos, rel);
    mkdirSync(dirname(file), { recursive: true });
    copyFileSync(photo, file);
    execFileSync('exiftool', ['-q', '-overwrite_original', '-ImageUniqueID=' + id, file]);
  };
  put('North/north-1.jpg', 'north1');
  put('South/south-1.jpg', 'south1');
  // The page is told the models are loaded (the fixture has none), so the steps are offered.
  await page.route('**/health', async (route) => {
    const real = await route.fetch();
    await route.fulfill({ response: real, json: { ...(await real.json()), modelReady: true, bioclipReady: true } });
  });
  await page.reload();
  const trip = ['trip-0.jpg', 'trip-1.jpg', 'trip-2.jpg'];

  const first = await chooseFolder(page, 'Trip', 'North');
  await shot('scope-first-north');
  await first.getByRole('button', { name: EN['lrScope.step2.run'], exact: true }).click();
  await waitFor('north-1.jpg stored', async () => ((await storedByName(run)).has('north-1.jpg') ? true : null), 30_000).catch(() => undefined);
  await settled(run, 30_000);
  const afterFirst = await gridNames(page, run, 4);
  check(JSON.stringify(afterFirst) === JSON.stringify(['north-1.jpg', ...trip]), 'a first analysis of North alone lists its new photo and not South\'s: ' + JSON.stringify(afterFirst));
  await shot('scope-first-listed');
  // The catch-up form is offered once the folder holds stored photos; it is checked on its own.
  if (!afterFirst.includes('north-1.jpg')) {
    const asked = await run.api('/source/scan', { name: 'Trip', selection: ['d:North'] });
    await waitFor('north-1.jpg stored', async () => ((await storedByName(run)).has('north-1.jpg') ? true : null), 30_000).catch(() => console.log('POST /source/scan: ' + JSON.stringify(asked)));
    await settled(run, 30_000);
  }

  // A rating in the sidecars of a North photo and a photo outside it; a new photo in each folder.
  const rated = '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"/></rdf:RDF></x:xmpmeta>';
  writeFileSync(join(photos, 'North', 'north-1.xmp'), rated);
  writeFileSync(join(photos, 'trip-0.xmp'), rated);
  put('North/north-2.jpg', 'north2');
  put('South/south-2.jpg', 'south2');
  const catchup = await chooseFolder(page, 'Trip', 'North');
  await catchup.getByRole('checkbox', { name: EN['lrScope.catchup.syncMetadata'] }).check();
  await catchup.getByRole('checkbox', { name: EN['localScope.catchup.rescan'] }).check();
  await catchup.getByRole('checkbox', { name: EN['lrScope.catchup.reanalyze'] }).uncheck();
  await shot('scope-catchup-north');
  await catchup.getByRole('button', { name: EN['lrScope.step2.run'], exact: true }).click();
  await waitFor('north-2.jpg stored and north-1.jpg rated', async () => {
    const stored = await storedByName(run);
    return stored.has('north-2.jpg') && stored.get('north-1.jpg')?.rating === 4 ? true : null;
  }, 30_000).catch(() => undefined);
  await settled(run, 30_000);
  const stored = await storedByName(run);
  const afterCatchup = [...stored.keys()].sort();
  check(JSON.stringify(afterCatchup) === JSON.stringify(['north-1.jpg', 'north-2.jpg', ...trip]), 'the catch-up\'s new photos on North take in its new photo alone: ' + JSON.stringify(afterCatchup));
  // The metadata step runs first, on North's one stored photo; the new-photo step reads sidecars too.
  const read = /metadata refresh "Trip": (\d+) photo\(s\) visées, (\d+) lues/.exec(run.stderr);
  check(read?.[1] === '1' && read?.[2] === '1', 'the catch-up\'s metadata on North reads its one stored photo alone: ' + JSON.stringify(read?.[0] ?? null));
  const ratings = Object.fromEntries(['north-1.jpg', 'trip-0.jpg'].map((n) => [n, stored.get(n)?.rating ?? null]));
  check(ratings['north-1.jpg'] === 4 && ratings['trip-0.jpg'] !== 4, 'the rating of North\'s sidecar is read, not the one outside it: ' + JSON.stringify(ratings));
  await gridNames(page, run, 5);
  await shot('scope-catchup-listed');
  await page.unroute('**/health');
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
    await page.setViewportSize({ width: 1280, height: 800 });
    await scopeSteps(page, run, photos, photo, shot);
    check(errors.length === 0, 'no page error: ' + errors.join(' | '));
  } finally {
    await (await opened.catch(() => null))?.browser.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

// End-to-end check of a first run with an empty home and no download address: the setup screen
// names the missing files, every screen opens, the taxonomy explorer says the species list is
// missing, a cut-short detector placed in the models folder is said not opened, then missing once
// removed, and the right file in its place is found by "Check again"; a box drawn by hand
// says where the species list goes, a species list placed then is found by "Check again" and
// names the box; the photo the detector boxed waits for the species model until then. A
// cut-short species encoder is said not opened and hides no box. Then the
// states a first hour meets, each read by every default axe rule at both window sizes: the
// species picker with species listed, the status line while a folder is analysed, a catalogue
// with a burst, the dialogs (share studio, its photo picker, location picker, quick look,
// collection browser, thesaurus manager, trip form), the trips screen with and without a trip.
// node e2e/firstrun.mjs <path to wrenlo> <path to page_fixture> <a JPEG photo of 800 px or more> [folder for screenshots].
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { chromium } from 'playwright-core';
import { checkScreen, SIZES, withAxe } from './screenCheck.mjs';
import { check, newPage, runScript, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

const TECHNICAL = /01ef96\.pak|WRENLO_RESOURCE_SERVICE|sha256|usearch/;
// The setup screen names the missing files; no other technical text.
const SETUP_TECHNICAL = /WRENLO_RESOURCE_SERVICE|sha256|http/;
const dictionary = (lang) => JSON.parse(readFileSync(join('src', 'i18n', 'locales', lang + '.json'), 'utf8'));

/** English sentences on a screen although the language has its own words for them. */
function englishLeft(text, lang) {
  const en = dictionary('en');
  const own = dictionary(lang);
  const left = [];
  for (const [key, value] of Object.entries(en)) {
    if (own[key] === value) continue;
    for (const part of value.split(/\{\{[^}]*\}\}/).map((p) => p.trim())) if (part.length >= 10 && part.includes(' ') && text.includes(part)) left.push(key + ': ' + part);
  }
  return left;
}

/** The setup screen in another language at both sizes: no English left, the card inside the window. */
async function setupIn(page, lang, shot) {
  const words = dictionary(lang);
  await page.evaluate((l) => localStorage.setItem('wrenlo-lang', l), lang);
  await page.reload();
  const setup = page.locator('.setup-screen[data-service=none]');
  await waitFor('the setup screen in ' + lang, () => setup.count(), 30_000).catch(() => 0);
  await setup.getByRole('button', { name: words['app.checkAgain'] }).click();
  const stillMissing = words['setup.none.stillMissingFiles'].split('{{')[0].trim();
  await waitFor('the files still missing in ' + lang, async () => ((await setup.innerText()).includes(stillMissing) ? true : null), 20_000).catch(() => null);
  for (const [width, height] of [[1280, 800], [800, 600]]) {
    await page.setViewportSize({ width, height });
    const left = englishLeft(await setup.innerText(), lang);
    check(left.length === 0, `the setup screen in ${lang} at ${width} × ${height} shows no English: ` + JSON.stringify(left));
    const [screenBox, cardBox] = [await setup.boundingBox(), await page.locator('.setup-card').boundingBox()];
    check(!!screenBox && !!cardBox && cardBox.y >= screenBox.y, `the setup card in ${lang} at ${width} × ${height} starts inside the window: ` + JSON.stringify({ screen: screenBox?.y, card: cardBox?.y }));
    await shot(page, `setup-${lang}-${width}`);
  }
  await page.evaluate(() => localStorage.removeItem('wrenlo-lang'));
  await page.reload();
  await waitFor('the setup screen in English again', () => setup.count(), 30_000).catch(() => 0);
}

/**
 * Frames of one moment added to the folder and analysed, then the catalogue folding them into a
 * burst. The frames are a real camera's file, whose capture time they share. Their analysis is
 * over within a heartbeat on an idle machine: the status line is read while the heartbeat is held
 * at a folder's analysis under way, as a loaded machine shows it.
 */
async function analysedAndBurst(page, run, photos, frame, folderSource, shot) {
  // The workspace closes with a fade and then goes back where it was opened: home comes after.
  await waitFor('the workspace closed', async () => ((await page.locator('.identify-layer').count()) === 0 ? true : null), 20_000).catch(() => undefined);
  // Home as the user goes there: the sidebar's button, whatever the closed workspace went back to.
  const home = page.locator('.sidebar').getByRole('button', { name: 'Home', exact: true }).first();
  const atHome = () => page.evaluate(() => !!document.querySelector('.screen-area .sources-bar'));
  const goHome = async () => (await atHome()) || (await home.click({ timeout: 2_000 }).catch(() => undefined), null);
  const bar = await waitFor('the sources bar of home', goHome, 20_000, 500).catch(() => false);
  check(bar, 'home shows its sources bar');
  let beats = 0;
  await page.route('**/heartbeat*', async (route) => {
    beats++;
    const real = await route.fetch();
    const body = await real.json();
    await route.fulfill({ response: real, json: { ...body, batch: { status: 'running', kind: 'folder', name: 'Pond', total: 6, done: 2, active: true, startedAt: 1 } } });
  });
  // Other news of the back-end may redraw the line between two heartbeats: the page reads the
  // line with every default axe rule the moment its bar is drawn, at each size.
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await withAxe(page);
    await page.evaluate(() => {
      window.__lineAxe = null;
      window.__lineCases = [];
      const look = () => {
        const line = document.querySelector('.batch-line');
        const now = line?.getAttribute('data-case') ?? 'none';
        if (window.__lineCases.at(-1) !== now) window.__lineCases.push(now);
        if (window.__lineAxe || !line?.querySelector('[role=progressbar]')) return;
        window.__lineAxe = 'reading';
        window.__lineWatch.disconnect();
        window.axe.run(line, { resultTypes: ['violations'] }).then(
          (r) => (window.__lineAxe = r.violations.flatMap((v) => v.nodes.slice(0, 3).map((n) => v.id + ' — ' + n.target.join(' ')))),
          (err) => (window.__lineAxe = ['axe — ' + err.message]),
        );
      };
      window.__lineWatch = new MutationObserver(look);
      window.__lineWatch.observe(document.body, { subtree: true, childList: true, attributes: true });
      look();
    });
    // Each round also tells the page it is shown again, which asks the heartbeat at once, and
    // brings it back home should the closed workspace have gone back to where it was opened.
    const found = await waitFor('the status line read while analysing', async () => {
      await goHome();
      return page.evaluate(() => {
        if (Array.isArray(window.__lineAxe)) return window.__lineAxe;
        document.dispatchEvent(new Event('visibilitychange'));
        return null;
      });
    }, 30_000).catch(() => null);
    check(found !== null, 'at ' + size.width + '×' + size.height + ' the status line shows a progress bar while a folder is analysed' + (found === null ? ' (' + beats + ' heartbeats, the line read ' + JSON.stringify(await page.evaluate(() => window.__lineCases)) + ')' : ''));
    check(!!found && !found.length, 'the status line while a folder is analysed at ' + size.width + '×' + size.height + ': no violation of axe\'s default rules' + (found ?? []).map((v) => '\n      ' + v).join(''));
  }
  await page.setViewportSize(SIZES[0]);
  await page.unroute('**/heartbeat*');
  for (let k = 1; k <= 6; k++) copyFileSync(frame, join(photos, 'frame-' + k + '.jpg'));
  await run.api('/source/scan', { name: (await folderSource())?.name ?? '' });
  const indexed = await waitFor('the frames indexed', async () => ((await folderSource())?.images >= 7 ? true : null), 120_000).catch(() => false);
  check(indexed, 'the frames are indexed: ' + JSON.stringify(await folderSource()));
  // The catalogue asks the bursts again on its next visit.
  await page.evaluate(() => (location.hash = '#/catalogue/photos'));
  await page.reload();
  const show = page.locator('.cat-show select');
  await waitFor('the catalogue filter', () => show.count(), 20_000).catch(() => 0);
  await show.selectOption('all').catch(() => undefined);
  const burst = page.locator('.photo-grid .photo-tile.burst');
  const folded = await waitFor('a burst tile', () => burst.count(), 60_000).catch(() => 0);
  check(folded > 0, 'the catalogue folds the frames of one moment into a burst');
  if (folded) {
    const name = await burst.first().getAttribute('aria-label');
    const badge = await burst.first().locator('.burst-badge').innerText();
    check(!!name && name.includes(badge + ' frames'), 'the burst tile\'s name holds its visible count: ' + JSON.stringify([name, badge]));
    await checkScreen(page, 'the catalogue with a burst', { main: '.photo-grid', allRules: true });
    await shot(page, 'catalogue-burst-1280');
  }
  // The catalogue's search shows its whole placeholder at both sizes.
  for (const size of SIZES) {
    await page.setViewportSize(size);
    const fit = await page.evaluate(() => {
      const field = document.querySelector('.explorer-search input[type=search]');
      if (!field) return null;
      const st = getComputedStyle(field);
      const pen = document.createElement('canvas').getContext('2d');
      pen.font = st.font;
      return { text: field.placeholder, width: Math.ceil(pen.measureText(field.placeholder).width), room: field.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight) };
    });
    check(!!fit && fit.width <= fit.room, 'at ' + size.width + '×' + size.height + ' the catalogue search shows its whole placeholder: ' + JSON.stringify(fit));
  }
  await page.setViewportSize(SIZES[0]);
}

/**
 * A dialog `open()` shows: it shows (`dialog`), reads clean at both sizes with every default axe
 * rule, and Escape closes it.
 */
async function readDialog(page, shot, { what, how, open, dialog, main, minShown = 120, wait = 10_000, tries = 1 }) {
  let shown = 0;
  for (let attempt = 0; attempt < tries && !shown; ++attempt) {
    await open();
    shown = await waitFor(what, () => page.locator(dialog).count(), wait).catch(() => 0);
  }
  check(shown > 0, how + ' opens ' + what);
  if (!shown) return;
  await checkScreen(page, what, { main, minShown, allRules: true });
  await shot(page, what.replace(/^the /, '').replaceAll(' ', '-') + '-1280');
  await page.keyboard.press('Escape');
  const closed = await waitFor(what + ' closed', async () => ((await page.locator(dialog).count()) === 0 ? true : null), 5_000).catch(() => false);
  check(closed, 'Escape closes ' + what);
}

/** Each dialog the walk can reach with its state. */
async function everyDialog(page, shot) {
  await page.evaluate(() => (location.hash = '#/catalogue/photos'));
  const tile = page.locator('.photo-grid .photo-tile[data-lr-id]').first();
  await waitFor('a photo tile', () => tile.count()).catch(() => 0);
  // On a busy machine the grid may still be drawn again under the pointer after the route
  // changes, and a key pressed then reaches no tile: the walk presses again.
  await readDialog(page, shot, { what: 'the quick look', how: 'Space over a tile', open: async () => (await tile.hover(), await page.keyboard.press('Space')), dialog: '.ql-panel[role=dialog]', main: '.ql-panel', tries: 3 });

  await page.evaluate(() => (location.hash = '#/catalogue/species'));
  const species = page.locator('.sp-open').first();
  const cards = await waitFor('a species card', () => species.count(), 30_000).catch(() => 0);
  check(cards > 0, 'Catalogue ▸ Species shows the named species');
  if (cards) await readDialog(page, shot, { what: 'the collection browser', how: 'a species', open: () => species.click(), dialog: '.collection-browser:not(.is-hidden)', main: '.collection-panel', minShown: 160 });

  await page.evaluate(() => (location.hash = '#/settings'));
  await waitFor('the settings', () => page.locator('.settings-screen').count(), 20_000).catch(() => 0);
  await page.locator('.settings-screen button').filter({ hasText: 'Hierarchical Keywords' }).first().click();
  await readDialog(page, shot, { what: 'the thesaurus manager', how: 'Settings ▸ Hierarchical Keywords', open: () => page.locator('.kw-thesaurus-line button').first().click(), dialog: '.thes-panel', main: '.thes-panel' });
}

/** The trips screen, its form and a trip's card. */
async function tripsScreen(page, shot) {
  await page.evaluate(() => (location.hash = '#/trips'));
  const screen = page.locator('.trips-screen');
  await waitFor('the trips screen', () => screen.count(), 20_000).catch(() => 0);
  // Measured once its list has loaded: an empty list says so, where a loaded machine draws the head alone first.
  const listed = await waitFor('the trips list loaded', () => screen.locator('.trips-empty, .trip-card').count(), 60_000).catch(() => 0);
  check(listed > 0, 'the trips screen loads its list (empty here)');
  await checkScreen(page, 'the trips screen without trips', { main: '.trips-screen', allRules: true });
  await screen.getByRole('button', { name: 'Add a trip', exact: true }).first().click();
  const form = page.locator('.trip-form[role=dialog]');
  const opened = await waitFor('the trip form', () => form.count(), 10_000).catch(() => 0);
  check(opened > 0, '"Add a trip" opens the trip form');
  if (!opened) return;
  await form.locator('input[type=date]').first().fill('2023-11-01');
  await form.locator('input[type=date]').nth(1).fill('2023-11-04');
  const head = await waitFor('the form title', async () => {
    const t = await form.locator('.trip-form-head').innerText();
    return t.includes('4 days') ? t : null;
  }, 5_000).catch(async () => await form.locator('.trip-form-head').innerText().catch(() => ''));
  check(/New trip\s*\n?\s*4 days/.test(head) && (await form.locator('.trip-form-days').count()) === 1, 'the trip form sets its days apart from its title: ' + JSON.stringify(head));
  await checkScreen(page, 'the trip form', { main: '.trip-form', minShown: 120, allRules: true });
  await shot(page, 'trip-form-1280');
  await page.setViewportSize(SIZES[1]);
  await shot(page, 'trip-form-800');
  await page.setViewportSize(SIZES[0]);
  await form.getByRole('button', { name: 'Create', exact: false }).last().click();
  const card = page.locator('.trip-card[data-trip-id]');
  const made = await waitFor('the trip card', () => card.count(), 15_000).catch(() => 0);
  check(made > 0, 'the trip is saved and shows as a card');
  if (made) await checkScreen(page, 'the trips screen with a trip', { main: '.trips-screen', allRules: true });
  await shot(page, 'trips-1280');
  // The trip player is walked by the stories walk, whose trip has dated photos to play.
}

/**
 * The dialogs of the open workspace: the share studio from "Share…", its photo picker from the
 * editor's photos, the location picker (on its simple map: the map style is out of reach) and
 * the species-list manager.
 */
async function workspaceDialogs(page, shot) {
  const studio = page.locator('.share-studio[role=dialog]');
  const share = () => page.locator('.stage-wrap').getByRole('button', { name: 'Share…', exact: true }).first().click();
  // The studio is a chunk of its own, fetched on the first opening.
  await readDialog(page, shot, { what: 'the share studio', how: '"Share…" in the workspace', open: share, dialog: '.share-studio[role=dialog]', main: '.share-studio', wait: 45_000 });
  await share();
  await waitFor('the studio', () => studio.count(), 45_000).catch(() => 0);
  const legend = studio.getByRole('button', { name: 'Legend', exact: true });
  await waitFor('the Legend design', () => legend.count(), 15_000).catch(() => 0);
  await legend.click().catch(() => undefined);
  const photos = studio.getByRole('tab', { name: 'Photos', exact: true });
  const editing = await waitFor('the editor', () => photos.count(), 15_000).catch(() => 0);
  check(editing > 0, 'the Legend design opens the editor with its Photos tab');
  if (editing) {
    await photos.click();
    await readDialog(page, shot, { what: 'the share photo picker', how: '"From the library…" in the editor', open: () => studio.getByRole('button', { name: 'From the library…', exact: true }).click(), dialog: '.share-picker[role=dialog]', main: '.share-picker' });
  }
  // Escape goes from the editor back to the gallery, then closes the studio.
  const left = await waitFor('the studio closed', async () => {
    if ((await studio.count()) === 0) return true;
    await page.keyboard.press('Escape');
    return null;
  }, 10_000, 500).catch(() => false);
  check(left, 'Escape leaves the share studio');

  await page.evaluate(() => localStorage.setItem('wrenlo-map-style-url', 'http://127.0.0.1:9/style.json'));
  const simpleMap = async () => {
    await page.locator('.stage-header .stage-line').first().locator('button').first().click();
    const picker = page.locator('.location-picker[role=dialog]');
    await waitFor('the simple map', async () => ((await picker.count()) && (await picker.innerText()).includes('Carte simplifiée') ? true : null), 30_000).catch(() => undefined);
  };
  await readDialog(page, shot, { what: 'the location picker', how: 'the place line of the workspace', open: simpleMap, dialog: '.location-picker[role=dialog]', main: '.location-picker' });

  const lists = page.locator('.list-bar select');
  if (await lists.count()) {
    await readDialog(page, shot, { what: 'the list manager', how: 'the list selector\'s "manage"', open: () => lists.selectOption('manage'), dialog: '.list-manager[role=dialog]', main: '.list-manager' });
  } else console.log('the list selector is not shown without the species model: the list manager is not read');
}

/**
 * Settings ▸ Models with a detector file that would not open: a cut-short copy of the pack
 * placed by hand is said to be there but not opened, the file removed is said missing, and the
 * right file put in its place is loaded by "Check again" without a restart.
 */
async function wrongThenRightDetector(page, run, models, folder, pack, shot) {
  const detection = models.locator('.models-card').first();
  const target = join(folder, '01ef96.pak');
  // Each file comes in whole under its name, as a copy finished elsewhere and moved in.
  const placeWhole = (bytes) => {
    const part = join(dirname(folder), '.01ef96.pak.part');
    writeFileSync(part, bytes);
    renameSync(part, target);
  };
  const whole = readFileSync(pack);
  const cardSays = (what, wanted) =>
    waitFor(what, async () => ((await detection.innerText()).includes(wanted) ? true : null), 60_000).catch(() => false);
  const checkAgain = () => models.getByRole('button', { name: 'Check again' }).click();

  placeWhole(whole.subarray(0, Math.floor(whole.length / 2)));
  await checkAgain();
  const failed = await waitFor('the cut-short file failed', async () => {
    const h = (await run.api('/health')).json;
    return h && !h.modelReady && h.detectorLoadError?.kind === 'failed' && h.modelsReloading === false ? h : null;
  }, 60_000).catch(() => null);
  check(!!failed, '"Check again" tries the cut-short 01ef96.pak: GET /health detectorLoadError kind "failed", modelsReloading false');
  const unopened = await cardSays('"could not be opened"', '01ef96.pak is in the models folder but could not be opened.');
  check(unopened, 'the detection card says the placed 01ef96.pak could not be opened: ' + JSON.stringify(await detection.innerText().catch(() => '')));
  await checkScreen(page, 'Settings ▸ Models with a file that could not be opened', { main: '[data-block=models]', minShown: 120, allRules: true });
  await shot(page, 'models-unopened-1280');

  rmSync(target);
  await checkAgain();
  const missing = models.locator('[data-notice=missing-files]');
  const gone = await waitFor('the file said missing', async () => {
    const card = await detection.innerText();
    return card.includes('Its files are not installed.') && !card.includes('could not be opened') && (await missing.count()) && (await missing.innerText()).includes('01ef96.pak') ? true : null;
  }, 30_000).catch(() => false);
  check(gone, 'the removed 01ef96.pak is said missing, not "could not be opened": ' + JSON.stringify(await models.innerText().catch(() => '')));

  placeWhole(whole);
  await checkAgain();
  const ready = await waitFor('the detector ready', async () => {
    const h = (await run.api('/health')).json;
    return h?.modelReady && h.modelsReloading === false ? true : null;
  }, 90_000).catch(() => false);
  check(ready, '"Check again" loads the right 01ef96.pak in its place: GET /health modelReady, modelsReloading false');
  const cardReady = await cardSays('the card ready', 'Ready');
  const card = await detection.innerText().catch(() => '');
  check(cardReady && !card.includes('could not be opened'), 'the detection card says "Ready" and no longer "could not be opened": ' + JSON.stringify(card));
}

/** Settings ▸ Tree of Life ▸ Models, from whatever screen, by the sidebar's button as a user goes there. */
async function openModels(page, models) {
  const settings = await waitFor('the settings', async () => {
    if (await page.locator('.settings-screen').count()) return true;
    await page.locator('.sidebar').getByRole('button', { name: 'Settings', exact: true }).first().click({ timeout: 2_000 }).catch(() => undefined);
    return null;
  }, 20_000, 500).catch(() => false);
  if (!settings) console.log('no settings screen over: ' + JSON.stringify((await page.locator('body').innerText().catch(() => '')).slice(0, 400)));
  await page.locator('.settings-screen nav button, .settings-screen button').filter({ hasText: 'Tree of Life' }).first().click();
  await waitFor('the models block', () => models.count(), 20_000).catch(() => 0);
}

/**
 * A cut-short species encoder placed with its index in the models folder, the species list in
 * place: "/health" says the species model failed to load, its card says the encoder could not be
 * opened and names what to do, the title bar says so in place of "Identifying species…", and the
 * workspace still shows the detector's box, waiting for the species model. The file removed,
 * "Check again" says the species files are missing. (The tests hold no species model: no right
 * encoder can be placed.)
 */
async function cutShortSpeciesEncoder(page, run, folder, lrId, shot) {
  const encoder = join(folder, 'BioCLIP2ImageEncoder_fp16.onnx');
  const index = join(folder, 'f30b72.usearch');
  const placeWhole = (target, bytes) => {
    const part = join(dirname(folder), '.species.part');
    writeFileSync(part, bytes);
    renameSync(part, target);
  };
  // The workspace closes with a fade: the settings are opened once it has gone.
  await waitFor('the workspace closed', async () => ((await page.locator('.identify-layer').count()) === 0 ? true : null), 20_000).catch(() => undefined);
  placeWhole(index, Buffer.alloc(64 * 1024, 3));
  placeWhole(encoder, Buffer.concat([Buffer.from([0x08, 0x07, 0x12, 0x04]), Buffer.alloc(32 * 1024, 9)]));
  const models = page.locator('[data-block=models]');
  await openModels(page, models);
  await models.getByRole('button', { name: 'Check again' }).click().catch(() => undefined);
  const failed = await waitFor('the cut-short encoder failed', async () => {
    const h = (await run.api('/health')).json;
    return h && !h.bioclipReady && h.speciesLoadError?.kind === 'failed' ? h : null;
  }, 90_000).catch(() => null);
  check(!!failed, 'the cut-short species encoder is tried: GET /health speciesLoadError kind "failed"');
  const species = models.locator('.models-card').nth(1);
  const said = await waitFor('the species card', async () => ((await species.innerText()).includes('BioCLIP2ImageEncoder_fp16.onnx is in the models folder but could not be opened. It may be cut short') ? true : null), 30_000).catch(() => false);
  check(said, 'the species card says the encoder could not be opened and what to do: ' + JSON.stringify(await species.innerText().catch(() => '')));
  check(!(await models.innerText()).includes('Put the copy from Wrenlo’s resource service'), 'the models card asks for no copy from a resource service this build has not');
  await shot(page, 'models-species-failed-1280');

  // The photo in the workspace: its detector's box shows, waiting for the species model.
  await page.evaluate(() => (location.hash = '#/catalogue/photos'));
  const tile = page.locator('.photo-tile[data-lr-id="' + lrId + '"]');
  // The catalogue lists the photo after the page has read its photos again: slow on a busy machine.
  await waitFor('the photo in the catalogue', () => tile.count(), 90_000).catch(() => 0);
  await tile.first().click();
  await page.locator('.selection-bar').getByRole('button', { name: 'Identify 1 photo' }).click();
  const stage = page.locator('.stage-wrap');
  await waitFor('the workspace on the photo', async () => ((await stage.count()) && (await stage.first().getAttribute('data-current')) === lrId ? true : null), 30_000).catch(() => false);
  // The box drawn by hand and named, and the detector's own.
  const boxes = page.locator('.photo-stage .det-box:not(.pending):not(.drawing-rect)');
  const shown = await waitFor("the detector's box", async () => ((await boxes.count()) >= 2 ? true : null), 30_000).catch(() => false);
  check(shown, "with the species model failed the workspace shows the detector's box beside the one drawn: " + (await boxes.count()) + ' boxes');
  check(!(await page.locator('.stage-column').innerText().catch(() => '')).includes('No detection: draw a box to add one'), 'the workspace does not say "No detection"');
  const column = page.locator('.candidates-column');
  // Each detection in turn, as "Next detection" goes through them.
  let waits = false;
  for (let i = 0; i < (await boxes.count()) && !waits; i++) {
    if (i) await page.getByRole('button', { name: 'Next detection' }).first().click().catch(() => undefined);
    waits = await waitFor('the box waiting', async () => ((await column.innerText()).includes('It waits for the species model, which could not be loaded') ? true : null), 5_000).catch(() => false);
  }
  check(waits, "the detector's box waits for the species model, which could not be loaded: " + JSON.stringify((await column.innerText().catch(() => '')).slice(0, 200)));
  const bar = page.locator('.titlebar .tb-centre');
  const titled = await waitFor('the title bar', async () => ((await bar.innerText()).includes('Species model could not be loaded') ? true : null), 30_000).catch(() => false);
  check(titled && !(await bar.innerText()).includes('Identifying species'), 'the title bar says the species model could not be loaded, not "Identifying species…": ' + JSON.stringify(await bar.innerText().catch(() => '')));
  await checkScreen(page, 'the workspace with the species model failed', { main: '.stage-wrap', allRules: true });
  await shot(page, 'workspace-species-failed-1280');
  await page.keyboard.press('Escape');
  await waitFor('the workspace closed', async () => ((await page.locator('.identify-layer').count()) === 0 ? true : null), 20_000).catch(() => undefined);

  // Removed again, the files are said missing.
  rmSync(encoder);
  rmSync(index);
  await openModels(page, models);
  await models.getByRole('button', { name: 'Check again' }).click().catch(() => undefined);
  const missing = await waitFor('the species files missing', async () => ((await species.innerText()).includes('Its files are not installed.') ? true : null), 30_000).catch(() => false);
  check(missing, 'the removed encoder is said missing after "Check again": ' + JSON.stringify(await species.innerText().catch(() => '')));
  await page.keyboard.press('Escape');
}

async function main() {
  const [exe, fixture, photo, shots] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node e2e/firstrun.mjs <wrenlo> <page_fixture> <photo.jpg> [shots folder]');
  // The stand-in detector sealed with the tests' key, kept aside until the walk places it.
  const aside = mkdtempSync(join(tmpdir(), 'wrenlo-pack-'));
  const pack = join(aside, '01ef96.pak');
  const key = execFileSync(fixture, ['--sealed-detector', pack], { encoding: 'utf8' }).trim();
  // The tests' small species list, also kept aside until the user would place it.
  execFileSync(fixture, ['--taxonomy', join(aside, 'taxonomy')], { stdio: 'inherit' });
  let photos = '';
  // An empty home; the photos to add lie outside the program's folders. No download address.
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: '', WRENLO_PACK_KEY: key }, (root) => {
    photos = join(root, 'home', 'Pictures', 'Pond');
    mkdirSync(photos, { recursive: true });
    copyFileSync(photo, join(photos, 'fox.jpg'));
  });
  let browser;
  const errors = [];
  const shot = async (page, name) => shots && page.screenshot({ path: join(shots, name + '.png') });
  try {
    const opened = await newPage(chromium, run, errors);
    browser = opened.browser;
    const { page, url } = opened;
    // No folder dialog without a display: the shell's folder picker answers the photos folder.
    await page.route('**/shell/invoke', async (route) => {
      const body = route.request().postDataJSON?.() ?? {};
      if (body.cmd === 'pick_folder') return route.fulfill({ json: { ok: true, value: photos } });
      return route.continue();
    });
    await page.goto(url);

    const status = (await run.api('/models/status')).json;
    check(status?.service === 'none' && status?.ready === false, 'GET /models/status: service "none", not ready: ' + JSON.stringify({ service: status?.service, ready: status?.ready }));
    const setup = page.locator('.setup-screen[data-service=none]');
    await waitFor('the setup screen', () => setup.count(), 60_000).catch(() => 0);
    const setupText = (await setup.innerText().catch(() => '')) ?? '';
    check(setupText.includes('This installation has no address to download them from.'), 'the setup screen says there is no address to download from');
    check(setupText.includes('~/Pictures/Wrenlo/models'), 'the setup screen lists the models folder as typed: ' + JSON.stringify(status?.modelFolders));
    check(!SETUP_TECHNICAL.test(setupText), 'the setup screen shows no technical text');
    // "Check again" names what is still missing, as GET /models/status knows the files.
    await setup.getByRole('button', { name: 'Check again' }).click();
    const still = await waitFor('the files still missing', async () => {
      const t = await setup.innerText();
      return t.includes('Still missing:') ? t : null;
    }, 20_000).catch(() => '');
    const named = (status?.resources ?? []).map((r) => r.installAs);
    check(['01ef96.pak', 'BioCLIP2ImageEncoder_fp16.onnx', 'f30b72.usearch'].every((f) => named.includes(f) && still.includes(f)), '"Check again" names 01ef96.pak and the species files: ' + JSON.stringify(still.slice(still.indexOf('Missing now'))));
    // A build without a download address sends no one to a resource service it has not.
    check(!still.includes('resource service'), 'the setup screen without an address names no resource service');
    // Identification runs without the insect index and the gates: named optional, not missing.
    const stillLine = still.slice(still.indexOf('Still missing:')).split('\n')[0];
    const optionalLine = still.slice(still.indexOf('Optional, species identification runs without them:')).split('\n')[0];
    check(['c1d9a4.usearch', 'd4a1f8.onnx', '9c4e27.onnx'].every((f) => optionalLine.includes(f) && !stillLine.includes(f)), 'the optional files are named optional, not still missing: ' + JSON.stringify({ stillLine, optionalLine }));
    await checkScreen(page, 'the setup screen', { main: '.setup-screen', allRules: true });
    await shot(page, 'setup-1280');
    await page.setViewportSize({ width: 800, height: 600 });
    // Taller than the window, the setup card starts inside it and the screen scrolls to its foot.
    const [screenBox, cardBox] = [await page.locator('.setup-screen').boundingBox(), await page.locator('.setup-card').boundingBox()];
    check(!!screenBox && !!cardBox && cardBox.y >= screenBox.y, 'at 800 × 600 the setup card starts inside the window: ' + JSON.stringify({ screen: screenBox?.y, card: cardBox?.y }));
    await shot(page, 'setup-800');
    for (const lang of ['de', 'ja']) await setupIn(page, lang, shot);
    await page.setViewportSize({ width: 1280, height: 800 });

    await setup.getByRole('button', { name: 'Continue without models' }).click();
    const sheet = page.locator('.onb-sheet[role=dialog]');
    const onboarding = await waitFor('the onboarding', async () => ((await sheet.count()) && (await sheet.innerText()).includes('Get started with Wrenlo') ? true : null), 30_000).catch(() => false);
    check(onboarding, '"Continue without models" leads to the onboarding');
    await shot(page, 'onboarding-1280');

    // The photos folder, added from the onboarding as a new user would.
    await sheet.getByRole('button', { name: /A folder on my disk/ }).click();
    await sheet.getByRole('button', { name: 'Choose a folder…' }).click();
    const added = await waitFor('the folder source', async () => {
      const listed = (await run.api('/catalogs')).json;
      const sources = Array.isArray(listed) ? listed : (listed?.catalogs ?? []);
      return sources.some((s) => s.kind === 'folder') || null;
    }, 30_000).catch(() => false);
    check(added, 'the photos folder is added as a source');
    await page.keyboard.press('Escape');
    // On a loaded machine a step's button may come late: each round clicks the one now shown.
    const lifted = await waitFor('the sheet to lift', async () => {
      if ((await sheet.count()) === 0) return true;
      for (const name of ['Continue in background', 'Skip for now', 'Skip']) {
        const b = sheet.getByRole('button', { name, exact: true });
        if (await b.count()) {
          await b.first().click({ timeout: 2_000 }).catch(() => undefined);
          break;
        }
      }
      return null;
    }, 45_000).catch(() => false);
    check(lifted === true, 'the onboarding lifts');

    for (const [hash, selector, what] of [
      ['#/catalogue/photos', '.catalogue', 'the catalogue'],
      ['#/home', '.sidebar', 'home'],
      ['#/settings', '.settings-screen', 'the settings'],
    ]) {
      await page.evaluate((h) => (location.hash = h), hash);
      const shown = await waitFor(what, () => page.locator(selector).count(), 20_000).catch(() => 0);
      check(shown > 0 && (await page.locator('.setup-screen').count()) === 0, what + ' opens without models');
      await checkScreen(page, what + ' without models', { main: selector === '.sidebar' ? '.screen-area' : selector, allRules: true });
    }
    // A dialog over the home: the bug report.
    await page.evaluate(() => (location.hash = '#/home'));
    await page.locator('.sidebar').getByRole('button', { name: 'Report a bug' }).first().click();
    const bugDialog = await waitFor('the bug report', () => page.locator('.report-dialog').count(), 10_000).catch(() => 0);
    check(bugDialog > 0, 'the bug report opens from the sidebar');
    if (bugDialog) await checkScreen(page, 'the bug report', { main: '.report-dialog', allRules: true });
    await page.keyboard.press('Escape');
    await page.evaluate(() => (location.hash = '#/home'));
    await shot(page, 'home-1280');

    // Banners: readable, and one line each in a low window. Health is made to report a detector
    // failure with a long technical text and a slowed accelerator, so that two banners show.
    await page.route('**/health', async (route) => {
      const real = await route.fetch();
      const body = await real.json();
      const long = 'accelerated: no model key for model pack ' + join(run.root, 'home', 'Pictures', 'Wrenlo', 'models', '01ef96.pak') + ' | CPU: resource service not configured (WRENLO_RESOURCE_SERVICE)';
      await route.fulfill({ response: real, json: { ...body, modelReady: false, gpuAccelDegraded: true, detectorLoadError: { kind: 'notFound', message: long, at: 7 } } });
    });
    await page.setViewportSize({ width: 800, height: 600 });
    await waitFor('two banners', async () => ((await page.locator('.win-notices .banner').count()) >= 2 ? true : null), 40_000).catch(() => undefined);
    // One line: every piece of the banner (text runs and buttons) shares its first row.
    const banners = await page.locator('.win-notices .banner').evaluateAll((els) =>
      els.map((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const rows = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
        const centres = rows.map((r) => r.top + r.height / 2);
        return { h: el.getBoundingClientRect().height, text: el.innerText, spread: Math.max(...centres) - Math.min(...centres), line: parseFloat(getComputedStyle(el).fontSize) || 13 };
      }),
    );
    check(banners.every((b) => !TECHNICAL.test(b.text)), 'no banner shows technical text: ' + JSON.stringify(banners.map((b) => b.text)));
    check(banners.every((b) => b.spread < b.line), 'at 800 × 600 each banner is one line: ' + JSON.stringify(banners.map((b) => [Math.round(b.h), Math.round(b.spread)])));
    check(banners.length >= 2, 'the detector and accelerator banners show: ' + banners.length);
    await shot(page, 'home-800');
    await page.unroute('**/health');
    await page.setViewportSize({ width: 1280, height: 800 });

    // Without the taxonomy the explorer says the species list is missing, not that a taxon is unreadable.
    await page.evaluate(() => (location.hash = '#/settings'));
    await waitFor('the settings', () => page.locator('.settings-screen').count(), 20_000);
    await page.locator('.settings-screen button').filter({ hasText: /^About/ }).first().click();
    await page.getByRole('button', { name: 'Taxonomy Explorer' }).first().click();
    const explorer = page.locator('.tax-explorer');
    const told = await waitFor('the explorer notice', async () => ((await explorer.count()) && (await explorer.innerText()).includes('The species list is not installed') ? true : null), 20_000).catch(() => false);
    check(told, 'the Taxonomy Explorer says the species list is not installed');
    if (told) await checkScreen(page, 'the Taxonomy Explorer', { main: '.tax-explorer', allRules: true });
    check(told && !(await explorer.innerText()).includes('could not be read'), 'the explorer does not say the taxon could not be read');
    check((await explorer.getByRole('button', { name: 'Check again' }).count()) === 1, 'the explorer offers "Check again"');
    await shot(page, 'explorer-1280');
    await page.keyboard.press('Escape');

    // Settings ▸ Tree of Life ▸ Models: "Not loaded", then the placed detector is found.
    await page.evaluate(() => (location.hash = '#/settings'));
    await waitFor('the settings', () => page.locator('.settings-screen').count(), 20_000);
    await page.locator('.settings-screen nav button, .settings-screen button').filter({ hasText: 'Tree of Life' }).first().click();
    const models = page.locator('[data-block=models]');
    await waitFor('the models block', () => models.count(), 20_000).catch(() => 0);
    const detection = models.locator('.models-card').first();
    const notLoaded = await waitFor('"Not loaded"', async () => ((await detection.innerText()).includes('Not loaded') ? true : null), 30_000).catch(() => false);
    check(notLoaded, 'Settings ▸ Models says "Not loaded" for the detector: ' + JSON.stringify(await detection.innerText().catch(() => '')));
    check(!(await models.innerText()).includes('Loading…'), 'no model is shown loading for ever');
    await checkScreen(page, 'Settings ▸ Models', { main: '[data-block=models]', minShown: 120, allRules: true });
    await shot(page, 'models-1280');

    // The models folder: the first folder the setup screen named.
    const folder = status.modelFolders[0].replace(/^~(?=\/|$)/, join(run.root, 'home'));
    mkdirSync(folder, { recursive: true });
    await wrongThenRightDetector(page, run, models, folder, pack, shot);
    await page.keyboard.press('Escape');

    // The folder synced again now that the detector is loaded, as its "Sync Now" does: its
    // photo reaches the catalogue.
    const folderSource = async () => {
      const listed = (await run.api('/catalogs')).json;
      return (Array.isArray(listed) ? listed : (listed?.catalogs ?? [])).find((s) => s.kind === 'folder');
    };
    const synced = await run.api('/source/scan', { name: (await folderSource())?.name ?? '' });
    check(synced.json?.ok === true, 'POST /source/scan syncs the folder again: ' + JSON.stringify(synced.json));
    const indexed = await waitFor('the photo indexed', async () => ((await folderSource())?.images > 0 ? true : null), 90_000).catch(() => false);
    check(indexed, 'with the detector loaded the folder\'s photo is indexed: ' + JSON.stringify(await folderSource()));

    // The photo opened in the workspace from the catalogue, and a box drawn by hand on it: without
    // a species list, naming it says so rather than "No results".
    await page.evaluate(() => (location.hash = '#/catalogue/photos'));
    // The stand-in detector boxes the photo, and no species model names the box: the photo waits
    // for the species model, neither with nor without animals, in GET /stats and in the catalogue.
    const boxed = await waitFor('the box stored', async () => {
      const s = (await run.api('/stats')).json;
      return s && s.waiting === 0 && s.waitingSpecies === 1 ? s : null;
    }, 60_000).catch(async () => (await run.api('/stats')).json);
    check(boxed?.withoutAnimals === 0 && boxed?.waitingSpecies === 1 && boxed?.images === 0, 'GET /stats: withoutAnimals 0, waitingSpecies 1 (the photo with boxes): ' + JSON.stringify({ images: boxed?.images, withoutAnimals: boxed?.withoutAnimals, waitingSpecies: boxed?.waitingSpecies, analyzed: boxed?.analyzed }));
    const show = page.locator('.cat-show select');
    await waitFor('the catalogue filter', () => show.count(), 20_000).catch(() => 0);
    const tiles = page.locator('.photo-grid .photo-tile[data-lr-id]');
    for (const [value, wanted, what] of [['without', 0, 'none under "Photos without animals"'], ['waiting', 1, 'the photo under "Photos waiting for the species model"']]) {
      // The grid's own request for that value answered, then its tiles.
      const asked = page.waitForResponse((r) => r.url().includes('/browse-shots') && r.url().includes('animals=' + value), { timeout: 20_000 }).catch(() => null);
      await show.selectOption(value);
      const answer = await (await asked)?.json().catch(() => null);
      await waitFor(what, async () => ((await tiles.count()) === wanted ? true : null), 10_000).catch(() => undefined);
      const n = await tiles.count();
      check(answer?.shots?.length === wanted && n === wanted, 'the catalogue shows ' + what + ': ' + n + ' tile(s)');
    }
    await shot(page, 'catalogue-waiting-species-1280');
    await show.selectOption('all');
    const tile = page.locator('.photo-tile[data-lr-id]').first();
    const listed = await waitFor('the photo in the catalogue', () => tile.count(), 30_000).catch(() => 0);
    check(listed > 0, 'the catalogue shows the added photo');
    let namedPhoto = null;
    if (listed > 0) {
      const lrId = await tile.getAttribute('data-lr-id');
      namedPhoto = lrId;
      await tile.click();
      await page.locator('.selection-bar').getByRole('button', { name: 'Identify 1 photo' }).click();
      const stage = page.locator('.stage-wrap');
      const opened = await waitFor('the workspace on the photo', async () => ((await stage.count()) && (await stage.first().getAttribute('data-current')) === lrId ? true : null), 30_000).catch(() => false);
      check(opened, 'the workspace opens on the photo: ' + lrId);
      if (opened) await checkScreen(page, 'the workspace', { main: '.stage-wrap', allRules: true });
      const boxes = async () => {
        const answer = await run.api('/detections?min_conf=0&lr_id=' + encodeURIComponent(lrId));
        return (Array.isArray(answer.json) ? answer.json : (answer.json?.detections ?? [])).length;
      };
      const before = await boxes();
      const picture = page.locator('.photo-stage img').first();
      await waitFor('the picture', () => picture.evaluate((img) => img.complete && img.naturalWidth > 0).catch(() => false), 30_000).catch(() => undefined);
      await page.locator('.canvas-bar').getByRole('button', { name: 'Draw a box' }).click();
      const at = await page.locator('.photo-stage').boundingBox();
      const [cx, cy] = [at.x + at.width / 2, at.y + at.height / 2];
      await page.mouse.move(cx - 60, cy - 40);
      await page.mouse.down();
      await page.mouse.move(cx + 60, cy + 40, { steps: 5 });
      await page.mouse.up();
      const drawn = await waitFor('the drawn box', async () => ((await boxes()) > before ? true : null), 15_000).catch(() => false);
      check(drawn, 'the box drawn by hand is stored (GET /detections)');
      const column = page.locator('.candidates-column');
      const said = await waitFor('the species notice', async () => ((await column.count()) && (await column.innerText()).includes('The species list is not installed') ? true : null), 15_000).catch(() => false);
      check(said, 'the drawn box says the species list is not installed: ' + JSON.stringify((await column.innerText().catch(() => '')).slice(0, 300)));
      const taxonomyFolder = (await run.api('/health')).json?.taxonomyFolder ?? '';
      const columnText = await column.innerText();
      check(!!taxonomyFolder && columnText.includes('taxonomy.duckdb in ' + taxonomyFolder) && columnText.includes('Naming an animal by hand needs the species list.'), 'the drawn box says where taxonomy.duckdb goes: ' + JSON.stringify(taxonomyFolder));
      check(!columnText.includes('You can still name an animal by hand'), 'the drawn box does not offer to name it by hand without the species list');
      const selectSpecies = column.getByRole('button', { name: 'Select a species' });
      const look = await selectSpecies.evaluate((b) => ({ disabled: b.disabled, bg: getComputedStyle(b).backgroundColor, accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim() }));
      const accentRgb = await page.evaluate((c) => {
        const probe = document.createElement('span');
        probe.style.color = c;
        document.body.appendChild(probe);
        const rgb = getComputedStyle(probe).color;
        probe.remove();
        return rgb;
      }, look.accent);
      check(look.disabled && look.bg !== accentRgb, 'the disabled "Select a species" is not drawn in the accent colour: ' + JSON.stringify({ ...look, accentRgb }));
      await column.getByRole('button', { name: 'Identify manually', exact: true }).click();
      const picker = page.locator('.species-picker[role=dialog]');
      await picker.getByRole('searchbox').fill('Vulpes');
      const pickerSaid = await waitFor('the picker notice', async () => ((await picker.count()) && (await picker.innerText()).includes('The species list is not installed') ? true : null), 15_000).catch(() => false);
      check(pickerSaid, '"Identify manually" says the species list is not installed');
      check(!(await page.locator('.candidates-column').innerText()).includes('No results'), 'naming the box does not say "No results"');
      await shot(page, 'drawn-box-1280');
      await page.keyboard.press('Escape');

      // The species list copied in where the panel says, then "Check again": no restart.
      const target = taxonomyFolder.replace(/^~(?=\/|$)/, join(run.root, 'home'));
      mkdirSync(target, { recursive: true });
      copyFileSync(join(aside, 'taxonomy', 'taxonomy.duckdb'), join(target, 'taxonomy.duckdb'));
      await column.locator('[data-notice=taxonomy-missing]').getByRole('button', { name: 'Check again' }).click();
      const listOpen = await waitFor('the species list open', async () => ((await run.api('/health')).json?.taxonomyReady ? true : null), 20_000).catch(() => false);
      check(listOpen, '"Check again" opens the taxonomy.duckdb placed after the start: GET /health taxonomyReady');
      await waitFor('the notice gone', async () => ((await column.locator('[data-notice=taxonomy-missing]').count()) === 0 ? true : null), 15_000).catch(() => undefined);
      await column.getByRole('button', { name: 'Identify manually', exact: true }).click();
      await picker.getByRole('searchbox').fill('Parus');
      const row = picker.getByRole('option').first();
      const listed = await waitFor('the picker rows', async () => {
        const t = (await picker.getByRole('option').count()) > 0 ? await picker.innerText() : '';
        return t.includes('Parus major') ? t : null;
      }, 15_000).catch(async () => await picker.innerText().catch(() => ''));
      check(listed.includes('Parus major'), 'the picker lists species: ' + JSON.stringify(listed.slice(0, 200)));
      await checkScreen(page, 'the species picker with species listed', { main: '.species-picker', minShown: 120, allRules: true });
      await shot(page, 'picker-species-1280');
      await row.dblclick();
      const confirm = column.getByRole('button', { name: /^Confirm as / });
      await waitFor('the confirm button', () => confirm.count(), 10_000).catch(() => undefined);
      await confirm.click();
      const validated = await waitFor('the confirmation', async () => {
        const answer = await run.api('/detections?min_conf=0&lr_id=' + encodeURIComponent(lrId));
        const rows = Array.isArray(answer.json) ? answer.json : (answer.json?.detections ?? []);
        return rows.some((d) => d.state === 'validated' && /^Parus /.test(d.validatedSpecies ?? d.species ?? '')) ? true : null;
      }, 20_000).catch(() => false);
      check(validated, 'the box is confirmed with the picked species (GET /detections validated)');
      await shot(page, 'named-box-1280');
      await workspaceDialogs(page, shot);
      await page.keyboard.press('Escape');
    }

    // Named, the photo has an animal: none waits for the species model now.
    const afterNaming = await waitFor('the counts after the naming', async () => {
      const s = (await run.api('/stats')).json;
      return s && s.images === 1 ? s : null;
    }, 30_000).catch(async () => (await run.api('/stats')).json);
    check(afterNaming?.images === 1 && afterNaming?.waitingSpecies === 0 && afterNaming?.withoutAnimals === 0, 'once named, GET /stats counts the photo with animals: ' + JSON.stringify({ images: afterNaming?.images, withoutAnimals: afterNaming?.withoutAnimals, waitingSpecies: afterNaming?.waitingSpecies }));

    if (namedPhoto) await cutShortSpeciesEncoder(page, run, folder, namedPhoto, shot);
    await analysedAndBurst(page, run, photos, join(dirname(photo), 'canon-dslr.jpg'), folderSource, shot);
    await everyDialog(page, shot);
    await tripsScreen(page, shot);
    check(errors.length === 0, 'no page error: ' + errors.join(' | '));
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
    rmSync(aside, { recursive: true, force: true });
  }
  throwOnFailures(run);
}

runScript(main);

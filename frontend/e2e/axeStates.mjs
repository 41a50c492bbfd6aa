// Every default axe rule, at both window sizes, in the states a user meets in the first hour on a
// filled data folder: the collection browser and its viewer, the work list with a card selected,
// the workspace queue, its multi-selection and the capture-date dialog, the sources panel, Sync ▸
// General and Advanced IPTC, and the "Installed" badge of the optional models in both themes.
// node e2e/axeStates.mjs <path to wrenlo> <path to page_fixture> <a JPEG photo>.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { checkScreen, contrastFaults } from './screenCheck.mjs';
import { check, freePort, openPage, runScript, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

const shown = (page, selector, what, ms = 20_000) => waitFor(what, async () => ((await page.locator(selector).count()) > 0 ? true : null), ms).catch(() => false);

/** Closes what is open over the screen with Escape, at most `times` presses. */
async function escape(page, selector, times = 3) {
  for (let i = 0; i < times && (await page.locator(selector).count()) > 0; i++) await page.keyboard.press('Escape');
}

async function collectionAndViewer(page) {
  await page.evaluate(() => (location.hash = '#/catalogue/species'));
  if (!(await shown(page, '.sp-open', 'the species cards', 30_000))) return check(false, 'the species explorer lists species to open');
  await page.locator('.sp-open').first().click();
  const opened = await shown(page, '.collection-browser:not(.is-hidden) .photo-tile', 'the collection browser tiles');
  check(opened, 'a species opens its photos in the collection browser');
  if (!opened) return;
  await checkScreen(page, 'the collection browser', { main: '.collection-panel', scope: '.collection-browser', allRules: true });
  await page.locator('.collection-browser .photo-tile').first().click();
  await page.locator('.collection-browser button', { hasText: /^View$/ }).first().click();
  const viewer = await shown(page, '.viewer .filmstrip button', 'the viewer and its film strip');
  check(viewer, 'View opens the photo viewer with its film strip');
  if (viewer) await checkScreen(page, 'the photo viewer', { main: '.viewer-frame', minShown: 120, allRules: true });
  await escape(page, '.collection-browser');
}

async function workList(page) {
  await page.evaluate(() => (location.hash = '#/catalogue/bulk'));
  if (!(await shown(page, '.work-card[data-lr-id]', 'the work list cards', 30_000))) return check(false, 'the work list shows cards');
  await page.locator('.work-card[data-lr-id]').first().click();
  check((await page.locator('.work-card[aria-selected=true]').count()) === 1, 'a clicked card is selected');
  await checkScreen(page, 'the work list with a card selected', { main: '.work-scroll', minShown: 120, allRules: true });
}

async function workspace(page) {
  await page.evaluate(() => (location.hash = '#/home?idn=1'));
  if (!(await shown(page, '.queue-tile', 'the queue tiles', 30_000))) return check(false, 'the workspace queue shows its photos');
  await shown(page, '.stage-image', 'the photo', 10_000);
  await checkScreen(page, 'the workspace queue', { main: '.queue-panel', minShown: 120, allRules: true });
  const names = await page.locator('.queue-tile').evaluateAll((tiles) => tiles.map((t) => t.getAttribute('aria-label') ?? ''));
  check(names.every((n) => n && !/\b(fp|fs|lc|ap|gp):/.test(n)), 'every queue tile is named as a person reads it: ' + JSON.stringify(names));

  const date = page.locator('.stage-column .stage-line').nth(1).locator('button').first();
  if (await date.count()) {
    await date.click();
    if (await shown(page, '.capture-date', 'the capture-date dialog', 10_000)) await checkScreen(page, 'the capture-date dialog', { main: '.capture-date', minShown: 120, allRules: true });
    await escape(page, '.capture-date');
  }
  check((await page.locator('.capture-date').count()) === 0, 'the capture-date dialog opened from the stage and closed');

  const tiles = page.locator('.queue-tile');
  if ((await tiles.count()) >= 2) {
    await tiles.nth(0).click();
    await tiles.nth(1).click({ modifiers: ['Shift'] });
    const palette = await shown(page, '.selection-palette', 'the multi-selection', 10_000);
    check(palette, 'Shift-click selects two photos and the stage shows them');
    // The selection ring lies over the thumbnail: 3 px inside a selected tile's edge is the ring, not the picture.
    const ring = await page.locator('.queue-tile.selected').evaluateAll((list) =>
      list.map((tile) => {
        const r = tile.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + 3, r.top + r.height / 2);
        return hit === tile ? 'ring' : hit?.className || String(hit);
      }),
    );
    check(ring.length === 2 && ring.every((r) => r === 'ring'), 'both selected queue tiles show their ring over the thumbnail: ' + JSON.stringify(ring));
    if (palette) await checkScreen(page, 'the multi-selection', { main: '.selection-palette', minShown: 120, allRules: true });
    await page.keyboard.press('Escape');
  }
}

async function sourcesPanel(page) {
  await page.evaluate(() => (location.hash = '#/home'));
  if (!(await shown(page, '.sources-trigger', 'the sources bar', 30_000))) return check(false, 'home shows the sources bar');
  await page.locator('.sources-trigger').first().click();
  const open = await shown(page, '.sources-panel .source-row', 'the sources panel', 10_000);
  check(open, 'the sources panel opens with its rows');
  // The panel closes when the window is resized: opened again at each size.
  const reopen = async () => ((await page.locator('.sources-panel').count()) ? undefined : page.locator('.sources-trigger').first().click());
  if (open) await checkScreen(page, 'the sources panel', { main: '.sources-panel', minShown: 100, allRules: true, settle: reopen });
  await escape(page, '.sources-panel');
}

async function settingsSections(page) {
  await page.evaluate(() => (location.hash = '#/settings'));
  if (!(await shown(page, '.settings-screen', 'the settings', 20_000))) return check(false, 'the settings open');
  // The two sections of the Sync group of the settings' navigation.
  const sync = page.locator('.settings-nav-group').filter({ has: page.locator('.settings-nav-heading', { hasText: /^Sync$/ }) });
  for (const [name, main] of [['General', '.settings-content'], ['Advanced IPTC', '.sync-section']]) {
    await sync.locator('button').filter({ hasText: new RegExp('^' + name + '$') }).first().click();
    const there = await shown(page, name === 'General' ? '.settings-summary' : main, name, 10_000);
    check(there, 'Settings ▸ ' + name + ' opens');
    if (there) await checkScreen(page, 'Settings ▸ Sync ▸ ' + name, { main, minShown: 120, allRules: true });
    if (there && name === 'Advanced IPTC') check((await page.locator('.sync-chip').count()) > 0, 'Advanced IPTC shows token chips with their × beside them');
  }
}

/** The Taxonomy Explorer from Settings ▸ About: its search open on results, then a species page. */
async function taxonomyExplorer(page) {
  await page.evaluate(() => (location.hash = '#/settings'));
  await shown(page, '.settings-screen', 'the settings', 20_000);
  await page.locator('.settings-screen button').filter({ hasText: /^About/ }).first().click();
  await page.getByRole('button', { name: 'Taxonomy Explorer' }).first().click();
  if (!(await shown(page, '.tax-explorer .tax-search input', 'the explorer search', 20_000))) return check(false, 'the Taxonomy Explorer opens with its search');
  const search = page.locator('.tax-explorer .tax-search input');
  const results = page.locator('.tax-results [role=option]');
  // The results close when the window is resized: typed again at each size.
  const typed = async () => {
    if ((await results.count()) > 0) return;
    await search.fill('');
    await search.fill('Parus major');
    await waitFor('the search results', async () => ((await results.count()) > 0 ? true : null), 10_000);
  };
  await typed().catch(() => undefined);
  check((await results.count()) > 0, 'a search of the taxonomy lists results');
  if (!(await results.count())) console.log('explorer: ' + (await page.locator('.tax-explorer').innerText()).slice(0, 300).replace(/\n/g, ' | '));
  if (!(await results.count())) return;
  await checkScreen(page, 'the Taxonomy Explorer search', { main: '.tax-results', minShown: 30, allRules: true, settle: typed });
  await results.first().dispatchEvent('pointerdown');
  const species = await shown(page, '.tax-taxon', 'the species page', 15_000);
  check(species, 'a result opens its species page');
  if (species) await checkScreen(page, 'the Taxonomy Explorer species page', { main: '.tax-taxon', minShown: 120, allRules: true });
  await escape(page, '.tax-explorer');
}

/** "Analyse…" of a folder source: the chooser "What should Wrenlo analyse?". */
async function scopeChooser(page, folder) {
  // The fixture's model files are stand-ins: the page is told the models are loaded, as they are
  // on a user's machine, so that "Analyse…" is offered.
  await page.route('**/health', async (route) => {
    const real = await route.fetch();
    await route.fulfill({ response: real, json: { ...(await real.json()), modelReady: true, bioclipReady: true } });
  });
  await page.evaluate(() => (location.hash = '#/home'));
  await shown(page, '.sources-trigger', 'the sources bar', 30_000);
  const row = page.locator('.sources-panel .source-row[data-source="' + folder + '"]');
  const open = async () => {
    if ((await page.locator('.scope-card').count()) > 0) return;
    if (!(await page.locator('.sources-panel').count())) await page.locator('.sources-trigger').first().click();
    await waitFor('the folder source', () => row.count(), 15_000);
    await row.locator('.row-menu').click();
    await page.getByRole('menuitem', { name: 'Analyse…' }).click();
    await waitFor('the scope chooser', () => page.locator('.scope-card').count(), 15_000);
  };
  await open().catch(() => undefined);
  const there = (await page.locator('.scope-card').count()) > 0;
  check(there, '"Analyse…" of a folder source opens the scope chooser');
  if (!there) console.log('sources: ' + ((await page.locator('.sources-panel').count()) ? (await page.locator('.sources-panel').innerText()).slice(0, 300).replace(/\n/g, ' | ') : 'closed') + ' / menu: ' + ((await page.locator('.action-menu').count()) ? await page.locator('.action-menu').innerText() : 'none'));
  if (there) await checkScreen(page, 'the scope chooser', { main: '.scope-card', minShown: 120, allRules: true, settle: open });
  await escape(page, '.scope-card');
  await page.unroute('**/health');
}

/**
 * Settings ▸ Tree of Life ▸ Models with both optional modules installed: their "Installed" badge
 * (the badge the workspace and other screens share) reads at AA in each theme and accent.
 */
async function installedBadges(page) {
  // The fixture installs neither module: the page is told both are, as after their download.
  const installed = (extra) => async (route) => {
    if (route.request().method() !== 'GET') return route.continue();
    const real = await route.fetch();
    await route.fulfill({ response: real, json: { ...(await real.json().catch(() => ({}))), ...extra } });
  };
  await page.route('**/models/insect-index', installed({ present: true }));
  await page.route('**/models/breed', installed({ loaded: true }));
  const badges = page.locator('[data-block=models] .models-row .badge');
  try {
    for (const [theme, accent] of [['dark', 'classic'], ['light', 'classic'], ['dark', 'ink'], ['light', 'ink']]) {
      const at = 'the "Installed" badge, ' + theme + ' theme, ' + accent + ' accent';
      await page.evaluate(([th, ac]) => (localStorage.setItem('wrenlo-theme', th), localStorage.setItem('wrenlo-exp-accent-mode', ac)), [theme, accent]);
      await page.evaluate(() => (location.hash = '#/settings'));
      await page.reload();
      await shown(page, '.settings-screen', 'the settings', 20_000);
      await page.locator('.settings-screen nav button, .settings-screen button').filter({ hasText: 'Tree of Life' }).first().click();
      const two = await waitFor(at, async () => ((await badges.count()) === 2 ? true : null), 20_000).catch(() => false);
      check(two, at + ': both optional modules show it');
      if (!two) continue;
      for (const module of ['insect', 'breed']) {
        const faults = await contrastFaults(page, '[data-block=models] [data-module=' + module + '] .badge');
        check(!faults.length, at + ' (' + module + '): text contrast at AA' + faults.slice(0, 2).map((n) => '\n      ' + n.target + ' — ' + n.why).join(''));
      }
    }
  } finally {
    await page.evaluate(() => (localStorage.removeItem('wrenlo-theme'), localStorage.removeItem('wrenlo-exp-accent-mode')));
    await page.unroute('**/models/insect-index');
    await page.unroute('**/models/breed');
    await page.reload();
  }
}

/** One state of the walk: a step that throws is a failed check, and the next step still runs. */
async function step(page, name, body) {
  try {
    await body();
  } catch (e) {
    check(false, name + ': ' + String(e?.message ?? e).split('\n')[0]);
    for (let i = 0; i < 3; i++) await page.keyboard.press('Escape').catch(() => undefined);
  }
}

async function main() {
  const [exe, fixture, photo] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node e2e/axeStates.mjs <wrenlo> <page_fixture> <photo.jpg>');
  // The filled data folder with the tests' species list beside it, and a folder of one photo.
  const aside = mkdtempSync(join(tmpdir(), 'wrenlo-axe-'));
  execFileSync(fixture, ['--taxonomy', join(aside, 'taxonomy')], { stdio: 'inherit' });
  const folder = join(aside, 'Garden');
  mkdirSync(folder, { recursive: true });
  copyFileSync(photo, join(folder, 'garden.jpg'));
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' }, (root) => {
    const data = join(root, 'home', 'Pictures', 'Wrenlo');
    execFileSync(fixture, [data, photo], { stdio: 'inherit' });
    copyFileSync(join(aside, 'taxonomy', 'taxonomy.duckdb'), join(data, 'taxonomy.duckdb'));
  });
  let browser;
  const errors = [];
  try {
    const session = await openPage(chromium, run, 'axe-states', (p) => p.on('pageerror', (e) => errors.push(e.message)));
    browser = session.browser;
    const page = session.page;
    await step(page, 'the sources panel', () => sourcesPanel(page));
    const added = await run.api('/source/add', { path: folder });
    check(added.json?.ok === true, 'a folder source is added: ' + JSON.stringify(added.json));
    await step(page, 'the scope chooser', () => scopeChooser(page, added.json?.name ?? 'Garden'));
    await page.unroute('**/health').catch(() => undefined);
    await step(page, 'Sync', () => settingsSections(page));
    await step(page, 'the Taxonomy Explorer', () => taxonomyExplorer(page));
    await step(page, 'the installed modules', () => installedBadges(page));
    await step(page, 'the collection browser', () => collectionAndViewer(page));
    await step(page, 'the work list', () => workList(page));
    // Last: the identification layer stays over the screens once opened.
    await step(page, 'the workspace', () => workspace(page));
    check(errors.length === 0, 'no page error: ' + errors.join(' | '));
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

// End-to-end check of the onboarding over a fresh data folder (stand-in models, no photo):
// node e2e/onboarding.mjs <path to wrenlo> <path to page_fixture> <a JPEG photo>.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { checkScreen } from './screenCheck.mjs';
import { check, freePort, openPage, runScript, standInModels, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

const NOT_INSTALLED = 'Adobe Lightroom Classic does not appear to be installed on this machine.';

async function main() {
  const [exe, fixture, photo] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node e2e/onboarding.mjs <wrenlo> <page_fixture> <photo.jpg>');
  // The folder to add: the fixture's photos, made outside the program's data folder.
  let photos = '';
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' }, (root) => {
    standInModels(root);
    const made = join(root, 'home', 'Pictures', 'Fixture');
    execFileSync(fixture, [made, photo], { stdio: 'inherit' });
    photos = join(made, 'photos');
  });
  let browser;
  const errors = [];
  try {
    const session = await openPage(chromium, run, 'onboarding', (p) => {
      p.on('pageerror', (e) => errors.push(e.message));
      // No folder dialog without a display: the shell's folder picker answers the fixture folder.
      void p.route('**/shell/invoke', async (route) => {
        const body = route.request().postDataJSON?.() ?? {};
        if (body.cmd === 'pick_folder') return route.fulfill({ json: { ok: true, value: photos } });
        return route.continue();
      });
    });
    browser = session.browser;
    const page = session.page;

    const sheet = page.locator('.onb-sheet[role=dialog]');
    const shown = await waitFor('the onboarding sheet', async () => ((await sheet.count()) && (await sheet.innerText()).includes('Get started with Wrenlo') ? true : null), 30_000).catch(() => false);
    check(shown, 'an empty data folder shows the onboarding');
    if (!shown) console.log('page: ' + (await page.locator('body').innerText()).slice(0, 600));
    // The sheet takes the keyboard on opening (it has no Escape: the first run is left by its own buttons).
    const focused = await waitFor('the focus in the sheet', () => page.evaluate(() => !!document.querySelector('.onb-sheet')?.contains(document.activeElement)), 5_000).catch(() => false);
    check(focused, 'the onboarding sheet takes the focus on opening');
    await checkScreen(page, 'the onboarding sheet', { main: '.onb-sheet-body', scope: '.onb-sheet' });

    // Lightroom is not on this machine: the plug-in install says so verbatim and offers Retry.
    await sheet.getByRole('button', { name: /A Lightroom Classic catalogue/ }).click();
    await sheet.getByRole('button', { name: 'Install plugin' }).click();
    const refused = await waitFor('the install refusal', async () => ((await sheet.locator('.onb-error').count()) ? await sheet.locator('.onb-error').innerText() : null), 15_000).catch(() => '');
    check(refused === NOT_INSTALLED, 'the plug-in install shows the refusal verbatim: ' + JSON.stringify(refused));
    check((await sheet.getByRole('button', { name: 'Retry' }).count()) === 1, 'the refusal offers "Retry"');

    // A folder of the fixture's photos: added as a source, the first analysis shows live.
    await sheet.getByRole('button', { name: 'Change source' }).click();
    const folderChoice = sheet.getByRole('button', { name: /A folder on my disk/ });
    await waitFor('the folder choice', () => folderChoice.count(), 15_000);
    await folderChoice.click();
    await sheet.getByRole('button', { name: 'Choose a folder…' }).click();
    const live = await waitFor('the live view', () => sheet.locator('.onb-live').count(), 30_000).catch(() => 0);
    check(live === 1, 'adding the fixture folder turns the sheet to the live first run');
    if (!live) console.log('sheet: ' + (await sheet.innerText().catch(() => '')).slice(0, 400));
    const listed = (await run.api('/catalogs')).json;
    const sources = Array.isArray(listed) ? listed : (listed?.catalogs ?? []);
    check(sources.some((s) => s.kind === 'folder'), 'GET /catalogs lists the added folder: ' + JSON.stringify(sources.map((s) => s.name)));
    if (live) {
      // The fixture's few photos are read in seconds, and the sheet lifts by itself once the
      // scan ends: the button may be gone before the click lands (the page test clicks it).
      await sheet.getByRole('button', { name: 'Continue in background' }).click({ timeout: 5_000 }).catch(() => undefined);
      await waitFor('the sheet to lift', async () => (await sheet.count()) === 0, 20_000).catch(() => undefined);
      check((await sheet.count()) === 0, 'the sheet lifts ("Continue in background", or the end of the first scan)');
    }
    check(errors.length === 0, 'no page error: ' + errors.join(' | '));
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

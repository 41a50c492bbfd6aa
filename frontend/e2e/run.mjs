// End-to-end check of the page against the real program: node e2e/run.mjs <path to wrenlo>.
// The boot, the session and the address, the setup screen and the home screen.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { check, failures, findFile, freePort, greyControls, insideWindow, launchBrowser, standInModels, startWrenlo, waitFor } from './support.mjs';

const DEEP_LINK = 'wrenlo://open?ids=A,B&focus=B';

/** The boot with a deep link given at the start; the browser is already running. */
async function deepLinkBoot(exe, browser) {
  const context = await browser.newContext();
  const run = await startWrenlo(exe, [DEEP_LINK]);
  const { root, port } = run;
  try {
    const url = await run.address();
    check(url.startsWith('http://127.0.0.1:' + port + '/'), 'the address names the chosen port');
    const origin = 'http://127.0.0.1:' + port;

    const apiRequests = [];
    context.on('request', (req) => {
      const u = new URL(req.url());
      if (u.origin !== origin) return;
      if (u.pathname.startsWith('/app/') || u.pathname === '/shell/port-init.js' || u.pathname === '/shell/session') return;
      apiRequests.push({ path: u.pathname, auth: req.headers()['authorization'] ?? null });
    });
    const page = await context.newPage();
    page.on('pageerror', (err) => console.log('page error: ' + err.message));
    await page.goto(url);

    await waitFor('the title bar', () => page.locator('.titlebar').count());
    check(!page.url().includes('launch='), 'the launch code left the address');

    const opened = await waitFor('the open request in the address', () => {
      const u = page.url();
      return u.includes('idn=1') && u.includes('ctx=c1') && u.includes('ctxf=B') ? u : null;
    });
    check(true, 'the address gained idn=1, ctx=c1, ctxf=B: ' + opened.slice(opened.indexOf('#')));
    const sets = await page.evaluate(() => sessionStorage.getItem('wrenlo-photo-ctx'));
    const parsed = JSON.parse(sets ?? '[]');
    const c1 = parsed.find(([k]) => k === 'c1');
    check(!!c1 && JSON.stringify(c1[1].lrIds) === '["A","B"]', 'set c1 holds A and B');

    const fileToken = readFileSync(findFile(root, 'local-api-token') ?? '/nonexistent', 'utf8').trim();
    const sessionToken = await page.evaluate(() => sessionStorage.getItem('wrenlo-shell-token'));
    check(!!sessionToken, 'the session token is kept in session storage');
    const invoked = await page.evaluate(async (token) => {
      const res = await fetch('/shell/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify({ cmd: 'local_api_token', args: {}, window: 'main' }),
      });
      return res.json();
    }, sessionToken);
    check(invoked.ok === true && invoked.value === fileToken, 'invoke("local_api_token") answers the token');

    await waitFor('requests to the API', () => apiRequests.some((r) => r.path === '/heartbeat'));
    const bare = apiRequests.filter((r) => r.auth !== 'Bearer ' + fileToken);
    check(bare.length === 0, 'every API request carries the token' + (bare.length ? ': ' + JSON.stringify(bare.slice(0, 5)) : ''));

    await page.goBack();
    await waitFor('the previous address after Back', () => !page.url().includes('idn=1'));
    check(/#\/home(\?hs=h\d+)?$/.test(page.url()), 'Back restores the previous address (the home step names its snapshot): ' + page.url().slice(page.url().indexOf('#')));

    apiRequests.length = 0;
    await page.reload();
    await waitFor('the title bar after a reload', () => page.locator('.titlebar').count());
    check((await page.locator('.relaunch').count()) === 0, 'a reload keeps the session');
    await waitFor('requests after the reload', () => apiRequests.some((r) => r.path === '/heartbeat'));
    const afterReload = await page.evaluate(async () => {
      const token = sessionStorage.getItem('wrenlo-shell-token');
      const res = await fetch('/shell/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify({ cmd: 'local_api_token', args: {}, window: 'main' }),
      });
      return res.status;
    });
    check(afterReload === 200 && apiRequests.every((r) => r.auth === 'Bearer ' + fileToken), 'after the reload requests still carry the token');

    const tab = await context.newPage();
    await tab.goto(origin + '/app/');
    await waitFor('the notice in a new tab', () => tab.locator('.relaunch').count());
    check(true, 'a new tab without a code shows the notice');
  } finally {
    await context.close().catch(() => undefined);
    await run.stop();
  }
  if (failures.length) {
    console.log('\nwrenlo stderr (last lines):\n' + run.stderr.split('\n').slice(-30).join('\n'));
    throw new Error(failures.length + ' check(s) failed');
  }
}

/**
 * First run with fresh folders and a resource service that does not answer: the setup screen
 * alone, then a download that fails with its error and "Retry".
 */
async function setupScreen(exe, browser) {
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' });
  let page;
  try {
    const url = await run.address();
    page = await browser.newPage();
    page.on('pageerror', (err) => console.log('page error (setup run): ' + err.message));
    await page.goto(url);
    await waitFor('the setup screen', () => page.locator('.setup-screen h1').count());
    check((await page.locator('.setup-screen h1').textContent()) === 'Setting up Wrenlo', 'a fresh start shows "Setting up Wrenlo"');
    check((await page.locator('.titlebar').count()) === 1 && (await page.locator('.sidebar').count()) === 0, 'only the title bar and the setup screen are shown');
    const start = page.getByRole('button', { name: 'Download models' });
    await waitFor('the enabled start button', () => start.isEnabled());
    await start.click();
    const error = await waitFor('the download error', async () => {
      const text = (await page.locator('.setup-error').count()) ? await page.locator('.setup-error .failure-sentence').textContent() : null;
      return text || null;
    }, 60_000);
    // A manifest without digests: the download is refused, said as a sentence, its text behind Details.
    check(error === 'The download address gives no checksums for the models, so Wrenlo did not download them.', 'the failed download says ' + JSON.stringify(error));
    check(!/usearch|sha256|http/.test(await page.locator('.setup-error').innerText()), 'the technical text stays behind "Details"');
    await page.locator('.setup-error').getByRole('button', { name: 'Details' }).click();
    check(/no sha256 for .*refusing an unverified download/.test(await page.locator('.setup-error .failure-details').innerText()), 'Details shows the technical text');
    check((await page.getByRole('button', { name: 'Retry' }).count()) === 1, 'the error offers "Retry"');
    check((await page.locator('.setup-line').textContent()) === 'Download failed', 'the progress line says "Download failed"');
    const progress = (await run.api('/models/progress')).json ?? {};
    const reached = progress.overallTotal > 0 ? Math.min(100, Math.round((progress.overallReceived / progress.overallTotal) * 100)) : 0;
    const bar = await page.locator('.setup-bar').evaluate((el) => ({
      value: Number(el.getAttribute('aria-valuenow')),
      fill: el.firstElementChild.getBoundingClientRect().width / el.getBoundingClientRect().width,
    }));
    check(bar.value === reached && Math.abs(bar.fill * 100 - reached) < 1, 'the bar stays at the fraction reached (' + reached + ' %): ' + JSON.stringify(bar));
    const grey = await greyControls(page);
    check(grey.length === 0, 'no control of the setup screen has the browser\'s grey' + (grey.length ? ': ' + grey.join(', ') : ''));
  } finally {
    // The page's own context goes with it: the next scene starts on empty storage.
    if (page) await page.close().catch(() => undefined);
    await run.stop();
  }
}

/**
 * The home screen with stand-in models and one folder source: themed controls, icons, pop-overs
 * inside the window, the title bar, routes this build lacks, numbers in French.
 */
async function homeScreen(exe, browser) {
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' }, standInModels);
  let page;
  try {
    const url = await run.address();
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.on('pageerror', (err) => console.log('page error (home run): ' + err.message));
    // This scene is the home itself: the onboarding over the empty home has its own script.
    await page.addInitScript(() => localStorage.setItem('wrenlo-onboarding-skipped', '1'));
    await page.goto(url);
    await waitFor('the sidebar', () => page.locator('.sidebar').count());
    await waitFor('the sources bar', () => page.locator('.sources-trigger').count());
    const title = await page.locator('.tb-centre').innerText();
    check((title.match(/Wrenlo/g) ?? []).length === 1, 'with no source in context the title bar names Wrenlo once: ' + JSON.stringify(title));
    check((await page.getByRole('button', { name: 'Trips' }).locator('svg').count()) === 1, 'the Trips button draws an SVG icon');
    let grey = await greyControls(page);
    check(grey.length === 0, 'no control of the home screen has the browser\'s grey' + (grey.length ? ': ' + grey.join(', ') : ''));

    // The application menu, drawn by the page from the shell's tree.
    await page.getByRole('button', { name: 'Menu' }).click();
    const appMenu = page.locator('.app-menu[role=menu]');
    await waitFor('the application menu', () => appMenu.isVisible(), 10_000);
    check((await appMenu.getByRole('menuitem', { name: "What's New…" }).count()) === 1, 'the menu button shows the drawn menu with "What\'s New…"');
    const [tab] = await Promise.all([
      page.context().waitForEvent('page', { timeout: 10_000 }),
      appMenu.getByRole('menuitem', { name: "What's New…" }).click(),
    ]);
    await tab.waitForLoadState();
    check(tab.url().endsWith('/app/whats-new.html'), '"What\'s New…" opens a second tab on whats-new.html: ' + tab.url());
    await waitFor('the What\'s New page', () => tab.locator('.wnw-btn').count(), 10_000);
    const closed = tab.waitForEvent('close', { timeout: 10_000 }).then(() => true, () => false);
    await tab.locator('.wnw-btn').click();
    check(await closed, '"Got it" closes the What\'s New tab');
    await page.getByRole('button', { name: 'Menu' }).click();
    await waitFor('the application menu', () => appMenu.isVisible(), 10_000);
    await appMenu.getByRole('menuitem', { name: 'About Wrenlo' }).click();
    const about = page.locator('.about-dialog');
    await waitFor('the About dialog', () => about.count(), 10_000);
    const aboutText = await about.innerText();
    check(aboutText.includes('Wrenlo') && aboutText.includes('1.1.0'), '"About Wrenlo" shows "Wrenlo" and "1.1.0": ' + JSON.stringify(aboutText));
    await page.keyboard.press('Escape');

    const add = page.getByRole('button', { name: 'Add a source' });
    const menu = page.locator('.add-menu');
    for (const [width, height] of [[1280, 800], [800, 600]]) {
      await page.setViewportSize({ width, height });
      await add.click();
      await waitFor('the add menu', () => menu.isVisible());
      const box = await insideWindow(menu, width, height);
      check(!!box, 'the add menu lies inside the window at ' + width + ' × ' + height + ': ' + JSON.stringify(await menu.boundingBox()));
      grey = await greyControls(page);
      check(grey.length === 0, 'no control of the add menu has the browser\'s grey' + (grey.length ? ': ' + grey.join(', ') : ''));
      await page.keyboard.press('Escape');
      await waitFor('the add menu to close', async () => (await menu.count()) === 0);
    }
    await page.setViewportSize({ width: 1280, height: 800 });

    const added = await run.api('/source/add', { path: join(run.root, 'home', 'Pictures', 'Pond') });
    check(added.status === 200, 'a folder source is added: ' + JSON.stringify(added));
    const row = page.locator('.source-row[data-source="Pond"]');
    await waitFor('the folder source', async () => {
      await page.locator('.sources-trigger').click();
      if (await row.count()) return true;
      await page.keyboard.press('Escape');
      return false;
    }, 30_000);
    check((await row.locator('.source-icon svg').count()) === 1, 'the folder row draws an SVG icon');
    grey = await greyControls(page);
    check(grey.length === 0, 'no control of the source pop-over has the browser\'s grey' + (grey.length ? ': ' + grey.join(', ') : ''));
    check(!!(await insideWindow(page.locator('.sources-panel'), 1280, 800)), 'the source pop-over lies inside the window');

    const treeStatus = (await run.api('/source/tree?name=Pond')).status;
    await row.locator('.chevron').click();
    const notInBuild = 'Not available in this build yet';
    if (treeStatus === 501) {
      await waitFor('the folder tree', async () => ((await row.innerText()).includes(notInBuild) ? true : null), 5000).catch(() => false);
      check((await row.innerText()).includes(notInBuild), 'with GET /source/tree at 501 the expanded folder row says "' + notInBuild + '"');
    } else check(true, 'GET /source/tree answers ' + treeStatus + ' (not 501): the folder row shows the tree');

    const reportStatus = (await run.api('/source/report?catalog=Pond')).status;
    await row.locator('.row-menu').click();
    await page.getByRole('menuitem', { name: 'Analysis report' }).click();
    const dialog = page.locator('.report-dialog');
    await waitFor('the report dialog', () => dialog.count());
    if (reportStatus === 501) {
      const shown = await waitFor('the report to settle', async () => ((await dialog.innerText()).includes(notInBuild) ? true : null), 2000).catch(() => false);
      check(shown, 'with GET /source/report at 501 the report says "' + notInBuild + '" within 2 s');
    } else check(true, 'GET /source/report answers ' + reportStatus + ' (not 501)');
    await page.keyboard.press('Escape');
    await waitFor('the report to close', async () => (await dialog.count()) === 0, 2000).catch(() => undefined);
    check((await dialog.count()) === 0, 'Escape closes the report dialog');

    // The sources panel's help opens the embedded English guide at its chapter.
    await page.locator('.sources-bar a.help-link[href$="#s4"]').first().click({ timeout: 10_000 });
    const guide = page.locator('iframe.help-frame');
    await waitFor('the guide panel', () => guide.count(), 5000).catch(() => undefined);
    check(((await guide.getAttribute('src').catch(() => null)) ?? '') === 'guide/en.html?v=1#s4', 'the sources help opens "guide/en.html?v=1#s4" in the guide panel');
    const chapter = await waitFor('the guide chapter', () => page.frameLocator('iframe.help-frame').locator('#s4 h2').count(), 5000).catch(() => 0);
    const guideFrame = page.frames().find((f) => f.url().includes('/guide/'));
    check(chapter === 1 && !!guideFrame && new URL(guideFrame.url()).pathname === '/app/guide/en.html', 'the frame shows /app/guide/en.html with its chapter "s4"');
    await page.keyboard.press('Escape');
    check((await guide.count()) === 0, 'Escape closes the guide panel');
    // Settings: a switch stored by the back-end survives a reload; with "/settings" missing from
    // the build the rows show their defaults disabled and the page's own preferences still work.
    await page.getByRole('button', { name: 'Settings' }).click();
    const lowQuality = page.locator('[role="switch"][aria-label="Skip low-quality animals"]');
    const loaded = page.locator('.settings-screen[data-settings="loaded"]');
    await waitFor('the settings loaded', async () => ((await loaded.count()) && (await lowQuality.isEnabled()) ? true : null));
    const before = await lowQuality.getAttribute('aria-checked');
    const stored = page.waitForResponse((r) => r.url().endsWith('/settings') && r.request().method() === 'POST');
    await lowQuality.click();
    check((await stored).ok(), 'the switch change is stored');
    await page.reload();
    await waitFor('the settings after a reload', async () => ((await loaded.count()) && (await lowQuality.isEnabled()) ? true : null));
    check((await lowQuality.getAttribute('aria-checked')) !== before, 'after a reload the switch shows the stored value');
    await page.route('**/settings', (route) => (route.request().method() === 'GET' ? route.fulfill({ status: 501, json: { error: 'not_implemented' } }) : route.continue()));
    await page.reload();
    await waitFor('the not-in-build line', () => page.locator('.settings-not-in-build').count());
    const skipSmall = page.locator('[role="switch"][aria-label="Skip small images"]');
    check((await skipSmall.isDisabled()) && (await skipSmall.getAttribute('aria-checked')) === 'true', 'with GET /settings at 501 "Skip small images" shows its default, disabled');
    await page.getByRole('button', { name: 'Appearance' }).click();
    await page.getByRole('button', { name: 'Light', exact: true }).click();
    check((await page.evaluate(() => document.documentElement.dataset.theme)) === 'light', 'with GET /settings at 501 the theme still changes');
    await page.unroute('**/settings');
    // The Storage section's help mark opens the guide panel at that section's chapter.
    await page.locator('.settings-nav button', { hasText: 'Storage' }).click();
    await page.locator('.settings-header a.help-link').first().click();
    const storageGuide = page.locator('iframe.help-frame');
    await waitFor('the guide from Storage', () => storageGuide.count(), 5000).catch(() => undefined);
    check(((await storageGuide.getAttribute('src').catch(() => null)) ?? '') === 'guide/en.html?v=1#s9-4', 'the Storage help opens "guide/en.html?v=1#s9-4" in the guide panel');
    await waitFor('the guide page', () => page.frames().some((f) => f.url().includes('/guide/')), 5000).catch(() => undefined);
    const storageFrame = page.frames().find((f) => f.url().includes('/guide/'));
    check(!!storageFrame && new URL(storageFrame.url()).pathname === '/app/guide/en.html' && new URL(storageFrame.url()).hash === '#s9-4', 'the frame shows /app/guide/en.html at "s9-4"');
    await page.keyboard.press('Escape');

    // Settings ▸ About opens the taxonomy explorer on its overview, as this build answers it.
    await page.locator('.settings-nav button', { hasText: 'About' }).click();
    await page.getByRole('button', { name: 'Taxonomy Explorer' }).click();
    const explorer = page.locator('.tax-explorer');
    const overviewStatus = (await run.api('/taxonomy/overview')).status;
    // Without a taxonomy (health taxonomyReady false) the explorer says so instead of a read failure.
    const taxonomyReady = (await run.api('/health')).json?.taxonomyReady !== false;
    const overviewText = !taxonomyReady ? 'The species list is not installed' : overviewStatus === 501 ? notInBuild : overviewStatus === 200 ? 'identifiable species' : 'This taxon could not be read.';
    const overviewShown = await waitFor('the explorer overview', async () => ((await explorer.count()) && (await explorer.innerText()).includes(overviewText) ? true : null), 15_000).catch(() => false);
    check(overviewShown, 'with GET /taxonomy/overview at ' + overviewStatus + ' the explorer overview shows "' + overviewText + '"');
    await page.keyboard.press('Escape');
    check((await explorer.count()) === 0, 'Escape closes the taxonomy explorer');
    // The thesaurus manager, from Settings ▸ Hierarchical Keywords, draws the tree GET "/thesaurus" answers: a
    // keyword file imported through the route, then stored as Save stores it.
    const listFile = join(run.root, 'thesaurus.csv');
    writeFileSync(listFile, '1,0,0,0,Animals\n2,0,0,0,\tBirds\n3,0,0,0,\t\tPica pica\n4,0,0,0,\t\tErithacus rubecula\n');
    const imported = await run.api('/thesaurus/import', { source: 'csv', path: listFile });
    const leaves = imported.json?.ok
      ? imported.json.leaves
      : ['Pica pica', 'Erithacus rubecula'].map((name) => ({ pathKey: 'animals|birds|' + name.toLowerCase(), segments: ['Animals', 'Birds', name], status: 'unresolved' }));
    check(imported.json?.ok === true || imported.json?.error === 'taxonomy_not_ready', 'POST /thesaurus/import reads the file (' + JSON.stringify(imported.json?.error ?? imported.json?.leaves?.length) + ')');
    const saved = await run.api('/thesaurus', { leaves }, 'PUT');
    check(saved.json?.ok === true, 'PUT /thesaurus stores the leaves: ' + JSON.stringify(saved.json));
    await page.locator('.settings-nav button', { hasText: 'Hierarchical Keywords' }).click();
    await page.locator('.kw-thesaurus-line button').click();
    const tree = page.locator('.thes-panel [role="tree"]');
    await waitFor('the thesaurus tree', () => tree.count(), 15_000).catch(() => undefined);
    await tree.locator('[role="treeitem"]', { hasText: 'Birds' }).click().catch(() => undefined);
    const treeText = (await tree.count()) ? await tree.innerText() : '';
    check(['Animals', 'Birds', 'Pica pica', 'Erithacus rubecula'].every((s) => treeText.includes(s)), '"Open…" in Settings ▸ Hierarchical Keywords opens the thesaurus manager on the stored tree: ' + JSON.stringify(treeText));
    await page.locator('.thes-panel [role="tree"]').focus();
    await page.keyboard.press('Escape');
    check((await page.locator('.thes-panel').count()) === 0, 'Escape inside the panel closes the thesaurus manager');
    await syncAndKeywordSettings(page);

    // The update offer in French (an address to download from is configured): the size in the page's language and units.
    await page.route('**/models/status', (route) =>
      route.fulfill({ json: { ready: true, service: 'configured', resources: [], updateAvailable: true, updateIds: ['encoder-onnx'], updateCount: 1, updateBytes: Math.round(1.8 * 1073741824) } }),
    );
    await page.evaluate(() => localStorage.setItem('wrenlo-lang', 'fr'));
    await page.reload();
    const banner = page.locator('[data-banner=model-update]');
    await waitFor('the update banner', () => banner.count(), 30_000);
    const offer = await banner.innerText();
    check(offer.includes('1,8 Go'), 'in French the update banner reads "1,8 Go": ' + JSON.stringify(offer));
  } finally {
    if (page) await page.close().catch(() => undefined);
    await run.stop();
  }
}

/** Advanced IPTC: a Title template is stored and previewed; Hierarchical Keywords: the sample shows the typed root. */
async function syncAndKeywordSettings(page) {
  const openSection = async (label) => {
    await page.locator('.settings-nav button', { hasText: label }).first().click();
  };
  const readFields = page.waitForResponse((r) => new URL(r.url()).pathname === '/sync/fields' && r.request().method() === 'GET');
  await openSection('Advanced IPTC');
  check((await readFields).ok(), 'GET /sync/fields answers');
  await waitFor('the Advanced IPTC section', () => page.locator('.sync-section').count(), 20_000);
  const title = page.locator('.sync-field[data-field="title"]');
  if ((await title.count()) === 0) {
    await page.locator('.sync-empty button, button.sync-add').first().click();
    await page.locator('.sync-picker-card', { hasText: 'Title' }).first().click();
    await waitFor('the Title row', () => title.count(), 10_000);
  }
  const titleSwitch = title.locator('[role="switch"]');
  if ((await titleSwitch.getAttribute('aria-checked')) !== 'true') await titleSwitch.click();
  const entry = title.locator('.sync-template > .sync-template-box .sync-entry').first();
  await entry.click();
  await title.getByRole('button', { name: 'Clear Title' }).click();
  await entry.click();
  await entry.fill('e2e title');
  await entry.press('Enter');
  const storedTitle = page.waitForResponse((r) => new URL(r.url()).pathname === '/sync/fields' && r.request().method() === 'POST' && (r.request().postData() ?? '').includes('{common-name}'));
  const previewAnswer = page.waitForResponse((r) => new URL(r.url()).pathname === '/sync/preview' && (r.request().postData() ?? '').includes('Ptilostomus afer'), { timeout: 20_000 });
  await entry.click();
  await title.locator('.sync-token[data-token="common-name"]').click();
  check((await storedTitle).ok(), 'the Title template with its token is stored');
  let previewed = null;
  for (let i = 0; i < 5 && !previewed; i++) {
    const answer = await (i === 0 ? previewAnswer : page.waitForResponse((r) => new URL(r.url()).pathname === '/sync/preview', { timeout: 5000 }).catch(() => null));
    const json = answer ? await answer.json().catch(() => null) : null;
    const row = (json?.fields ?? []).find((f) => f.field === 'title');
    if (row && typeof row.value === 'string' && row.value.includes('e2e title')) previewed = row.value;
  }
  check(!!previewed, 'POST /sync/preview computes the Title from the template: ' + JSON.stringify(previewed));
  const shown = await waitFor('the Title preview', async () => {
    const text = await page.locator('.sync-preview-row[data-preview="title"]').innerText().catch(() => '');
    return previewed && text.includes(previewed) ? text : null;
  }, 10_000).catch(() => null);
  check(!!shown, 'the preview shows the text of "/sync/preview"');
  await page.reload();
  const reread = page.waitForResponse((r) => new URL(r.url()).pathname === '/sync/fields' && r.request().method() === 'GET');
  await openSection('Advanced IPTC');
  const fields = await (await reread).json();
  const stored = (fields.fields ?? []).find((f) => f.field === 'title');
  check(stored?.template === 'e2e title {common-name}' && stored.enabled === true, 'after a reload GET /sync/fields holds the Title template: ' + JSON.stringify(stored?.template));
  await waitFor('the stored template drawn', () => page.locator('.sync-field[data-field="title"] .sync-text', { hasText: 'e2e title' }).count(), 10_000);
  check(true, 'after a reload the Title row shows "e2e title" and its token');

  // Hierarchical Keywords: the typed root node heads the sample tree.
  await openSection('Hierarchical Keywords');
  const root = page.locator('input[aria-label="Root node"]');
  if ((await waitFor('the root node', () => root.count(), 5000).catch(() => 0)) === 0) {
    await page.getByRole('button', { name: 'Open Sync ▸ General' }).click();
    await page.locator('[role="switch"][aria-label="Write hierarchical keywords"]').click();
    await openSection('Hierarchical Keywords');
    await waitFor('the root node', () => root.count(), 10_000);
  }
  const storedRoot = page.waitForResponse((r) => new URL(r.url()).pathname === '/settings' && r.request().method() === 'POST' && (r.request().postData() ?? '').includes('keyword_root_node'));
  const resampled = page.waitForResponse((r) => new URL(r.url()).pathname === '/keywords/sample', { timeout: 20_000 });
  await root.fill('E2E Root|Birds ');
  await root.press('Enter');
  const rootPost = await storedRoot;
  check(rootPost.ok() && JSON.parse(rootPost.request().postData() ?? '{}').keyword_root_node === 'E2E Root Birds', 'the root node is sent with a space for the bar, trimmed');
  const sampleAnswer = await resampled;
  const sample = await sampleAnswer.json().catch(() => null);
  check(sampleAnswer.ok() && Array.isArray(sample?.extended), 'GET /keywords/sample is read again after the root node changed');
  const levels = sample?.extended ?? [];
  if (levels.length > 0) {
    check(levels[0] === 'E2E Root Birds', 'the sample lineage begins with the typed root: ' + JSON.stringify(levels));
    const tree = await waitFor('the sample tree', async () => {
      const text = await page.locator('.kw-tree').first().innerText().catch(() => '');
      return text.includes('E2E Root Birds') ? text : null;
    }, 10_000).catch(() => null);
    check(!!tree, 'the keyword sample shows the root node typed');
  } else {
    // A data folder without a taxonomy has no sample lineage: the panel stays hidden.
    check((await page.locator('.kw-sample').count()) === 0, 'without a taxonomy the sample answers no levels and the sample panel is hidden');
  }
  await page.reload();
  await openSection('Hierarchical Keywords');
  const again = await waitFor('the stored root node', async () => ((await root.inputValue().catch(() => '')) === 'E2E Root Birds' ? true : null), 10_000).catch(() => null);
  check(!!again, 'after a reload the root node reads "E2E Root Birds" from GET /settings');
}

/** The three scenes in one browser, each in a context of its own. */
async function main() {
  const exe = process.argv[2];
  if (!exe) throw new Error('usage: node e2e/run.mjs <path to wrenlo>');
  // The browser starts first: the program sends a link given at its start after a fixed delay,
  // which the page must be open to receive.
  const browser = await launchBrowser(chromium);
  try {
    await deepLinkBoot(exe, browser);
    await setupScreen(exe, browser);
    await homeScreen(exe, browser);
  } finally {
    await browser.close().catch(() => undefined);
  }
  if (failures.length) throw new Error(failures.length + ' check(s) failed');
}

main()
  .then(
    () => process.exit(0),
    (err) => {
      console.error(err instanceof Error ? err.message : err);
      process.exit(1);
    },
  );

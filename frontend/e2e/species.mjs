// End-to-end check of the catalogue's species explorer, tree of life and work list on a filled
// data folder: node e2e/species.mjs <path to wrenlo> <path to page_fixture> <a JPEG photo>.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { checkEscapeCloses, checkScreen } from './screenCheck.mjs';
import { check, freePort, openPage, runScript, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

// The fixture's species: a confirmed fox on P2, a confirmed robin next to a heron to review on
// P3, a magpie to review on P1.
const SPECIES = ['Vulpes vulpes', 'Erithacus rubecula', 'Pica pica', 'Ardea cinerea'];

async function states(run) {
  const answer = await run.api('/detections?min_conf=0');
  const rows = Array.isArray(answer.json) ? answer.json : (answer.json?.detections ?? []);
  return Object.fromEntries(rows.map((d) => [d.lrId + ':' + d.id, d.state]));
}

/** Confirms the magpie in the collection browser's viewer, then Ctrl+Z puts it back to review. */
async function gridUndo(page, run) {
  await page.locator('.sp-open', { hasText: 'Pica pica' }).first().click();
  const tile = page.locator('.collection-browser .photo-tile').first();
  await waitFor('the magpie tile', () => tile.count(), 20_000);
  await tile.click();
  await page.locator('.collection-browser button', { hasText: /^View$/ }).first().click();
  const confirm = page.locator('.viewer-overlay button', { hasText: /^Confirm$/ });
  await waitFor('the viewer\'s Confirm', () => confirm.count(), 20_000);
  await confirm.click();
  const toast = page.locator('.grid-toast');
  // The entry is recorded when the page has its answer, which the toast says.
  const told = await waitFor('the confirmation toast', async () => ((await toast.count()) ? toast.innerText() : null), 15_000).catch(() => '');
  const state = (await states(run))['P1:1'];
  check(state === 'validated', 'Confirm in the collection browser confirms the magpie: ' + JSON.stringify(told) + ', P1 ' + state);
  await waitFor('the confirmation toast to go', async () => ((await toast.count()) === 0 ? true : null), 10_000).catch(() => undefined);
  await page.keyboard.press('Control+z');
  const said = await waitFor('the undo toast', async () => ((await toast.count()) ? toast.innerText() : null), 15_000).catch(() => '');
  const back = (await states(run))['P1:1'];
  check(said === 'Confirmation of 1 detection undone' && back === 'to_review', 'Ctrl+Z in the collection browser undoes it: ' + JSON.stringify(said) + ', P1 ' + back);
  for (let i = 0; i < 3 && (await page.locator('.collection-browser').count()) > 0; i++) await page.keyboard.press('Escape');
  await waitFor('the browser to close', async () => ((await page.locator('.collection-browser').count()) === 0 ? true : null), 5_000).catch(() => undefined);
}

async function main() {
  const [exe, fixture, photo] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node e2e/species.mjs <wrenlo> <page_fixture> <photo.jpg>');
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' }, (root) =>
    execFileSync(fixture, [join(root, 'home', 'Pictures', 'Wrenlo'), photo], { stdio: 'inherit' }),
  );
  let browser;
  const errors = [];
  try {
    const session = await openPage(chromium, run, 'species', (p) => p.on('pageerror', (e) => errors.push(e.message)));
    browser = session.browser;
    const page = session.page;
    const cardsStatus = (await run.api('/species-cards')).status;
    const treeStatus = (await run.api('/tree')).status;

    // Species explorer.
    await page.evaluate(() => (location.hash = '#/catalogue/species'));
    const explorer = page.locator('.species-explorer');
    const cards = await waitFor('the species cards', async () => {
      const text = (await explorer.count()) ? await explorer.innerText() : '';
      return SPECIES.every((s) => text.includes(s)) ? true : null;
    }, 30_000).catch(() => false);
    check(cards, 'with GET /species-cards at ' + cardsStatus + ' the explorer shows the fixture species');
    if (!cards) console.log('explorer: ' + (await page.locator('main').innerText()).slice(0, 600));
    await checkScreen(page, 'the species explorer', { main: '.species-explorer' });
    // A species opens its photos in the collection browser, over the screen.
    await checkEscapeCloses(page, 'the collection browser', () => page.locator('.sp-open').first().click(), '.collection-browser:not(.is-hidden)', undefined,
      () => checkScreen(page, 'the collection browser', { main: '.collection-panel', scope: '.collection-browser' }));
    await gridUndo(page, run);

    // Tree of life, every branch unfolded.
    await page.evaluate(() => (location.hash = '#/catalogue/tol'));
    const tree = page.locator('.tree-cascade');
    await waitFor('the tree', () => tree.count(), 30_000).catch(() => 0);
    // Rows are drawn as they scroll into view: unfold what is drawn, read it, scroll on.
    let text = '';
    for (let round = 0; round < 80; round++) {
      const folded = page.locator('.tree-row[aria-expanded=false] > .tree-fold');
      if ((await folded.count()) > 0) {
        await folded.first().click();
        continue;
      }
      text += '\n' + (await tree.innerText());
      const end = await tree.evaluate((el) => {
        const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
        el.scrollTop += 300;
        return atEnd;
      });
      if (end) break;
      // The rows scrolled into view are drawn by the next frame.
      await tree.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    }
    check(SPECIES.every((s) => text.includes(s)), 'with GET /tree at ' + treeStatus + ' the unfolded tree shows the fixture species');
    if (!SPECIES.every((s) => text.includes(s))) console.log('tree: ' + text.slice(0, 800));

    // Opened straight on the tree (a reload), the page's shared caches keep their forms.
    await page.reload();
    const again = await waitFor('the tree after a reload', () => page.locator('.tree-cascade .tree-row').count(), 30_000).catch(() => 0);
    check(again > 0 && (await page.getByText('Wrenlo crashed').count()) === 0, 'the tree draws again when the page opens on it');

    // Work list: the magpie (89 %) and the heron (87 %) are ready from 85 %.
    const before = await states(run);
    await page.evaluate(() => (location.hash = '#/catalogue/bulk'));
    await page.getByRole('tab', { name: /Ready to validate/ }).click();
    const slider = page.locator('.work-slider input[type=range]');
    await waitFor('the ready slider', () => slider.count(), 20_000);
    await slider.fill('85');
    const ready = await waitFor('two ready cards', async () => ((await page.locator('.work-card[data-lr-id]').count()) === 2 ? true : null), 20_000).catch(() => false);
    check(ready, 'at 85 % the ready band holds the two photos to review');
    await page.getByRole('button', { name: 'Confirm all' }).click();
    const confirmed = await waitFor('the confirmations', async () => {
      const now = await states(run);
      return Object.keys(before).filter((k) => before[k] === 'to_review').every((k) => now[k] === 'validated') ? now : null;
    }, 20_000).catch(() => null);
    check(!!confirmed, 'Confirm all confirms the ready band: GET /detections shows them "validated"');
    const emptied = await waitFor('the empty band', async () => ((await page.locator('.work-card[data-lr-id]').count()) === 0 ? true : null), 10_000).catch(() => false);
    check(emptied, 'the confirmed cards leave the list');
    await page.locator('.work-list').click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('Control+z');
    const reopened = await waitFor('the undo', async () => {
      const now = await states(run);
      return Object.keys(before).every((k) => now[k] === before[k]) ? true : null;
    }, 20_000).catch(() => false);
    check(reopened, 'Ctrl+Z reopens the band: GET /detections shows them "to_review" again');
    const back = await waitFor('the cards again', async () => ((await page.locator('.work-card[data-lr-id]').count()) === 2 ? true : null), 20_000).catch(() => false);
    check(back, 'the reopened photos come back to the ready band');

    const bare = await page.evaluate(() => [...document.querySelectorAll('img')].filter((i) => /^https?:/.test(i.getAttribute('src') ?? '')).length);
    check(bare === 0, 'no picture element points at the API');
    check(errors.length === 0, 'no page error: ' + errors.join(' | '));
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

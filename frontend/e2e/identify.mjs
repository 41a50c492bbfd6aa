// End-to-end check of the identification workspace on a filled data folder:
// node e2e/identify.mjs <path to wrenlo> <path to page_fixture> <a JPEG photo>.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { checkScreen } from './screenCheck.mjs';
import { readFileSync } from 'node:fs';
import { check, fakeHttps, findFile, freePort, insideWindow, openPage, runScript, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

async function detectionState(run, lrId) {
  const answer = await run.api('/detections?min_conf=0&lr_id=' + encodeURIComponent(lrId));
  const rows = Array.isArray(answer.json) ? answer.json : (answer.json?.detections ?? []);
  return rows.map((d) => d.state).join(',');
}

async function detectionRows(run, lrId) {
  const answer = await run.api('/detections?min_conf=0&lr_id=' + encodeURIComponent(lrId));
  return Array.isArray(answer.json) ? answer.json : (answer.json?.detections ?? []);
}

async function main() {
  const [exe, fixture, photo] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node e2e/identify.mjs <wrenlo> <page_fixture> <photo.jpg>');
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' }, (root) =>
    execFileSync(fixture, [join(root, 'home', 'Pictures', 'Wrenlo'), photo], { stdio: 'inherit' }),
  );
  let browser;
  try {
    const pictures = [];
    const pageErrors = [];
    const failedRequests = [];
    const session = await openPage(chromium, run, 'identify', (p) => {
      p.on('request', (req) => req.resourceType() === 'image' && pictures.push(req.url()));
      p.on('pageerror', (err) => pageErrors.push(err.message));
      // 501 is a route this build lacks, which the page shows as such.
      p.on('response', (res) => res.status() >= 400 && res.status() !== 501 && failedRequests.push(res.status() + ' ' + res.request().method() + ' ' + new URL(res.url()).pathname));
    }, { ignoreHTTPSErrors: true });
    browser = session.browser;
    const page = session.page;
    await page.evaluate(() => (location.hash = '#/home?idn=1'));

    const stage = page.locator('.stage-wrap');
    const opened = await waitFor('the first photo to review', async () => ((await stage.count()) ? stage.getAttribute('data-current') : null), 30_000);
    check(opened === 'P1', 'the workspace opens on the first photo to review: ' + opened);
    check((await page.locator('.queue-tile').count()) === 2, 'the queue starts on To Confirm with its two photos');
    await checkScreen(page, 'the workspace', { main: '.photo-stage', minShown: 200, scope: '.identify-panel', settle: () => waitFor('the photo', () => page.locator('.stage-image').count(), 10_000) });
    check((await detectionState(run, 'P1')) === 'to_review', 'P1 waits for review before Enter');

    await page.keyboard.press('Enter');
    const confirmed = await waitFor('the confirmation', async () => ((await detectionState(run, 'P1')) === 'validated' ? true : null), 15_000).catch(() => false);
    check(confirmed, 'Enter confirms the detection: GET /detections shows "validated"');
    // The page's own answer may come after the store changed: undo waits for the confirmation to end.
    const toast = await waitFor('the confirmation message', async () => ((await page.locator('.workspace-toast').count()) ? page.locator('.workspace-toast').innerText() : null), 10_000).catch(() => '');
    check(toast.startsWith('Confirmed as'), 'the page says ' + JSON.stringify(toast));
    await waitFor('the next photo', async () => ((await stage.getAttribute('data-current')) === 'P3' ? true : null), 10_000).catch(() => undefined);
    check((await stage.getAttribute('data-current')) === 'P3', 'the workspace moves on to the next photo to review');

    await page.keyboard.press('Control+z');
    const reopened = await waitFor('the undo', async () => ((await detectionState(run, 'P1')) === 'to_review' ? true : null), 15_000).catch(() => false);
    check(reopened, 'Ctrl+Z reopens it: GET /detections shows "to_review"');
    const back = await waitFor('the photo again', async () => ((await stage.getAttribute('data-current')) === 'P1' ? true : null), 10_000).catch(() => false);
    check(back, 'the undo opens the photo again');

    // A box dragged on the stage is stored, and shows moved after a reload.
    const move = page.locator('.det-box.current .det-move');
    const boxed = await waitFor('the editable box', () => move.count(), 20_000).catch(() => 0);
    check(boxed > 0, 'the open photo shows its editable box');
    if (boxed > 0) {
      const before = (await detectionRows(run, 'P1'))[0];
      const at = await move.boundingBox();
      await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
      await page.mouse.down();
      await page.mouse.move(at.x + at.width / 2 + 40, at.y + at.height / 2 + 20, { steps: 5 });
      await page.mouse.up();
      const moved = await waitFor('the stored box', async () => {
        const row = (await detectionRows(run, 'P1')).find((d) => d.id === before.id);
        return row && Math.abs(row.bboxX - before.bboxX) > 0.002 ? row : null;
      }, 10_000).catch(() => null);
      check(!!moved, 'dragging the box stores its new place (GET /detections bbox)');
      await page.reload();
      await waitFor('the stage again', () => page.locator('.det-box.current').count(), 30_000).catch(() => 0);
      const left = await page.locator('.det-box.current').first().evaluate((el) => parseFloat(el.style.left)).catch(() => NaN);
      check(moved && Math.abs(left - moved.bboxX * 100) < 0.5, 'after a reload the box stands where it was dragged: ' + left);

      // Delete, then Ctrl+Z brings the detection back.
      const count = (await detectionRows(run, 'P1')).length;
      await page.keyboard.press('Delete');
      const gone = await waitFor('the deletion', async () => ((await detectionRows(run, 'P1')).length === count - 1 ? true : null), 10_000).catch(() => false);
      check(gone, 'Delete removes the detection');
      await page.keyboard.press('Control+z');
      const restored = await waitFor('the restore', async () => ((await detectionRows(run, 'P1')).length === count ? true : null), 10_000).catch(() => false);
      check(restored, 'Ctrl+Z brings the detection back');
    }

    // Ctrl+2 shows the photo's information as GET "/browse-shots" gives it; a right click opens the stage menu.
    // The photo open when the panel is read: the box checks may walk on to the next one while it opens.
    const shots = new Map();
    const fileOf = async (lrId) => {
      if (!shots.has(lrId)) shots.set(lrId, (await run.api('/browse-shots?ids=' + encodeURIComponent(lrId) + '&animals=all')).json?.shots?.[0]?.filename);
      return shots.get(lrId);
    };
    await page.keyboard.press('Control+2');
    const info = page.locator('.info-panel');
    // A loaded machine can take a while to answer; the text is kept for the message.
    let infoText = '';
    let file;
    await waitFor('the information panel', async () => {
      file = await fileOf((await stage.first().getAttribute('data-current')) ?? 'P1');
      infoText = (await info.count()) ? await info.innerText() : '';
      return file && infoText.includes(file) ? true : null;
    }, 30_000).catch(() => undefined);
    check(!!file && infoText.includes(file), 'the information panel names the open photo\'s file ' + JSON.stringify(file) + (file && infoText.includes(file) ? '' : ': ' + JSON.stringify(infoText.slice(0, 200))));
    await page.keyboard.press('Control+2');
    await page.locator('.photo-stage').click({ button: 'right', position: { x: 20, y: 20 } });
    const menu = page.locator('.stage-menu');
    await waitFor('the stage menu', () => menu.count(), 5000).catch(() => 0);
    check((await menu.innerText().catch(() => '')).includes('Switch to exploration'), 'a right click on the stage opens its menu');
    await page.keyboard.press('Escape');

    // The species-list manager from the workspace's list selector.
    const listsStatus = (await run.api('/species-lists')).status;
    await page.locator('.list-bar select').selectOption('manage');
    const manager = page.locator('.list-manager[role=dialog][aria-modal=true]');
    await waitFor('the list manager', () => manager.count(), 10_000);
    const expected = listsStatus === 501 ? 'Not available in this build yet' : 'No list yet.';
    const shown = await waitFor('the manager to settle', async () => ((await manager.innerText()).includes(expected) ? true : null), 10_000).catch(() => false);
    check(shown, 'with GET /species-lists at ' + listsStatus + ' the manager says "' + expected + '"');
    await page.keyboard.press('Escape');
    await waitFor('the manager to close', async () => (await manager.count()) === 0, 5000).catch(() => undefined);
    check((await manager.count()) === 0, 'Escape closes the list manager');

    check(pageErrors.length === 0, 'the layer raises no page error: ' + JSON.stringify(pageErrors.slice(0, 3)));
    check(failedRequests.length === 0, 'no request of the layer fails unexpectedly: ' + JSON.stringify([...new Set(failedRequests)].slice(0, 5)));
    // The location picker: the vector map on a reachable style, then the simple map when the style cannot be reached.
    const style = JSON.stringify({ version: 8, sources: {}, layers: [{ id: 'ground', type: 'background', paint: { 'background-color': '#dde4d8' } }] });
    const tiles = await fakeHttps({ '/style.json': ['application/json', style] });
    const mapLog = () => {
      const log = findFile(run.root, 'wrenlo.log');
      return (log ? readFileSync(log, 'utf8') : '').split('\n').filter((l) => l.includes('[trace] map: '));
    };
    const picker = page.locator('.location-picker[role=dialog][aria-modal=true]');
    const openPicker = async (styleUrl) => {
      await page.evaluate((url) => localStorage.setItem('wrenlo-map-style-url', url), styleUrl);
      await page.locator('.stage-header .stage-line').first().locator('button').first().click();
      await waitFor('the location picker', () => picker.count(), 10_000);
    };
    const closePicker = async () => {
      await page.keyboard.press('Escape');
      await waitFor('the picker to close', async () => (await picker.count()) === 0, 5000).catch(() => undefined);
    };
    try {
      await openPicker(tiles.url('/style.json'));
      const loaded = await waitFor('the vector map to load', () => mapLog().some((l) => l.includes('map: load ✔')), 8000).catch(() => false);
      check(loaded && (await picker.locator('.vector-map canvas').count()) > 0, 'with a reachable style the vector map loads ("load ✔" traced)');
      check(!(await picker.innerText()).includes('Carte simplifiée'), 'the loaded vector map is not replaced by the simple map');
      check(mapLog().some((l) => l.includes('map: moteur de carte chargé')) && !mapLog().some((l) => l.includes('Worker failed')), 'the map renderer and its worker load in the page');
      if (loaded) {
        // The map redraws while it settles; the click goes to the canvas without waiting for it to rest.
        await picker.locator('.vector-map canvas').click({ force: true });
        const commit = picker.locator('button.primary');
        const placed = await waitFor('the map point', async () => (/^Place 1 photo at -?\d+\.\d{4}, -?\d+\.\d{4}$/.test(await commit.innerText()) ? true : null), 5000).catch(() => false);
        check(placed, 'a click on the vector map stages that point: ' + JSON.stringify(await commit.innerText()));
      }
      await closePicker();
    } finally {
      await tiles.close();
    }
    const before = mapLog().length;
    const opening = Date.now();
    await openPicker('https://127.0.0.1:' + (await freePort()) + '/style.json');
    const fallback = await waitFor('the simple map', async () => ((await picker.innerText()).includes('Carte simplifiée — fond indisponible') ? true : null), 15_000).catch(() => false);
    check(fallback, 'an unreachable map style gives "Carte simplifiée — fond indisponible" (after ' + Math.round((Date.now() - opening) / 1000) + ' s)');
    const repli = await waitFor('the fallback trace', () => mapLog().slice(before).some((l) => l.includes('map: AUCUN load après 8 s → repli')), 5000).catch(() => false);
    check(repli, 'the fallback is traced as "AUCUN load après 8 s → repli"');
    console.log(mapLog().join('\n'));
    await closePicker();
    check((await picker.count()) === 0, 'Escape closes the location picker');

    // At 800 × 600 in French, the longer words wrap the actions under the photo over more rows:
    // the last one stays reachable, and the queue's tabs and their counts stay inside the queue.
    await page.setViewportSize({ width: 800, height: 600 });
    await page.evaluate(() => localStorage.setItem('wrenlo-lang', 'fr'));
    await page.reload();
    await waitFor('the French workspace', () => page.locator('.stage-image').count(), 30_000);
    const lastAction = page.locator('.canvas-bar button').last();
    check((await lastAction.innerText()) === 'Partager…', 'the last action under the photo is "Partager…": ' + JSON.stringify(await lastAction.innerText()));
    await lastAction.scrollIntoViewIfNeeded({ timeout: 5000 }).catch(() => undefined);
    const shareBox = await insideWindow(lastAction, 800, 600);
    const onTop = shareBox && (await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('.canvas-bar button:last-of-type'), [shareBox.x + shareBox.width / 2, shareBox.y + shareBox.height / 2]));
    check(!!onTop, 'at 800 × 600 in French "Partager…" can be scrolled to and pressed: ' + JSON.stringify(await lastAction.boundingBox()));
    const tabs = await page.evaluate(() => {
      const panel = document.querySelector('.queue-panel').getBoundingClientRect();
      const list = document.querySelector('.state-cards');
      return [list, ...list.querySelectorAll('[role=tab]')].map((el) => ({ text: el.textContent, fits: el.scrollWidth <= el.clientWidth && el.getBoundingClientRect().right <= panel.right }));
    });
    check(tabs.length === 4 && tabs.every((x) => x.fits), 'at 800 × 600 in French the queue\'s tabs and counts fit in the queue: ' + JSON.stringify(tabs.filter((x) => !x.fits).map((x) => x.text)));

    const bare = await page.evaluate(() => [...document.querySelectorAll('img')].filter((i) => /^https?:/.test(i.getAttribute('src') ?? '')).length);
    check(bare === 0, 'no picture element points at the API');
    check(pictures.every((u) => !new URL(u).pathname.startsWith('/thumbnail/')), 'thumbnails travel as fetched pictures, never as image requests');
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

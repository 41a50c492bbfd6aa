// End-to-end check of the share studio on a filled data folder:
// node e2e/share.mjs <path to wrenlo> <path to page_fixture> <a JPEG photo>.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { checkEscapeCloses, checkScreen } from './screenCheck.mjs';
import { check, freePort, openPage, runScript, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

/** Share of the canvas's pixels that differ from its first one: 0 for a blank card. */
const inked = (locator) =>
  locator.evaluate((c) => {
    const ctx = c.getContext('2d');
    if (!ctx || !c.width || !c.height) return 0;
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let differ = 0;
    for (let i = 0; i < d.length; i += 4 * 7) if (Math.abs(d[i] - d[0]) + Math.abs(d[i + 1] - d[1]) + Math.abs(d[i + 2] - d[2]) > 30) differ++;
    return differ / (d.length / (4 * 7));
  });

async function main() {
  const [exe, fixture, photo] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node e2e/share.mjs <wrenlo> <page_fixture> <photo.jpg>');
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' }, (root) =>
    execFileSync(fixture, [join(root, 'home', 'Pictures', 'Wrenlo'), photo], { stdio: 'inherit' }),
  );
  let browser;
  try {
    const session = await openPage(chromium, run, 'share');
    browser = session.browser;
    const page = session.page;
    await page.evaluate(() => (location.hash = '#/home?idn=1'));
    const stage = page.locator('.stage-wrap');
    const open = await waitFor('the open photo', async () => ((await stage.count()) ? stage.getAttribute('data-current') : null), 30_000);

    // The studio takes the focus when it opens, and Escape on its gallery closes it.
    const share = () => page.getByRole('button', { name: 'Share…', exact: true }).click();
    // The studio is a chunk of its own, fetched on the first opening.
    await checkEscapeCloses(page, 'the share studio', async () => (await share(), await waitFor('the studio', () => page.locator('.share-studio').count(), 45_000).catch(() => 0)), '.share-studio', null);
    // The workspace's share button opens the studio on the open photo, its gallery drawn.
    await share();
    const studio = page.getByRole('dialog', { name: 'Share studio' });
    // The studio and its renderer are a chunk of their own, fetched on the first opening.
    await waitFor('the studio', () => studio.count(), 45_000);
    const hero = await waitFor('the hero photo', () => studio.locator('.share-hero img').count(), 15_000).catch(() => 0);
    check(hero === 1, 'the studio shows the open photo ' + open);
    await checkScreen(page, 'the share studio', { main: '.share-studio', scope: '.share-studio' });
    const legend = studio.getByRole('button', { name: 'Legend', exact: true });
    const mini = legend.locator('canvas');
    const drawn = await waitFor('the miniatures', async () => ((await mini.count()) && (await mini.getAttribute('data-painted')) ? await inked(mini) : null), 30_000).catch(() => 0);
    check(drawn > 0.05, 'the gallery draws its miniatures on the photo (ink ' + drawn.toFixed(2) + ')');

    // "Classic" with a title of its own: the card shows it.
    await legend.click();
    await studio.getByRole('button', { name: 'Classic', exact: true }).click();
    check((await studio.getByRole('button', { name: 'Classic', exact: true }).getAttribute('aria-pressed')) === 'true', 'the editor is on the classic design');
    await studio.getByLabel('Title', { exact: true }).fill('Dawn at the pond');
    const card = studio.locator('canvas.share-stage-card');
    const titled = await waitFor('the new title on the card', async () => ((await card.getAttribute('data-texts'))?.includes('Dawn at the pond') ? true : null), 15_000).catch(() => false);
    check(titled, 'the card shows the edited title');
    const saved = await waitFor('the project saved', async () => ((await studio.locator('.share-save-status').innerText()).startsWith('Saved') ? true : null), 15_000).catch(() => false);
    check(saved, 'the studio saves the project as the user works');

    // The full-art collectible shows the photo's points from the back-end's card facts, and its panel explains them.
    await studio.getByRole('button', { name: 'Collectible', exact: true }).click();
    await studio.getByLabel('Photo fills the card', { exact: true }).check();
    const points = await waitFor('the points on the card', async () => ((await card.getAttribute('data-texts'))?.includes('PTS') ? true : null), 15_000).catch(() => false);
    const why = await studio.locator('.share-points summary').innerText({ timeout: 5_000 }).catch(() => '');
    check(points && /^Why \d+ PTS\?$/.test(why), 'the collectible card shows its points and explains them (' + why + ')');
    await studio.getByRole('button', { name: 'Classic', exact: true }).click();

    // Exports: without a display the save dialog refuses, so the files come down through the page.
    const fetched = async (button) => {
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60_000 }), button.click()]);
      const path = join(run.root, download.suggestedFilename());
      await download.saveAs(path);
      return { name: download.suggestedFilename(), bytes: readFileSync(path), path };
    };
    await studio.getByRole('button', { name: 'PNG', exact: true }).click();
    const image = await fetched(studio.getByRole('button', { name: 'Save image', exact: true })).catch((e) => ({ name: String(e), bytes: Buffer.alloc(0) }));
    check(image.name.endsWith('.png') && image.bytes.subarray(0, 4).toString('latin1') === '\x89PNG', '"Save image" downloads the PNG outside a display (' + image.name + ')');
    const note = await studio.locator('.share-download-note').innerText().catch(() => '');
    check(note.includes('“' + image.name + '”') && note.includes('downloads folder'), 'the studio says where the download went (' + note + ')');
    await studio.getByRole('button', { name: 'PDF for print', exact: true }).click();
    const pdf = await fetched(studio.getByRole('button', { name: 'Print', exact: true })).catch((e) => ({ name: String(e), bytes: Buffer.alloc(0) }));
    let valid = false;
    try {
      valid = pdf.name.endsWith('_10x15.pdf') && execFileSync('qpdf', ['--check', pdf.path], { encoding: 'utf8' }).includes('No syntax or stream encoding errors');
    } catch (e) {
      console.log('qpdf: ' + (e.stdout ?? e.message));
    }
    check(valid, '"Print" downloads a PDF that passes qpdf --check (' + pdf.name + ')');

    // After a reload the project is listed on the shares screen.
    await page.evaluate(() => (location.hash = '#/home'));
    await page.reload();
    await waitFor('the sidebar', () => page.locator('.sidebar').count());
    const entry = page.locator('.sidebar').getByRole('button', { name: 'Shares', exact: true });
    check((await waitFor('the Shares entry', () => entry.count(), 15_000).catch(() => 0)) === 1, 'the sidebar offers Shares once a project exists');
    await entry.click();
    const project = page.locator('.shares-card', { hasText: 'Dawn at the pond' });
    const listed = await waitFor('the project on the shares screen', () => project.count(), 15_000).catch(() => 0);
    check(listed === 1, 'the project appears on the "Projects and shares" screen after a reload');

    // A set from the home band: a photo dragged onto the card's first slot takes that place.
    await page.evaluate(() => (location.hash = '#/home'));
    await waitFor('the band share button', () => page.getByRole('button', { name: 'Share', exact: true }).count(), 30_000).catch(() => 0);
    await page.getByRole('button', { name: 'Share', exact: true }).first().click();
    const cards = studio.getByRole('button', { name: 'Cards', exact: true });
    await waitFor('the set design', async () => ((await cards.count()) && (await cards.isEnabled()) ? true : null), 30_000).catch(() => false);
    await cards.click();
    const resume = studio.getByRole('button', { name: 'Start afresh', exact: true });
    if (await resume.count()) await resume.click();
    await studio.getByRole('tab', { name: 'Photos', exact: true }).click();
    const tiles = studio.locator('.share-set-photo[aria-pressed="true"]');
    const order = () => tiles.evaluateAll((list) => list.map((b) => [Number(b.querySelector('.share-set-badge')?.textContent), b.dataset.key]).sort((x, y) => x[0] - y[0]).map((x) => x[1]));
    const before = await waitFor('two set photos', async () => ((await tiles.count()) >= 2 ? await order() : null), 15_000).catch(() => []);
    const setCard = studio.locator('canvas.share-stage-card');
    await waitFor('the set card drawn', async () => ((await setCard.getAttribute('data-painted')) ? true : null), 15_000).catch(() => false);
    if (before.length >= 2) {
      const box = await setCard.boundingBox();
      await studio.locator(`.share-set-photo[data-key="${before[1]}"]`).dragTo(setCard, { targetPosition: { x: box.width / 2, y: box.height * 0.4 } });
    }
    const after = await waitFor('the new order', async () => {
      const now = await order();
      return now[0] === before[1] ? now : null;
    }, 10_000).catch(() => order());
    check(before.length >= 2 && after[0] === before[1] && after[1] === before[0], 'a photo dropped on the set card’s first slot takes its place (' + before.join(',') + ' → ' + after.join(',') + ')');

    // A trip over two years, shared from the trips screen: the studio opens on it, its pages'
    // tiles show its photos, its card carries the trip's name and days, and a set card's date
    // label spans the oldest to the newest photo, not the one photo it shows.
    await studio.getByRole('button', { name: 'Close', exact: true }).click();
    const moved = await run.api('/capture-date', { lrIds: ['P3'], set: '2023-11-15T08:00:00' });
    check(moved.status === 200, 'a photo moved to November 2023 (' + moved.status + ')');
    const made = await run.api('/trips', { name: 'Camargue and Donana', start: '2023-11-01', end: '2024-05-31', place: 'Camargue', lat: 43.52, lon: 4.62, radiusKm: 50 });
    check(made.status === 200, 'a trip made over both years (' + made.status + ')');
    await page.evaluate(() => (location.hash = '#/trips'));
    const tripRow = page.getByRole('heading', { name: 'Camargue and Donana', exact: true }).first();
    await waitFor('the trip on the trips screen', () => tripRow.count(), 20_000).catch(() => 0);
    await tripRow.click();
    const drawer = page.getByRole('region', { name: 'Camargue and Donana', exact: true });
    await waitFor('the trip drawer', () => drawer.count(), 15_000).catch(() => 0);
    await drawer.getByRole('button', { name: 'Share', exact: true }).click();
    const tripTile = studio.getByRole('button', { name: 'Trip card', exact: true });
    check(!!(await waitFor('the studio on the trip', () => tripTile.count(), 30_000).catch(() => 0)), 'Share on a trip opens the studio on that trip');
    check((await page.getByText('Not available in this build yet').count()) === 0, 'Share on a trip no longer says it is not available');
    // Opened a second time, the studio takes the focus again.
    const refocused = await waitFor('the focus in the studio again', () => page.evaluate(() => !!document.querySelector('.share-studio')?.contains(document.activeElement)), 5_000).catch(() => false);
    check(refocused, 'the studio opened again takes the focus');
    const tilePhotos = (name) => waitFor(name + ' tile photos', async () => (await studio.getByRole('button', { name, exact: true }).locator('.share-mini img').count()) || null, 15_000).catch(() => 0);
    for (const name of ['Journal page', 'Web page']) check((await tilePhotos(name)) > 0, 'the ' + name + ' tile shows the set’s photos');
    const stageTexts = async () => {
      const drawn = studio.locator('canvas.share-stage-card');
      return waitFor('the card drawn', async () => ((await drawn.getAttribute('data-painted')) ? (await drawn.getAttribute('data-texts')).replace(/\s+/g, ' ') : null), 20_000).catch(() => '');
    };
    await tripTile.click();
    const tripTexts = await stageTexts();
    check(tripTexts.includes('Camargue and Donana'), 'the trip card is titled with the trip’s name (' + tripTexts.slice(0, 80) + ')');
    check(tripTexts.includes('Nov 1, 2023 – May 31, 2024'), 'the trip card’s date label spans the trip’s dates (' + tripTexts.slice(0, 120) + ')');
    await studio.locator('.share-back').click();
    await studio.locator('.share-designs').getByRole('button', { name: 'Cover', exact: true }).first().click();
    const fresh = studio.getByRole('button', { name: 'Start afresh', exact: true });
    if (await fresh.count()) await fresh.click();
    const coverTexts = await stageTexts();
    check(coverTexts.includes('NOV 2023 – MAY 2024'), 'a one-photo set card dates the whole set, both years (' + coverTexts.slice(0, 120) + ')');

    const bare = await page.evaluate(() => [...document.querySelectorAll('img')].filter((i) => /^https?:/.test(i.getAttribute('src') ?? '')).length);
    check(bare === 0, 'no picture element points at the API');
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

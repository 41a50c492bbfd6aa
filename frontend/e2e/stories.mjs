// End-to-end check of the share stories on a filled data folder: a recap story plays in the
// studio and its video export gives a WebM file; a trip story saves its web page as one HTML file
// and plays over the whole window from the trips screen; trips saved from their form keep their places.
// node e2e/stories.mjs <path to wrenlo> <path to page_fixture> <a JPEG photo>.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { checkScreen } from './screenCheck.mjs';
import { checkTripForm } from './tripForm.mjs';
import { checkTripPlayer } from './tripPlayer.mjs';
import { check, freePort, openPage, runScript, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

// A share of the whole library made earlier with the recap story: "share again" opens it.
const HISTORY = {
  v: 1,
  projects: [],
  entries: [
    {
      id: 's-e2e-recap',
      at: new Date().toISOString(),
      target: { shotsUrl: '/browse-shots?animals=all', titleSci: null },
      template: 'play:recap',
      templateName: 'Recap',
      title: 'Every photo',
      thumbs: [],
      how: 'video',
      files: 1,
    },
  ],
};

async function main() {
  const [exe, fixture, photo] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node e2e/stories.mjs <wrenlo> <page_fixture> <photo.jpg>');
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' }, (root) =>
    execFileSync(fixture, [join(root, 'home', 'Pictures', 'Wrenlo'), photo], { stdio: 'inherit' }),
  );
  let browser;
  try {
    // The page policy's refusals, which the console logs (a flag read with a fetch of its data address).
    const refused = [];
    const session = await openPage(chromium, run, 'stories', (p) => p.on('console', (m) => /violates the following Content Security Policy/.test(m.text()) && refused.push(m.text().slice(0, 160))), { acceptDownloads: true });
    browser = session.browser;
    const page = session.page;
    // A trip over the fixture's days, shared earlier with its trip story.
    const created = await run.api('/trips', { name: 'Spring south', start: '2024-05-01', end: '2024-05-03' });
    const tripId = created.json?.trip?.id ?? created.json?.id;
    check(created.status < 300 && typeof tripId === 'number', 'a trip is created for the trip story (' + created.status + ')');
    HISTORY.entries.push({ ...HISTORY.entries[0], id: 's-e2e-trip', target: { trip: tripId }, template: 'play:trip', templateName: 'Trip story', title: 'Spring south', how: 'web' });
    // The page pushes its pending local history to the back-end on its first read.
    await page.evaluate((doc) => {
      localStorage.setItem('wrenlo-share-history', JSON.stringify(doc));
      localStorage.setItem('wrenlo-share-history-pending', '1');
      location.hash = '#/shares';
    }, HISTORY);
    await page.reload();
    const again = page.getByRole('button', { name: 'Share again · Every photo · video', exact: true });
    await waitFor('the recap share on the shares screen', () => again.count(), 30_000);
    await checkScreen(page, 'the shares screen', { main: '.shares-screen', allRules: true });
    await again.click();

    const studio = page.getByRole('dialog', { name: 'Share studio' });
    const player = studio.locator('.story-player');
    await waitFor('the story player', () => player.count(), 30_000);
    await checkScreen(page, 'the story player', { main: '.story-player', scope: '.share-studio' });
    const inked = await waitFor(
      'the first slide drawn',
      () =>
        player.locator('canvas').evaluate((c) => {
          const d = c.getContext('2d')?.getImageData(0, 0, c.width, c.height).data;
          if (!d) return 0;
          let lit = 0;
          for (let i = 0; i < d.length; i += 4 * 97) if (d[i] + d[i + 1] + d[i + 2] > 120) lit++;
          return lit > 20 ? lit : 0;
        }),
      20_000,
    ).catch(() => 0);
    check(inked > 0, 'the recap story draws its slide');
    const next = await waitFor('the second slide', async () => ((await player.getAttribute('data-slide')) === '2' ? true : null), 15_000).catch(() => false);
    check(next, 'the story plays on to its second slide');
    check((await page.locator('.story-live').innerText()).startsWith('Slide 2 of'), 'the slide number is announced');
    await page.keyboard.press('Space');
    check((await player.getAttribute('data-paused')) === 'true', 'Space pauses the story');
    await page.keyboard.press('Space');
    check((await player.getAttribute('data-paused')) === 'false', 'Space plays it again');

    // The video at the fast speed: without a display the save command refuses, the page downloads.
    await studio.getByRole('button', { name: 'Fast', exact: true }).click();
    const slides = await player.locator('.story-bar').count();
    // The recorder runs in real time and slows down with the machine (each frame waits for its
    // drawing), so a loaded machine may need several times the story's length.
    const downloading = page.waitForEvent('download', { timeout: 60_000 + slides * 15_000 });
    await studio.getByRole('button', { name: 'Save as video', exact: true }).click();
    const download = await downloading.catch(() => null);
    const name = download?.suggestedFilename() ?? '';
    check(/^wrenlo-recap-[\w-]+-9x16-story\.(webm|mp4)$/.test(name), 'the video is named after the recap and its format (' + name + ')');
    const path = download ? await download.path() : null;
    const bytes = path ? readFileSync(path) : Buffer.alloc(0);
    check(bytes.length > 1000 && bytes.subarray(0, 4).equals(Buffer.from([0x1a, 0x45, 0xdf, 0xa3])), 'the video is a non-empty WebM (' + bytes.length + ' bytes)');
    const note = await studio.locator('.share-download-note').innerText().catch(() => '');
    check(note === 'No save dialog here: your browser put “' + name + '” in its downloads folder.', 'the studio says where the video went (' + note + ')');

    // The trip story's web page: saved without a display, so downloaded, standing alone.
    await studio.getByRole('button', { name: 'Close', exact: true }).first().click();
    await page.evaluate(() => (location.hash = '#/shares'));
    const tripAgain = page.getByRole('button', { name: 'Share again · Spring south · web page', exact: true });
    await waitFor('the trip share on the shares screen', () => tripAgain.count(), 30_000);
    await tripAgain.click();
    const saveHtml = studio.getByRole('button', { name: 'Save the web page', exact: true });
    await waitFor('the trip page button', async () => ((await saveHtml.count()) && (await saveHtml.isEnabled()) ? true : null), 30_000);
    const pageDownload = page.waitForEvent('download', { timeout: 60_000 });
    await saveHtml.click();
    const htmlFile = await pageDownload.catch(() => null);
    check(htmlFile?.suggestedFilename() === 'Spring_south.html', 'the trip page is named after the trip (' + htmlFile?.suggestedFilename() + ')');
    const htmlPath = htmlFile ? await htmlFile.path() : null;
    const html = htmlPath ? readFileSync(htmlPath, 'utf8') : '';
    check(html.startsWith('<!DOCTYPE html>') && html.includes('<title>Spring south</title>'), 'the trip page is an HTML document titled after the trip');
    check(html.includes("url('data:image/jpeg;base64,") && !html.includes("url('/thumbnail/"), 'its pictures are embedded as JPEG data addresses');
    check(html.includes('src:url(data:font/woff2;base64,'), 'its faces are embedded');
    // Spain's flag is a page file; France's, small enough, the build inlines as a data address.
    const flagCodes = [...html.matchAll(/<span class="flag" data-block="[^"]*">([A-Z]{2})<\/span>/g)].map((m) => m[1]);
    check(flagCodes.length === 0 && /<img class="flag" [^>]*src="data:image\/svg\+xml;charset=utf-8,[^"]+" alt="ES">/.test(html), 'the page draws its flags as pictures' + (flagCodes.length ? ', not as ' + flagCodes.join(', ') : ''));

    await studio.getByRole('button', { name: 'Close', exact: true }).first().click();
    // The save is recorded on the share it came from, which keeps the trip's name.
    await page.evaluate(() => (location.hash = '#/shares'));
    const kept = await waitFor('the trip share after the save', () => tripAgain.count(), 15_000).catch(() => 0);
    const faces = await page.locator('.shares-face').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
    check(kept === 1, 'after its web page is saved the trip share is still listed as "Spring south": ' + JSON.stringify(faces));
    await checkTripPlayer(page, 'Spring south');
    await checkTripForm(page, run);

    const bare = await page.evaluate(() => [...document.querySelectorAll('img')].filter((i) => /^https?:/.test(i.getAttribute('src') ?? '')).length);
    check(bare === 0, 'no picture element points at the API');
    check(refused.length === 0, 'the page policy refused nothing' + (refused.length ? ': ' + refused.join(' | ') : ''));
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

// Takes the guides' screenshots of the page, run by hand after the screens change (not at every
// build): node guide/figures.mjs <wrenlo> <page_fixture> <a JPEG photo> [languages, default "en fr"].
// The program starts on the fixture's generated photos; each figure is written to
// guide/figures/<lang>/<name>.jpg, which the page's build embeds into guide/<lang>.html.
import { execFileSync } from 'node:child_process';
import { mkdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { freePort, openPage, startWrenlo, waitFor } from '../e2e/support.mjs';

// Each figure: the page's address, what must show before the picture is taken, an optional step.
const FIGURES = [
  { name: 'home', hash: '#/home', ready: '.sidebar' },
  { name: 'sources', hash: '#/home', ready: '.sources-trigger', step: (page) => page.locator('.sources-trigger').first().click(), shown: '.sources-panel' },
  { name: 'catalogue', hash: '#/catalogue/species', ready: '.species-explorer' },
  { name: 'identify', hash: '#/home?idn=1', ready: '.stage-wrap[data-current]' },
  { name: 'tree', hash: '#/catalogue/tol', ready: '.tree-cascade' },
  { name: 'settings', hash: '#/settings', ready: '.settings-screen' },
  { name: 'share', hash: '#/shares', ready: 'main' },
];
const WIDTH = 1280;
const HEIGHT = 800;

async function main() {
  const [exe, fixture, photo, ...langs] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node guide/figures.mjs <wrenlo> <page_fixture> <photo.jpg> [en fr …]');
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' }, (root) =>
    execFileSync(fixture, [join(root, 'home', 'Pictures', 'Wrenlo'), photo], { stdio: 'inherit' }),
  );
  let browser;
  try {
    const session = await openPage(chromium, run, 'figures', () => undefined, { viewport: { width: WIDTH, height: HEIGHT } });
    browser = session.browser;
    const page = session.page;
    for (const lang of langs.length ? langs : ['en', 'fr']) {
      await page.evaluate((l) => {
        localStorage.setItem('wrenlo-lang', l);
        location.hash = '#/home';
      }, lang);
      await page.reload();
      await waitFor('the sidebar', () => page.locator('.sidebar').count(), 60_000);
      const dir = join(import.meta.dirname, 'figures', lang);
      mkdirSync(dir, { recursive: true });
      for (const f of FIGURES) {
        // Each screen from a fresh load, so that nothing left open by the one before shows.
        await page.evaluate((h) => (location.hash = h), f.hash);
        await page.reload();
        await waitFor(f.name + ' (' + f.ready + ')', () => page.locator(f.ready).count(), 60_000);
        if (f.step) {
          await f.step(page);
          await waitFor(f.name + ' (' + f.shown + ')', () => page.locator(f.shown).count(), 15_000);
        }
        // Pictures and fonts of the screen, then one more frame for its transitions.
        await page.waitForLoadState('networkidle', { timeout: 15_000 }).catch(() => undefined);
        await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => setTimeout(r, 600))));
        const file = join(dir, f.name + '.jpg');
        writeFileSync(file, await page.screenshot({ type: 'jpeg', quality: 62 }));
        console.log(lang + ' ' + f.name + ': ' + statSync(file).size + ' bytes');
      }
    }
  } finally {
    await browser?.close().catch(() => undefined);
    await run.stop();
  }
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err instanceof Error ? err.message : err);
    process.exit(1);
  },
);

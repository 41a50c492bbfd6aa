// The share card layouts against stored pictures: "legend", "caption-bar", the full-art
// collectible and "set-mosaic", drawn on a fixed photo with the shipped fonts in headless
// Chromium. `node e2e/cardLayouts.mjs --update` writes the stored pictures again.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { launchBrowser } from './support.mjs';

const SCALE = 0.4;
/** A pixel differs when a channel moves by more than this; the card fails above 0.05 % of such pixels (a small pin is more). */
const TOLERANCE = 24;
const MAX_OFF = 0.0005;
const CASES = ['legend', 'caption-bar', 'collectible-full-art', 'set-mosaic'];
const dir = (name) => fileURLToPath(new URL(`./cards/${name}.png`, import.meta.url));
// A tiny land for the mosaic's map: one square around the photos' places.
const LAND = { type: 'FeatureCollection', features: [{ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [[[-6, 43], [-6, 51], [3, 51], [3, 43], [-6, 43]]] } }] };

export async function cardBundle() {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    define: { 'process.env.NODE_ENV': '"production"' },
    // Country names are only needed by flags, which these cards do not show.
    plugins: [{ name: 'country-names-stub', resolveId: (id) => (id === 'virtual:country-names' ? '\0country-names' : undefined), load: (id) => (id === '\0country-names' ? 'export default {};' : undefined) }],
    build: { write: false, minify: true, lib: { entry: fileURLToPath(new URL('./cards.entry.ts', import.meta.url)), formats: ['iife'], name: 'cards' } },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}

export async function cardPage(browser, code) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error('page error: ' + e.message));
  await page.route('http://127.0.0.1:*/**', (route) =>
    route.request().url().includes('/geo/land') ? route.fulfill({ contentType: 'application/json', body: JSON.stringify(LAND) }) : route.fulfill({ status: 501, body: '{}' }),
  );
  await page.setContent('<!doctype html><body></body>');
  await page.addScriptTag({ content: code });
  return page;
}

async function main() {
  const update = process.argv.includes('--update');
  const code = await cardBundle();
  const browser = await launchBrowser(chromium);
  let failed = 0;
  try {
    const page = await cardPage(browser, code);
    for (const name of CASES) {
      const url = await page.evaluate(([n, s]) => window.cards.render(n, s), [name, SCALE]);
      const png = Buffer.from(url.split(',')[1], 'base64');
      if (!update && !existsSync(dir(name))) {
        failed++;
        console.log(`FAIL ${name}: no stored picture (run with --update once and commit it)`);
        continue;
      }
      if (update) {
        writeFileSync(dir(name), png);
        console.log(`${name}: stored ${png.length} bytes`);
        continue;
      }
      const ref = 'data:image/png;base64,' + readFileSync(dir(name)).toString('base64');
      const r = await page.evaluate(([a, b, t]) => window.cards.compare(a, b, t), [url, ref, TOLERANCE]);
      const ok = r.sameSize && r.off <= MAX_OFF;
      if (!ok) {
        failed++;
        writeFileSync(dir(name).replace(/\.png$/, '.actual.png'), png);
      }
      console.log(`${ok ? 'ok' : 'FAIL'} ${name}: ${r.sameSize ? (r.off * 100).toFixed(3) + ' % of pixels differ' : 'size differs'}`);
    }
  } finally {
    await browser.close();
  }
  console.log(`${CASES.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main().catch((e) => {
  console.error(e);
  process.exit(1);
});

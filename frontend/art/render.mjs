// Renders art/svg/*.svg to the PNGs the page ships (src/share/assets/), at each picture's own size,
// in headless chromium: node art/generate.mjs && node art/render.mjs [names, default all]
import { readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const SVG = join(here, 'svg');
const ASSETS = join(here, '../src/share/assets');
const BROWSER = process.env.WRENLO_CHROMIUM ?? '/usr/bin/chromium';

const browser = await chromium.launch({ executablePath: BROWSER, headless: true });
try {
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  const only = process.argv.slice(2);
  const chosen = (f) => f.endsWith('.svg') && (!only.length || only.includes(f.replace(/\.svg$/, '')));
  for (const file of readdirSync(SVG).filter(chosen).sort()) {
    const text = readFileSync(join(SVG, file), 'utf8');
    const [, w, h] = text.match(/<svg[^>]* width="(\d+)" height="(\d+)"/) ?? [];
    if (!w) throw new Error(`${file} names no pixel size`);
    await page.setViewportSize({ width: Number(w), height: Number(h) });
    await page.setContent(`<!doctype html><style>html,body{margin:0;background:transparent}svg{display:block}</style>${text}`);
    // Badges and the mascot keep a clear ground outside their drawing.
    const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: Number(w), height: Number(h) } });
    const target = join(ASSETS, file.replace(/\.svg$/, '.png'));
    writeFileSync(target + '.tmp', png);
    renameSync(target + '.tmp', target);
    console.log(`${file.replace(/\.svg$/, '.png')}  ${w}×${h}  ${png.length} bytes`);
  }
} finally {
  await browser.close();
}

// One globe frame of 5,000 places against 5,000 plain dots on the same canvas, both measured in
// the same headless Chromium run; prints both medians and the ratio.
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { expect, it } from 'vitest';

const BROWSER = process.env.WRENLO_CHROMIUM ?? '/usr/bin/chromium';

it('draws a globe frame of 5,000 places', async () => {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    build: { write: false, minify: true, lib: { entry: fileURLToPath(new URL('./globeFrame.entry.ts', import.meta.url)), formats: ['iife'], name: 'globeBench' } },
  });
  const code = (Array.isArray(out) ? out[0] : out) as { output: { code?: string }[] };
  const browser = await chromium.launch({ executablePath: BROWSER, headless: true });
  try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><body></body>');
    await page.addScriptTag({ content: code.output[0]!.code! });
    const r = await page.evaluate(() => (window as unknown as { globeBench: { run: (n: number) => { frame: number; dots: number; pins: number; bubbles: number } } }).globeBench.run(30));
    console.log(
      `globe frame of 5000 places: ${r.frame.toFixed(2)} ms (${r.pins} pins, ${r.bubbles} bubbles), 5000 plain dots ${r.dots.toFixed(2)} ms, ratio ${(r.frame / r.dots).toFixed(2)}`,
    );
    expect(r.frame).toBeGreaterThan(0);
  } finally {
    await browser.close();
  }
});

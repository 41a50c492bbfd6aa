// Laying out and painting one 1080 × 1350 "legend" card against drawImage of the same photo on
// the same canvas, both measured in the same headless Chromium run; prints both medians and the ratio.
import { chromium } from 'playwright-core';
import { expect, it } from 'vitest';
// @ts-expect-error plain script module of the end-to-end checks
import { cardBundle, cardPage } from '../e2e/cardLayouts.mjs';

const BROWSER = process.env.WRENLO_CHROMIUM ?? '/usr/bin/chromium';

it('lays out and paints a legend card', async () => {
  const code = await cardBundle();
  const browser = await chromium.launch({ executablePath: BROWSER, headless: true });
  try {
    const page = await cardPage(browser, code);
    const r = await page.evaluate(() => (window as unknown as { cards: { bench: (n: number) => Promise<{ card: number; draw: number }> } }).cards.bench(40));
    console.log(`legend card 1080x1350 layout and paint: ${r.card.toFixed(2)} ms, drawImage of the photo ${r.draw.toFixed(2)} ms, ratio ${(r.card / r.draw).toFixed(2)}`);
    expect(r.card).toBeGreaterThan(0);
  } finally {
    await browser.close();
  }
});

// Prints the guides the page serves (dist/guide/<lang>.html, built by vite) into the PDFs that
// Help ▸ Documentation opens: assets/docs/Wrenlo-Guide-<LANG>.pdf, on A4 in the light theme,
// by the Chromium the page's tests use. Run by hand after the guide or its figures change:
// node guide/pdfs.mjs [--out FOLDER]. A language whose built guide is the same document as one
// already printed (the guides not yet translated are the English one) gets a copy of that PDF,
// so that the repository holds one blob for them.
import { copyFileSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { launchBrowser } from '../e2e/support.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const args = process.argv.slice(2);
const outAt = args.indexOf('--out');
const out = outAt >= 0 ? resolve(args[outAt + 1]) : resolve(ROOT, '..', 'assets', 'docs');

// Paper, not screen: no page breaks inside a figure or right after a heading.
const PRINT_STYLE = `
h2, h3 { break-after: avoid; }
figure { break-inside: avoid; }
`;

const pdfName = (lang) => `Wrenlo-Guide-${lang.toUpperCase()}.pdf`;

const browser = await launchBrowser(chromium);
try {
  mkdirSync(out, { recursive: true });
  const printed = new Map(); // the built document → the PDF made from it
  const built = join(ROOT, 'dist', 'guide');
  const langs = readdirSync(built).flatMap((f) => /^([a-z]{2})\.html$/.exec(f)?.[1] ?? []);
  if (!langs.includes('en')) throw new Error(`${built} holds no English guide: build the page first`);
  // English first: the guides not yet translated are copies of its PDF.
  langs.sort((a, b) => (a === 'en' ? -1 : b === 'en' ? 1 : a.localeCompare(b)));
  for (const lang of langs) {
    const source = join(built, lang + '.html');
    const target = join(out, pdfName(lang));
    const temporary = target + '.part';
    const html = readFileSync(source, 'utf8');
    const same = printed.get(html);
    if (same) {
      copyFileSync(same, temporary);
    } else {
      const page = await browser.newPage({ colorScheme: 'light' });
      await page.goto(pathToFileURL(source).href, { waitUntil: 'load' });
      await page.addStyleTag({ content: PRINT_STYLE });
      // The light theme whatever the theme attribute says, and every figure decoded.
      await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
      await page.evaluate(() => Promise.all([...document.images].map((img) => img.decode())));
      try {
        await page.pdf({ path: temporary, format: 'A4', printBackground: true, outline: true, tagged: true, margin: { top: '16mm', bottom: '16mm', left: '14mm', right: '14mm' } });
      } catch (err) {
        rmSync(temporary, { force: true });
        throw err;
      }
      await page.close();
      printed.set(html, target);
    }
    renameSync(temporary, target);
    console.log(`${pdfName(lang)}${same ? ' (the same guide as ' + same.split('/').pop() + ')' : ''}`);
  }
} finally {
  await browser.close();
}

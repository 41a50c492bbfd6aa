// The page's API pictures in headless Chromium: 200 thumbnails through the image helper (fetch
// with the token + object URL) against the same 200 GETs read without object URLs, in one run;
// time of each and their ratio. Run: node bench/page_images_bench.mjs (Debian chromium).
import { createServer } from 'node:http';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const frontend = fileURLToPath(new URL('../frontend/', import.meta.url));
const require = createRequire(join(frontend, 'package.json'));
const { chromium } = require('playwright-core');
const { build } = require('rolldown');

const BROWSER = process.env.WRENLO_CHROMIUM ?? '/usr/bin/chromium';
const PICTURES = 200;
const ROUNDS = 5;
const TOKEN = 'bench-token';
const JPEG = Buffer.alloc(40_000, 0x5a); // a thumbnail's size; the page never decodes it here

async function bundle() {
  const dir = mkdtempSync(join(tmpdir(), 'wrenlo-images-bench-'));
  const entry = join(dir, 'entry.ts');
  writeFileSync(
    entry,
    `import { holdApiImage, resetImageCacheForTests } from ${JSON.stringify(join(frontend, 'src/api/images.ts'))};
import { authorisedHeaders, setTokenSourceForTests } from ${JSON.stringify(join(frontend, 'src/api/token.ts'))};
import { API_BASE } from ${JSON.stringify(join(frontend, 'src/api/base.ts'))};
setTokenSourceForTests(async () => ${JSON.stringify(TOKEN)});
Object.assign(window, { bench: { holdApiImage, resetImageCacheForTests, authorisedHeaders, API_BASE } });
`,
  );
  const out = await build({
    input: entry,
    write: false,
    output: { format: 'iife' },
    transform: { define: { 'import.meta.env.DEV': 'false' } },
    logLevel: 'silent',
  });
  rmSync(dir, { recursive: true, force: true });
  return out.output[0].code;
}

async function main() {
  const script = await bundle();
  const server = createServer((req, res) => {
    if (req.url === '/page') {
      res.writeHead(200, { 'content-type': 'text/html' });
      return res.end('<!doctype html><script src="/page.js"></script>');
    }
    if (req.url === '/page.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      return res.end(script);
    }
    if (req.url.startsWith('/thumbnail/')) {
      if (req.headers.authorization !== 'Bearer ' + TOKEN) {
        res.writeHead(401);
        return res.end();
      }
      res.writeHead(200, { 'content-type': 'image/jpeg', 'cache-control': 'no-store' });
      return res.end(JPEG);
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  const browser = await chromium.launch({ executablePath: BROWSER, headless: true });
  try {
    const page = await browser.newPage();
    await page.addInitScript((p) => (window.__WRENLO_PORT__ = p), port);
    await page.goto(`http://127.0.0.1:${port}/page`);
    await page.waitForFunction(() => window.bench !== undefined);
    const result = await page.evaluate(
      async ({ pictures, rounds }) => {
        const { holdApiImage, resetImageCacheForTests, authorisedHeaders, API_BASE } = window.bench;
        let bareMs = 0;
        let helperMs = 0;
        for (let round = 0; round < rounds; round++) {
          const paths = Array.from({ length: pictures }, (_, i) => `/thumbnail/r${round}-${i}`);
          let t0 = performance.now();
          await Promise.all(
            paths.map(async (p) => {
              const res = await fetch(API_BASE + p + '?bare', { headers: await authorisedHeaders() });
              if (!res.ok) throw new Error('status ' + res.status);
              await res.blob();
            }),
          );
          bareMs += performance.now() - t0;
          resetImageCacheForTests(pictures);
          t0 = performance.now();
          const held = await Promise.all(paths.map((p) => holdApiImage(p)));
          helperMs += performance.now() - t0;
          for (const h of held) h.release();
          resetImageCacheForTests();
        }
        return { bareMs: bareMs / rounds, helperMs: helperMs / rounds };
      },
      { pictures: PICTURES, rounds: ROUNDS },
    );
    console.log(`${PICTURES} thumbnails, mean of ${ROUNDS} rounds`);
    console.log(`  fetch only:            ${result.bareMs.toFixed(1)} ms`);
    console.log(`  fetch + object URL:    ${result.helperMs.toFixed(1)} ms`);
    console.log(`  ratio (helper / bare): ${(result.helperMs / result.bareMs).toFixed(3)}`);
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

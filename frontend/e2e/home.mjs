// End-to-end check of the home timeline and the trips screen on a filled data folder:
// node e2e/home.mjs <path to wrenlo> <path to page_fixture> <a JPEG photo>.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { checkExpandedGear, checkHomeBand } from './homeBand.mjs';
import { checkEscapeCloses, checkScreen, contrastFaults } from './screenCheck.mjs';
import { check, freePort, openPage, runScript, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

// A synthetic terrain tile: rolling hills and basins, rasters that draw nothing.
function syntheticTile(z, x, y) {
  const g = 128;
  const n = (g + 1) ** 2;
  const buf = Buffer.alloc(20 + 13 * n);
  const span = 180 / 2 ** z;
  let lo = Infinity;
  let hi = -Infinity;
  for (let r = 0; r <= g; r++)
    for (let c = 0; c <= g; c++) {
      const h = 3000 * Math.sin((-180 + x * span + (c / g) * span) / 10) * Math.cos((90 - y * span - (r / g) * span) / 8) - 500;
      [lo, hi] = [Math.min(lo, h), Math.max(hi, h)];
      buf.writeFloatLE(h, 20 + 4 * (r * (g + 1) + c));
    }
  buf.writeUInt32LE(g, 0);
  buf.writeFloatLE(lo, 4);
  buf.writeFloatLE(hi, 8);
  buf.fill(255, 20 + 12 * n);
  return buf;
}

// Share of non-zero bytes in a PNG's filtered pixel rows: near zero for a blank or uniform picture.
function pngContent(png) {
  const parts = [];
  for (let at = 8; at < png.length; ) {
    const len = png.readUInt32BE(at);
    if (png.toString('ascii', at + 4, at + 8) === 'IDAT') parts.push(png.subarray(at + 8, at + 8 + len));
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(parts));
  let set = 0;
  for (const b of raw) if (b) set++;
  return set / raw.length;
}

// Places on four continents, each well inland: the world view opens on them (two hemispheres).
const WORLD = [
  { lat: 40.25, lon: -5.2, photos: 9, place: 'Gredos', country: 'Spain' },
  { lat: -1.5, lon: 35.1, photos: 9, place: 'Mara', country: 'Kenya' },
  { lat: -17.5, lon: -57.0, photos: 9, place: 'Pantanal', country: 'Brazil' },
  { lat: -24.0, lon: 31.5, photos: 9, place: 'Kruger', country: 'South Africa' },
  { lat: 44.6, lon: -110.5, photos: 9, place: 'Yellowstone', country: 'United States' },
];

/**
 * The dashboard as it opens on places spread over the world, at both sizes: its canvases have
 * their container's size, each pin sits on land (not in the ocean beside it), and no block lies
 * over another or over the timeline.
 */
async function spreadWorld(page) {
  await page.route('**/places*', (route) => route.fulfill({ json: { places: WORLD } }));
  for (const size of [{ width: 1280, height: 800 }, { width: 800, height: 600 }]) {
    const at = 'the world dashboard at ' + size.width + '×' + size.height;
    await page.setViewportSize(size);
    await page.reload();
    // Ready: the land drawn and a pin for each place (none under the pointer, none hidden by a spin).
    const ready = await waitFor(at + ': its pins', () => page.evaluate((n) => document.querySelectorAll('.home-globe .globe-pin-key').length >= n && !!document.querySelector('.home-globe canvas.globe-vector'), WORLD.length), 30_000).catch(() => false);
    check(ready, at + ': the globe pins the ' + WORLD.length + ' places');
    if (!ready) continue;
    // The flight to the first aim ends within its 6 s at most: the pins read once they rest.
    let last = '';
    await waitFor(at + ': the camera at rest', async () => {
      const now = await page.evaluate(() => [...document.querySelectorAll('.home-globe .globe-pin-key')].map((k) => k.style.left + k.style.top).join());
      const still = now === last;
      last = now;
      return still || null;
    }, 10_000, 400).catch(() => undefined);
    const facts = await page.evaluate(() => {
      const box = document.querySelector('.home-globe');
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      const canvases = [...box.querySelectorAll('canvas')].map((c) => {
        const r = c.getBoundingClientRect();
        const ok = Math.abs(r.width - box.clientWidth) <= 1 && Math.abs(r.height - box.clientHeight) <= 1 && [1, ratio].some((d) => Math.abs(c.width - box.clientWidth * d) <= 2);
        return ok ? null : c.className + ' ' + c.width + '×' + c.height + ' drawn ' + Math.round(r.width) + '×' + Math.round(r.height) + ' in ' + box.clientWidth + '×' + box.clientHeight;
      }).filter(Boolean);
      // The ground under each pin's centre: land or its outline, never the ocean.
      const ground = box.querySelector('canvas.globe-vector');
      const g = ground.getContext('2d');
      const px = document.createElement('canvas').getContext('2d');
      const colour = (name) => {
        px.fillStyle = getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#000';
        px.fillRect(0, 0, 1, 1);
        return [...px.getImageData(0, 0, 1, 1).data].slice(0, 3);
      };
      const ocean = colour('--globe-ocean');
      const scale = ground.width / ground.getBoundingClientRect().width;
      const wet = [...box.querySelectorAll('.globe-pin-key')].filter((k) => {
        const x = Math.round((k.offsetLeft + k.offsetWidth / 2) * scale);
        const y = Math.round((k.offsetTop + k.offsetHeight / 2) * scale);
        const [r, gr, b, a] = g.getImageData(x, y, 1, 1).data;
        return a > 0 && Math.abs(r - ocean[0]) + Math.abs(gr - ocean[1]) + Math.abs(b - ocean[2]) < 12;
      }).map((k) => k.getAttribute('aria-label'));
      const names = ['.home-band', '.home-families', '.home-timeline', '.home-head'];
      const rects = names.flatMap((n) => [...document.querySelectorAll(n)].map((e) => [n, e.getBoundingClientRect()])).filter(([, r]) => r.width > 0 && r.height > 0);
      const over = [];
      for (let i = 0; i < rects.length; i++)
        for (let j = i + 1; j < rects.length; j++) {
          const [a, r] = rects[i];
          const [b, q] = rects[j];
          const w = Math.min(r.right, q.right) - Math.max(r.left, q.left);
          const h = Math.min(r.bottom, q.bottom) - Math.max(r.top, q.top);
          // The header's glass may run over the family column's top margin; the band's and the timeline's may not.
          if (w > 1 && h > 1 && !(a === '.home-head' || b === '.home-head')) over.push(a + ' over ' + b + ' by ' + Math.round(w) + '×' + Math.round(h) + 'px');
        }
      return { canvases, wet, over, flat: !!document.querySelector('.home-dashboard.is-flat') };
    });
    check(!facts.canvases.length, at + ': the globe\'s canvases have their container\'s size' + (facts.canvases.length ? ': ' + facts.canvases.join(', ') : ''));
    check(!facts.wet.length, at + (facts.flat ? ' (world view)' : '') + ': every pin sits on land' + (facts.wet.length ? ', not ' + facts.wet.join(', ') : ''));
    check(!facts.over.length, at + (facts.flat ? ' (world view)' : '') + ': no block lies over another' + (facts.over.length ? ': ' + facts.over.join(', ') : ''));
  }
  await page.unroute('**/places*');
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.reload();
  await waitFor('the sidebar', () => page.locator('.sidebar').count());
}

/**
 * Home's grid with the "Recently Spotted" cards, each naming its species in both names, and the
 * workspace "See all" opens over it: every default rule of axe at both sizes. The grid view is
 * left for the globe again.
 */
async function gridAndSeeAll(page) {
  await page.locator('.home-view-switch button', { hasText: 'Grid' }).click();
  const sci = page.locator('.home-recent-card .home-recent-sci');
  const named = await waitFor('a recent card with its scientific name', () => sci.count(), 30_000).catch(() => 0);
  check(named > 0, 'a "Recently Spotted" card shows a scientific name');
  if (named) {
    const card = page.locator('.home-recent-card').filter({ has: page.locator('.home-recent-sci') }).first().locator('.home-recent-open');
    const [label, text] = [await card.getAttribute('aria-label'), (await card.textContent()).replace(/\s+/g, ' ').trim()];
    check(label === text.replace(/^(.*?) (\S+ \S+)$/, '$1 · $2'), 'the card reads its two names as two words, its name keeps the dot: ' + JSON.stringify([text, label]));
  }
  await checkScreen(page, "home's grid", { main: '.home-grid-area', allRules: true });
  await page.locator('.home-recent .home-section-head').getByRole('button', { name: 'See all', exact: true }).click();
  const opened = await waitFor('the workspace from "See all"', () => page.locator('.stage-wrap[data-current]').count(), 30_000).catch(() => 0);
  check(opened > 0, '"See all" opens the workspace on the recent photos');
  if (opened) await checkScreen(page, 'the workspace opened from "See all"', { main: '.stage-wrap', allRules: true });
  await page.evaluate(() => (location.hash = '#/home'));
  await page.locator('.home-view-switch button', { hasText: 'Globe' }).click();
  await waitFor('the home globe again', () => page.locator('.home-globe').count(), 30_000);
}

async function main() {
  const [exe, fixture, photo] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node e2e/home.mjs <wrenlo> <page_fixture> <photo.jpg>');
  // A support address: the report dialog offers the e-mail only where one is set.
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/', WRENLO_SUPPORT_EMAIL: 'help@example.org' }, (root) =>
    execFileSync(fixture, [join(root, 'home', 'Pictures', 'Wrenlo'), photo], { stdio: 'inherit' }),
  );
  let browser;
  try {
    const opened = await openPage(chromium, run, 'home');
    browser = opened.browser;
    const page = opened.page;

    // The dashboard: the globe and the family column; with "/families/summary" at 501 the counts read "—".
    const homeErrors = [];
    page.on('pageerror', (err) => homeErrors.push(err.message));
    const cards = page.locator('.home-families .fam-card');
    check((await waitFor('the family column', async () => ((await cards.count()) === 5 ? 5 : null), 30_000).catch(() => 0)) === 5, 'the dashboard shows the five family cards');
    await page.route('**/families/summary**', (r) => r.fulfill({ status: 501, contentType: 'application/json', body: '{"error":"not_implemented"}' }));
    await page.reload();
    const dashes = await waitFor('the unavailable counts', async () => {
      const n = await page.locator('.home-families .fam-fig[title]', { hasText: '—' }).count();
      return n > 0 ? n : null;
    }, 30_000).catch(() => 0);
    check(dashes > 0 && (await page.locator('.home-globe canvas').count()) > 0, 'with "/families/summary" at 501 the globe shows and the family counts read "—": ' + dashes);
    await page.unroute('**/families/summary**');
    check(homeErrors.length === 0, 'no page error on the dashboard: ' + homeErrors.join(' | '));

    // The fixture's photos span three days: the timeline works in hours.
    const slider = page.locator('.timeline [role=slider]');
    const shown = await waitFor('the timeline', () => slider.count(), 30_000).catch(() => 0);
    if (!shown) {
      const days = await run.api('/timeline/days');
      console.log('timeline answer ' + days.status + ' ' + JSON.stringify(days.json).slice(0, 300));
      console.log('page: ' + (await page.locator('body').innerText()).slice(0, 600) + ' hash ' + (await page.evaluate(() => location.hash)));
      throw new Error('no timeline on the home screen');
    }
    // The slider shows before the first counts arrive: keys only move over the fixture's bins.
    const filled = await waitFor('the counted bins', async () => {
      const values = await page.locator('.timeline .timeline-bar').evaluateAll((bars) => bars.map((b) => Number(b.getAttribute('data-value'))));
      return values.some((v) => v > 0) ? true : null;
    }, 30_000).catch(() => false);
    check(filled, 'the timeline counts the fixture photos');
    // A loaded machine may draw the slider again between the focus and the key: the key is
    // pressed again on a freshly focused slider until a selection shows.
    const band = page.locator('.timeline-selection');
    let selected = 0;
    for (let tries = 0; tries < 6 && !selected; tries++) {
      await slider.focus();
      await page.keyboard.press('ArrowRight');
      selected = await waitFor('a selection', () => band.count(), 5000).catch(() => 0);
    }
    if (!selected) console.log('page: ' + (await page.evaluate(() => document.body.innerText.slice(0, 400))));
    const from = Number(await band.getAttribute('data-from'));
    await page.keyboard.press('ArrowRight');
    const next = await waitFor('the next bin', async () => {
      const at = Number(await band.getAttribute('data-from'));
      return at !== from ? at : null;
    }, 30_000).catch(() => from);
    check(next === from + 1, 'Right arrow moves the selection by one bin: ' + from + ' → ' + next);
    check(/\d/.test((await slider.getAttribute('aria-valuetext')) ?? ''), 'the slider names its period');
    // A period narrows the globe to its own places: Escape clears it before the pins are counted.
    await page.keyboard.press('Escape');
    await waitFor('the period cleared', async () => ((await band.count()) === 0 ? true : null), 10_000).catch(() => false);

    // The globe draws its ocean and graticule, and a pin at each of the fixture's places.
    const painted = await waitFor('the globe', () => page.evaluate(() => {
      const c = document.querySelector('.home-globe canvas');
      const ctx = c?.getContext('2d');
      if (!c || !ctx) return null;
      const data = ctx.getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
      return null;
    }), 10_000).catch(() => false);
    check(painted === true, 'the home globe is drawn');
    // A pointer over the globe keeps it from spinning; the pins settle once the aim's flight ends.
    const globeBox = await page.locator('.home-globe').boundingBox();
    if (globeBox) await page.mouse.move(globeBox.x + 20, globeBox.y + 20);
    const pinned = await waitFor('the pins', () => page.evaluate(() => {
      const c = document.querySelector('.home-globe canvas.globe-pins');
      const ctx = c?.getContext('2d');
      const keys = [...document.querySelectorAll('.home-globe .globe-pin-key')];
      if (!ctx || keys.length < 2) return null;
      const at = keys.map((k) => ({ label: k.getAttribute('aria-label'), x: k.offsetLeft + 9, y: k.offsetTop + 9 }));
      const inked = at.every((p) => ctx.getImageData(Math.round(p.x), Math.round(p.y), 1, 1).data[3] > 200);
      return inked ? at.map((p) => p.label).sort().join(', ') : null;
    }), 20_000).catch(() => '');
    check(/Camargue/.test(pinned) && /Donana/.test(pinned), 'the globe pins the fixture places: ' + pinned);
    const title = await page.title();
    check(/^Wrenlo( • .+)?$/.test(title), 'the page is titled as the window: ' + JSON.stringify(title));
    await checkScreen(page, 'home', { main: '.screen-area', allRules: true });
    await spreadWorld(page);
    await checkHomeBand(page);
    await checkExpandedGear(page);
    await gridAndSeeAll(page);

    // A source's tag reads on the sources panel, also once the photo view's styles are in the page:
    // the fixture's catalog has no known path, so its row carries the offline tag.
    await page.evaluate(() => (location.hash = '#/home?idn=1'));
    await waitFor('the photo view', () => page.locator('.stage-wrap[data-current]').count(), 30_000);
    await page.evaluate(() => (location.hash = '#/home'));
    await waitFor('the sources bar', () => page.locator('.sources-trigger').count(), 30_000);
    await page.locator('.sources-trigger').first().click();
    const tag = await waitFor('the offline tag', () => page.locator('.sources-panel .source-row .is-offline').count(), 15_000).catch(() => 0);
    check(tag === 1, 'the source without a known path shows its offline tag');
    const unread = await contrastFaults(page, '.sources-panel');
    check(!unread.length, 'the sources panel with an offline source: text contrast at AA' + unread.slice(0, 4).map((n) => '\n      ' + n.target + ' — ' + n.why).join(''));
    await page.keyboard.press('Escape');

    // With the photo view's styles in the page too, a tile's rating stars keep to their corner,
    // clear of its confirmed mark: every photo served rated.
    await page.route('**/browse-shots**', async (route) => {
      const answer = await route.fetch();
      const json = await answer.json().catch(() => null);
      if (!Array.isArray(json?.shots)) return route.fulfill({ response: answer });
      await route.fulfill({ response: answer, json: { ...json, shots: json.shots.map((s) => ({ ...s, rating: 5 })) } });
    });
    await page.evaluate(() => (location.hash = '#/catalogue/photos'));
    const marked = await waitFor('a rated confirmed tile', () => page.locator('.photo-tile:has(.tile-validated) .tile-rating').count(), 30_000).catch(() => 0);
    check(marked > 0, 'the photo grid shows a confirmed tile with its rating');
    const overlaps = await page.locator('.photo-tile:has(.tile-validated)').evaluateAll((tiles) =>
      tiles.flatMap((tile) => {
        const a = tile.querySelector('.tile-validated')?.getBoundingClientRect();
        const b = tile.querySelector('.tile-rating')?.getBoundingClientRect();
        if (!a || !b) return [];
        const apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
        return apart ? [] : [tile.getAttribute('data-lr-id') + ': stars ' + Math.round(b.width) + '×' + Math.round(b.height) + ' at ' + Math.round(b.left - tile.getBoundingClientRect().left)];
      }),
    );
    check(!overlaps.length, 'the rating stars of a tile lie clear of its confirmed mark' + (overlaps.length ? ': ' + overlaps.join(', ') : ''));
    await page.unroute('**/browse-shots**');

    // The trips screen: the trip made here, or the honest state while trips are not in the build.
    const made = await run.api('/trips', { start: '2024-05-01', end: '2024-05-03', name: 'Pond days', place: 'France', lat: null, lon: null, radiusKm: null, parentId: null });
    await page.evaluate(() => (location.hash = '#/trips'));
    const screen = page.locator('.trips-screen');
    await waitFor('the trips screen', () => screen.count(), 15_000);
    if (made.status === 501) {
      const said = await waitFor('the not-in-build text', async () => ((await screen.innerText()).includes('Not available in this build yet') ? true : null), 10_000).catch(() => false);
      check(said, 'with POST /trips at 501 the trips screen says so');
    } else {
      const card = page.locator('.trip-card', { hasText: 'Pond days' });
      const listed = await waitFor('the trip card', () => card.count(), 15_000).catch(() => 0);
      check(listed === 1, 'the trips screen lists the trip');
      if (listed) {
        // The card settles once its track arrived (its photo count replaces "–").
        await waitFor('the trip facts', async () => (/\d+ photos/.test(await card.innerText()) ? true : null), 15_000).catch(() => undefined);
        await card.focus();
        await page.keyboard.press('Enter');
        const drawer = await waitFor('the drawer', () => page.locator('.trip-drawer').count(), 5000).catch(() => 0);
        check(drawer === 1, 'Enter on the card opens its drawer: ' + drawer);
        if (drawer) {
          // "Show on the globe" goes home naming the trip; then back to the list.
          await page.locator('.trip-drawer').getByRole('button', { name: 'Show on the globe' }).click();
          const home = await waitFor('the home globe', async () => ((await page.locator('.home-globe').count()) ? await page.evaluate(() => location.hash) : null), 10_000).catch(() => '');
          check(home.startsWith('#/home') && /[?&]trip=\d+/.test(home), 'Show on the globe opens the home globe on the trip: ' + home);
          await page.evaluate(() => (location.hash = '#/trips'));
          await waitFor('the trips screen again', () => screen.count(), 15_000);
        }
      }

      await checkScreen(page, 'trips', { main: '.trips-screen' });
      // A trips file saved in Windows-1252 goes through the preview into the list.
      await page.locator('.trips-import-menu > button').click();
      const csv = Buffer.concat([Buffer.from('name,start,end,place\nMarais,2023-04-02,2023-04-05,"Ar'), Buffer.from([0xe8]), Buffer.from('s, France"\n')]);
      await page.locator('.trips-import-menu input[type=file]').setInputFiles({ name: 'trips.csv', mimeType: 'text/csv', buffer: csv });
      const sheet = page.locator('.trip-import[role=dialog]');
      // The preview takes the focus on opening and Escape closes it; then the same file again.
      const previewShown = () => waitFor('the import preview', async () => ((await sheet.count()) && (await sheet.innerText()).includes('1 valid trip ') ? true : null), 15_000).catch(() => false);
      await checkEscapeCloses(page, 'the trip import sheet', previewShown, '.trip-import[role=dialog]', null,
        () => checkScreen(page, 'the trip import sheet', { main: '.trip-import', minShown: 120, scope: '.trip-import' }));
      await page.locator('.trips-import-menu > button').click();
      await page.locator('.trips-import-menu input[type=file]').setInputFiles({ name: 'trips.csv', mimeType: 'text/csv', buffer: csv });
      const previewed = await waitFor('the import preview', async () => ((await sheet.count()) && (await sheet.innerText()).includes('1 valid trip ') ? await sheet.innerText() : null), 15_000).catch(() => '');
      check(previewed.includes('1 valid trip '), 'the import preview counts the valid trip: ' + JSON.stringify(previewed.slice(0, 120)));
      await sheet.getByRole('button', { name: 'Import', exact: true }).click();
      const imported = await waitFor('the imported trip', () => page.locator('.trip-card', { hasText: 'Marais' }).count(), 15_000).catch(() => 0);
      check(imported === 1, 'the imported trip is listed');
      const stored = ((await run.api('/trips')).json?.trips ?? []).find((t) => t.name === 'Marais');
      check(!!stored, 'GET /trips holds the imported trip: ' + JSON.stringify(stored?.place));
    }
    // A report the back-end cannot send keeps what was typed and offers the e-mail instead.
    await page.route('**/report-bug', (route) =>
      route.request().method() === 'POST' ? route.fulfill({ status: 501, contentType: 'application/json', body: '{"error":"not_implemented"}' }) : route.continue(),
    );
    // Both forms open with the caret in their title; untouched, the first Escape closes them.
    for (const [label, what] of [['Report a bug', 'the bug report form'], ['Suggest a feature', 'the suggestion form']])
      await checkEscapeCloses(page, what, () => page.locator('.sidebar button[aria-label="' + label + '"]').click(), '.report-dialog', '.report-dialog input',
        () => checkScreen(page, what, { main: '.report-dialog form', minShown: 120, scope: '.report-dialog' }));
    await page.locator('.sidebar button[aria-label="Report a bug"]').click();
    const dialog = page.locator('.report-dialog');
    await waitFor('the report dialog', () => dialog.count(), 5000);
    await dialog.locator('input').first().fill('Globe stays dark');
    await dialog.locator('input[type=email]').fill('me@example.com');
    await dialog.getByRole('button', { name: 'Send report' }).click();
    const failed = await waitFor('the send failure', () => dialog.locator('[role=alert]').count(), 15_000).catch(() => 0);
    check(failed === 1, 'with POST /report-bug at 501 the dialog says the send failed');
    check((await dialog.locator('input').first().inputValue()) === 'Globe stays dark', 'the typed title stays');
    // The support address is read once the send failed: the e-mail shows when it has come.
    const mail = await waitFor('the e-mail fallback', () => dialog.getByRole('button', { name: 'Send by e-mail' }).count(), 5000).catch(() => 0);
    check(mail === 1, 'the dialog offers the e-mail fallback');
    await page.keyboard.press('Escape');
    // The field trip report and the collections screen read the fixture through the real routes.
    await page.evaluate(() => (location.hash = '#/fieldtrip'));
    const report = await waitFor('the field trip report', async () => {
      const tile = page.locator('.fieldtrip-tile', { hasText: 'Photos analyzed' });
      return (await tile.count()) && (await page.locator('.fieldtrip-screen section').count()) >= 2 ? await tile.innerText() : null;
    }, 15_000).catch(() => '');
    check(/[1-9]/.test(report), 'the field trip summary counts the analysed photos: ' + JSON.stringify(report));
    await checkScreen(page, 'the field trip report', { main: '.fieldtrip-screen' });
    await page.evaluate(() => (location.hash = '#/collection'));
    const collections = await waitFor('the collections screen', async () => ((await page.locator('.collections-screen h1').count()) ? await page.locator('.collections-figures').innerText() : null), 15_000).catch(() => '');
    check(collections.includes('collections'), 'the collections screen shows its figures: ' + JSON.stringify(collections));
    await checkScreen(page, 'the collections screen', { main: '.collections-screen' });
    // The Thesaurus Manager takes the focus on open, so its Escape answers.
    await page.evaluate(() => (location.hash = '#/settings'));
    await waitFor('the settings', () => page.locator('.settings-screen').count(), 20_000);
    await page.locator('.settings-screen button').filter({ hasText: 'Hierarchical Keywords' }).first().click();
    await checkEscapeCloses(page, 'the Thesaurus Manager', () => page.locator('.kw-thesaurus-line button').click(), '.thes-panel', '.thes-panel',
      () => checkScreen(page, 'the Thesaurus Manager', { main: '.thes-panel', minShown: 120, scope: '.thes-panel' }));
    // The dashboard shares its period with the catalogue: "Remove all" in its search lets go of the trip's dates.
    await page.evaluate(() => (location.hash = '#/home'));
    // With the trip's chips the button also counts them: "Search, 2 active filters".
    await page.getByRole('button', { name: /^Search/ }).first().click({ timeout: 30_000 }).catch((err) => console.log('search button: ' + err.message));
    const removeAll = page.getByRole('button', { name: 'Remove all' });
    const chips = await waitFor('the chips', () => removeAll.count(), 30_000).catch(() => 0);
    if (chips !== 1) console.log('search: ' + (await page.evaluate(() => location.hash + ' ' + (document.querySelector('.home-search')?.outerHTML ?? 'none').slice(0, 400))));
    check(chips === 1, 'the dashboard search shows the chips of the trip period');
    await removeAll.click().catch(() => undefined);
    // The catalogue's photo grid shows the fixture's photos; with "/browse-shots" at 501 it says so.
    await page.evaluate(() => (location.hash = '#/catalogue/photos'));
    const tiles = page.locator('.photo-grid .photo-tile[data-lr-id]');
    const listed = await waitFor('the photo tiles', () => tiles.count(), 20_000).catch(() => 0);
    check(listed > 0, 'the photo grid shows the fixture photos: ' + listed);
    await checkScreen(page, 'the catalogue grid', { main: '.photo-grid' });
    // Enough photos for full rows: the fixture's three answered forty times over.
    await page.route('**/browse-shots*', async (route) => {
      const answer = await (await route.fetch()).json();
      const shots = answer.shots ?? [];
      if (shots.length) answer.shots = Array.from({ length: 40 }, (_, i) => ({ ...shots[i % shots.length], lrId: 'G' + i }));
      await route.fulfill({ json: answer });
    });
    // Five minutes of use: the relief invitation shows beside the grid, which it must not cover.
    await page.evaluate(() => localStorage.setItem('wrenlo.usageSeconds', '600'));
    await page.reload();
    const invited = await waitFor('the relief invitation', () => page.locator('.relief-invite').count(), 15_000).catch(() => 0);
    check(invited === 1, 'after five minutes of use the relief invitation shows');
    const full = await waitFor('forty photo tiles', async () => ((await tiles.count()) >= 12 ? true : null), 20_000).catch(() => false);
    check(full, 'the photo grid shows rows of photos');
    await checkScreen(page, 'the catalogue grid of forty photos', { main: '.photo-grid' });
    await page.unroute('**/browse-shots*');
    if (listed) {
      // Space over a photo opens its quick look with the workspace's actions; Space closes it.
      await tiles.first().hover();
      await page.keyboard.press('Space');
      const panel = page.locator('.ql-panel.photo[role=dialog]');
      const actions = await waitFor('the quick look', async () => ((await panel.count()) && (await panel.locator('.ql-actions button:not([disabled])').count()) >= 3 ? await panel.locator('.ql-actions').innerText() : null), 10_000).catch(() => '');
      check(/Confirm/.test(actions) && /Set location/.test(actions), 'Space over a photo tile opens its quick look with its actions: ' + JSON.stringify(actions));
      await page.keyboard.press('Space');
      check((await panel.count()) === 0, 'Space closes the quick look');
    }
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await page.route('**/browse-shots*', (route) => route.fulfill({ status: 501, json: { error: 'not_implemented' } }));
    await page.reload();
    const grid = page.locator('.catalogue');
    await waitFor('the catalogue', () => grid.count(), 30_000);
    const honest = await waitFor('the not-in-build text', async () => ((await grid.innerText()).includes('Not available in this build yet') ? true : null), 15_000).catch(() => false);
    check(honest, 'with GET /browse-shots at 501 the photo grid says "Not available in this build yet"');
    check(errors.length === 0, 'no page error on the photo grid: ' + errors.join(' | '));
    await page.unroute('**/browse-shots*');

    const bare = await page.evaluate(() => [...document.querySelectorAll('img, image')].filter((i) => /^https?:/.test(i.getAttribute('src') ?? i.getAttribute('href') ?? '')).length);
    check(bare === 0, 'no picture element points at the API');

    // The relief globe over synthetic tiles served by a stub in place of the installed packs. The
    // browser draws WebGL in software: the check runs in a smaller window without shadows (fewer
    // shaders to compile, no shadow map to draw), and the picture is read from the canvas itself
    // (its buffer kept between frames) instead of a screenshot, which waits for a compositor frame
    // the busy renderer may not give in time. It comes last: the relief stays on and keeps the
    // software renderer busy.
    let tilesServed = 0;
    await page.route('**/geo/relief/status', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ ready: true, active: true, maxLevel: 2, parts: [] }) }));
    await page.route('**/geo/relief/prefs', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ engine: 'relief', depth: 1, shadows: false, detail: 'full', lut: 'wrenlo' }) }));
    await page.route(/\/geo\/terrain\/\d+\/\d+\/\d+/, (r) => {
      const [z, x, y] = new URL(r.request().url()).pathname.split('/').slice(3).map(Number);
      tilesServed++;
      return r.fulfill({ contentType: 'application/octet-stream', body: syntheticTile(z, x, y) });
    });
    await page.addInitScript(() => {
      const make = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, attrs) {
        return make.call(this, kind, /webgl/.test(kind) ? { ...attrs, preserveDrawingBuffer: true } : attrs);
      };
    });
    page.on('console', (m) => m.text().includes('[relief]') && console.log('page: ' + m.text()));
    await page.setViewportSize({ width: 640, height: 480 });
    // The page opens again on the dashboard, so that its relief requests all meet the stubs: the
    // page of the catalogue asked for the relief state when it loaded, and the dashboard's globe
    // joins a request still under way rather than sending its own, which could keep the real
    // answer (no relief) until the next poll, minutes later.
    const asked = Date.now();
    await page.evaluate(() => history.replaceState(null, '', '#/home'));
    await page.reload();
    // Up to two minutes: the suite starts its browser scripts together, beside the heaviest
    // tests, and on a busy machine the software renderer's first frame can take a minute.
    const attached = await waitFor('the relief globe', () => page.evaluate(() => document.documentElement.hasAttribute('data-globe-relief') && !!document.querySelector('.globe-relief canvas')), 120_000).catch(() => false);
    check(attached, 'relief on: the globe attaches the relief renderer (' + ((Date.now() - asked) / 1000).toFixed(0) + ' s)');
    if (attached) {
      // A pointer move keeps the globe from spinning, so that the software renderer can rest.
      const reliefBox = await page.locator('.home-globe').boundingBox();
      if (reliefBox) await page.mouse.move(reliefBox.x + 30, reliefBox.y + 30);
      await waitFor('the relief labels', () => page.locator('.relief-labels .relief-label').count(), 20_000).catch(() => 0);
      if (reliefBox) await page.mouse.move(reliefBox.x + 20, reliefBox.y + 20);
      // The software renderer draws the tiles in its own time, slower on a busy machine: look again
      // until they show (or the time is up), not so often that reading the picture slows the drawing.
      let share = 0;
      const began = Date.now();
      const picture = () =>
        page.evaluate(() => document.querySelector('.globe-relief canvas')?.toDataURL('image/png') ?? '').catch((err) => (console.log('relief picture: ' + err.message), ''));
      await waitFor('the relief tiles drawn', async () => {
        const url = await picture();
        share = url.startsWith('data:image/png;base64,') ? pngContent(Buffer.from(url.slice(22), 'base64')) : 0;
        return share > 0.02;
      }, 60_000, 250).catch(() => false);
      check(tilesServed > 0 && share > 0.02, 'the relief globe draws the synthetic tiles: ' + tilesServed + ' tiles served, ' + (share * 100).toFixed(1) + ' % of the picture set after ' + ((Date.now() - began) / 1000).toFixed(0) + ' s');
    }
  } finally {
    if (browser) await browser.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

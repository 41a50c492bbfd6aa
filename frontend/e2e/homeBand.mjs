// The home band beside a chosen place and the foot of the home without a date: every control of
// the band and of the family column can be pressed where it is drawn (the point at its centre is
// the control itself), the band ends before the column, and a timeline with no date gives its
// band back to the globe and the grid. The page is on the home globe with pins.
import { checkScreen } from './screenCheck.mjs';
import { check, waitFor } from './support.mjs';

const SIZES = [
  { width: 1280, height: 800 },
  { width: 800, height: 600 },
];

/** The controls of the band and the family column covered at their centre, and the band's overlap with the column. */
function coveredControls() {
  const column = document.querySelector('.home-families');
  const columnBox = column?.getBoundingClientRect();
  const shown = (b) => b.checkVisibility({ opacityProperty: true, visibilityProperty: true }) && !b.closest('.is-folded, .is-strips-hidden');
  const covered = [...document.querySelectorAll('.home-band button, .home-families button')]
    .filter((b) => {
      const r = b.getBoundingClientRect();
      if (!r.width || !r.height || !shown(b)) return false;
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      // A card the column's own scroll leaves out of view is not drawn there.
      if (b.closest('.home-families') && columnBox && (y < columnBox.top || y > columnBox.bottom)) return false;
      const hit = document.elementFromPoint(x, y);
      return !(hit && (hit === b || b.contains(hit)));
    })
    .map((b) => (b.getAttribute('aria-label') || b.textContent.trim()).slice(0, 40));
  const band = document.querySelector('.home-band')?.getBoundingClientRect();
  const overlap = band && columnBox ? Math.max(0, Math.min(band.right, columnBox.right) - Math.max(band.left, columnBox.left)) * (Math.min(band.bottom, columnBox.bottom) > Math.max(band.top, columnBox.top) ? 1 : 0) : 0;
  return { covered, overlap: Math.round(overlap) };
}

export async function checkHomeBand(page) {
  // A pin the pointer reaches (the globe's canvas under its centre) is clicked as a user would.
  const target = await waitFor('a pin to choose', () => page.evaluate(() => {
    for (const key of document.querySelectorAll('.home-globe .globe-pin-key')) {
      const x = key.offsetLeft + key.offsetWidth / 2;
      const y = key.offsetTop + key.offsetHeight / 2;
      const box = key.offsetParent.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + x, box.top + y);
      if (hit?.tagName === 'CANVAS' && hit.closest('.home-globe')) return { x: box.left + x, y: box.top + y, place: key.getAttribute('aria-label') };
    }
    return null;
  }), 30_000).catch(() => null);
  check(!!target, 'the home globe has a pin the pointer reaches');
  if (!target) return;
  const place = target.place;
  await page.mouse.click(target.x, target.y);
  await waitFor('the place in the band', async () => ((await page.locator('.home-band').innerText()).includes(place.split(' · ')[0]) ? true : null), 10_000).catch(() => undefined);
  for (const size of SIZES) {
    const at = 'the band of ' + place + ' at ' + size.width + '×' + size.height;
    await page.setViewportSize(size);
    // The band moves in 280 ms once the globe has drawn at the new size; it is read once it has
    // stood still for three looks in a row.
    const looks = [];
    await waitFor(at + ': the band at rest', async () => {
      looks.push(await page.evaluate(() => JSON.stringify(document.querySelector('.home-band')?.getBoundingClientRect())));
      return looks.length >= 3 && looks.slice(-3).every((l) => l === looks[looks.length - 1]) ? true : null;
    }, 15_000, 400).catch(() => undefined);
    const facts = await page.evaluate(coveredControls);
    check(facts.overlap === 0, at + ': the band ends before the family column' + (facts.overlap ? ' (' + facts.overlap + ' px under it)' : ''));
    check(!facts.covered.length, at + ': every control of the band and the family column can be pressed' + (facts.covered.length ? ', not ' + facts.covered.join(', ') : ''));
    // The column scrolls when its cards are taller than the room: its last card shows whole at its end.
    const end = await page.evaluate(() => {
      const column = document.querySelector('.home-families');
      const cards = column?.querySelectorAll('.fam-card');
      if (!column || !cards?.length) return null;
      column.scrollTop = column.scrollHeight;
      // The scroll offset is whole pixels, the layout is not: less than a pixel is no cut.
      const cut = Math.floor(cards[cards.length - 1].getBoundingClientRect().bottom - column.getBoundingClientRect().bottom);
      column.scrollTop = 0;
      return { cut: Math.max(0, cut) };
    });
    check(end?.cut === 0, at + ': the family column scrolls to its last card: ' + JSON.stringify(end));
  }
  await checkScreen(page, 'the home band beside a place', { main: '.screen-area', allRules: true });

  // No date in the library: the timeline draws nothing and takes no room.
  await page.route('**/timeline/days**', (route) => route.fulfill({ json: { buckets: [], undated: 1 } }));
  await page.setViewportSize(SIZES[0]);
  await page.reload();
  await waitFor('the home globe', () => page.locator('.home-globe').count(), 30_000);
  // The globe takes its new height once it has measured the room the empty timeline gave back:
  // read until it has, the last reading kept for the message.
  let foot = null;
  await waitFor('the foot without a date', async () => {
    foot = await page.evaluate(() => {
      const dashboard = document.querySelector('.home-dashboard')?.getBoundingClientRect();
      const timeline = document.querySelector('.home-timeline');
      const globe = document.querySelector('.home-globe')?.getBoundingClientRect();
      if (!dashboard || !timeline || !globe || timeline.childElementCount) return null;
      return { timeline: timeline.getBoundingClientRect().height, gap: Math.round(dashboard.bottom - globe.bottom) };
    });
    return foot?.timeline === 0 && foot?.gap === 0 ? true : null;
  }, 15_000).catch(() => undefined);
  check(foot?.timeline === 0 && foot?.gap === 0, 'without a date the timeline takes no room and the globe reaches the foot: ' + JSON.stringify(foot));
  await page.locator('.home-view-switch button', { hasText: 'Grid' }).click();
  let grid = null;
  await waitFor('the grid to its end', async () => {
    grid = await page.evaluate(() => {
      const area = document.querySelector('.home-grid-area');
      const cards = area?.querySelectorAll('.fam-card');
      if (!area || !cards?.length) return null;
      area.scrollTop = area.scrollHeight;
      const box = area.getBoundingClientRect();
      const last = cards[cards.length - 1].getBoundingClientRect();
      return { cut: Math.max(0, Math.round(last.bottom - box.bottom)), gap: Math.round(document.querySelector('.home-dashboard').getBoundingClientRect().bottom - box.bottom) };
    });
    return grid?.cut === 0 && grid?.gap === 0 ? true : null;
  }, 15_000).catch(() => undefined);
  check(grid?.cut === 0 && grid?.gap === 0, 'without a date the grid runs to the foot and its last class card shows whole: ' + JSON.stringify(grid));
  await page.locator('.home-view-switch button', { hasText: 'Globe' }).click();
  await page.unroute('**/timeline/days**');
  await page.reload();
  await waitFor('the sidebar', () => page.locator('.sidebar').count());
}

// The gear of the band's block, served by the walk: the fixture's photos carry no lens.
const GEAR_ROWS = Array.from({ length: 7 }, (_, i) => ({ key: ['EF 100-400mm', 'RF 800mm F11', 'EF 24-70mm', 'RF 100mm Macro', 'EF 70-200mm', 'RF 15-35mm', 'EF 300mm'][i], photos: 90 - 9 * i, species: 3, byGroup: { bird: 60 - 6 * i, mammal: 30 - 3 * i } }));

/** The controls of the expanded gear view that are not the element under their own centre. */
function coveredGearControls() {
  return [...document.querySelectorAll('.gear-modal button:not([disabled])')]
    .filter((b) => {
      const r = b.getBoundingClientRect();
      if (!r.width || !r.height) return false;
      const box = b.closest('.gear-modal').getBoundingClientRect();
      const y = r.top + r.height / 2;
      if (y < box.top || y > box.bottom) return false; // scrolled out of the view's own box
      const hit = document.elementFromPoint(r.left + r.width / 2, y);
      return !(hit && (hit === b || b.contains(hit)));
    })
    .map((b) => (b.getAttribute('aria-label') || b.textContent.trim()).slice(0, 40));
}

/** The band's gear block expanded: drawn over the family column, every control pressable, each region named once. */
export async function checkExpandedGear(page) {
  await page.route('**/gear/summary**', (route) => route.fulfill({ json: { rows: GEAR_ROWS } }));
  await page.route('**/gear/rows**', (route) => route.fulfill({ json: { gears: [], groups: [], cells: [] } }));
  await page.setViewportSize(SIZES[0]);
  await page.reload();
  const expand = page.locator('.home-band .gear-expand');
  const there = await waitFor('the band gear block', () => expand.count(), 30_000).catch(() => 0);
  check(there > 0, 'the home band shows its gear block with the expand button');
  if (there) {
    await expand.first().click();
    const opened = await waitFor('the expanded gear view', () => page.locator('.gear-modal .gear-row').count(), 10_000).catch(() => 0);
    check(opened > 0, 'the expand button opens the gear view');
    if (opened) {
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const covered = await page.evaluate(coveredGearControls);
        check(!covered.length, 'the expanded gear view at ' + size.width + '×' + size.height + ': every control can be pressed' + (covered.length ? ', not ' + covered.join(', ') : ''));
      }
      await checkScreen(page, 'the expanded gear view', { main: '.gear-modal', minShown: 120, allRules: true });
      await page.keyboard.press('Escape');
      check((await page.locator('.gear-modal').count()) === 0, 'Escape closes the expanded gear view');
    }
  }
  await page.unroute('**/gear/summary**');
  await page.unroute('**/gear/rows**');
  await page.setViewportSize(SIZES[0]);
  await page.reload();
  await waitFor('the sidebar', () => page.locator('.sidebar').count());
}

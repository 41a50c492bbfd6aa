// Takes the guides' screenshots of the page, after the screens change (not at every build):
// node guide/figures.mjs <wrenlo> <page_fixture> [--out FOLDER] [languages, default "en fr"].
// Each language has a program of its own, started on an album of animal photos whose boxes were
// drawn and whose species were named by hand (ALBUM below), with the page in that language. Each
// figure is written to <FOLDER>/<lang>/<name>.jpg (by default guide/figures, which the page's
// build embeds into guide/<lang>.html), once the screen's fades have ended. The script fails,
// leaving the pictures already taken, when an error banner shows, when a screen shows an empty
// state or lacks what its caption promises, when its text names a test fixture or a temporary
// folder, when the photo of a figure shows no animal box, or when a box names another species than
// the one confirmed for it.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { freePort, openPage, startWrenlo, waitFor } from '../e2e/support.mjs';
import { contrastFaults } from '../e2e/screenCheck.mjs';
import { EMPTY_STATES, emptyStateIn, fixtureNameIn, machinePathIn, titleBarWarningIn } from './checks.mjs';

const ROOT = resolve(import.meta.dirname, '../..');
const SAMPLES = join(ROOT, 'third_party/testdata/darknet');
const SHARED = process.env.WRENLO_TESTDATA_DIR ?? join(ROOT, '../shared/testdata');

// The species seen on the photos, named by a person looking at them.
const SPECIES = {
  eagle: { sci: 'Haliaeetus leucocephalus', class: 'Aves', order: 'Accipitriformes', family: 'Accipitridae', en: 'Bald Eagle', fr: 'Pygargue à tête blanche' },
  giraffe: { sci: 'Giraffa camelopardalis', class: 'Mammalia', order: 'Artiodactyla', family: 'Giraffidae', en: 'Giraffe', fr: 'Girafe' },
  zebra: { sci: 'Equus quagga', class: 'Mammalia', order: 'Perissodactyla', family: 'Equidae', en: 'Plains Zebra', fr: 'Zèbre des plaines' },
  horse: { sci: 'Equus caballus', class: 'Mammalia', order: 'Perissodactyla', family: 'Equidae', en: 'Horse', fr: 'Cheval' },
  dog: { sci: 'Canis familiaris', class: 'Mammalia', order: 'Carnivora', family: 'Canidae', en: 'Dog', fr: 'Chien' },
  squirrel: { sci: 'Sciurus carolinensis', class: 'Mammalia', order: 'Rodentia', family: 'Sciuridae', en: 'Eastern Gray Squirrel', fr: 'Écureuil gris' },
};

// The home folder the figures show, as a user's reads: the program and the album's fixture run in
// a mount namespace of their own where the run's temporary home is mounted at this path (over an
// empty /home of that namespace), so that nothing is written outside the run's folder.
const USER_HOME = '/home/alex';
const MOUNT_HOME = 'home=$0 real=$1; shift; mount -t tmpfs tmpfs /home && mkdir -p "$home" && mount --bind "$real" "$home" && HOME="$home" exec "$@"';

/** `exe args` run with the run's home at USER_HOME: as root in a mount namespace, else in a user namespace too. */
function inUserHome(root, exe, args) {
  const user = process.getuid?.() === 0 ? [] : ['--user', '--map-root-user'];
  return ['unshare', [...user, '--mount', '--propagation', 'private', 'sh', '-c', MOUNT_HOME, USER_HOME, join(root, 'home'), exe, ...args]];
}

// The folder source the photos are read from, as a photographer would name it in each language.
const SOURCE = { en: 'Field trips 2024', fr: 'Sorties nature 2024' };

// Animal photos only: the test detector's sample photos and a shared one, under the file names a
// camera gives. Boxes (x, y, width, height, fractions of the photo) drawn by hand round each
// animal; the eagle is the first to review.
const ALBUM = [
  { key: 'fs:eagle', name: 'DSC_4127.jpg', file: join(SAMPLES, 'eagle.jpg'), captured: '2024-05-06 07:40:00', place: [59.64, -151.54, 'United States', 'US', 'Homer, Alaska'], animals: [['eagle', 'bird', [0.17, 0.165, 0.605, 0.71], 'to_review', 0.94]] },
  {
    key: 'fs:giraffe',
    name: 'DSC_2291.jpg',
    file: join(SAMPLES, 'giraffe.jpg'),
    captured: '2024-05-04 16:10:00',
    place: [-1.49, 35.14, 'Kenya', 'KE', 'Maasai Mara'],
    animals: [
      ['giraffe', 'mammal', [0.345, 0.055, 0.55, 0.825], 'validated', 0.96],
      ['zebra', 'mammal', [0.495, 0.41, 0.35, 0.44], 'to_review', 0.88],
    ],
  },
  {
    key: 'fs:horses',
    name: 'DSC_1873.jpg',
    file: join(SAMPLES, 'horses.jpg'),
    captured: '2024-05-02 11:25:00',
    place: [45.67, -111.04, 'United States', 'US', 'Gallatin Valley, Montana'],
    animals: [
      ['horse', 'mammal', [0.0, 0.375, 0.41, 0.425], 'validated', 0.9],
      ['horse', 'mammal', [0.3, 0.38, 0.24, 0.32], 'validated', 0.86],
      ['horse', 'mammal', [0.565, 0.41, 0.205, 0.27], 'validated', 0.84],
    ],
  },
  { key: 'fs:dog', name: 'IMG_2045.jpg', file: join(SAMPLES, 'dog.jpg'), captured: '2024-04-28 09:05:00', place: [47.61, -122.33, 'United States', 'US', 'Seattle'], animals: [['dog', 'mammal', [0.17, 0.38, 0.23, 0.56], 'validated', 0.93]] },
  { key: 'fs:squirrel', name: 'IMG_5910.jpg', file: join(SHARED, 'photos/sidecar/IMG_5910.jpg'), captured: '2024-04-20 15:30:00', place: [39.1, -94.58, 'United States', 'US', 'Kansas City'], animals: [['squirrel', 'mammal', [0.5, 0.12, 0.36, 0.6], 'to_review', 0.91]] },
];

// Each figure: the page's address, what must show before the picture is taken, optional steps
// (each waiting for what it brings), what the caption promises it shows (`content`), and whether
// it shows a photo whose boxes are checked; `contrast`, where its text must read at AA; `dialog`, the
// one dialog it may show.
const FIGURES = [
  { name: 'home', hash: '#/home', ready: '.sidebar', content: '.fam-name' },
  { name: 'sources', hash: '#/home', ready: '.sources-trigger', steps: [[(page) => page.locator('.sources-trigger').first().click(), '.sources-panel']], content: '.sources-panel .source-row', contrast: '.sources-bar, .sources-panel' },
  { name: 'catalogue', hash: '#/catalogue/species', ready: '.species-explorer .sp-name', names: '.sp-name', content: '.species-explorer .sp-name' },
  { name: 'identify', hash: '#/home?idn=1', ready: '.stage-wrap[data-current] .det-label', photo: true, content: '.photo-stage .det-box' },
  { name: 'tree', hash: '#/catalogue/tol', ready: '.tree-cascade', content: '.tree-cascade .tree-count' },
  { name: 'settings', hash: '#/settings', ready: '.settings-screen', content: '.settings-screen' },
  {
    // The studio on the photo open in the workspace, its first card design chosen and drawn.
    name: 'share',
    hash: '#/home?idn=1',
    ready: '.stage-wrap[data-current] .det-label',
    steps: [
      [(page, labels) => page.getByRole('button', { name: labels['identify.share'], exact: true }).click(), '.share-studio .share-design:not([disabled])'],
      [(page) => page.locator('.share-studio .share-design:not([disabled])').first().click(), 'canvas.share-stage-card[data-texts]'],
    ],
    content: 'canvas.share-stage-card',
    dialog: '.share-studio',
  },
];
// What a screen shows while it is still preparing something.
const BUSY = '.queue-hires';
const WIDTH = 1280;
const HEIGHT = 800;

/** The album in one language, its photos in `folder`: what page_fixture --album reads. */
function albumOf(lang, folder) {
  return {
    source: { name: SOURCE[lang] ?? SOURCE.en, folder },
    photos: ALBUM.map((p) => {
      if (!existsSync(p.file)) throw new Error('missing photo ' + p.file + ' (scripts/setup fetches the samples; the shared test data lies beside the checkout)');
      const [lat, lon, country, code, location] = p.place;
      const animals = p.animals.map(([id, cls, box, state, confidence]) => {
        const s = SPECIES[id];
        return { class: cls, box, state, confidence, species: { sci: s.sci, class: s.class, order: s.order, family: s.family, common: s[lang] ?? s.en } };
      });
      return { key: p.key, name: p.name, file: p.file, captured: p.captured, lat, lon, country, code, location, animals };
    }),
  };
}

/** The name each photo's boxes must show, in their order. */
const expectedNames = (lang) => new Map(ALBUM.map((p) => [p.key, p.animals.map(([id]) => SPECIES[id][lang] ?? SPECIES[id].en)]));

/** Fails on any error banner the screen shows. */
async function noBanner(page, what) {
  const banners = page.locator('[role="alert"]:visible, .banner-danger:visible');
  if (await banners.count()) throw new Error(what + ' shows an error banner: ' + JSON.stringify(await banners.allInnerTexts()));
  const warning = await page.evaluate(titleBarWarningIn);
  if (warning) throw new Error(what + ' shows a warning in the title bar: ' + JSON.stringify(warning));
}

/** Fails unless the current photo shows a box for each of its animals, each named as confirmed. */
async function checkBoxes(page, lang, what) {
  const key = await page.locator('.stage-wrap').getAttribute('data-current');
  const expected = expectedNames(lang).get(key ?? '');
  if (!expected) throw new Error(what + ': the photo shown (' + key + ') is not of the album');
  const labels = (await page.locator('.photo-stage .det-box .det-label .det-select').allInnerTexts()).map((l) => l.replace(/^\s*(✓|\d+)\s*/, '').trim());
  if (!labels.length) throw new Error(what + ': photo ' + key + ' shows no animal box');
  if (JSON.stringify(labels) !== JSON.stringify(expected)) throw new Error(what + ': photo ' + key + ' names ' + JSON.stringify(labels) + ', confirmed ' + JSON.stringify(expected));
  return key + ' ' + labels.join(', ');
}

/** Fails when a name the screen lists is not one of the confirmed species. */
async function checkNames(page, selector, lang, what) {
  const known = new Set(Object.values(SPECIES).map((s) => s[lang] ?? s.en));
  const names = (await page.locator(selector).allInnerTexts()).map((n) => n.trim());
  const strangers = names.filter((n) => !known.has(n));
  if (!names.length || strangers.length) throw new Error(what + ' lists ' + JSON.stringify(names) + ', not the confirmed species');
  return names.join(', ');
}

/** Fails when the screen says it has nothing to show, or lacks what the caption promises. */
async function notEmpty(page, f, what) {
  const empty = await page.evaluate(emptyStateIn, EMPTY_STATES);
  if (empty) throw new Error(what + ' shows an empty screen ("' + empty + '") where its caption promises content');
  if (!(await page.locator(f.content).filter({ visible: true }).count())) throw new Error(what + ' shows none of ' + f.content + ', which its caption promises');
}

/** Fails when a dialog covers the screen, other than the one the figure shows. */
async function noStrayDialog(page, f, what) {
  const open = await page.locator('[role="dialog"][aria-modal="true"]:visible, [role="alertdialog"]:visible').evaluateAll((ds, allowed) => ds.filter((d) => !(allowed && d.matches(allowed))).map((d) => d.getAttribute('aria-label') ?? d.className), f.dialog ?? null);
  if (open.length) throw new Error(what + ' is covered by the dialog ' + JSON.stringify(open));
}

/** Fails when the figure's visible text, a card's drawn texts included, names a test fixture or a temporary folder. */
async function noFixtureNames(page, what) {
  const drawn = await page.locator('canvas[data-texts]').evaluateAll((cs) => cs.map((c) => c.getAttribute('data-texts') ?? ''));
  const texts = [await page.locator('body').innerText(), ...drawn];
  const name = fixtureNameIn(texts);
  if (name) throw new Error(what + ' shows the test name "' + name + '"');
  const path = machinePathIn(texts);
  if (path) throw new Error(what + ' shows the temporary path "' + path + '"');
}

/** Waits, bounded, until no fade or other finite animation of the page runs, then one more frame. */
async function fadesEnded(page, what) {
  const still = () =>
    page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => (a.playState === 'running' || a.playState === 'pending') && a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => (a.animationName ?? a.transitionProperty ?? 'animation') + ' on ' + (a.effect?.target?.className || a.effect?.target?.tagName)),
    );
  await waitFor(what + ' (its fades to end)', async () => ((await still()).length === 0 ? true : null), 15_000).catch(async () => {
    throw new Error(what + ': still moving after 15 s: ' + JSON.stringify(await still()));
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function figuresOf(exe, fixture, lang, out) {
  const aside = mkdtempSync(join(tmpdir(), 'wrenlo-figures-'));
  const album = join(aside, 'album.json');
  // A detector that loads (the stand-in, sealed with the tests' key): the page shows no failure.
  const pack = join(aside, '01ef96.pak');
  const key = execFileSync(fixture, ['--sealed-detector', pack], { encoding: 'utf8' }).trim();
  // A species model that loads with its species list, where a set-up program keeps them: the title
  // bar shows no warning. (Its names mean nothing: the album's species are named by hand.)
  const species = join(aside, 'species');
  execFileSync(fixture, ['--species-model', species], { stdio: 'inherit' });
  const env = { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/', WRENLO_PACK_KEY: key };
  const run = await startWrenlo(exe, [], env, (root) => {
    writeFileSync(album, JSON.stringify(albumOf(lang, join(USER_HOME, 'Pictures', SOURCE[lang] ?? SOURCE.en))));
    execFileSync(...inUserHome(root, fixture, ['--album', join(USER_HOME, 'Pictures', 'Wrenlo'), album]), { stdio: 'inherit' });
    copyFileSync(pack, join(root, 'home', 'Pictures', 'Wrenlo', 'models', '01ef96.pak'));
    copyFileSync(join(species, 'taxonomy.duckdb'), join(root, 'home', 'Pictures', 'Wrenlo', 'taxonomy.duckdb'));
    const models = join(root, 'home', 'Pictures', 'Wrenlo', 'models');
    for (const name of ['BioCLIP2ImageEncoder_fp16.onnx', 'c1d9a4.usearch', 'f30b72.usearch']) copyFileSync(join(species, name), join(models, name));
  }, inUserHome);
  const labels = JSON.parse(readFileSync(join(import.meta.dirname, '../src/i18n/locales', lang + '.json'), 'utf8'));
  let browser;
  try {
    const session = await openPage(chromium, run, 'figures ' + lang, () => undefined, { viewport: { width: WIDTH, height: HEIGHT } });
    browser = session.browser;
    const page = session.page;
    // Motion reduced, as a user may set it: the globe holds the framing of the album's places
    // instead of spinning on after a while, and each screen shows its final state.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.evaluate((l) => localStorage.setItem('wrenlo-lang', l), lang);
    // The burst stacks' notice greets a first start once; the figures show the screens after it.
    const seen = await run.api('/settings', { stacks_intro_seen: true });
    if (seen.status !== 200) throw new Error(lang + ': the burst notice could not be marked seen: ' + JSON.stringify(seen));
    const dir = join(out, lang);
    mkdirSync(dir, { recursive: true });
    for (const f of FIGURES) {
      const what = lang + ' ' + f.name;
      const started = Date.now();
      // Each screen from a fresh load, so that nothing left open by the one before shows.
      await page.evaluate((h) => (location.hash = h), f.hash);
      await page.reload();
      await waitFor(what + ' (' + f.ready + ')', () => page.locator(f.ready).count(), 60_000);
      for (const [step, shown] of f.steps ?? []) {
        await step(page, labels);
        await waitFor(what + ' (' + shown + ')', () => page.locator(shown).count(), 45_000);
      }
      // Pictures and fonts of the screen, then its fades to their end.
      // Work the screen shows in progress (previews being prepared) ends before the picture.
      await waitFor(what + ' (the work in progress to end)', async () => ((await page.locator(BUSY).count()) === 0 ? true : null), 45_000);
      // (The page polls the program all along: the network is never idle, its pictures end.)
      await waitFor(what + ' (its pictures)', () => page.evaluate(() => [...document.images].every((i) => i.complete)), 15_000);
      await page.evaluate(() => document.fonts.ready);
      await fadesEnded(page, what);
      // The page speaks the figure's language: the sidebar's guide entry says so.
      const guide = await page.locator('[data-help-section="s1"]').getAttribute('aria-label');
      if (guide !== labels['app.userGuide']) throw new Error(what + ': the page is not in "' + lang + '" (' + guide + ')');
      await noBanner(page, what);
      await noStrayDialog(page, f, what);
      await notEmpty(page, f, what);
      await noFixtureNames(page, what);
      for (const scope of f.contrast?.split(', ') ?? []) {
        const faults = await contrastFaults(page, scope);
        if (faults.length) throw new Error(what + ': text of ' + scope + ' does not read at AA: ' + faults.slice(0, 4).map((n) => n.target + ' — ' + n.why).join('; '));
      }
      const shows = f.photo ? await checkBoxes(page, lang, what) : f.names ? await checkNames(page, f.names, lang, what) : '';
      const file = join(dir, f.name + '.jpg');
      writeFileSync(file, await page.screenshot({ type: 'jpeg', quality: 62 }));
      console.log(what + ': ' + statSync(file).size + ' bytes in ' + ((Date.now() - started) / 1000).toFixed(1) + ' s' + (shows ? ' — ' + shows : ''));
    }
  } finally {
    await browser?.close().catch(() => undefined);
    await run.stop();
    rmSync(aside, { recursive: true, force: true });
  }
}

async function main() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--out');
  const out = at >= 0 ? resolve(args.splice(at, 2)[1] ?? '') : join(import.meta.dirname, 'figures');
  const [exe, fixture, ...langs] = args;
  if (!exe || !fixture) throw new Error('usage: node guide/figures.mjs <wrenlo> <page_fixture> [--out FOLDER] [en fr …]');
  for (const lang of langs.length ? langs : ['en', 'fr']) await figuresOf(exe, fixture, lang, out);
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err instanceof Error ? err.message : err);
    process.exit(1);
  },
);

// End-to-end check of the user guides, the page's own faces and the What's New tab on a filled
// data folder: node e2e/guide.mjs <path to wrenlo> <path to page_fixture> <a JPEG photo>.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { check, freePort, openPage, runScript, startWrenlo, throwOnFailures, waitFor } from './support.mjs';

// Every anchor a help button of the page opens, with labels of the controls of its screen: its
// section must name one of them as the page shows it, in the guide's language.
const ANCHORS = {
  s1: ['app.userGuide', 'nav.home', 'app.catalogue'],
  s4: ['sources.add.folder', 'sources.add.lr'],
  's4-5': ['report.title', 'report.export'],
  's4-7': ['settings.keepAwake', 'settings.performance'],
  's4-8': ['sources.exclude.menuExclude', 'sources.exclude.listTitle'],
  's4-9': ['settings.rawJpegPairs'],
  's5-1': ['home.map.reset', 'home.map.zoomOut'],
  's5-2': ['home.search.chips', 'home.kingdom'],
  's5-3': ['home.tiles.withAnimals', 'home.seeAll'],
  's5-6': ['home.gtTabs.trips', 'nav.trips'],
  's6-1': ['explorer.sort', 'catalogue.mode.species'],
  's6-2': ['catalogue.mode.photos'],
  's6-4': ['catalogue.mode.bulk', 'explorer.select'],
  's6-9': ['identify.addLocationCta', 'settings.writeLocation'],
  's6-12': ['lrCompare.button'],
  's7-1': ['identify.filters', 'identify.search', 'identify.refresh'],
  's7-3': ['identify.candidatesHead'],
  's7-5': ['identify.detectionThreshold'],
  's7-6': ['identify.draw', 'identify.nameThisDetection'],
  's7-7': ['identify.showZones', 'identify.exploreSummary'],
  's7-9': ['identify.focusLabel', 'identify.focusAdvancedScore'],
  's7-10': ['identify.selectSpecies'],
  's7-11': ['identify.addLocationCta'],
  's7-13': ['speciesLists.title', 'speciesLists.newList'],
  's7-14': ['identify.range.fit'],
  's7-15': ['settings.lowQuality'],
  s8: ['tree.modeLabel', 'tree.export', 'settings.treeMode'],
  s9: ['app.settings'],
  's9-1': ['settings.interfaceLanguage'],
  's9-2': ['settings.nav.lightroom', 'settings.lrSidecar'],
  's9-3': ['settings.detMore', 'settings.nav.confidence'],
  's9-4': ['settings.backup.now', 'settings.backup.title'],
  's9-5': ['settings.nav.apple'],
  's9-6': ['app.checkAgain', 'settings.performance'],
  's9-7': ['settings.nav.export'],
  's9-8': ['settings.acknowledgments', 'settings.whatsNew'],
  's9-9': ['settings.nav.bursts'],
  's9-10': ['settings.theme', 'settings.textSize'],
  's9-11': ['settings.writeMetadata', 'settings.writeJpeg', 'settings.writePsd'],
  's9-12': ['settings.nav.sync'],
  s10: ['settings.writeHierarchical', 'settings.nav.keywords'],
  's10-2': ['settings.keywordLanguage'],
  's10-5': ['settings.rewriteKwTitle'],
  s13: ['share.studio.title', 'nav.shares'],
  's13-6': ['share.studio.title', 'identify.share'],
};

const labels = (lang) => JSON.parse(readFileSync(join('src', 'i18n', 'locales', lang + '.json'), 'utf8'));

/** Each anchor's text and paragraph count: a chapter up to its first subsection, a subsection up to the next. */
function readSections(page, anchors) {
  return page.evaluate((ids) => {
    const out = {};
    for (const id of ids) {
      const el = document.getElementById(id);
      if (!el) continue;
      const parts = [];
      if (el.tagName === 'SECTION') {
        for (const child of el.children) {
          if (child.tagName === 'H3') break;
          parts.push(child);
        }
      } else {
        for (let n = el.nextElementSibling; n && n.tagName !== 'H3'; n = n.nextElementSibling) parts.push(n);
      }
      out[id] = {
        paragraphs: parts.filter((p) => p.tagName === 'P' && p.textContent.trim().length > 20).length,
        text: parts.map((p) => p.textContent).join(' '),
      };
    }
    return out;
  }, anchors);
}

const words = (text, list) => (text.toLowerCase().match(new RegExp('\\b(' + list.join('|') + ')\\b', 'g')) ?? []).length;

async function main() {
  const [exe, fixture, photo] = process.argv.slice(2);
  if (!exe || !fixture || !photo) throw new Error('usage: node e2e/guide.mjs <wrenlo> <page_fixture> <photo.jpg>');
  const run = await startWrenlo(exe, [], { WRENLO_RESOURCE_SERVICE: 'http://127.0.0.1:' + (await freePort()) + '/' }, (root) =>
    execFileSync(fixture, [join(root, 'home', 'Pictures', 'Wrenlo'), photo], { stdio: 'inherit' }),
  );
  let browser;
  try {
    const fonts = [];
    const session = await openPage(chromium, run, 'guide', (p) =>
      p.on('response', (r) => /ibm-plex-(sans|mono)/.test(r.url()) && fonts.push(r.url() + ' ' + r.status())),
    );
    browser = session.browser;
    const page = session.page;
    const origin = new URL(page.url()).origin;
    const base = page.url().replace(/#.*$/, '').replace(/[^/]*$/, '');

    // The page's own faces, loaded from its own files.
    const faces = await page.evaluate(async () => {
      await document.fonts.load('16px "IBM Plex Sans"');
      await document.fonts.load('16px "IBM Plex Mono"');
      const loaded = (family) => [...document.fonts].some((f) => f.family.replace(/"/g, '') === family && f.status === 'loaded');
      return {
        sans: document.fonts.check('16px "IBM Plex Sans"') && loaded('IBM Plex Sans'),
        mono: document.fonts.check('16px "IBM Plex Mono"') && loaded('IBM Plex Mono'),
        body: getComputedStyle(document.body).fontFamily,
      };
    });
    check(faces.sans && faces.mono, 'IBM Plex Sans and Mono are loaded faces of the page (' + JSON.stringify(faces) + ')');
    const both = () => ['ibm-plex-sans', 'ibm-plex-mono'].every((face) => fonts.some((f) => f.includes(face)));
    await waitFor('both faces fetched', both, 10_000).catch(() => false);
    check(both() && fonts.every((f) => f.startsWith(origin + '/') && f.endsWith(' 200')), 'the faces come from the page\'s own files: ' + fonts.join(', '));

    // The What's New tab, opened as the main page opens it, read, then closed by "Got it": no
    // request of it answered 400 or more.
    const bad = [];
    const seen = [];
    const onResponse = (r) => {
      let from = null;
      try {
        from = r.frame().page();
      } catch {
        /* the tab's own navigation, asked before its frame exists */
      }
      if (from === page) return;
      seen.push(r.status() + ' ' + r.url());
      if (r.status() >= 400) bad.push(r.request().method() + ' ' + r.url() + ' ' + r.status());
    };
    page.context().on('response', onResponse);
    const [tab] = await Promise.all([
      page.waitForEvent('popup'),
      page.evaluate(() => window.open('whats-new.html', 'wrenlo-whats-new')),
    ]);
    const title = await waitFor('the What\'s New title', async () => (await tab.locator('.wnw-title').count()) && tab.locator('.wnw-title').innerText(), 30_000).catch(() => '');
    const summary = (await tab.locator('.wnw-summary').count()) ? await tab.locator('.wnw-summary').innerText() : '';
    const notes = await tab.locator('.wnw').innerText().catch(() => '');
    const en = labels('en');
    check(title === 'Wrenlo 1.1.0' && summary === en['whatsnew.v110.summary'], 'What\'s New shows this build\'s notes: ' + title + ' / ' + summary);
    check(!/on their way|will (appear|be listed) here/i.test(notes), 'What\'s New holds real notes, not placeholders');
    const closed = tab.waitForEvent('close', { timeout: 20_000 }).then(() => true, () => false);
    await tab.locator('.wnw-btn').click();
    check(await closed, '"Got it" closes the What\'s New tab');
    check(await page.evaluate(() => localStorage.getItem('wrenlo.whatsNew.seenVersion')) === '1.1.0', '"Got it" marks 1.1.0 seen');
    page.context().off('response', onResponse);
    check(seen.length > 0 && bad.length === 0, 'the What\'s New tab makes no request answered ≥ 400' + (bad.length ? ': ' + bad.join(', ') : ''));

    // A tab opened by hand holds no session: "Got it" still closes it without a refused request.
    const alone = await browser.newContext();
    try {
      const lone = await alone.newPage();
      const refused = [];
      lone.on('response', (r) => r.status() >= 400 && refused.push(r.request().method() + ' ' + r.url() + ' ' + r.status()));
      await lone.goto(base + 'whats-new.html');
      await waitFor('the lone tab\'s button', () => lone.locator('.wnw-btn').count(), 30_000);
      // The page's own close, which comes after the shell's answer: recorded instead of done.
      await lone.evaluate(() => (window.close = () => (window.__closed = true)));
      await lone.locator('.wnw-btn').click();
      const shut = await waitFor('the lone tab to close itself', () => lone.evaluate(() => window.__closed === true), 20_000).catch(() => false);
      check(shut && refused.length === 0, 'a What\'s New tab without a session closes itself with no request answered ≥ 400' + (refused.length ? ': ' + refused.join(', ') : ''));
    } finally {
      await alone.close();
    }

    // Both guides: every help anchor holds prose naming a control of its screen, no figure broken.
    for (const lang of ['en', 'fr']) {
      const dict = labels(lang);
      await page.goto(base + 'guide/' + lang + '.html?v=1#s1');
      const sections = await readSections(page, Object.keys(ANCHORS));
      const empty = [];
      const unnamed = [];
      for (const [anchor, keys] of Object.entries(ANCHORS)) {
        const s = sections[anchor];
        if (!s || s.paragraphs < 1) empty.push(anchor);
        else if (!keys.some((k) => dict[k] && s.text.includes(dict[k]))) unnamed.push(anchor + ' (' + keys.map((k) => dict[k]).join(' / ') + ')');
      }
      check(empty.length === 0, lang + ': every help anchor holds a paragraph' + (empty.length ? '; empty: ' + empty.join(', ') : ''));
      check(unnamed.length === 0, lang + ': every help anchor names a control by its label' + (unnamed.length ? '; not named: ' + unnamed.join(', ') : ''));
      const figures = await page.evaluate(() =>
        [...document.images].map((img) => ({ ok: img.complete && img.naturalWidth > 0, src: img.src.slice(0, 40) })),
      );
      check(figures.length > 0 && figures.every((f) => f.ok), lang + ': ' + figures.length + ' figures, none broken');
      const text = await page.locator('main').innerText();
      const fr = words(text, ['le', 'la', 'les', 'des', 'et', 'une', 'dans', 'pour']);
      const engl = words(text, ['the', 'and', 'of', 'to', 'with', 'is', 'for']);
      if (lang === 'fr') check((await page.getAttribute('html', 'lang')) === 'fr' && fr > 10 * engl, 'the French guide is in French (' + fr + ' French to ' + engl + ' English words)');
      else check(engl > 10 * fr, 'the English guide is in English (' + engl + ' English to ' + fr + ' French words)');
    }

    // In French, the sidebar's guide entry opens the French guide in the panel.
    await page.goto(base);
    await page.evaluate(() => localStorage.setItem('wrenlo-lang', 'fr'));
    await page.reload();
    await waitFor('the sidebar', () => page.locator('.sidebar').count());
    await page.getByRole('button', { name: labels('fr')['app.userGuide'] }).first().click();
    const src = await waitFor('the guide frame', () => page.locator('.help-frame').getAttribute('src'), 20_000).catch(() => '');
    check(/guide\/fr\.html\?v=\d+#s1$/.test(src ?? ''), 'the French interface opens the French guide: ' + src);
  } finally {
    await browser?.close().catch(() => undefined);
    await run.stop();
  }
  throwOnFailures(run);
}

runScript(main);

// Layout and readability of a screen at the two window sizes the page must hold: nothing wider
// than the window, the main content on screen, text contrast by axe-core (and, where asked, every
// other default rule of axe), Escape on dialogs.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { check, waitFor } from './support.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** axe-core in the page, once per page load. */
export async function withAxe(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE); // the page's CSP refuses inline scripts; an evaluation is the tool's own
}

export const SIZES = [
  { width: 1280, height: 800 },
  { width: 800, height: 600 },
];

/**
 * Contrast results axe cannot decide are decided here from the text's colour over the plain
 * background colours behind it (translucent ones composited); what has a picture, a gradient or
 * a canvas behind it fails unless listed below with the reason.
 */
export const UNDECIDED_OK = [
  { why: /only non-text characters/, reason: 'an icon button (an SVG or a sign such as × ›): no text to read, its name is its label' },
];

/** Axe's contrast violations, and the results it cannot decide that are not decided here, in `scope`. */
export async function contrastFaults(page, scope) {
  const axe = await axeContrast(page, scope);
  return [...axe.violations, ...axe.incomplete.filter((n) => !UNDECIDED_OK.some((ok) => (ok.why ?? /$^/).test(n.why) || (ok.target ?? /$^/).test(n.target)))];
}

async function axeContrast(page, scope) {
  await withAxe(page);
  return page.evaluate(async (within) => {
    const found = await window.axe.run(within ? document.querySelector(within) ?? document : document, { runOnly: ['color-contrast'], resultTypes: ['violations', 'incomplete'] });
    // What lies on top of the element's centre, when that is not the element: the layer axe could not see through.
    const onTop = (sel) => {
      const el = document.querySelector(sel);
      const r = el?.getBoundingClientRect();
      const hit = r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit && el !== hit && !el.contains(hit) ? ' (under ' + hit.tagName.toLowerCase() + '.' + String(hit.className).split(' ').join('.') + ')' : '';
    };
    // For what axe leaves undecided: the text's colour over the plain colours of the boxes behind it
    // (each composited on the next), or null when a picture, gradient or canvas lies behind.
    // Any CSS colour (the theme writes oklch) as sRGB bytes and alpha, read back from a 1 px canvas.
    const px = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    const rgba = (c) => {
      px.clearRect(0, 0, 1, 1);
      px.fillStyle = c;
      px.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = px.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const lum = ([r, g, b]) => {
      const ch = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
    };
    const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat([1]);
    const ownContrast = (sel) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      const layers = [];
      for (let a = el; a; a = a.parentElement) {
        const st = getComputedStyle(a);
        if (st.backgroundImage !== 'none' || ['CANVAS', 'IMG', 'VIDEO'].includes(a.tagName)) return null;
        const c = rgba(st.backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      if (!layers.length || layers[layers.length - 1][3] < 1) return null;
      const bg = layers.reduceRight((below, top) => over(top, below));
      const st = getComputedStyle(el);
      const fg = over(rgba(st.color), bg);
      const [hi, lo] = [lum(fg), lum(bg)].sort((x, y) => y - x);
      const ratio = (hi + 0.05) / (lo + 0.05);
      const size = parseFloat(st.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(st.fontWeight) >= 700);
      return { ratio: Math.round(ratio * 100) / 100, ok: ratio >= (large ? 3 : 4.5) };
    };
    const list = (results, decide) =>
      results.flatMap((r) =>
        r.nodes.map((n) => {
          const target = n.target.join(' ');
          const own = decide ? ownContrast(target) : null;
          return { target, own, why: (n.any[0]?.message ?? '').slice(0, 160) + onTop(target) + (own ? ' — its own colours give ' + own.ratio + ':1' : '') };
        }),
      );
    return { violations: list(found.violations, false), incomplete: list(found.incomplete, true).filter((n) => !n.own?.ok) };
  }, scope ?? null);
}

/**
 * Rules of axe's default set a screen may still break, each with the reason it stays; none today.
 * Contrast is decided above with its own reading of what axe leaves undecided.
 */
export const AXE_RULES_OK = [];

/** Every default axe rule but contrast: the violations as "rule — target: message". */
async function axeRules(page) {
  await withAxe(page);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'], rules: { 'color-contrast': { enabled: false } } });
    return r.violations.flatMap((v) => v.nodes.slice(0, 3).map((n) => ({ rule: v.id, text: v.id + ' — ' + n.target.join(' ') + ': ' + (n.failureSummary ?? '').split('\n').slice(0, 2).join(' ').slice(0, 140) })));
  });
  return found.filter((v) => !AXE_RULES_OK.some((ok) => ok.rule === v.rule));
}

/** What of the page is wider than the window, and how much of `main` shows uncovered. */
function layoutFacts(page, main) {
  return page.evaluate((mainSel) => {
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).join('.') : '');
    // What a box of overflow hidden, clip, auto or scroll cuts or scrolls is not wider than the window.
    const clipped = (el) => {
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const st = getComputedStyle(a);
        if (st.overflowX !== 'visible' || a.tagName.toLowerCase() === 'svg') return a.getBoundingClientRect().right <= vw + 1 && a.getBoundingClientRect().width <= vw + 1;
      }
      return false;
    };
    const wide = [];
    for (const el of document.body.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if ((r.width > vw + 1 || r.right > vw + 1) && r.height > 0 && getComputedStyle(el).visibility !== 'hidden' && !clipped(el)) wide.push(name(el) + ' ' + Math.round(r.left) + '…' + Math.round(r.right) + 'px');
      if (wide.length >= 4) break;
    }
    const scrollX = document.documentElement.scrollWidth > vw + 1 || document.body.scrollWidth > vw + 1;
    const el = document.querySelector(mainSel);
    let shown = null;
    if (el) {
      const r = el.getBoundingClientRect();
      const x0 = Math.max(0, r.left), x1 = Math.min(vw, r.right), y0 = Math.max(0, r.top), y1 = Math.min(vh, r.bottom);
      const w = Math.max(0, x1 - x0), h = Math.max(0, y1 - y0);
      // Five points of the part on screen: each must land on the main content, not on what covers it.
      const points = [[0.5, 0.5], [0.2, 0.2], [0.8, 0.2], [0.2, 0.8], [0.8, 0.8]];
      const covered = w && h
        ? points.map(([fx, fy]) => document.elementFromPoint(x0 + w * fx, y0 + h * fy)).filter((hit) => hit && !el.contains(hit) && !hit.contains(el)).map(name)
        : [];
      // The main content (or a box holding it) scrolling sideways cuts its last column: the window check cannot see it.
      const boxes = [];
      for (let a = el; a && a !== document.body; a = a.parentElement) boxes.push(a);
      const sideways = boxes.filter((b) => b.scrollWidth > b.clientWidth + 1 && ['auto', 'scroll', 'hidden'].includes(getComputedStyle(b).overflowX) && b.clientWidth > 0).slice(0, 3).map((b) => name(b) + ' ' + b.scrollWidth + 'px in ' + b.clientWidth);
      shown = { w: Math.round(w), h: Math.round(h), covered, sideways };
    }
    return { vw, vh, scrollX, docWidth: document.documentElement.scrollWidth, wide, shown };
  }, main);
}

/**
 * Controls drawn by a sign alone (no SVG, no letter or digit) whose sign the page's fonts cannot
 * draw: the browser's picture of it is the one of a character no font has (an empty box or
 * nothing), so a person sees a blank button.
 */
function bareGlyphs(page) {
  return page.evaluate(() => {
    const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    ctx.canvas.width = ctx.canvas.height = 48;
    const picture = (font, ch) => {
      ctx.clearRect(0, 0, 48, 48);
      ctx.font = font;
      ctx.textBaseline = 'middle';
      ctx.fillStyle = '#000';
      ctx.fillText(ch, 4, 24);
      return ctx.getImageData(0, 0, 48, 48).data.join(',');
    };
    const found = [];
    for (const el of document.querySelectorAll('button, [role=button], a[href]')) {
      const r = el.getBoundingClientRect();
      if (!r.width || !r.height || el.querySelector('svg, img, canvas')) continue;
      const text = el.textContent.trim();
      if (!text || /[\p{L}\p{N}]/u.test(text)) continue;
      const st = getComputedStyle(el);
      const font = '32px ' + st.fontFamily;
      // Two characters no font draws: a missing sign draws as they do.
      const none = new Set([picture(font, '\u{10FFFD}'), picture(font, '\u{10FFFC}')]);
      const missing = [...text].filter((ch) => !/\s|\uFE0F|\u200D/.test(ch) && none.has(picture(font, ch)));
      if (missing.length) found.push(JSON.stringify(text) + ' (' + (el.getAttribute('aria-label') ?? el.className) + ')');
    }
    return [...new Set(found)].slice(0, 6);
  });
}

/** A dialog or block fading in reads faint: its finite animations and transitions end first (at most 3 s). */
async function animationsEnded(page) {
  await page.evaluate(() =>
    Promise.race([
      Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity).map((a) => a.finished.catch(() => undefined))),
      new Promise((r) => setTimeout(r, 3000)),
    ]),
  );
}

/**
 * Checks the screen on show at both sizes and leaves the window at 1280 × 800. `main`: the
 * selector of the screen's content (the stage, the grid, the form) that must show, at least
 * `minShown` px each way, uncovered; `scope`: where to read contrast (default the whole page).
 */
export async function checkScreen(page, screen, { main, minShown = 160, scope, settle, allRules = false } = {}) {
  for (const size of SIZES) {
    const at = screen + ' at ' + size.width + '×' + size.height;
    await page.setViewportSize(size);
    // Two frames for the layout of the new size, then what the screen waits on.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    if (settle) await settle(page).catch(() => undefined);
    // A loaded machine may still be drawing the screen: its main content first has a size.
    await waitFor(at + ': ' + main, () => page.evaluate((sel) => { const r = document.querySelector(sel)?.getBoundingClientRect(); return !!r && r.width > 0 && r.height > 0; }, main), 10_000).catch(() => undefined);
    await animationsEnded(page);
    const facts = await layoutFacts(page, main);
    check(!facts.scrollX && !facts.wide.length, at + ': nothing wider than the window (document ' + facts.docWidth + 'px of ' + facts.vw + (facts.wide.length ? '; ' + facts.wide.join(', ') : '') + ')');
    const s = facts.shown;
    check(!!s && s.w >= Math.min(minShown, facts.vw) && s.h >= Math.min(minShown, facts.vh) && !s.covered.length,
      at + ': ' + main + ' shows ' + (s ? s.w + '×' + s.h + 'px' + (s.covered.length ? ', covered by ' + [...new Set(s.covered)].join(', ') : '') : 'nowhere'));
    check(!!s && !s.sideways.length, at + ': ' + main + ' does not scroll sideways' + (s?.sideways.length ? ' (' + s.sideways.join(', ') + ')' : ''));
    const glyphs = await bareGlyphs(page);
    check(!glyphs.length, at + ': every sign-only control draws in the page\'s own fonts' + (glyphs.length ? ': ' + glyphs.join(', ') : ''));
    const undecidedOf = (found) => found.incomplete.filter((n) => !UNDECIDED_OK.some((ok) => (ok.why ?? /$^/).test(n.why) || (ok.target ?? /$^/).test(n.target)));
    let axe = await axeContrast(page, scope);
    // A block that mounts while axe reads the page (a refetch after a settings write) is read
    // mid fade-in, and a line may lie a moment under a layer passing over it: a real fault is
    // still there once the fades have ended, a passing layer is not.
    if (axe.violations.length || undecidedOf(axe).length) {
      await animationsEnded(page);
      axe = await axeContrast(page, scope);
    }
    const undecided = undecidedOf(axe);
    check(!axe.violations.length, at + ': text contrast at AA' + axe.violations.slice(0, 5).map((n) => '\n      ' + n.target + ' — ' + n.why).join(''));
    check(!undecided.length, at + ': no contrast axe cannot decide' + undecided.slice(0, 5).map((n) => '\n      ' + n.target + ' — ' + n.why).join(''));
    if (allRules) {
      const broken = await axeRules(page);
      check(!broken.length, at + ': no violation of axe\'s default rules' + broken.slice(0, 6).map((v) => '\n      ' + v.text).join(''));
    }
  }
  await page.setViewportSize(SIZES[0]);
}

/**
 * Escape closes the dialog `dialog` that `open()` shows, with the focus where the dialog put it:
 * on `focus`, inside the dialog when `focus` is null, left alone when undefined (a dialog that
 * does not move it); `whileOpen()` runs before the Escape.
 */
export async function checkEscapeCloses(page, what, open, dialog, focus, whileOpen = async () => undefined) {
  await open();
  const shown = await waitFor(what, () => page.locator(dialog).count(), 10_000).catch(() => 0);
  check(shown > 0, what + ' opens');
  if (!shown) return;
  const focused = focus === undefined ? true : await waitFor('the focus in ' + what, () =>
    page.evaluate(([d, f]) => {
      const el = document.activeElement;
      return !!el && (f ? el.matches(f) : !!document.querySelector(d)?.contains(el));
    }, [dialog, focus ?? null]),
    5_000,
  ).catch(() => false);
  const where = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80) ?? 'nothing');
  if (focus !== undefined) check(focused, what + ': the focus is ' + (focus ?? 'inside') + ' on opening (' + where + ')');
  await whileOpen();
  await page.keyboard.press('Escape');
  const closed = await waitFor(what + ' to close', async () => ((await page.locator(dialog).count()) === 0 ? true : null), 5_000).catch(() => false);
  check(closed, what + ' closes on Escape');
  // A dialog left open would hide what the script does next.
  if (!closed) {
    await page.reload();
    await waitFor('the sidebar', () => page.locator('.sidebar').count());
  }
}

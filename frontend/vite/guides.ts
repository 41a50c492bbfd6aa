// Assembles the user guides: one source per language (frontend/guide/<lang>.html), the page's own
// labels put in from its dictionaries, screenshots embedded, into self-contained "guide/<lang>.html".
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Plugin } from 'vite';

const ROOT = resolve(import.meta.dirname, '..');
export const GUIDE_LANGS = ['en', 'fr', 'de', 'es', 'it', 'ja'] as const;
const TITLES: Record<string, string> = { en: 'Wrenlo — Getting started', fr: 'Wrenlo — Prise en main' };

const STYLE = `
body { margin: 0; font: 15px/1.55 system-ui, sans-serif; color: #1d2226; background: #fff; }
.masthead { padding: 28px 32px 18px; border-bottom: 1px solid #e3e6e8; }
.masthead h1 { margin: 0; font-size: 26px; }
.masthead p { margin: 6px 0 0; color: #55606a; }
nav.toc { position: fixed; top: 0; left: 0; bottom: 0; width: 246px; overflow-y: auto; padding: 18px 14px; box-sizing: border-box; border-right: 1px solid #e3e6e8; background: #f7f8f9; }
nav.toc ol { list-style: none; margin: 0; padding: 0; }
nav.toc a { display: block; padding: 3px 0; color: #2a5d7c; text-decoration: none; }
.page { margin-left: 246px; }
main { max-width: 760px; padding: 8px 32px 80px; }
section { padding-top: 12px; }
h3 { font-size: 17px; margin: 22px 0 8px; }
b.ui { font-weight: 600; background: #eef1f3; border-radius: 4px; padding: 0 4px; }
code { font-size: 13px; background: #f3f4f5; padding: 0 3px; border-radius: 3px; }
figure { margin: 14px 0; }
figure img { max-width: 100%; border: 1px solid #d9dde0; border-radius: 6px; }
figcaption { font-size: 13px; color: #55606a; }
@media (max-width: 1019px) { nav.toc { display: none; } .page { margin-left: 0; } }
html[data-theme="dark"] { color-scheme: dark; }
html[data-theme="dark"] body { color: #e4e3de; background: #16181a; }
html[data-theme="dark"] .masthead, html[data-theme="dark"] nav.toc { border-color: #2b2f33; }
html[data-theme="dark"] nav.toc { background: #1d2023; }
html[data-theme="dark"] a, html[data-theme="dark"] nav.toc a { color: #8fc1de; }
html[data-theme="dark"] .masthead p, html[data-theme="dark"] figcaption { color: #9aa3ab; }
html[data-theme="dark"] b.ui { background: #2a2e32; }
html[data-theme="dark"] code { background: #24282b; }
html[data-theme="dark"] figure img { border-color: #33383d; }
`;

const escape = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The guide of `lang`: its own source, or the English one until it is translated. */
export function buildGuide(lang: string, root = ROOT): { html: string; figures: number; missing: string[] } {
  const own = join(root, 'guide', lang + '.html');
  const srcLang = existsSync(own) ? lang : 'en';
  // The source's notes to its writers stay out of the document.
  const source = readFileSync(join(root, 'guide', srcLang + '.html'), 'utf8').replace(/<!--[\s\S]*?-->\n?/g, '');
  const labels = JSON.parse(readFileSync(join(root, 'src', 'i18n', 'locales', lang + '.json'), 'utf8')) as Record<string, string>;
  const english = JSON.parse(readFileSync(join(root, 'src', 'i18n', 'locales', 'en.json'), 'utf8')) as Record<string, string>;
  const missing: string[] = [];
  // {{key}}: a control named by the page's own label, in the guide's language.
  let body = source.replace(/\{\{([\w.]+)\}\}/g, (_, key: string) => {
    const text = srcLang === lang ? labels[key] : english[key];
    if (text === undefined) missing.push(key);
    return '<b class="ui">' + escape(text ?? key) + '</b>';
  });
  // <figure data-fig="name">caption</figure>: the screenshot of that language, else none.
  let figures = 0;
  body = body.replace(/<figure data-fig="([\w-]+)">([\s\S]*?)<\/figure>/g, (_, name: string, caption: string) => {
    const file = join(root, 'guide', 'figures', srcLang, name + '.jpg');
    if (!existsSync(file)) return '';
    figures++;
    const data = readFileSync(file).toString('base64');
    return `<figure><img src="data:image/jpeg;base64,${data}" alt="${escape(caption.replace(/<[^>]+>/g, '').trim())}"><figcaption>${caption.trim()}</figcaption></figure>`;
  });
  // Chapters numbered in reading order ("01"), subsections within their chapter ("4.1").
  const toc: string[] = [];
  let chapter = 0;
  let sub = 0;
  body = body.replace(/<(h2|h3)( id="[^"]+")?>([^<]*)<\/\1>/g, (_, tag: string, id: string | undefined, title: string) => {
    if (tag === 'h2') {
      chapter++;
      sub = 0;
      return `<h2>${String(chapter).padStart(2, '0')} ${title}</h2>`;
    }
    sub++;
    return `<h3${id ?? ''}>${chapter}.${sub} ${title}</h3>`;
  });
  for (const m of body.matchAll(/<section id="(s\d+)">\s*<h2>([^<]*)<\/h2>/g)) toc.push(`<li><a href="#${m[1]}">${m[2]}</a></li>`);
  const title = TITLES[srcLang] ?? TITLES.en;
  const html = `<!doctype html>
<html lang="${srcLang}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title}</title>
<style>${STYLE}</style>
</head>
<body>
<nav class="toc"><ol>
${toc.join('\n')}
</ol></nav>
<div class="page">
<header class="masthead"><h1>${title}</h1></header>
<main>
${body.trim()}
</main>
</div>
</body>
</html>
`;
  return { html, figures, missing };
}

/** Emits the six guides into the build and serves them to the development server. */
export function guidesPlugin(): Plugin {
  return {
    name: 'wrenlo-guides',
    generateBundle() {
      for (const lang of GUIDE_LANGS) {
        const { html, missing } = buildGuide(lang);
        if (missing.length) this.error(`guide/${lang}.html names labels the dictionary lacks: ${missing.join(', ')}`);
        this.emitFile({ type: 'asset', fileName: `guide/${lang}.html`, source: html });
      }
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const m = /^\/guide\/(\w\w)\.html/.exec(req.url ?? '');
        if (!m || !(GUIDE_LANGS as readonly string[]).includes(m[1])) return next();
        res.setHeader('Content-Type', 'text/html; charset=utf-8');
        res.end(buildGuide(m[1]).html);
      });
    },
  };
}

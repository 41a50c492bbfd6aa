// The web page of a set of photos: one self-contained HTML document (styles inline, the Inter
// Tight faces embedded) with a hero over a mosaic, statistics, and one card per species in
// groups by category, place or month.
import { shotGroup } from '../../collection/ranks';
import { perSpecies, speciesKeyOf, type Shot } from '../../collection/shots';
import { GROUP_BADGES } from '../../tables/groups';
import { localisedPlace } from '../../tables/countries';
import { speciesCount, thumbPath } from '../targets';
import { noEdits, type PageEdits } from './pageEdits';

export type GroupBy = 'category' | 'location' | 'month' | 'none';
export const GROUP_BYS: GroupBy[] = ['category', 'location', 'month', 'none'];

/** The categories in their page order, with their label keys and colours. */
export const CATEGORIES = [
  { key: 'bird', label: 'identify.catBirds', colour: 'oklch(0.78 0.16 65)' },
  { key: 'mammal', label: 'identify.catMammals', colour: 'oklch(0.72 0.13 35)' },
  { key: 'reptile', label: 'identify.catReptiles', colour: 'oklch(0.74 0.16 145)' },
  { key: 'aquatic', label: 'identify.catAquatic', colour: 'oklch(0.72 0.13 230)' },
  { key: 'insect', label: 'identify.catInsects', colour: 'oklch(0.78 0.17 300)' },
] as const;
type CategoryKey = (typeof CATEGORIES)[number]['key'];

export const MOSAIC_TILES = 12;

/** The place pin, drawn so that it needs no face with the glyph. */
const PIN = '<svg class="pin" width="10" height="13" viewBox="0 0 10 13" aria-hidden="true"><path d="M5 0a5 5 0 0 1 5 5c0 3.6-5 8-5 8S0 8.6 0 5a5 5 0 0 1 5-5zm0 3a2 2 0 1 0 0 4 2 2 0 0 0 0-4z" fill="currentColor"/></svg>';

export function categoryOf(s: Shot): CategoryKey | null {
  const group = shotGroup(s);
  const badge = group ? GROUP_BADGES[group] : null;
  return (CATEGORIES.find((c) => c.key === badge)?.key as CategoryKey | undefined) ?? null;
}

/** The categories of the photos' species, each once. */
export const categoriesOf = (shots: Shot[]): number => new Set(perSpecies(shots).map(categoryOf).filter(Boolean)).size;

export const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

export interface PageWords {
  t: (key: string, opts?: Record<string, unknown>) => string;
  lang: string;
}

export interface SpeciesCard {
  key: string;
  name: string;
  sci: string;
  photo: Shot;
  captures: number;
  places: number;
  place: string;
  country: string;
  months: string;
  year: string;
  category: CategoryKey | null;
}

export interface PageGroup {
  key: string;
  heading: string;
  /** A second line in the monospace face, and the group's country. */
  sub?: string;
  flag?: string;
  cards: SpeciesCard[];
}

/** Where a photo was taken, for counting places: its place's name, else its country. */
const placeOf = (s: Shot) => s.location || s.country || '';

const monthOf = (s: Shot) => (s.capturedAt && /^\d{4}-\d{2}/.test(s.capturedAt) ? s.capturedAt.slice(0, 7) : '');

/** The month range of a species' captures in short month names. */
export function monthRange(months: string[], lang: string): string {
  const sorted = months.filter(Boolean).sort();
  if (!sorted.length) return '';
  const name = (ym: string, year: boolean) => new Intl.DateTimeFormat(lang, { month: 'short', ...(year ? { year: 'numeric' } : {}), timeZone: 'UTC' }).format(new Date(ym + '-15T12:00:00Z'));
  const first = sorted[0]!;
  const last = sorted[sorted.length - 1]!;
  if (first === last) return name(last, true);
  if (first.slice(0, 4) === last.slice(0, 4)) return `${name(first, false)} – ${name(last, true)}`;
  return `${name(first, true)} – ${name(last, true)}`;
}

/**
 * One card per species, sorted by name; a photo of two species is on both cards. `pick` chooses
 * the photo that represents a species (its first by default).
 */
export function speciesCards(shots: Shot[], lang: string, pick: (list: Shot[]) => Shot = (list) => list[0]!): SpeciesCard[] {
  const bySpecies = new Map<string, Shot[]>();
  for (const s of perSpecies(shots)) {
    const key = speciesKeyOf({ sci: s.sci ?? null, name: s.species });
    if (!key) continue;
    bySpecies.set(key, [...(bySpecies.get(key) ?? []), s]);
  }
  return [...bySpecies]
    .map(([key, list]) => {
      const first = pick(list);
      const months = list.map(monthOf);
      const last = months.filter(Boolean).sort().at(-1) ?? '';
      return {
        key,
        name: first.species || first.sci || '',
        sci: first.sci || '',
        photo: first,
        captures: list.length,
        places: new Set(list.map(placeOf).filter(Boolean)).size,
        // The shown photo's place, else the first another photo names.
        place: localisedPlace(placeOf(first) || list.map(placeOf).find(Boolean) || '', lang),
        country: (first.countryCode || '').toLowerCase(),
        months: monthRange(months, lang),
        year: last.slice(0, 4),
        category: categoryOf(first),
      };
    })
    .sort((a, b) => a.name.localeCompare(b.name, lang));
}

const byCount = (a: { n: number }, b: { n: number }) => b.n - a.n;

/**
 * The groups of the page: categories in their order (others last, ties by size), places and
 * months by size. A photo of two species of two categories is in both categories.
 */
export function pageGroups(shots: Shot[], by: GroupBy, words: PageWords): PageGroup[] {
  const { t, lang } = words;
  if (by === 'none') return [{ key: 'all', heading: t('share.card.allCaptures'), cards: speciesCards(shots, lang) }];
  const buckets = new Map<string, Shot[]>();
  const keyOf = (s: Shot) => (by === 'category' ? (categoryOf(s) ?? 'other') : by === 'location' ? s.location || '' : monthOf(s));
  for (const s of perSpecies(shots)) buckets.set(keyOf(s), [...(buckets.get(keyOf(s)) ?? []), s]);
  const groups = [...buckets].map(([key, list]) => ({ key, list, n: speciesCards(list, lang).length }));
  if (by === 'category') {
    const rank = (k: string) => {
      const i = CATEGORIES.findIndex((c) => c.key === k);
      return i < 0 ? CATEGORIES.length : i;
    };
    groups.sort((a, b) => rank(a.key) - rank(b.key) || byCount(a, b));
  } else groups.sort(byCount);
  return groups.map(({ key, list }) => ({
    key: key || 'none',
    heading:
      by === 'category'
        ? t(CATEGORIES.find((c) => c.key === key)?.label ?? 'share.card.otherAnimals')
        : by === 'location'
          ? (key && localisedPlace(key, lang)) || t('share.card.unknownPlace')
          : key
            ? new Intl.DateTimeFormat(lang, { month: 'long', year: 'numeric', timeZone: 'UTC' }).format(new Date(key + '-15T12:00:00Z'))
            : t('share.card.undated'),
    cards: speciesCards(list, lang),
  }));
}

/** What every page shares: the look, the words, the embedded pictures and faces, the user's edits. */
export interface PageFrame {
  accent: string;
  ground: string;
  words: PageWords;
  /** Picture address (a photo's thumbnail path, or a replacement) → the address the page uses; a missing one shows the ground. */
  pictures: Map<string, string>;
  /** The @font-face rules of the embedded faces. */
  fontCss: string;
  generated: Date;
  edits?: PageEdits;
  /** The application icon's address for the footer. */
  icon?: string;
  /** Flag pictures by lower-case country code; a country without one is written as its code. */
  flags?: Map<string, string>;
}

export interface WebPageInput extends PageFrame {
  title: string;
  subtitle: string;
  shots: Shot[];
  groupBy: GroupBy;
  /** The route map's markup, for a trip's page. */
  map?: string;
  /** The eyebrow when it is not the journal's (a trip's page). */
  eyebrow?: string;
}

/** The page's contents, however they were gathered. */
export interface PageContent {
  eyebrow: string;
  title: string;
  subtitle: string;
  /** The mosaic's photos (repeated over its twelve tiles). */
  mosaic: Shot[];
  stats: { species: number; captures: number; countries: number; categories: number };
  /** Inline SVG drawn by the page itself (its texts escaped), or none. */
  map?: string;
  groups: PageGroup[];
}

/** Ids that repeat get "~2", "~3"… */
function uniqueIds() {
  const seen = new Map<string, number>();
  return (id: string) => {
    const n = (seen.get(id) ?? 0) + 1;
    seen.set(id, n);
    return n === 1 ? id : `${id}~${n}`;
  };
}

/** The framing of a photo on its animal: the box's centre as the background position. */
function focus(s: Shot): string {
  const box = s.speciesAll?.find((x) => x.sci === s.sci)?.bbox ?? s.speciesAll?.[0]?.bbox;
  if (!box) return 'center';
  const pct = (v: number) => Math.round(Math.min(1, Math.max(0, v)) * 100) + '%';
  return `${pct(box.x + box.w / 2)} ${pct(box.y + box.h / 2)}`;
}

/** The picture addresses a page draws (the mosaic's and each card's, replacements included). */
function pictureAddresses(mosaic: Shot[], cardPhotos: Shot[], edits: PageEdits): string[] {
  return [...new Set([...mosaic.slice(0, MOSAIC_TILES), ...cardPhotos].map(thumbPath).concat(Object.values(edits.img)))];
}

export const contentPictureAddresses = (c: Pick<PageContent, 'mosaic' | 'groups'>, edits: PageEdits = noEdits()) =>
  pictureAddresses(c.mosaic, c.groups.flatMap((g) => g.cards.map((k) => k.photo)), edits);

/** The countries whose flags a page shows, lower case. */
export function contentFlags(c: Pick<PageContent, 'groups'>): string[] {
  return [...new Set(c.groups.flatMap((g) => [g.flag ?? '', ...g.cards.map((k) => k.country)]).filter((f) => /^[a-z]{2}$/.test(f)))];
}

/** The page editor's pages draw the first photo of each species on its card. */
export function pagePictureAddresses(shots: Shot[], edits: PageEdits = noEdits()): string[] {
  const reps = new Map<string, Shot>();
  for (const s of perSpecies(shots)) {
    const key = speciesKeyOf({ sci: s.sci ?? null, name: s.species });
    if (key && !reps.has(key)) reps.set(key, s);
  }
  return pictureAddresses(shots, [...reps.values()], edits);
}

/** The contents of the page editor's page: the photos' figures and their groups. */
export function shotsContent(p: Pick<WebPageInput, 'title' | 'subtitle' | 'shots' | 'groupBy' | 'words' | 'map' | 'eyebrow'>): PageContent {
  return {
    eyebrow: p.eyebrow ?? p.words.t('share.card.journalEyebrow'),
    title: p.title,
    subtitle: p.subtitle,
    mosaic: p.shots.slice(0, MOSAIC_TILES),
    stats: {
      species: speciesCount(p.shots),
      captures: p.shots.length,
      countries: new Set(p.shots.map((s) => s.countryCode || s.country).filter(Boolean)).size,
      categories: categoriesOf(p.shots),
    },
    ...(p.map ? { map: p.map } : {}),
    groups: pageGroups(p.shots, p.groupBy, p.words),
  };
}

export const webPageHtml = (p: WebPageInput): string => pageHtml(shotsContent(p), p);

/** The one HTML document of every web page: hero over the mosaic, statistics, the route map, the groups of cards, the footer. */
export function pageHtml(doc: PageContent, p: PageFrame): string {
  const { t, lang } = p.words;
  const e = escapeHtml;
  const ed = p.edits ?? noEdits();
  const nf = new Intl.NumberFormat(lang);
  const { groups } = doc;
  /** A block: left out when hidden; its text (edited, else the original) escaped. */
  const block = (id: string, render: (text: (original: string) => string) => string) => (ed.hide[id] ? '' : render((original) => e(ed.text[id] ?? original)));
  const attr = (id: string) => `data-block="${e(id)}"`;
  /** A flag block: the flag's picture, or its code (also when the user wrote another text). */
  const flag = (id: string, code: string) =>
    block(id, (x) => {
      const pic = ed.text[id] === undefined ? p.flags?.get(code) : undefined;
      return pic ? `<img class="flag" ${attr(id)} src="${e(pic)}" alt="${e(code.toUpperCase())}">` : `<span class="flag" ${attr(id)}>${x(code.toUpperCase())}</span>`;
    });
  const bg = (id: string, s: Shot) => {
    const replaced = ed.img[id];
    const url = p.pictures.get(replaced ?? thumbPath(s));
    return url ? `background-image:url('${e(url)}');background-position:${replaced ? 'center' : focus(s)};` : '';
  };
  const mosaicPhotos = doc.mosaic.slice(0, MOSAIC_TILES);
  const tiles = mosaicPhotos.length ? Array.from({ length: MOSAIC_TILES }, (_, i) => mosaicPhotos[i % mosaicPhotos.length]!) : [];
  const stats: [string, number, string][] = [
    ['species', doc.stats.species, t('share.recap.tileSpecies', { count: doc.stats.species })],
    ['captures', doc.stats.captures, t('share.recap.tileCaptures', { count: doc.stats.captures })],
    ['countries', doc.stats.countries, t('share.recap.tileCountries', { count: doc.stats.countries })],
    ['categories', doc.stats.categories, t('share.trip.categories', { count: doc.stats.categories })],
  ];
  const date = new Intl.DateTimeFormat(lang, { dateStyle: 'long' }).format(p.generated);
  const title = ed.text['header.title'] ?? doc.title;
  const id = uniqueIds();
  const card = (g: PageGroup, c: SpeciesCard) => {
    const cid = id(`card:${g.key}/${c.key}`);
    const cat = CATEGORIES.find((k) => k.key === c.category);
    const colour = cat?.colour ?? p.accent;
    const part = (name: string, render: (text: (original: string) => string) => string) => block(`${cid}.${name}`, render);
    return block(
      cid,
      () => `<article class="card" ${attr(cid)}>
${part('photo', () => `<div class="pic" ${attr(cid + '.photo')} style="${bg(cid + '.photo', c.photo)}">${c.months ? part('date', (x) => `<span class="pill date" ${attr(cid + '.date')}>${x(c.months)}</span>`) : ''}${part('cat', (x) => `<span class="pill cat" ${attr(cid + '.cat')} style="background:${colour}">${x(cat ? t(cat.label) : '—')}</span>`)}</div>`)}
<div class="body">${part('ghost', (x) => `<span class="ghost" ${attr(cid + '.ghost')}>${x(c.year)}</span>`)}
${part('name', (x) => `<h3 ${attr(cid + '.name')}>${x(c.name)}</h3>`)}${c.sci && c.sci !== c.name ? part('sci', (x) => `<p class="sci" ${attr(cid + '.sci')}>${x(c.sci)}</p>`) : ''}
<p class="counts">${part('captures', (x) => `<b ${attr(cid + '.captures')}>${x(nf.format(c.captures))}</b>`)} ${part('capturesWord', (x) => `<span ${attr(cid + '.capturesWord')}>${x(t('share.trip.photosWord', { count: c.captures }))}</span>`)} · ${part('places', (x) => `<b ${attr(cid + '.places')}>${x(nf.format(c.places))}</b>`)} ${part('placesWord', (x) => `<span ${attr(cid + '.placesWord')}>${x(t('share.trip.placesWord', { count: c.places }))}</span>`)}</p>
<p class="where">${PIN} ${c.country ? flag(cid + '.flag', c.country) + ' ' : ''}${part('place', (x) => `<span ${attr(cid + '.place')}>${x(c.place || '—')}</span>`)}</p></div></article>`,
    );
  };
  const group = (g: PageGroup) => {
    const gid = id(`group:${g.key}`);
    return block(
      gid,
      () => `<section class="group" ${attr(gid)}><div class="head"><i></i>${g.flag ? flag(gid + '.flag', g.flag) : ''}${block(gid + '.heading', (x) => `<h2 ${attr(gid + '.heading')}>${x(g.heading)}</h2>`)}${g.sub ? block(gid + '.sub', (x) => `<span class="sub" ${attr(gid + '.sub')}>${x(g.sub!)}</span>`) : ''}${block(gid + '.count', (x) => `<span class="count" ${attr(gid + '.count')}>${x(nf.format(g.cards.length))}</span>`)}<hr></div>
<div class="grid">${g.cards.map((c) => card(g, c)).join('\n')}</div></section>`,
    );
  };
  const css = `${p.fontCss}
*{box-sizing:border-box}body{margin:0;background:${p.ground};color:#f2f2f2;font-family:"Inter Tight",system-ui,sans-serif}
main{max-width:1180px;margin:0 auto;padding:24px}
.hero{position:relative;min-height:460px;border-radius:26px;overflow:hidden;display:flex;flex-direction:column;justify-content:flex-end;padding:40px}
.mosaic{position:absolute;inset:0;display:grid;grid-template-columns:repeat(6,1fr);grid-template-rows:repeat(2,1fr)}
.mosaic div{background-size:cover;background-position:center}
.hero::after{content:"";position:absolute;inset:0;background:linear-gradient(180deg,transparent,${p.ground}),radial-gradient(circle at 20% 100%,${p.accent}55,transparent 60%)}
.hero>*:not(.mosaic){position:relative;z-index:1}
.eyebrow{color:${p.accent};text-transform:uppercase;letter-spacing:.12em;font-weight:700}
.hero h1{font-weight:800;font-size:clamp(34px,6vw,68px);margin:8px 0}
.hero>.stamp{position:absolute;top:24px;right:28px;z-index:1}
.stats{display:flex;flex-wrap:wrap;gap:10px;margin-top:16px}
.stats span{background:#0008;border-radius:999px;padding:6px 14px}.stats b{color:${p.accent}}.stats em{font-style:normal;text-transform:uppercase;font-size:12px;margin-left:6px}
.group .head{display:flex;align-items:center;gap:12px;margin:40px 0 16px}.group .head i{width:4px;height:24px;background:${p.accent}}
.group h2{text-transform:uppercase;font-size:18px;margin:0}.group .sub{font-family:ui-monospace,monospace;font-size:13px;opacity:.7}.flag{font-weight:700;font-size:13px}img.flag{height:14px;width:auto;border-radius:2px;vertical-align:-2px}.group img.flag{height:18px}
.map{max-width:880px;margin:28px auto 0;border-radius:22px;overflow:hidden;background:#101418}.map svg{display:block;width:100%;height:auto}.group .count{background:#ffffff1a;border-radius:999px;padding:2px 10px}
.group hr{flex:1;border:0;height:1px;background:linear-gradient(90deg,#fff4,transparent)}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(248px,1fr));gap:22px}
.card{background:#ffffff0d;border-radius:18px;overflow:hidden}
.pic{height:184px;background-size:cover;position:relative}
.pill{position:absolute;bottom:10px;border-radius:999px;padding:3px 10px;font-size:12px;background:#000a}.date{left:10px}.cat{right:10px;color:#111}
.body{position:relative;padding:14px 16px}.ghost{position:absolute;right:12px;top:4px;font-size:48px;font-weight:800;opacity:.07}
.card h3{margin:0 0 4px}.sci{font-family:ui-monospace,monospace;font-style:italic;opacity:.7;margin:0}
.counts b{color:${p.accent}}.where{opacity:.8;font-size:13px}
footer{display:flex;gap:12px;align-items:center;opacity:.7;margin:48px 0 12px}footer .icon{width:22px;height:22px;border-radius:6px;background:${p.accent}}
@media (max-width:560px){.grid{grid-template-columns:repeat(2,1fr)}}`;
  return `<!DOCTYPE html>
<html lang="${e(lang)}"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>${e(title)}</title><style>${css}</style></head>
<body><main>
${block(
  'header',
  () => `<header class="hero" ${attr('header')}><div class="mosaic">${tiles.map((s, i) => block(`hero.${i}`, () => `<div ${attr(`hero.${i}`)} style="${bg(`hero.${i}`, s)}"></div>`)).join('')}</div>
${block('header.date', (x) => `<span class="stamp" ${attr('header.date')}>${x(date)}</span>`)}
${block('header.eyebrow', (x) => `<p class="eyebrow" ${attr('header.eyebrow')}>• ${x(doc.eyebrow)}</p>`)}
${block('header.title', (x) => `<h1 ${attr('header.title')}>${x(doc.title)}</h1>`)}${doc.subtitle || ed.text['header.subtitle'] ? block('header.subtitle', (x) => `<p ${attr('header.subtitle')}>${x(doc.subtitle)}</p>`) : ''}
<div class="stats">${stats.map(([k, n, label]) => `<span>${block(`stat.${k}.n`, (x) => `<b ${attr(`stat.${k}.n`)}>${x(nf.format(n))}</b>`)}${block(`stat.${k}.label`, (x) => `<em ${attr(`stat.${k}.label`)}>${x(label)}</em>`)}</span>`).join('')}</div></header>`,
)}
${doc.map ? block('map', () => `<section class="map" ${attr('map')}>${doc.map}</section>`) : ''}
${groups.map(group).join('\n')}
${block('footer', () => `<footer ${attr('footer')}>${block('footer.icon', () => (p.icon ? `<img class="icon" ${attr('footer.icon')} src="${e(p.icon)}" alt="">` : `<span class="icon" ${attr('footer.icon')} aria-hidden="true"></span>`))}${block('footer.made', (x) => `<span ${attr('footer.made')}>${x(t('share.recap.made'))}</span>`)} · ${block('footer.generated', (x) => `<span ${attr('footer.generated')}>${x(t('share.trip.generated', { date }))}</span>`)}</footer>`)}
</main></body></html>
`;
}

/** "<title>_journal.html" with runs of non-word characters and underscores as "_". */
export const webPageFileName = (title: string) => `${title.replace(/[\W_]+/g, '_') || 'wrenlo'}_journal.html`;

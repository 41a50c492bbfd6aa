// The web page of a set of photos: one self-contained HTML document (styles inline, the Inter
// Tight faces embedded) with a hero over a mosaic, statistics, and one card per species in
// groups by category, place or month.
import type { Shot } from '../../collection/shots';
import { GROUP_BADGES, groupOfClass, type DisplayGroup } from '../../tables/groups';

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

export function categoryOf(s: Shot): CategoryKey | null {
  const main = s.speciesAll?.find((x) => x.sci === s.sci) ?? s.speciesAll?.[0];
  const ranks = (main?.ranks ?? {}) as Record<string, unknown>;
  const cls = typeof ranks.class === 'string' ? ranks.class : undefined;
  const family = typeof ranks.family === 'string' ? ranks.family : undefined;
  const badge = (s.group && GROUP_BADGES[s.group as DisplayGroup]) || (cls ? GROUP_BADGES[groupOfClass(cls, family)] : null);
  return (CATEGORIES.find((c) => c.key === badge)?.key as CategoryKey | undefined) ?? null;
}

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
  cards: SpeciesCard[];
}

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

function speciesCards(shots: Shot[], lang: string): SpeciesCard[] {
  const bySpecies = new Map<string, Shot[]>();
  for (const s of shots) {
    const key = s.sci || s.species || '';
    if (!key) continue;
    bySpecies.set(key, [...(bySpecies.get(key) ?? []), s]);
  }
  return [...bySpecies]
    .map(([key, list]) => {
      const first = list[0]!;
      const months = list.map(monthOf);
      const last = months.filter(Boolean).sort().at(-1) ?? '';
      return {
        key,
        name: first.species || first.sci || '',
        sci: first.sci || '',
        photo: first,
        captures: list.length,
        places: new Set(list.map((s) => s.location).filter(Boolean)).size,
        place: first.location || '',
        country: (first.countryCode || '').toLowerCase(),
        months: monthRange(months, lang),
        year: last.slice(0, 4),
        category: categoryOf(first),
      };
    })
    .sort((a, b) => a.name.localeCompare(b.name, lang));
}

const byCount = (a: { n: number }, b: { n: number }) => b.n - a.n;

/** The groups of the page: categories in their order (others last, ties by size), places and months by size. */
export function pageGroups(shots: Shot[], by: GroupBy, words: PageWords): PageGroup[] {
  const { t, lang } = words;
  if (by === 'none') return [{ key: 'all', heading: t('share.card.allCaptures'), cards: speciesCards(shots, lang) }];
  const buckets = new Map<string, Shot[]>();
  const keyOf = (s: Shot) => (by === 'category' ? (categoryOf(s) ?? 'other') : by === 'location' ? s.location || '' : monthOf(s));
  for (const s of shots) buckets.set(keyOf(s), [...(buckets.get(keyOf(s)) ?? []), s]);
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
          ? key || t('share.card.unknownPlace')
          : key
            ? new Intl.DateTimeFormat(lang, { month: 'long', year: 'numeric', timeZone: 'UTC' }).format(new Date(key + '-15T12:00:00Z'))
            : t('share.card.undated'),
    cards: speciesCards(list, lang),
  }));
}

export interface WebPageInput {
  title: string;
  subtitle: string;
  accent: string;
  ground: string;
  shots: Shot[];
  groupBy: GroupBy;
  words: PageWords;
  /** The picture of each photo (a data or object address); a photo without one shows the ground. */
  pictures: Map<string, string>;
  /** The @font-face rules of the embedded faces. */
  fontCss: string;
  generated: Date;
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

export function webPageHtml(p: WebPageInput): string {
  const { t, lang } = p.words;
  const e = escapeHtml;
  const nf = new Intl.NumberFormat(lang);
  const groups = pageGroups(p.shots, p.groupBy, p.words);
  const species = new Set(p.shots.map((s) => s.sci || s.species).filter(Boolean)).size;
  const countries = new Set(p.shots.map((s) => s.countryCode || s.country).filter(Boolean)).size;
  const categories = new Set(p.shots.map(categoryOf).filter(Boolean)).size;
  const pic = (s: Shot) => p.pictures.get(s.lrId);
  const bg = (s: Shot) => (pic(s) ? `background-image:url('${e(pic(s)!)}');background-position:${focus(s)};` : '');
  const mosaicPhotos = p.shots.slice(0, MOSAIC_TILES);
  const tiles = mosaicPhotos.length ? Array.from({ length: MOSAIC_TILES }, (_, i) => mosaicPhotos[i % mosaicPhotos.length]!) : [];
  const stats: [string, number, string][] = [
    ['species', species, t('share.recap.tileSpecies')],
    ['captures', p.shots.length, t('share.recap.tileCaptures')],
    ['countries', countries, t('share.recap.tileCountries')],
    ['categories', categories, t('share.trip.categories')],
  ];
  const date = new Intl.DateTimeFormat(lang, { dateStyle: 'long' }).format(p.generated);
  const id = uniqueIds();
  const card = (g: PageGroup, c: SpeciesCard) => {
    const cid = id(`card:${g.key}/${c.key}`);
    const cat = CATEGORIES.find((k) => k.key === c.category);
    const colour = cat?.colour ?? p.accent;
    return `<article class="card" data-block="${e(cid)}">
<div class="pic" data-block="${e(cid)}.photo" style="${bg(c.photo)}">${c.months ? `<span class="pill date" data-block="${e(cid)}.date">${e(c.months)}</span>` : ''}<span class="pill cat" data-block="${e(cid)}.cat" style="background:${colour}">${e(cat ? t(cat.label) : '—')}</span></div>
<div class="body"><span class="ghost" data-block="${e(cid)}.ghost">${e(c.year)}</span>
<h3 data-block="${e(cid)}.name">${e(c.name)}</h3>${c.sci && c.sci !== c.name ? `<p class="sci" data-block="${e(cid)}.sci">${e(c.sci)}</p>` : ''}
<p class="counts"><b data-block="${e(cid)}.captures">${nf.format(c.captures)}</b> <span data-block="${e(cid)}.capturesWord">${e(t('share.trip.photosWord', { count: c.captures }))}</span> · <b data-block="${e(cid)}.places">${nf.format(c.places)}</b> <span data-block="${e(cid)}.placesWord">${e(t('share.trip.placesWord', { count: c.places }))}</span></p>
<p class="where"><span aria-hidden="true">⌖</span> ${c.country ? `<span data-block="${e(cid)}.flag">${e(c.country.toUpperCase())}</span> ` : ''}<span data-block="${e(cid)}.place">${e(c.place || '—')}</span></p></div></article>`;
  };
  const group = (g: PageGroup) => {
    const gid = id(`group:${g.key}`);
    return `<section class="group" data-block="${e(gid)}"><div class="head"><i></i><h2 data-block="${e(gid)}.heading">${e(g.heading)}</h2><span class="count" data-block="${e(gid)}.count">${nf.format(g.cards.length)}</span><hr></div>
<div class="grid">${g.cards.map((c) => card(g, c)).join('\n')}</div></section>`;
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
.stamp{position:absolute;top:24px;right:28px;z-index:1}
.stats{display:flex;flex-wrap:wrap;gap:10px;margin-top:16px}
.stats span{background:#0008;border-radius:999px;padding:6px 14px}.stats b{color:${p.accent}}.stats em{font-style:normal;text-transform:uppercase;font-size:12px;margin-left:6px}
.group .head{display:flex;align-items:center;gap:12px;margin:40px 0 16px}.group .head i{width:4px;height:24px;background:${p.accent}}
.group h2{text-transform:uppercase;font-size:18px;margin:0}.group .count{background:#ffffff1a;border-radius:999px;padding:2px 10px}
.group hr{flex:1;border:0;height:1px;background:linear-gradient(90deg,#fff4,transparent)}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(248px,1fr));gap:22px}
.card{background:#ffffff0d;border-radius:18px;overflow:hidden}
.pic{height:184px;background-size:cover;position:relative}
.pill{position:absolute;bottom:10px;border-radius:999px;padding:3px 10px;font-size:12px;background:#000a}.date{left:10px}.cat{right:10px;color:#111}
.body{position:relative;padding:14px 16px}.ghost{position:absolute;right:12px;top:4px;font-size:48px;font-weight:800;opacity:.07}
.card h3{margin:0 0 4px}.sci{font-family:ui-monospace,monospace;font-style:italic;opacity:.7;margin:0}
.counts b{color:${p.accent}}.where{opacity:.8;font-size:13px}
footer{display:flex;gap:12px;align-items:center;opacity:.7;margin:48px 0 12px}
@media (max-width:560px){.grid{grid-template-columns:repeat(2,1fr)}}`;
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>${e(p.title)}</title><style>${css}</style></head>
<body><main>
<header class="hero" data-block="header"><div class="mosaic">${tiles.map((s, i) => `<div data-block="hero.${i}" style="${bg(s)}"></div>`).join('')}</div>
<span class="stamp" data-block="header.date">${e(date)}</span>
<p class="eyebrow" data-block="header.eyebrow">• ${e(t('share.card.journalEyebrow'))}</p>
<h1 data-block="header.title">${e(p.title)}</h1>${p.subtitle ? `<p data-block="header.subtitle">${e(p.subtitle)}</p>` : ''}
<div class="stats">${stats.map(([k, n, label]) => `<span><b data-block="stat.${k}.n">${nf.format(n)}</b><em data-block="stat.${k}.label">${e(label)}</em></span>`).join('')}</div></header>
${groups.map(group).join('\n')}
<footer data-block="footer"><span data-block="footer.made">${e(t('share.recap.made'))}</span> · <span data-block="footer.generated">${e(t('share.trip.generated', { date }))}</span></footer>
</main></body></html>
`;
}

/** "<title>_journal.html" with runs of non-word characters and underscores as "_". */
export const webPageFileName = (title: string) => `${title.replace(/[\W_]+/g, '_') || 'wrenlo'}_journal.html`;

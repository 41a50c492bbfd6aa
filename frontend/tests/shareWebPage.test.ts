import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Shot } from '../src/collection/shots';
import { createI18n } from '../src/i18n';
import { noEdits, readEdits, withHidden, withImage, withReset, withText } from '../src/share/export/pageEdits';
import { embeddedFontCss } from '../src/share/export/webAssets';
import { speciesCount, thumbPath } from '../src/share/targets';
import { categoryOf, escapeHtml, monthRange, pageGroups, shotsContent, webPageFileName, webPageHtml, type WebPageInput } from '../src/share/export/webPage';
import { groupOf } from '../src/share/stories/recap';
import { cardFamily } from '../src/home/blocks/strips';
import type { HomeSpeciesCard } from '../src/home/blocks/types';

afterEach(() => vi.unstubAllGlobals());

const en = createI18n('en');
const words = { t: (k: string, o?: Record<string, unknown>) => en.t(k, o ?? {}) as string, lang: 'en' };
const bird = (lrId: string, species: string, extra: Partial<Shot> = {}): Shot => ({ lrId, species, sci: species + ' sci', group: 'bird', capturedAt: '2026-05-03T08:00:00', location: 'Arles', countryCode: 'FR', ...extra });
const shots: Shot[] = [
  bird('1', 'Heron'),
  bird('2', 'Heron', { capturedAt: '2026-07-01T08:00:00', location: 'Camargue' }),
  bird('3', 'Avocet'),
  { lrId: '4', species: 'Fox', sci: 'Vulpes vulpes', group: 'mammal', capturedAt: '2025-12-30T08:00:00', location: '' },
  { lrId: '5', species: 'Crab', sci: 'Carcinus maenas', group: null, capturedAt: '' },
];
const input = (over: Partial<WebPageInput> = {}): WebPageInput => ({
  title: 'Spring <in> "Camargue" & co',
  subtitle: '',
  accent: '#3DDC97',
  ground: '#0E1113',
  shots,
  groupBy: 'category',
  words,
  pictures: new Map([[thumbPath(shots[0]!), 'data:image/jpeg;base64,AAAA']]),
  fontCss: '@font-face{font-family:"Inter Tight";src:url(data:font/woff2;base64,d09GMg==)}',
  generated: new Date('2026-08-01T10:00:00Z'),
  ...over,
});

describe('web page', () => {
  // As the back-end sends them: the top class as the group, no ranks; a place known by its country only.
  const sent = (lrId: string, species: string, sci: string, group: string, extra: Partial<Shot> = {}): Shot => ({ lrId, species, sci, group, capturedAt: '2026-04-12T08:00:00', location: null, country: 'France', countryCode: 'FR', ...extra });
  const field: Shot[] = [
    sent('s1', 'Eurasian sparrowhawk', 'Accipiter nisus', 'Aves'),
    sent('s2', 'Eurasian sparrowhawk', 'Accipiter nisus', 'Aves'),
    sent('g1', 'Yellow-legged gull', 'Larus michahellis', 'Aves', { location: 'Sète' }),
    sent('t1', 'Blue tit', 'Cyanistes caeruleus', '', { speciesAll: [{ sci: 'Cyanistes caeruleus', ranks: { class: 'Aves', family: 'Paridae' } }] }),
    sent('w1', 'Wildcat', 'Felis silvestris', 'Mammalia'),
    sent('x1', 'Unknown', '', '', { country: null, countryCode: null }),
  ];

  it('groups the photos as home counts them, by their class, and counts their categories and places', () => {
    const groups = pageGroups(field, 'category', words);
    expect(groups.map((g) => [g.heading, g.cards.map((c) => c.sci)])).toEqual([
      ['Birds', ['Cyanistes caeruleus', 'Accipiter nisus', 'Larus michahellis']],
      ['Mammals', ['Felis silvestris']],
      ['Other animals', ['']],
    ]);
    expect(groups[0]!.cards.map((c) => [c.captures, c.places, c.place, c.category])).toEqual([
      [1, 1, 'France', 'bird'],
      [2, 1, 'France', 'bird'],
      [1, 1, 'Sète', 'bird'],
    ]);
    expect(shotsContent({ title: 'Spring', subtitle: '', shots: field, groupBy: 'category', words }).stats).toMatchObject({ species: 5, captures: 6, categories: 2 });
  });

  it('groups photos confirmed with no species list by the ranks the list sends, and names a place for each species', () => {
    // Confirmed by hand: no top class, the ranks as [class, order, family]; the first Blue tit photo names no place.
    const byHand = (lrId: string, species: string, sci: string, ranks: string[], location: string | null) => sent(lrId, species, sci, '', { group: null, location, country: null, countryCode: null, speciesAll: [{ sci, ranks }] });
    const hand: Shot[] = [
      byHand('s1', 'Eurasian sparrowhawk', 'Accipiter nisus', ['Aves', 'Accipitriformes', 'Accipitridae'], 'Camargue'),
      byHand('g1', 'Yellow-legged gull', 'Larus michahellis', ['Aves', 'Charadriiformes', 'Laridae'], 'Sète'),
      byHand('t1', 'Blue tit', 'Cyanistes caeruleus', ['Aves', 'Passeriformes', 'Paridae'], null),
      byHand('t2', 'Blue tit', 'Cyanistes caeruleus', ['Aves', 'Passeriformes', 'Paridae'], 'Arles'),
      byHand('w1', 'Wildcat', 'Felis silvestris', ['Mammalia', 'Carnivora', 'Felidae'], 'Vosges'),
    ];
    const content = shotsContent({ title: 'Spring', subtitle: '', shots: hand, groupBy: 'category', words });
    expect(content.groups.map((g) => [g.heading, g.cards.map((c) => [c.name, c.place, c.places])])).toEqual([
      ['Birds', [['Blue tit', 'Arles', 1], ['Eurasian sparrowhawk', 'Camargue', 1], ['Yellow-legged gull', 'Sète', 1]]],
      ['Mammals', [['Wildcat', 'Vosges', 1]]],
    ]);
    expect(content.stats.categories).toBe(2);
    const html = webPageHtml(input({ shots: hand }));
    expect(html).toMatch(/data-block="stat\.categories\.n">2</);
    expect(html).toContain('<span data-block="card:bird/Cyanistes caeruleus.place">Arles</span>');
  });

  it.each([
    ["the list's ranks", { group: 'Mammalia', animalClass: 'bird', speciesAll: [{ sci: 'Ardea cinerea', ranks: ['Aves', 'Pelecaniformes', 'Ardeidae'] }] }, 'bird', 'Birds'],
    ["the top candidate's class", { group: 'Mammalia', animalClass: 'bird', speciesAll: [{ sci: 'Ardea cinerea', ranks: [] }] }, 'mammal', 'Mammals'],
    ["only the detector's class", { group: '', animalClass: 'reptiles', speciesAll: [{ sci: 'Ardea cinerea', ranks: [] }] }, 'reptile', 'Reptiles & amphibians'],
    ["only the detector's class, no group sent", { group: null, animalClass: 'marine animals' }, 'aquatic', 'Aquatic'],
    ['nothing', { group: '', animalClass: null, speciesAll: [{ sci: 'Ardea cinerea', ranks: [] }] }, null, 'Other animals'],
  ] as [string, Partial<Shot>, string | null, string][])('files a photo known by %s under its group', (_, known, category, heading) => {
    const shot: Shot = { lrId: 'h1', species: 'Grey heron', sci: 'Ardea cinerea', capturedAt: '2026-04-12T08:00:00', ...known };
    expect(categoryOf(shot)).toBe(category);
    expect(groupOf(shot) === null ? null : categoryOf({ lrId: 'r', group: groupOf(shot) })).toBe(category);
    expect(pageGroups([shot], 'category', words).map((g) => g.heading)).toEqual([heading]);
  });

  // Four photos in each state of the models, as /browse-shots and home's species cards send them.
  const heron = { sci: 'Ardea cinerea', ranks: ['Aves', 'Pelecaniformes', 'Ardeidae'], cls: 'Aves', det: 'bird' };
  const fox = { sci: 'Vulpes vulpes', ranks: ['Mammalia', 'Carnivora', 'Canidae'], cls: 'Mammalia', det: 'mammal' };
  const badger = { sci: 'Meles meles', ranks: ['Mammalia', 'Carnivora', 'Mustelidae'], cls: 'Mammalia', det: 'mammal' };
  const lizard = { sci: 'Podarcis muralis', ranks: ['Reptilia', 'Squamata', 'Lacertidae'], cls: 'Reptilia', det: 'reptiles' };
  const four = [heron, fox, badger, lizard];
  it.each([
    // No species list: names typed by hand, no ranks, no candidates; the detector's class alone.
    ['no species list', (a: typeof heron) => ({ shot: { group: '', speciesAll: [{ sci: a.sci, ranks: [] }] }, cls: null })],
    // The species model failed: the list gives the ranks of the names confirmed by hand.
    ['a species model that failed', (a: typeof heron) => ({ shot: { group: '', speciesAll: [{ sci: a.sci, ranks: a.ranks }] }, cls: a.cls })],
    ['both present', (a: typeof heron) => ({ shot: { group: a.cls, speciesAll: [{ sci: a.sci, ranks: a.ranks }] }, cls: a.cls })],
  ] as [string, (a: typeof heron) => { shot: Partial<Shot>; cls: string | null }][])('the saved page files the photos as home does with %s', (_, state) => {
    const sentShots: Shot[] = four.map((a, i) => ({ lrId: 'p' + i, species: a.sci, sci: a.sci, confirmed: true, animalClass: a.det, capturedAt: '2026-04-12T08:00:00', ...state(a).shot }));
    const cards: HomeSpeciesCard[] = four.map((a, i) => ({ sci: a.sci, photos: 1, covers: [{ lrId: 'p' + i, v: 1 }], groups: [{ animalClass: a.det, cls: state(a).cls, n: 1 }] }));
    const content = shotsContent({ title: 'Spring', subtitle: '', shots: sentShots, groupBy: 'category', words });
    expect(content.groups.map((g) => [g.heading, g.cards.length])).toEqual([['Birds', 1], ['Mammals', 2], ['Reptiles & amphibians', 1]]);
    expect(content.stats.categories).toBe(3);
    expect(cards.map(cardFamily)).toEqual(['bird', 'mammal', 'mammal', 'reptile']);
    expect(sentShots.map(categoryOf)).toEqual(cards.map(cardFamily));
  });

  it('counts, cards and groups every species of a photo, the studio as its page', () => {
    // Two photos of two species each; the Great Fossil Tit is on no other photo.
    const sp = (sci: string, name: string, cls: string) => ({ sci, name, ranks: [cls, '', ''] });
    const greatTit = sp('Parus major', 'Great Tit', 'Aves');
    const blueTit = sp('Cyanistes caeruleus', 'Blue Tit', 'Aves');
    const two: Shot[] = [
      sent('a', 'Great Tit', 'Parus major', 'Aves', { location: 'Arles', capturedAt: '2026-03-02T08:00:00', speciesAll: [greatTit, blueTit] }),
      sent('b', 'Blue Tit', 'Cyanistes caeruleus', 'Aves', { location: 'Sète', capturedAt: '2026-05-20T08:00:00', speciesAll: [blueTit] }),
      sent('c', 'Wildcat', 'Felis silvestris', 'Mammalia', { location: 'Vosges', speciesAll: [sp('Felis silvestris', 'Wildcat', 'Mammalia'), sp('Parus fossilis', 'Great Fossil Tit', 'Aves')] }),
    ];
    expect(speciesCount(two)).toBe(4);
    const content = shotsContent({ title: 'Spring', subtitle: '', shots: two, groupBy: 'category', words });
    expect(content.stats).toEqual({ species: 4, captures: 3, countries: 1, categories: 2 });
    expect(content.groups.map((g) => [g.heading, g.cards.map((c) => [c.name, c.captures, c.places, c.months, c.category, c.photo.lrId])])).toEqual([
      ['Birds', [['Blue Tit', 2, 2, 'Mar – May 2026', 'bird', 'a'], ['Great Fossil Tit', 1, 1, 'Apr 2026', 'bird', 'c'], ['Great Tit', 1, 1, 'Mar 2026', 'bird', 'a']]],
      ['Mammals', [['Wildcat', 1, 1, 'Apr 2026', 'mammal', 'c']]],
    ]);
    // Grouped otherwise, a photo still stands for each of its species once.
    expect(pageGroups(two, 'none', words)[0]!.cards.map((c) => c.name)).toEqual(['Blue Tit', 'Great Fossil Tit', 'Great Tit', 'Wildcat']);
    expect(pageGroups(two, 'location', words).map((g) => [g.heading, g.cards.map((c) => c.name)])).toEqual([
      ['Arles', ['Blue Tit', 'Great Tit']],
      ['Vosges', ['Great Fossil Tit', 'Wildcat']],
      ['Sète', ['Blue Tit']],
    ]);
    const html = webPageHtml(input({ shots: two, pictures: new Map() }));
    expect(html).toContain('data-block="stat.species.n">4<');
    expect(html).toContain('data-block="card:bird/Parus fossilis.name">Great Fossil Tit<');
    expect(html).toMatch(/card:bird\/Cyanistes caeruleus\.captures">2<.*card:bird\/Cyanistes caeruleus\.places">2</s);
  });

  it('groups by category in their order, other animals last; cards one per species sorted by name', () => {
    const groups = pageGroups(shots, 'category', words);
    expect(groups.map((g) => g.heading)).toEqual(['Birds', 'Mammals', 'Other animals']);
    expect(groups[0]!.cards.map((c) => [c.name, c.captures, c.places])).toEqual([
      ['Avocet', 1, 1],
      ['Heron', 2, 2],
    ]);
    expect(groups[0]!.cards[1]!.months).toBe('May – Jul 2026');
  });

  it('orders place groups by their number of cards, a photo without place under "Unknown place"', () => {
    expect(pageGroups(shots, 'location', words).map((g) => g.heading)).toEqual(['Arles', 'Unknown place', 'Camargue']);
  });

  it.each([
    [['2026-05', '2026-05'], 'May 2026'],
    [['2026-07', '2026-05'], 'May – Jul 2026'],
    [['2025-12', '2026-01'], 'Dec 2025 – Jan 2026'],
    [[''], ''],
  ])('writes the months %j as %j', (months, text) => expect(monthRange(months, 'en')).toBe(text));

  it('is one document that escapes its texts, embeds its pictures and faces and links nothing outside', () => {
    const html = webPageHtml(input());
    expect(html).toContain('<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">');
    expect(html).toContain('<title>Spring &lt;in&gt; &quot;Camargue&quot; &amp; co</title>');
    expect(html).toContain("url('data:image/jpeg;base64,AAAA')");
    expect(html).toContain('src:url(data:font/woff2;base64,');
    expect(html).not.toMatch(/https?:\/\//);
    expect(html).not.toContain('<link');
    // Twelve mosaic tiles from five photos; four species in two categories.
    expect(html.match(/data-block="hero\.\d+"/g)).toHaveLength(12);
    expect(html).toMatch(/data-block="stat\.species\.n">4</);
    expect(html).toMatch(/data-block="stat\.categories\.n">2</);
  });

  it('words each figure of the header by its count', () => {
    const one = webPageHtml(input({ shots: [bird('1', 'Heron')] }));
    for (const [k, word] of [['species', 'Species'], ['captures', 'Capture'], ['countries', 'Country'], ['categories', 'Category']]) expect(one).toMatch(new RegExp(`data-block="stat\\.${k}\\.label">${word}<`));
    expect(webPageHtml(input())).toMatch(/data-block="stat\.captures\.label">Captures</);
  });

  it('numbers a block id that repeats', () => {
    // A place literally called "none" and the photos without a place share a group key.
    const html = webPageHtml(input({ shots: [bird('1', 'Heron', { location: 'none' }), bird('2', 'Avocet', { location: '' })], groupBy: 'location' }));
    expect(html).toContain('data-block="group:none"');
    expect(html).toContain('data-block="group:none~2"');
    expect(html).toContain('data-block="card:none/Heron sci"');
    expect(escapeHtml('<a href="x">&</a>')).toBe('&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
  });

  it('applies the edits: a replaced title names the document, a hidden block is left out, a replaced picture is drawn', () => {
    let edits = withText(noEdits(), 'header.title', 'Our <spring>', 'Spring');
    edits = withHidden(edits, 'footer');
    edits = withImage(edits, 'hero.0', '/thumbnail/4?s=1&v=0', '');
    const html = webPageHtml(input({ edits, pictures: new Map([['/thumbnail/4?s=1&v=0', 'data:image/jpeg;base64,BBBB']]) }));
    expect(html).toContain('<title>Our &lt;spring&gt;</title>');
    expect(html).toContain('<h1 data-block="header.title">Our &lt;spring&gt;</h1>');
    expect(html).not.toContain('data-block="footer"');
    expect(html).toMatch(/data-block="hero\.0" style="background-image:url\('data:image\/jpeg;base64,BBBB'\)/);
  });

  it("shows a trip's route under the hero with the trip eyebrow, and leaves the map out when hidden", () => {
    const map = '<svg viewBox="0 0 560 300" role="img" aria-label="Route"></svg>';
    const html = webPageHtml(input({ map, eyebrow: 'Trip journal' }));
    expect(html).toContain('• Trip journal</p>');
    expect(html.indexOf('data-block="map"')).toBeGreaterThan(html.indexOf('data-block="header"'));
    expect(html.indexOf('data-block="map"')).toBeLessThan(html.indexOf('data-block="group:'));
    expect(webPageHtml(input({ map, edits: withHidden(noEdits(), 'map') }))).not.toContain('aria-label="Route"');
    expect(webPageHtml(input())).not.toContain('data-block="map"');
  });

  it('drops an edit set back to the original or emptied, toggles hiding and resets a block', () => {
    const e1 = withText(noEdits(), 'header.title', 'New', 'Old');
    expect(withText(e1, 'header.title', 'Old', 'Old').text).toEqual({});
    expect(withText(e1, 'header.title', '', 'Old').text).toEqual({});
    const hidden = withHidden(e1, 'map');
    expect(withHidden(hidden, 'map').hide).toEqual({});
    expect(withReset(withHidden(e1, 'header.title'), 'header.title')).toEqual(noEdits());
    expect(readEdits({ text: { a: 'x', b: 3 }, img: null, hide: { c: true, d: 'yes' } })).toEqual({ text: { a: 'x' }, img: {}, hide: { c: true } });
  });

  it('names the file after its title', () => {
    expect(webPageFileName('Spring in Arles')).toBe('Spring_in_Arles_journal.html');
    expect(webPageFileName('Été à Arles!')).toBe('_t_Arles__journal.html');
  });

  it('embeds the Inter Tight faces from the shipped files, leaving out one that cannot be read', async () => {
    const files = {
      '/x/inter-tight-latin-400-normal.woff2': '/f/400.woff2',
      '/x/inter-tight-latin-800-normal.woff2': '/f/800.woff2',
      '/x/inter-tight-latin-300-normal.woff2': '/f/300.woff2',
    };
    vi.stubGlobal('fetch', vi.fn(async (url: string) => (url.endsWith('400.woff2') ? new Response('wOF2') : new Response('', { status: 404 }))));
    const css = await embeddedFontCss(files);
    expect(css.split('\n')).toHaveLength(1);
    expect(css).toMatch(/^@font-face\{font-family:"Inter Tight";font-weight:400;.*src:url\(data:font\/woff2;base64,d09GMg==\) format\("woff2"\)\}$/);
  });

  it.each(['en', 'fr', 'ja'])('states the language it is written in (%s) on its root element', (lang) => {
    const html = webPageHtml(input({ words: { ...words, lang } }));
    expect(html.match(/<html[^>]*>/g)).toEqual([`<html lang="${lang}">`]);
  });
});

// The texts a card shows, computed from its photo, its design and the card words. A value is
// present only when its field is switched on and belongs to the template.
import { fieldShown, type CardDesign, type FieldId, type Rank } from '../design';
import type { CardPhoto, CardWords } from './cardPhoto';
import { localisedPlace } from '../../tables/countries';

export const SEP = '  ·  ';

export interface CardContent {
  name?: string;
  scientific?: string;
  altNames?: string;
  taxonomy?: string;
  camera?: string;
  shotOn?: string;
  exposure?: string;
  place?: string;
  date?: string;
  title: string;
  details: string[];
  signature?: string;
  made?: string;
  num?: string;
  stats: { key: 'rarity' | 'quality' | 'rating'; label: string; value: number }[];
  pts?: number;
  abilities: { name: string; value: string; rank: number }[];
  fact?: string;
  serial?: string;
  iucn?: string;
  classLine?: string;
  /** The name always known (for layouts that need one whatever the fields). */
  shownName: string;
  genus?: string;
  badge: boolean;
}

const squash = (s: string) => s.trim().replace(/\s+/g, ' ').toLowerCase();
export const sameText = (a: string | undefined, b: string | undefined) => !!a && !!b && squash(a) === squash(b);

const PHYLA: [string, string][] = [
  ['Chordata', 'Aves Mammalia Reptilia Amphibia Actinopterygii Chondrichthyes Elasmobranchii Squamata Testudines Crocodylia'],
  ['Arthropoda', 'Insecta Arachnida Malacostraca Chilopoda Diplopoda'],
  ['Mollusca', 'Gastropoda Bivalvia Cephalopoda'],
  ['Cnidaria', 'Anthozoa Scyphozoa Hydrozoa'],
  ['Echinodermata', 'Asteroidea Echinoidea Holothuroidea'],
];
export const phylumOf = (cls: string | undefined) => (cls ? PHYLA.find(([, list]) => list.split(' ').includes(cls))?.[0] : undefined);

const LATIN_RANKS: Record<Rank, string> = { kingdom: 'Regnum', phylum: 'Phylum', class: 'Classis', order: 'Ordo', family: 'Familia', genus: 'Genus', species: 'Species' };

export interface LadderRow {
  rank: Rank;
  label: string;
  value: string;
}

/** The classification from kingdom to species, rank names in the interface language or in Latin. */
export function ladderRows(photo: CardPhoto, words: CardWords, lang = '', only?: Rank[]): LadderRow[] {
  const sci = photo.sci?.trim() ?? '';
  const binomial = /^\S+\s+\S+/.test(sci);
  const values: Record<Rank, string | undefined> = {
    kingdom: 'Animalia',
    phylum: phylumOf(photo.ranks?.class),
    class: photo.ranks?.class,
    order: photo.ranks?.order,
    family: photo.ranks?.family,
    genus: binomial ? sci.split(/\s+/)[0] : undefined,
    species: (lang && lang !== 'sci' ? photo.taxonNames?.[lang] : undefined) ?? (sci || photo.name),
  };
  const ranks = only?.length ? only : (Object.keys(LATIN_RANKS) as Rank[]);
  return ranks
    .filter((r) => values[r])
    .map((r) => ({ rank: r, label: lang === 'sci' ? LATIN_RANKS[r] : (words.ranks[r] ?? r), value: values[r]! }));
}

function formatDate(iso: string | undefined, lang: string): string | undefined {
  if (!iso) return undefined;
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso);
  if (!m) return iso;
  const d = new Date(Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!));
  try {
    return new Intl.DateTimeFormat(lang || 'en', { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' }).format(d);
  } catch {
    return iso.slice(0, 10);
  }
}

const pad3 = (n: number) => String(Math.max(0, Math.round(n))).padStart(3, '0');
const cap = (s: string) => (s ? s[0]!.toUpperCase() + s.slice(1) : s);

export function classWord(photo: CardPhoto, words: CardWords): string {
  if (photo.ranks?.class === 'Amphibia') return words.classWords.amphibian!;
  return words.classWords[photo.group ?? 'aquatic'] ?? words.classWords.aquatic!;
}

/** Content values of one card. */
export function cardContent(photo: CardPhoto, design: CardDesign, words: CardWords): CardContent {
  const on = (f: FieldId) => fieldShown(design, f);
  const g = photo.gear ?? {};
  const lang = design.nameLang && photo.taxonNames?.[design.nameLang] ? design.nameLang : '';
  const shownName = (lang ? photo.taxonNames![lang] : photo.name)?.trim() || photo.sci?.trim() || words.unknown;
  const sci = photo.sci?.trim();
  const focal = g.focalLength ? `${Math.round(g.focalLength)}mm` : '';
  const model = g.cameraModel?.trim() ?? '';
  const make = g.cameraMake?.trim() ?? '';
  const camera = model ? (make && !model.toLowerCase().startsWith(make.toLowerCase()) ? `${make} ${model}` : model) : '';
  const shotOnWhat = g.lens?.trim() || focal || model;
  const exposure = [focal, g.aperture ?? '', g.shutterSpeed ?? '', g.iso ? `ISO ${g.iso}` : ''].filter(Boolean).join(' · ');
  const alt = (photo.altNames ?? []).filter((n) => n.trim() && !sameText(n, shownName) && !sameText(n, sci));
  const date = formatDate(photo.date, words.lang);
  const c: CardContent = {
    shownName,
    title: '',
    details: [],
    stats: [],
    abilities: [],
    badge: on('familyBadge'),
  };
  if (on('common')) c.name = shownName;
  if (on('scientific') && sci && !sameText(sci, shownName)) c.scientific = sci;
  if (on('altNames') && alt.length) c.altNames = alt.join(SEP);
  if (on('taxonomy')) {
    const t = [photo.ranks?.class, photo.ranks?.order, photo.ranks?.family].filter(Boolean).join(' · ');
    if (t) c.taxonomy = t;
  }
  if (on('camera') && camera) c.camera = camera;
  if (on('shotOn') && shotOnWhat) c.shotOn = `${words.shotOn} ${shotOnWhat}`;
  if (on('exposure') && exposure) c.exposure = exposure;
  const place = photo.place?.trim() ? localisedPlace(photo.place.trim(), words.lang) : '';
  if (on('place') && place) c.place = place;
  if (on('date') && date) c.date = date;
  // A title reads words: the cover title, else the animal's name (never a lens setting).
  c.title = design.cover.title.trim() || shownName;
  const order: FieldId[] = design.fields.map((f) => f.id);
  for (const f of order) {
    const v = f === 'camera' ? c.camera : f === 'shotOn' ? c.shotOn : f === 'exposure' ? c.exposure : f === 'place' ? c.place : f === 'date' ? c.date : undefined;
    if (v) c.details.push(v);
  }
  if (design.signature.on && design.signature.text.trim()) c.signature = design.signature.text.trim();
  if (design.signature.made) c.made = words.made;
  if (photo.num !== undefined) c.num = '#' + pad3(photo.num);
  const rarity = Math.max(photo.facts?.factors?.iucn ?? 0, photo.facts?.factors?.library ?? 0);
  const stats: [CardContent['stats'][number]['key'], string, number | undefined][] = [
    ['rarity', words.rarity, rarity || photo.stats?.rarity],
    ['quality', words.quality, photo.stats?.quality],
    ['rating', words.rating, photo.stats?.rating],
  ];
  c.stats = stats.filter(([, , v]) => (v ?? 0) > 0).map(([key, label, value]) => ({ key, label, value: value! }));
  const pts = Math.round(photo.facts?.points ?? 0);
  if (pts > 0) c.pts = pts;
  if (g.focalLength) c.abilities.push({ name: words.longReach, value: [g.lens, focal].filter(Boolean).join(' · '), rank: g.focalLength >= 400 ? 3 : g.focalLength >= 200 ? 2 : 1 });
  const denom = /^1\/(\d+)/.exec(g.shutterSpeed ?? '');
  if (exposure && denom) c.abilities.push({ name: words.decisive, value: exposure, rank: +denom[1]! >= 2000 ? 3 : +denom[1]! >= 500 ? 2 : 1 });
  const code = photo.iucnCode?.toUpperCase();
  if (code && ['LC', 'NT', 'VU', 'EN', 'CR'].includes(code)) c.iucn = code;
  const iucnPhrase = c.iucn ? `${words.listedAs} ${words.iucnNames[c.iucn]} ${words.byIucn}` : '';
  const seen = place && date ? `${words.seenAt} ${place} ${words.on} ${date}` : place ? `${words.seenAt} ${place}` : date ? `${words.seenOn} ${date}` : '';
  const fact = [iucnPhrase, seen].filter(Boolean).join(' · ');
  if (fact) c.fact = cap(fact);
  if (photo.seq && photo.seq.n > 1) c.serial = `${words.serial} ${pad3(photo.seq.i)} / ${pad3(photo.seq.n)}`;
  c.classLine = classWord(photo, words);
  if (sci && /^\S+\s+\S+/.test(sci)) c.genus = sci.split(/\s+/)[0];
  return c;
}

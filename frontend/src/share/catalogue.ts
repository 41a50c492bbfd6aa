// The designs the studio's gallery offers: built-in cards, carousels, sets, pages and stories,
// the order of the gallery's categories for each kind of target, and when a design is disabled.
import {
  defaultDesign,
  normaliseDesign,
  type CardDesign,
  type MascotMood,
  type MascotPos,
  type MascotScene,
  type MascotSpeech,
  type SlideStyle,
  type TemplateId,
} from './design';

export type DesignKind = 'card' | 'carousel' | 'set' | 'collection' | 'play';
export type Category =
  | 'photo' | 'notebook' | 'cover' | 'mascot' | 'collectible' | 'collection' | 'carousel' | 'story' | 'trip'
  | 'projects' | 'mine' | 'community';

export interface CatalogueDesign {
  id: string;
  kind: DesignKind;
  category: Category;
  nameKey: string;
  /** The record a new card of this design starts from (cards, carousels and sets). */
  spec?: CardDesign;
}

const camel = (key: string) => key.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());

/** A record of the template with the given settings on top of its defaults. */
function made(template: TemplateId, raw: Record<string, unknown> = {}): CardDesign {
  const base = defaultDesign(template);
  return normaliseDesign({
    ...base,
    ...raw,
    cover: { ...base.cover, ...(raw.cover as object | undefined) },
    map: { ...base.map, ...(raw.map as object | undefined) },
    mascot: { ...base.mascot, ...(raw.mascot as object | undefined) },
  });
}

const portrait = { format: 'ig-portrait' };
const withMap = (span: number) => ({ map: { on: true, span } });

function fieldsOn(template: TemplateId, on: string[]): CardDesign['fields'] {
  return defaultDesign(template).fields.map((f) => ({ id: f.id, on: on.includes(f.id) }));
}

interface MascotRow {
  accent: string;
  scene: MascotScene;
  mood: MascotMood;
  pos: MascotPos;
  say: MascotSpeech;
  size?: number;
}

const MASCOTS: Record<string, MascotRow> = {
  'mascot-love': { accent: '#FF5A7A', scene: 'love', mood: 'love', pos: 'side', say: 'bubble' },
  'mascot-panic': { accent: '#5BC8F5', scene: 'panic', mood: 'scared', pos: 'corner', say: 'line', size: 1.3 },
  'mascot-wow': { accent: '#FFD23F', scene: 'wow', mood: 'surprised', pos: 'bottom', say: 'bubble' },
  'mascot-lol': { accent: '#FF8A3C', scene: 'lol', mood: 'laugh', pos: 'side', say: 'line' },
  'mascot-jealous': { accent: '#8BD450', scene: 'jealous', mood: 'jealous', pos: 'side', say: 'bubble' },
  'mascot-hide': { accent: '#5BC8F5', scene: 'hide', mood: 'scared', pos: 'behind', say: 'line' },
  'mascot-secret': { accent: '#FF5A7A', scene: 'secret', mood: 'shy', pos: 'behind', say: 'bubble' },
  'mascot-cute': { accent: '#5BC8F5', scene: 'cute', mood: 'moved', pos: 'bottom', say: 'line' },
  'mascot-top': { accent: '#FFD23F', scene: 'top', mood: 'surprised', pos: 'top', say: 'bubble' },
  'mascot-sad': { accent: '#7FA8FF', scene: 'sad', mood: 'sad', pos: 'side', say: 'line' },
  'mascot-fan': { accent: '#FFD23F', scene: 'fan', mood: 'star', pos: 'corner', say: 'bubble', size: 1.4 },
};

type Builtin = [key: string, category: Category, spec: () => CardDesign];

const BUILTINS: Builtin[] = [
  ['legend', 'photo', () => made('classic', portrait)],
  ['legend-map', 'photo', () => made('classic', { ...portrait, ...withMap(12) })],
  ['banner', 'photo', () => made('caption-bar', portrait)],
  ['banner-map', 'photo', () => made('caption-bar', { format: 'ig-square', ...withMap(12) })],
  ['banner-cream', 'photo', () => made('caption-bar', { ...portrait, paper: true })],
  ...(['field-note', 'gear', 'detect', 'taxonomy', 'mat', 'blur', 'quote'] as const).map(
    (key): Builtin => [key, 'photo', () => made(key, portrait)],
  ),
  ['map-note', 'photo', () => made('map-note', { ...portrait, ...withMap(25) })],
  ['game-card', 'collectible', () => made('collectible', { font: 'montserrat', familyTint: true, fullArt: true })],
  ['collectible', 'collectible', () => made('collectible', { font: 'playfair' })],
  ['collectible-green', 'collectible', () => made('collectible', { font: 'anton', accent: '#43D18E' })],
  ['collectible-family', 'collectible', () => made('collectible', { font: 'montserrat', familyTint: true })],
  ['field-card', 'collectible', () => made('field-card', { familyTint: true })],
  ['showcase', 'collectible', () => made('showcase', { familyTint: true })],
  ...(['notebook-dark', 'notebook-cream', 'swiss'] as const).map((key): Builtin => [key, 'notebook', () => made(key)]),
  ['cover', 'cover', () => made('cover-title')],
  ['cover-bold', 'cover', () => made('cover-title', { font: 'anton', cover: { color: 'accent', opacity: 0.95, size: 0.42, y: 0.2 } })],
  ['cover-behind', 'cover', () => made('cover-title', { cover: { behind: true, opacity: 1, size: 0.34, y: 0.3 } })],
  ['cover-thin', 'cover', () => made('cover-title', { cover: { thin: true, behind: true, opacity: 0.85, size: 0.5, y: 0.2 } })],
  [
    'cover-colour',
    'cover',
    () =>
      made('cover-title', {
        fields: fieldsOn('cover-title', ['common', 'place']),
        cover: { color: 'custom', hex: '#FF5A3C', opacity: 0.9 },
        ...withMap(25),
      }),
  ],
  ...Object.entries(MASCOTS).map(
    ([key, m]): Builtin => [
      key,
      'mascot',
      () => made('mascot', { ...portrait, accent: m.accent, mascot: { scene: m.scene, mood: m.mood, pos: m.pos, say: m.say, size: m.size ?? 1 } }),
    ],
  ),
];

const CAROUSEL_STYLES: [SlideStyle, string][] = [
  ['clean', 'share.tpl.carouselClean'],
  ['classic', 'share.tpl.carouselLegend'],
  ['field-note', 'share.tpl.carouselFieldNote'],
];

const SETS: [layout: string, template: TemplateId, category: Category, nameKey: string][] = [
  ['trip', 'set-trip', 'trip', 'share.tpl.tripCard'],
  ['cover', 'set-cover', 'collection', 'share.card.layout_cover'],
  ['bands', 'set-bands', 'collection', 'share.card.layout_bands'],
  ['cards', 'set-cards', 'collection', 'share.card.layout_cards'],
  ['mosaic-map', 'set-mosaic', 'collection', 'share.card.layout_mosaicMap'],
  ['poster', 'set-poster', 'collection', 'share.card.layout_poster'],
];

/** Every design of the catalogue, the user's presets and projects aside. */
export function catalogue(): CatalogueDesign[] {
  const out: CatalogueDesign[] = BUILTINS.map(([key, category, spec]) => ({
    id: 'builtin:' + key,
    kind: 'card',
    category,
    nameKey: 'share.editor.builtin_' + camel(key),
    spec: spec(),
  }));
  for (const [slide, nameKey] of CAROUSEL_STYLES) {
    out.push({ id: 'carousel:' + slide, kind: 'carousel', category: 'carousel', nameKey, spec: made('cover-title', { slide }) });
  }
  for (const [layout, template, category, nameKey] of SETS) {
    out.push({ id: 'collection:' + layout, kind: 'set', category, nameKey, spec: made(template) });
  }
  out.push({ id: 'collection:journal', kind: 'collection', category: 'collection', nameKey: 'share.card.layout_journal' });
  out.push({ id: 'collection:web', kind: 'collection', category: 'collection', nameKey: 'share.tpl.web' });
  out.push({ id: 'play:trip', kind: 'play', category: 'trip', nameKey: 'share.tpl.tripStory' });
  out.push({ id: 'play:recap', kind: 'play', category: 'story', nameKey: 'share.tpl.recap' });
  out.push({ id: 'play:year', kind: 'play', category: 'story', nameKey: 'share.studio.year' });
  return out;
}

let cached: CatalogueDesign[] | null = null;
/** A catalogue design by id; a preset's id ("preset:…") stands for a card of its own record. */
export function findDesign(id: string): CatalogueDesign | undefined {
  cached ??= catalogue();
  if (id.startsWith('preset:')) return { id, kind: 'card', category: 'mine', nameKey: 'share.category.mine' };
  return cached.find((d) => d.id === id);
}

export type TargetKind = 'photo' | 'shots' | 'ids' | 'scope' | 'trip';

/**
 * The gallery's design categories in their order. A single photo offers collections, carousels
 * and stories only when its species has another photo in the library.
 */
export function galleryCategories(kind: TargetKind, speciesPhotos: number): Category[] {
  let head: Category[];
  if (kind === 'photo') {
    head = speciesPhotos >= 2
      ? ['photo', 'notebook', 'cover', 'collection', 'mascot', 'collectible', 'carousel', 'story']
      : ['photo', 'notebook', 'cover', 'mascot', 'collectible'];
  } else if (kind === 'trip') {
    head = ['trip', 'carousel', 'collection', 'cover', 'photo', 'notebook', 'mascot', 'collectible', 'story'];
  } else {
    head = ['collection', 'carousel', 'photo', 'notebook', 'cover', 'mascot', 'collectible', 'story'];
  }
  return head;
}

export interface GalleryState {
  targetKind: TargetKind;
  /** Photos of the target (for one photo: the photo and the other photos of its species). */
  photos: number;
  loading: boolean;
  /** The scope was opened with the year story. */
  withYear: boolean;
  tripFailed: boolean;
  hasStats: boolean;
}

/** The designs of one category that the gallery lists. */
export function designsOf(category: Category, s: Pick<GalleryState, 'targetKind' | 'withYear'>): CatalogueDesign[] {
  return catalogue().filter((d) => {
    if (d.category !== category) return false;
    if (d.id === 'play:year') return s.withYear;
    if (d.id === 'play:trip' || d.id === 'collection:trip') return s.targetKind === 'trip';
    return true;
  });
}

/** Why a design cannot be chosen now, or null. */
export function disabledReason(d: CatalogueDesign, s: GalleryState): string | null {
  switch (d.kind) {
    case 'card':
      return s.photos < 1 ? 'noPhoto' : null;
    case 'carousel':
      return s.loading || s.photos < 2 ? 'fewPhotos' : null;
    case 'set':
      if (d.id === 'collection:trip') return s.tripFailed || s.targetKind !== 'trip' ? 'noTrip' : null;
      return s.photos < 1 ? 'noPhoto' : null;
    case 'collection':
      return s.photos < 1 ? 'noPhoto' : null;
    case 'play':
      if (d.id === 'play:trip') return s.tripFailed || s.targetKind !== 'trip' ? 'noTrip' : null;
      if (d.id === 'play:recap') return s.hasStats ? null : 'noStats';
      return s.photos < 1 ? 'noPhoto' : null;
  }
}

// The card design record: what a share card looks like, shared by the studio, the card renderer,
// the layouts, exports and saved projects. Every stored or submitted record goes through
// `normaliseDesign` before use: out-of-range numbers are clamped, unknown choices take the
// template's default, and records of older versions are migrated.

export const DESIGN_VERSION = 3;

export const PHOTO_TEMPLATES = [
  'classic', 'caption-bar', 'field-note', 'gear', 'cover-title', 'clean', 'detect', 'taxonomy',
  'collectible', 'mat', 'quote', 'blur', 'map-note', 'mascot', 'notebook-dark', 'notebook-cream',
  'swiss', 'field-card', 'showcase',
] as const;
export const SET_TEMPLATES = ['set-cover', 'set-bands', 'set-cards', 'set-mosaic', 'set-poster', 'set-trip'] as const;
export type PhotoTemplateId = (typeof PHOTO_TEMPLATES)[number];
export type SetTemplateId = (typeof SET_TEMPLATES)[number];
export type TemplateId = PhotoTemplateId | SetTemplateId;
export const TEMPLATES: readonly TemplateId[] = [...PHOTO_TEMPLATES, ...SET_TEMPLATES];

export const FORMATS = ['original', 'ig-portrait', 'ig-square', 'story', 'yt-thumb', 'ig-tall', 'banner'] as const;
export type FormatId = (typeof FORMATS)[number];

export const FIELD_IDS = [
  'familyBadge', 'common', 'altNames', 'scientific', 'taxonomy', 'camera', 'shotOn', 'exposure', 'place', 'date',
] as const;
export type FieldId = (typeof FIELD_IDS)[number];
export interface FieldSetting {
  id: FieldId;
  on: boolean;
}

export const TITLE_FONTS = ['montserrat', 'anton', 'playfair', 'caveat'] as const;
export type TitleFont = (typeof TITLE_FONTS)[number];
/** The six typefaces an object may be set in. */
export const TYPEFACES = ['inter', 'montserrat', 'anton', 'playfair', 'caveat', 'serif'] as const;
export type Typeface = (typeof TYPEFACES)[number];

export const ALIGNS = ['left', 'center', 'right'] as const;
export type Align = (typeof ALIGNS)[number];
export const COVER_COLORS = ['white', 'dark', 'accent', 'custom'] as const;
export type CoverColor = (typeof COVER_COLORS)[number];
export const CORNERS = ['tl', 'tr', 'bl', 'br'] as const;
export type Corner = (typeof CORNERS)[number];
export const MADE_POSITIONS = ['auto', 'tl', 'tc', 'tr', 'bl', 'bc', 'br'] as const;
export type MadePos = (typeof MADE_POSITIONS)[number];
export const OUTPUT_TYPES = ['jpeg', 'png', 'pdf'] as const;
export type OutputType = (typeof OUTPUT_TYPES)[number];
export const EXPORT_EDGES = [0, 2048, 2560] as const;
export const PAPERS = ['10x15', '13x18', '20x30', 'a5', 'a4', 'card'] as const;
export const ORIENTS = ['auto', 'portrait', 'landscape'] as const;
export const SHEET_CARDS = ['this', 'all'] as const;
export const SLIDE_STYLES = ['clean', 'classic', 'caption-bar', 'field-note', 'gear'] as const;
export type SlideStyle = (typeof SLIDE_STYLES)[number];

export const MASCOT_SCENES = ['love', 'panic', 'wow', 'lol', 'jealous', 'hide', 'secret', 'cute', 'top', 'sad', 'fan'] as const;
export const MASCOT_MOODS = ['love', 'scared', 'surprised', 'sad', 'laugh', 'jealous', 'shy', 'moved', 'star'] as const;
export const MASCOT_POSITIONS = ['behind', 'side', 'left', 'right', 'top', 'bottom', 'corner'] as const;
export const MASCOT_SPEECH = ['bubble', 'line', 'none'] as const;
export type MascotScene = (typeof MASCOT_SCENES)[number];
export type MascotMood = (typeof MASCOT_MOODS)[number];
export type MascotPos = (typeof MASCOT_POSITIONS)[number];
export type MascotSpeech = (typeof MASCOT_SPEECH)[number];

export const SHAPES = ['rect', 'rounded', 'circle', 'arch', 'faded'] as const;
export type ObjectShape = (typeof SHAPES)[number];
export const ADDED_SHAPES = ['rect', 'rounded', 'circle', 'arch', 'line', 'frame', 'faded'] as const;
export type AddedShape = (typeof ADDED_SHAPES)[number];
export const BG_KINDS = ['pill', 'box', 'outline', 'underline'] as const;
export type BgKind = (typeof BG_KINDS)[number];
export const RANKS = ['kingdom', 'phylum', 'class', 'order', 'family', 'genus', 'species'] as const;
export type Rank = (typeof RANKS)[number];
export const BOX_STYLES = ['rect', 'corners', 'rounded', 'dashed'] as const;
export const ADDED_KINDS = ['text', 'field', 'image', 'map', 'shape', 'ladder'] as const;
export type AddedKind = (typeof ADDED_KINDS)[number];
export const ADDED_FIELDS = [
  'common', 'altNames', 'scientific', 'class', 'order', 'family', 'camera', 'lens', 'focal', 'aperture',
  'shutter', 'iso', 'date', 'time', 'place', 'country', 'coords', 'file', 'text',
] as const;
export type AddedField = (typeof ADDED_FIELDS)[number];

export const MAX_ADDED_OBJECTS = 32;
export const MAX_DATA_PICTURES = 3;
export const MAX_LABELS = 24;
export const DEFAULT_ACCENT = '#E8B04B';

// ---------------------------------------------------------------------------------------------
// The record

export interface CoverSettings {
  kicker: string;
  title: string;
  opacity: number;
  y: number;
  size: number;
  align: Align;
  color: CoverColor;
  hex: string;
  behind: boolean;
  thin: boolean;
  kickerFont: Typeface;
  kickerSize: number;
  kickerHex: string;
}

export interface SignatureSettings {
  on: boolean;
  text: string;
  logo: boolean;
  corner: Corner;
  made: boolean;
  madePos: MadePos;
}

export interface PrintSettings {
  paper: (typeof PAPERS)[number];
  orient: (typeof ORIENTS)[number];
  bleed: boolean;
  sheet: boolean;
  sheetCards: (typeof SHEET_CARDS)[number];
}

export interface OutputSettings {
  type: OutputType;
  quality: number;
  edge: number;
  print?: PrintSettings;
}

export interface MapSettings {
  on: boolean;
  span: number;
  globe: boolean;
  dx: number;
  dy: number;
}

export interface MascotSettings {
  scene: MascotScene;
  mood: MascotMood;
  pos: MascotPos;
  size: number;
  y: number;
  say: MascotSpeech;
}

export interface TextBacking {
  kind: BgKind;
  color?: string;
  opacity?: number;
}

export interface AddedBacking {
  kind: BgKind | 'none';
  color: string;
  opacity: number;
}

export interface ObjectMapSettings {
  globe?: boolean;
  relief?: boolean;
  span?: number;
  dx?: number;
  dy?: number;
  zoom?: number;
  clear?: boolean;
}

export interface PhotoFrame {
  fx: number;
  fy: number;
  zoom: number;
}

export interface ObjectOverride {
  color?: string;
  font?: Typeface;
  size?: number;
  dx?: number;
  dy?: number;
  w?: number;
  h?: number;
  text?: string;
  align?: Align;
  ranks?: Rank[];
  lang?: string;
  shade?: boolean;
  bg?: TextBacking;
  hidden?: boolean;
  z?: number;
  shape?: ObjectShape;
  frame?: PhotoFrame;
  map?: ObjectMapSettings;
  rep?: 'map' | 'both';
  boxStyle?: (typeof BOX_STYLES)[number];
  boxLabel?: boolean;
  boxLine?: number;
}

export type PictureSource = { lrId: string } | { dataUrl: string } | { logo: true };

export interface AddedObject {
  id: string;
  kind: AddedKind;
  field?: AddedField;
  text?: string;
  src?: PictureSource;
  map?: ObjectMapSettings;
  shape?: AddedShape;
  caption?: boolean;
  x: number;
  y: number;
  w: number;
  h: number;
  color: string;
  font: Typeface;
  size: number;
  bg: AddedBacking;
  align?: Align;
  z?: number;
  ranks?: Rank[];
  lang?: string;
  shade?: boolean;
}

export interface DesignObjects {
  overrides: Record<string, ObjectOverride>;
  added: AddedObject[];
}

/** A free label of records before version 3: read only, migrated into added objects. */
export interface LegacyLabel {
  text?: string;
  field?: string;
  x?: number;
  y?: number;
  size?: number;
  color?: string;
}

export interface CardDesign {
  v: 3;
  template: TemplateId;
  format: FormatId;
  fields: FieldSetting[];
  font: TitleFont;
  accent: string;
  cover: CoverSettings;
  signature: SignatureSettings;
  output: OutputSettings;
  slide: SlideStyle;
  map: MapSettings;
  paper: boolean;
  familyTint: boolean;
  fullArt: boolean;
  mascot: MascotSettings;
  nameLang: string;
  labels: LegacyLabel[];
  objects: DesignObjects;
  coverObjects?: AddedObject[];
}

// ---------------------------------------------------------------------------------------------
// Template defaults

interface TemplateDefaults {
  /** The template's own fields in their order, with the ones switched on by default. */
  fields: readonly FieldId[];
  on: readonly FieldId[];
  accent?: string;
  format?: FormatId;
  font?: TitleFont;
  map?: Partial<MapSettings>;
  familyTint?: boolean;
}

const ALL_ON = (ids: readonly FieldId[]): Pick<TemplateDefaults, 'fields' | 'on'> => ({ fields: ids, on: ids });
const SET_DEFAULTS: TemplateDefaults = { fields: [], on: [], accent: '#3DDC97' };

const TEMPLATE_DEFAULTS: Record<TemplateId, TemplateDefaults> = {
  classic: { ...ALL_ON(['familyBadge', 'common', 'shotOn', 'place']), format: 'original' },
  'caption-bar': {
    fields: ['common', 'altNames', 'scientific', 'place', 'date'],
    on: ['common', 'scientific', 'place', 'date'],
    format: 'original',
  },
  'field-note': {
    fields: ['common', 'altNames', 'scientific', 'taxonomy', 'camera', 'shotOn', 'exposure', 'place', 'date'],
    on: ['common', 'scientific', 'taxonomy', 'camera', 'shotOn', 'exposure', 'place', 'date'],
    font: 'playfair',
  },
  gear: ALL_ON(['camera', 'exposure', 'shotOn', 'common', 'place']),
  'cover-title': { fields: ['familyBadge', 'common', 'shotOn', 'place'], on: [] },
  clean: { fields: [], on: [] },
  detect: { ...ALL_ON(['common']), accent: '#43D18E' },
  taxonomy: { ...ALL_ON(['taxonomy', 'common']), accent: '#43D18E' },
  collectible: {
    fields: ['familyBadge', 'common', 'altNames', 'scientific', 'taxonomy', 'place', 'date', 'shotOn', 'exposure'],
    on: ['familyBadge', 'common', 'scientific', 'taxonomy', 'place', 'date', 'shotOn', 'exposure'],
  },
  mat: { fields: ['common', 'altNames', 'scientific'], on: ['common', 'scientific'], accent: '#D9D7D1' },
  quote: { ...ALL_ON(['common']), accent: '#FFFFFF' },
  blur: { ...ALL_ON(['exposure', 'common', 'scientific']), accent: '#FFFFFF' },
  'map-note': { ...ALL_ON(['place', 'common']), accent: '#FFFFFF', map: { on: true, span: 25 } },
  mascot: { ...ALL_ON(['common']), accent: '#FF5A7A', font: 'caveat' },
  'notebook-dark': { ...ALL_ON(['common', 'scientific', 'place', 'date']), accent: '#C9A86A' },
  'notebook-cream': ALL_ON(['common', 'scientific']),
  swiss: { ...ALL_ON(['common', 'scientific']), accent: '#8B5E1A' },
  'field-card': { ...ALL_ON(['familyBadge', 'common', 'scientific', 'taxonomy', 'place', 'date']), familyTint: true },
  showcase: {
    fields: ['familyBadge', 'common', 'scientific', 'taxonomy', 'place', 'date', 'shotOn', 'camera', 'exposure'],
    on: ['familyBadge', 'common', 'scientific', 'taxonomy', 'place', 'date', 'shotOn', 'exposure'],
    familyTint: true,
  },
  'set-cover': SET_DEFAULTS,
  'set-bands': SET_DEFAULTS,
  'set-cards': SET_DEFAULTS,
  'set-mosaic': SET_DEFAULTS,
  'set-poster': SET_DEFAULTS,
  'set-trip': SET_DEFAULTS,
};

export const isSetTemplate = (t: string): t is SetTemplateId => (SET_TEMPLATES as readonly string[]).includes(t);
export const isTemplate = (t: unknown): t is TemplateId => typeof t === 'string' && (TEMPLATES as readonly string[]).includes(t);

/** The template's own fields, in its order. Only these can show on its cards. */
export function templateFields(template: TemplateId): readonly FieldId[] {
  return TEMPLATE_DEFAULTS[template].fields;
}

export function templateAccent(template: TemplateId): string {
  return TEMPLATE_DEFAULTS[template].accent ?? DEFAULT_ACCENT;
}

/** Number of photos a set template lays out. */
export const SET_PHOTO_COUNT: Record<SetTemplateId, number> = {
  'set-cover': 1,
  'set-bands': 12,
  'set-cards': 6,
  'set-mosaic': 5,
  'set-poster': 12,
  'set-trip': 6,
};

/** Whether the field shows on a card of this design: a template field that is switched on. */
export function fieldShown(design: CardDesign, id: FieldId): boolean {
  if (!TEMPLATE_DEFAULTS[design.template].fields.includes(id)) return false;
  return design.fields.some((f) => f.id === id && f.on);
}

function defaultFields(template: TemplateId): FieldSetting[] {
  const d = TEMPLATE_DEFAULTS[template];
  const own = d.fields.map((id) => ({ id, on: d.on.includes(id) }));
  const rest = FIELD_IDS.filter((id) => !d.fields.includes(id)).map((id) => ({ id, on: false }));
  return [...own, ...rest];
}

export const DEFAULT_COVER: Readonly<CoverSettings> = {
  kicker: '',
  title: '',
  opacity: 0.6,
  y: 0.24,
  size: 0.3,
  align: 'center',
  color: 'white',
  hex: '#FFFFFF',
  behind: false,
  thin: false,
  kickerFont: 'inter',
  kickerSize: 0.026,
  kickerHex: '',
};

export const DEFAULT_SIGNATURE: Readonly<SignatureSettings> = {
  on: false,
  text: '',
  logo: false,
  corner: 'tr',
  made: true,
  madePos: 'auto',
};

export const DEFAULT_PRINT: Readonly<PrintSettings> = {
  paper: '10x15',
  orient: 'auto',
  bleed: false,
  sheet: false,
  sheetCards: 'this',
};

export const DEFAULT_MASCOT: Readonly<MascotSettings> = {
  scene: 'love',
  mood: 'love',
  pos: 'side',
  size: 1,
  y: 0,
  say: 'bubble',
};

/** A fresh record of the template with every default. */
export function defaultDesign(template: TemplateId = 'classic'): CardDesign {
  const d = TEMPLATE_DEFAULTS[template];
  return {
    v: 3,
    template,
    format: d.format ?? 'ig-portrait',
    fields: defaultFields(template),
    font: d.font ?? 'montserrat',
    accent: d.accent ?? DEFAULT_ACCENT,
    cover: { ...DEFAULT_COVER },
    signature: { ...DEFAULT_SIGNATURE },
    output: { type: 'jpeg', quality: 0.92, edge: 0 },
    slide: 'clean',
    map: { on: false, span: 12, globe: false, dx: 0, dy: 0, ...d.map },
    paper: false,
    familyTint: d.familyTint ?? false,
    fullArt: false,
    mascot: { ...DEFAULT_MASCOT },
    nameLang: '',
    labels: [],
    objects: { overrides: {}, added: [] },
  };
}

// ---------------------------------------------------------------------------------------------
// Formats

export const FORMAT_SIZES: Record<Exclude<FormatId, 'original'>, { w: number; h: number }> = {
  'ig-portrait': { w: 1080, h: 1350 },
  'ig-square': { w: 1080, h: 1080 },
  story: { w: 1080, h: 1920 },
  'yt-thumb': { w: 1280, h: 720 },
  'ig-tall': { w: 1080, h: 1440 },
  banner: { w: 1200, h: 628 },
};

/**
 * Pixel size of a card. `photoAspect` (width / height) sizes the "original" format; an export
 * `edge` scales the result so that its longest side equals the edge.
 */
export function cardSize(format: FormatId, photoAspect?: number, edge = 0, template?: TemplateId): { w: number; h: number } {
  const f = template && isSetTemplate(template) && format === 'original' ? 'ig-portrait' : format;
  let size: { w: number; h: number };
  if (f === 'original') {
    const a = photoAspect && Number.isFinite(photoAspect) && photoAspect > 0 ? photoAspect : 1080 / 1440;
    const r = Math.min(1.5, Math.max(0.7, a));
    size = r >= 1 ? { w: 1440, h: Math.round(1440 / r) } : { w: Math.round(1440 * r), h: 1440 };
  } else {
    size = { ...FORMAT_SIZES[f] };
  }
  if (edge > 0) {
    const k = edge / Math.max(size.w, size.h);
    size = { w: Math.round(size.w * k), h: Math.round(size.h * k) };
  }
  return size;
}

/**
 * A card's size reshaped to `aspect` (width / height), its shorter fitting side kept: a card laid
 * out on paper of another proportion fills the paper with its layout instead of being cropped.
 */
export function withAspect(size: { w: number; h: number }, aspect: number): { w: number; h: number } {
  if (!(aspect > 0) || Math.abs(size.w / size.h - aspect) < 0.0001) return size;
  return aspect < size.w / size.h ? { w: size.w, h: Math.round(size.w / aspect) } : { w: Math.round(size.h * aspect), h: size.h };
}

// ---------------------------------------------------------------------------------------------
// Normalisation

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const HEX = /^#[0-9a-fA-F]{6}$/;
const LANG = /^[a-zA-Z]{2,3}(-[a-zA-Z0-9]{2,8})*$/;

export const isHexColor = (v: unknown): v is string => typeof v === 'string' && HEX.test(v);

function num(v: unknown, lo: number, hi: number, dflt: number): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return dflt;
  return Math.min(hi, Math.max(lo, v));
}
function optNum(v: unknown, lo: number, hi: number): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : undefined;
}
function choice<T extends string>(v: unknown, list: readonly T[], dflt: T): T {
  return typeof v === 'string' && (list as readonly string[]).includes(v) ? (v as T) : dflt;
}
function optChoice<T extends string>(v: unknown, list: readonly T[]): T | undefined {
  return typeof v === 'string' && (list as readonly string[]).includes(v) ? (v as T) : undefined;
}
function text(v: unknown, max: number, dflt = ''): string {
  return typeof v === 'string' ? [...v].slice(0, max).join('') : dflt;
}
function optText(v: unknown, max: number): string | undefined {
  return typeof v === 'string' ? [...v].slice(0, max).join('') : undefined;
}
const bool = (v: unknown, dflt: boolean): boolean => (typeof v === 'boolean' ? v : dflt);
const optBool = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined);
const color = (v: unknown, dflt: string): string => (isHexColor(v) ? v : dflt);

export function normaliseLangTag(v: unknown): string {
  return typeof v === 'string' && v.length <= 16 && LANG.test(v) ? v : '';
}

function normaliseFields(v: unknown, template: TemplateId): FieldSetting[] {
  if (!Array.isArray(v)) return defaultFields(template);
  const seen = new Set<FieldId>();
  const out: FieldSetting[] = [];
  for (const f of v) {
    if (!isObj(f)) continue;
    const id = optChoice(f.id, FIELD_IDS);
    if (!id || seen.has(id)) continue;
    seen.add(id);
    out.push({ id, on: f.on === true });
  }
  // A stored list states what the user switched on: fields it did not list come in switched off.
  for (const id of [...TEMPLATE_DEFAULTS[template].fields, ...FIELD_IDS]) {
    if (!seen.has(id)) {
      seen.add(id);
      out.push({ id, on: false });
    }
  }
  return out;
}

function normaliseCover(v: unknown): CoverSettings {
  const c = isObj(v) ? v : {};
  const d = DEFAULT_COVER;
  return {
    kicker: text(c.kicker, 80),
    title: text(c.title, 90),
    opacity: num(c.opacity, 0.15, 1, d.opacity),
    y: num(c.y, 0.08, 0.92, d.y),
    size: num(c.size, 0.08, 0.5, d.size),
    align: choice(c.align, ALIGNS, d.align),
    color: choice(c.color, COVER_COLORS, d.color),
    hex: color(c.hex, d.hex),
    behind: bool(c.behind, false),
    thin: bool(c.thin, false),
    kickerFont: choice(c.kickerFont, TYPEFACES, d.kickerFont),
    kickerSize: num(c.kickerSize, 0.015, 0.09, d.kickerSize),
    kickerHex: isHexColor(c.kickerHex) ? c.kickerHex : '',
  };
}

function normaliseSignature(v: unknown): SignatureSettings {
  const s = isObj(v) ? v : {};
  return {
    on: bool(s.on, false),
    text: text(s.text, 60),
    logo: bool(s.logo, false),
    corner: choice(s.corner, CORNERS, 'tr'),
    made: bool(s.made, true),
    madePos: choice(s.madePos, MADE_POSITIONS, 'auto'),
  };
}

function normaliseOutput(v: unknown): OutputSettings {
  const o = isObj(v) ? v : {};
  const type = choice(o.type, OUTPUT_TYPES, 'jpeg');
  const edge = typeof o.edge === 'number' && (EXPORT_EDGES as readonly number[]).includes(o.edge) ? o.edge : 0;
  const out: OutputSettings = { type, quality: num(o.quality, 0.5, 1, 0.92), edge };
  if (isObj(o.print) || type === 'pdf') {
    const p = isObj(o.print) ? o.print : {};
    out.print = {
      paper: choice(p.paper, PAPERS, DEFAULT_PRINT.paper),
      orient: choice(p.orient, ORIENTS, DEFAULT_PRINT.orient),
      bleed: bool(p.bleed, false),
      sheet: bool(p.sheet, false),
      sheetCards: choice(p.sheetCards, SHEET_CARDS, DEFAULT_PRINT.sheetCards),
    };
  }
  return out;
}

function normaliseMap(v: unknown, dflt: MapSettings): MapSettings {
  const m = isObj(v) ? v : {};
  return {
    on: bool(m.on, dflt.on),
    span: num(m.span, 3, 40, dflt.span),
    globe: bool(m.globe, dflt.globe),
    dx: num(m.dx, -3, 3, 0),
    dy: num(m.dy, -3, 3, 0),
  };
}

function normaliseMascot(v: unknown): MascotSettings {
  const m = isObj(v) ? v : {};
  const d = DEFAULT_MASCOT;
  return {
    scene: choice(m.scene, MASCOT_SCENES, d.scene),
    mood: choice(m.mood, MASCOT_MOODS, d.mood),
    pos: choice(m.pos, MASCOT_POSITIONS, d.pos),
    size: num(m.size, 0.5, 1.6, d.size),
    y: num(m.y, -1, 1, d.y),
    say: choice(m.say, MASCOT_SPEECH, d.say),
  };
}

function normaliseObjectMap(v: unknown): ObjectMapSettings | undefined {
  if (!isObj(v)) return undefined;
  const out: ObjectMapSettings = {};
  const globe = optBool(v.globe);
  if (globe !== undefined) out.globe = globe;
  const relief = optBool(v.relief);
  if (relief !== undefined) out.relief = relief;
  const span = optNum(v.span, 3, 90);
  if (span !== undefined) out.span = span;
  const dx = optNum(v.dx, -3, 3);
  if (dx !== undefined) out.dx = dx;
  const dy = optNum(v.dy, -3, 3);
  if (dy !== undefined) out.dy = dy;
  const zoom = optNum(v.zoom, 0.5, 4);
  if (zoom !== undefined) out.zoom = zoom;
  const clear = optBool(v.clear);
  if (clear !== undefined) out.clear = clear;
  return out;
}

function normaliseRanks(v: unknown): Rank[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const picked = RANKS.filter((r) => v.includes(r));
  // All seven ranks is no choice at all: the ladder shows them by default.
  return picked.length < RANKS.length ? picked : undefined;
}

function normaliseLadderLang(v: unknown): string | undefined {
  if (v === 'sci') return 'sci';
  const tag = normaliseLangTag(v);
  return tag || undefined;
}

function normaliseBacking(v: unknown): TextBacking | undefined {
  if (!isObj(v)) return undefined;
  const kind = optChoice(v.kind, BG_KINDS);
  if (!kind) return undefined;
  const out: TextBacking = { kind };
  if (isHexColor(v.color)) out.color = v.color;
  const opacity = optNum(v.opacity, 0.1, 1);
  if (opacity !== undefined) out.opacity = opacity;
  return out;
}

const objectColor = (v: unknown): string | undefined => (v === 'accent' || isHexColor(v) ? v : undefined);

export function normaliseOverride(v: unknown): ObjectOverride | undefined {
  if (!isObj(v)) return undefined;
  const out: ObjectOverride = {};
  const set = <K extends keyof ObjectOverride>(k: K, val: ObjectOverride[K] | undefined) => {
    if (val !== undefined) out[k] = val;
  };
  set('color', objectColor(v.color));
  set('font', optChoice(v.font, TYPEFACES));
  set('size', optNum(v.size, 0.25, 4));
  set('dx', optNum(v.dx, -1, 1));
  set('dy', optNum(v.dy, -1, 1));
  set('w', optNum(v.w, 0.02, 1));
  set('h', optNum(v.h, 0.02, 1));
  set('text', optText(v.text, 200));
  set('align', optChoice(v.align, ALIGNS));
  set('ranks', normaliseRanks(v.ranks));
  set('lang', normaliseLadderLang(v.lang));
  set('shade', optBool(v.shade));
  set('bg', normaliseBacking(v.bg));
  set('hidden', optBool(v.hidden));
  const z = optNum(v.z, -100, 100);
  set('z', z === undefined ? undefined : Math.round(z));
  set('shape', optChoice(v.shape, SHAPES));
  if (isObj(v.frame)) {
    set('frame', {
      fx: num(v.frame.fx, 0, 1, 0.5),
      fy: num(v.frame.fy, 0, 1, 0.5),
      zoom: num(v.frame.zoom, 1, 8, 1),
    });
  }
  set('map', normaliseObjectMap(v.map));
  set('rep', optChoice(v.rep, ['map', 'both'] as const));
  set('boxStyle', optChoice(v.boxStyle, BOX_STYLES));
  set('boxLabel', optBool(v.boxLabel));
  set('boxLine', optNum(v.boxLine, 0.5, 3));
  return out;
}

function normaliseSource(v: unknown): PictureSource | undefined {
  if (!isObj(v)) return undefined;
  if (typeof v.lrId === 'string' && v.lrId && v.lrId.length <= 64) return { lrId: v.lrId };
  if (typeof v.dataUrl === 'string' && v.dataUrl.startsWith('data:image/') && v.dataUrl.length <= 2_000_000) {
    return { dataUrl: v.dataUrl };
  }
  if (v.logo === true) return { logo: true };
  return undefined;
}

/** Added objects: unknown kinds, fields without a known id and pictures without a source drop out. */
export function normaliseAdded(v: unknown): AddedObject[] {
  if (!Array.isArray(v)) return [];
  const out: AddedObject[] = [];
  const ids = new Set<string>();
  let dataPictures = 0;
  for (const raw of v) {
    if (out.length >= MAX_ADDED_OBJECTS) break;
    if (!isObj(raw)) continue;
    const kind = optChoice(raw.kind, ADDED_KINDS);
    if (!kind) continue;
    const field = optChoice(raw.field, ADDED_FIELDS);
    if (kind === 'field' && !field) continue;
    const src = normaliseSource(raw.src);
    if (kind === 'image') {
      if (!src) continue;
      if ('dataUrl' in src && ++dataPictures > MAX_DATA_PICTURES) continue;
    }
    let id = text(raw.id, 24) || `${kind}${out.length + 1}`;
    while (ids.has(id)) id += '_';
    ids.add(id);
    const bg = isObj(raw.bg) ? raw.bg : {};
    const obj: AddedObject = {
      id,
      kind,
      x: num(raw.x, 0, 1, 0.5),
      y: num(raw.y, 0, 1, 0.5),
      w: num(raw.w, 0, 1, 0),
      h: num(raw.h, 0, 1, 0),
      color: color(raw.color, '#FFFFFF'),
      font: choice(raw.font, TYPEFACES, 'inter'),
      size: num(raw.size, 0.014, 0.07, 0.026),
      bg: {
        kind: choice(bg.kind, [...BG_KINDS, 'none'] as const, 'none'),
        color: color(bg.color, '#0C0E10'),
        opacity: num(bg.opacity, 0.1, 1, 0.62),
      },
    };
    if (field) obj.field = field;
    const t = optText(raw.text, 200);
    if (t !== undefined) obj.text = t;
    if (kind === 'image' && src) obj.src = src;
    const map = normaliseObjectMap(raw.map);
    if (map) obj.map = map;
    const shape = optChoice(raw.shape, ADDED_SHAPES);
    if (shape) obj.shape = shape;
    const caption = optBool(raw.caption);
    if (caption !== undefined) obj.caption = caption;
    const align = optChoice(raw.align, ALIGNS);
    if (align) obj.align = align;
    const z = optNum(raw.z, -100, 100);
    if (z !== undefined) obj.z = Math.round(z);
    if (kind === 'ladder') {
      const ranks = normaliseRanks(raw.ranks);
      if (ranks) obj.ranks = ranks;
      const lang = normaliseLadderLang(raw.lang);
      if (lang) obj.lang = lang;
      const shade = optBool(raw.shade);
      if (shade !== undefined) obj.shade = shade;
    }
    out.push(obj);
  }
  return out;
}

function normaliseOverrides(v: unknown): Record<string, ObjectOverride> {
  const out: Record<string, ObjectOverride> = {};
  if (!isObj(v)) return out;
  for (const [id, raw] of Object.entries(v)) {
    if (!id || id.length > 24) continue;
    const o = normaliseOverride(raw);
    if (o) out[id] = o;
  }
  return out;
}

function normaliseLabels(v: unknown): LegacyLabel[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isObj).slice(0, MAX_LABELS).map((l) => {
    const out: LegacyLabel = {};
    if (typeof l.text === 'string') out.text = text(l.text, 200);
    if (typeof l.field === 'string') out.field = l.field;
    if (typeof l.x === 'number') out.x = num(l.x, 0, 1, 0.5);
    if (typeof l.y === 'number') out.y = num(l.y, 0, 1, 0.5);
    if (typeof l.size === 'number') out.size = l.size;
    if (isHexColor(l.color)) out.color = l.color;
    return out;
  });
}

/** Moves the settings of records before version 3 to where version 3 keeps them. */
function migrate(raw: Obj, design: CardDesign): void {
  const overrides = design.objects.overrides;
  // The map settings of the record become the map object's override.
  if (isObj(raw.map)) {
    const m = design.map;
    const prev = overrides.map ?? {};
    overrides.map = {
      ...prev,
      ...(m.on ? {} : { hidden: true }),
      map: { ...prev.map, globe: m.globe, span: m.span, dx: m.dx, dy: m.dy },
    };
  }
  // The cover colour becomes the title's colour.
  if (isObj(raw.cover) && typeof raw.cover.color === 'string' && raw.cover.color !== 'white') {
    const c = design.cover;
    const col = c.color === 'accent' ? 'accent' : c.color === 'custom' ? c.hex : c.color === 'dark' ? '#14161A' : undefined;
    if (col) overrides.title = { ...overrides.title, color: col };
  }
  // Free labels become added text or field objects.
  for (const [i, l] of design.labels.entries()) {
    if (design.objects.added.length >= MAX_ADDED_OBJECTS) break;
    const field = optChoice(l.field, ADDED_FIELDS);
    if (!field && !l.text) continue;
    const added = normaliseAdded([
      {
        id: `label${i + 1}`,
        kind: field && field !== 'text' ? 'field' : 'text',
        field: field && field !== 'text' ? field : undefined,
        text: l.text,
        x: l.x,
        y: l.y,
        color: l.color,
        size: l.size,
      },
    ])[0];
    if (!added) continue;
    while (design.objects.added.some((a) => a.id === added.id)) added.id += '_';
    design.objects.added.push(added);
  }
}

/**
 * Reads a stored, received or submitted design record into a complete version-3 record. Never
 * throws: anything unreadable yields the defaults of "classic".
 */
export function normaliseDesign(input: unknown): CardDesign {
  const raw = isObj(input) ? input : {};
  const template: TemplateId = isTemplate(raw.template) ? raw.template : 'classic';
  const base = defaultDesign(template);
  const objects = isObj(raw.objects) ? raw.objects : {};
  const design: CardDesign = {
    v: 3,
    template,
    format: choice(raw.format, FORMATS, base.format),
    fields: normaliseFields(raw.fields, template),
    font: choice(raw.font, TITLE_FONTS, base.font),
    accent: color(raw.accent, base.accent),
    cover: normaliseCover(raw.cover),
    signature: normaliseSignature(raw.signature),
    output: normaliseOutput(raw.output),
    slide: choice(raw.slide, SLIDE_STYLES, 'clean'),
    map: normaliseMap(raw.map, base.map),
    paper: bool(raw.paper, false),
    familyTint: bool(raw.familyTint, base.familyTint),
    fullArt: bool(raw.fullArt, false),
    mascot: normaliseMascot(raw.mascot),
    nameLang: normaliseLangTag(raw.nameLang),
    labels: normaliseLabels(raw.labels),
    objects: { overrides: normaliseOverrides(objects.overrides), added: normaliseAdded(objects.added) },
  };
  if (Array.isArray(raw.coverObjects)) design.coverObjects = normaliseAdded(raw.coverObjects);
  if (isSetTemplate(template) && design.format === 'original') design.format = 'ig-portrait';
  const version = typeof raw.v === 'number' ? raw.v : 0;
  if (version < DESIGN_VERSION) migrate(raw, design);
  if (template === 'set-trip') {
    const m = design.objects.overrides.map?.map;
    if (m?.globe && m.span !== undefined && m.zoom === undefined) {
      const zoom = Math.round(Math.min(4, Math.max(0.5, 12 / m.span)) * 1000) / 1000;
      if (zoom !== 1) m.zoom = zoom;
    }
  }
  return design;
}

/** Switches a record to another template, keeping what the user set that still applies. */
export function withTemplate(design: CardDesign, template: TemplateId): CardDesign {
  if (design.template === template) return design;
  const base = defaultDesign(template);
  return {
    ...design,
    template,
    fields: base.fields,
    format: isSetTemplate(template) && design.format === 'original' ? 'ig-portrait' : design.format,
  };
}

/** A carousel's slides after the cover: the slide style's template with the carousel's settings. */
export function slideDesign(spec: CardDesign): CardDesign {
  return withTemplate(spec, spec.slide);
}

// ---------------------------------------------------------------------------------------------
// Objects

const SLOTS = (n: number) => Array.from({ length: n }, (_, i) => 'slot' + (i + 1));

/** The named objects each template draws, in its drawing order. */
export const TEMPLATE_OBJECTS: Record<TemplateId, readonly string[]> = {
  classic: ['photo', 'panel', 'badge', 'name', 'shotOn', 'place', 'map', 'made', 'signature'],
  'caption-bar': ['photo', 'panel', 'name', 'scientific', 'place', 'date', 'map', 'made', 'signature'],
  'field-note': ['panel', 'photo', 'name', 'scientific', 'classLine', 'details', 'map', 'made', 'signature'],
  gear: ['photo', 'panel', 'camera', 'focal', 'details', 'name', 'map', 'made', 'signature'],
  'cover-title': ['photo', 'title', 'subject', 'kicker', 'panel', 'badge', 'name', 'shotOn', 'place', 'map', 'made', 'signature'],
  clean: ['photo', 'made', 'signature'],
  detect: ['photo', 'title', 'boxes', 'map', 'made', 'signature'],
  taxonomy: ['photo', 'panel', 'ladder', 'name', 'map', 'made', 'signature'],
  collectible: ['frame', 'panel', 'window', 'photo', 'name', 'num', 'badge', 'classLine', 'gauges', 'details', 'scientific', 'pts', 'abilities', 'title', 'footer', 'map', 'made', 'signature'],
  mat: ['panel', 'photo', 'name', 'scientific', 'made', 'signature', 'map'],
  quote: ['photo', 'panel', 'title', 'made', 'signature', 'map'],
  blur: ['photo', 'details', 'name', 'scientific', 'map', 'made', 'signature'],
  'map-note': ['map', 'title', 'ring', 'inset', 'name', 'photo', 'panel', 'place', 'made', 'signature'],
  mascot: ['photo', 'panel', 'mascot', 'subject', 'bubble', 'title', 'name', 'made', 'signature'],
  'notebook-dark': ['panel', 'frame', 'serial', 'classLine', 'iucn', 'name', 'photo', 'scientific', 'fact', 'series', 'map', 'made', 'signature'],
  'notebook-cream': ['panel', 'frame', 'series', 'serial', 'photo', 'rule', 'name', 'scientific', 'classLine', 'map', 'made', 'signature'],
  swiss: ['panel', 'bigNum', 'series', 'classLine', 'serial', 'photo', 'rule', 'name', 'scientific', 'footer', 'map', 'made', 'signature'],
  'field-card': ['frame', 'panel', 'name', 'cost', 'badge', 'photo', 'classLine', 'crest', 'fact', 'scientific', 'place', 'pts', 'serial', 'signature', 'footer', 'made', 'map'],
  showcase: ['frame', 'photo', 'map', 'name', 'pts', 'iucn', 'classLine', 'badge', 'panel', 'scientific', 'fact', 'details', 'gauges', 'serial', 'signature', 'made'],
  'set-cover': ['panel', 'photo', 'kicker', 'title', 'subtitle', 'stats', 'made', 'signature'],
  'set-bands': ['panel', 'photo', ...SLOTS(11), 'kicker', 'title', 'stats', 'made', 'signature'],
  'set-cards': ['panel', 'photo', ...SLOTS(5), 'kicker', 'title', 'subtitle', 'name', 'scientific', 'species', 'stats', 'date', 'made', 'signature'],
  'set-mosaic': ['panel', 'photo', ...SLOTS(4), 'map', 'kicker', 'title', 'stats', 'made', 'signature'],
  'set-poster': ['panel', 'photo', ...SLOTS(11), 'kicker', 'title', 'subtitle', 'stats', 'date', 'made', 'signature'],
  'set-trip': ['panel', 'kicker', 'title', 'subtitle', 'flags', 'map', 'stats', 'photo', ...SLOTS(5), 'inset', 'rarest', 'firsts', 'made', 'signature'],
};

/** Whether the template draws a title of its own (else the name stands for it). */
export const hasTitleObject = (template: TemplateId): boolean => TEMPLATE_OBJECTS[template].includes('title');

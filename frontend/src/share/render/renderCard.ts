// Draws one card on a canvas: fonts, pictures (through the authenticated image helper), maps,
// the display list and, for final renderings, the sharper sources.
import { holdApiImage } from '../../api/images';
import { cardSize, isSetTemplate, withAspect, type CardDesign } from '../design';
import type { GeoPoint, SetText } from '../layouts';
import { flagImage, flagUrl } from '../../tables/flags';
import { ENGLISH_WORDS, type CardPhoto, type CardWords } from './cardPhoto';
import { cssFont, loadCardFonts } from './fonts';
import { mapPicture, photoLocation } from './maps';
import { canvasMeasure, type DrawOp, type MapOp } from './ops';
import { paintDisplayList, type CardPictures, type Picture } from './paint';
import { buildDisplayList } from './pipeline';
import { subjectPicture } from './cutOut';
import { sharpSources } from './sharp';

const ASSETS = import.meta.glob('../assets/*.png', { query: '?url', import: 'default', eager: true }) as Record<string, string>;
const asset = (name: string) => Object.entries(ASSETS).find(([p]) => p.endsWith('/' + name + '.png'))?.[1];

export interface RenderOptions {
  words?: CardWords;
  /** Drawing scale (gallery miniatures draw at a fraction of the card's size). */
  scale?: number;
  /** Draws the card with this long side in pixels (in place of `scale`). */
  longSide?: number;
  /** Long edge of an export (0: the format's own size). */
  edge?: number;
  /** Lays the card out at this proportion (width / height) instead of its format's: a print on paper. */
  aspect?: number;
  /** Final rendering: ask sharper sources from the back-end. */
  sharp?: boolean;
  set?: SetText;
  /** The first photo's subject matte: the animal is cut out of the drawn photo with it and painted over the title. */
  matte?: Picture | null;
  /** The user's logo as a data address. */
  logo?: string;
  /** Known locations (skips the look-up). */
  locations?: (GeoPoint | null)[];
  repeats?: boolean;
  /** Draw maps without relief (tests and benchmarks). */
  flatMaps?: boolean;
}

export interface RenderResult {
  ops: DrawOp[];
  W: number;
  H: number;
  /** Long edge of the smallest photo source drawn, and the card's long edge (the export warns when the first is much smaller). */
  sourceEdge: number;
  cardEdge: number;
  /** Size of each photo's shown picture (framing works in its proportions). */
  pictures: ({ w: number; h: number } | null)[];
}

/** Pictures kept decoded for the page, the least recently drawn dropped (and its object URL let go) past this. */
export const PICTURE_CACHE = 160;

interface Kept {
  img: Promise<HTMLImageElement | null>;
  release?: () => void;
}
const pictures = new Map<string, Kept>();

/** A picture by address: API paths through the authenticated helper (object URLs), others as they are. */
export function loadPicture(address: string): Promise<HTMLImageElement | null> {
  const known = pictures.get(address);
  if (known) {
    pictures.delete(address);
    pictures.set(address, known);
    return known.img;
  }
  const kept: Kept = { img: Promise.resolve(null) };
  kept.img = (async () => {
    let url = address;
    if (address.startsWith('/')) {
      const held = await holdApiImage(address);
      kept.release = held.release;
      url = held.url;
    }
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  })().catch(() => {
    if (pictures.get(address) === kept) pictures.delete(address); // a failure is not kept: the next drawing asks again
    kept.release?.();
    return null;
  });
  pictures.set(address, kept);
  for (const [key, old] of pictures) {
    if (pictures.size <= PICTURE_CACHE) break;
    pictures.delete(key);
    void old.img.then(() => old.release?.());
  }
  return kept.img;
}

const needsLocation = (d: CardDesign) => d.map.on || d.template === 'map-note' || d.template === 'set-mosaic' || d.objects.added.some((a) => a.kind === 'map');

/** Lays out and paints a card; the canvas is sized to the card (times `scale`). */
export async function renderCard(canvas: HTMLCanvasElement, design: CardDesign, photos: CardPhoto | CardPhoto[], opts: RenderOptions = {}): Promise<RenderResult> {
  const list = Array.isArray(photos) ? photos : [photos];
  const words = opts.words ?? ENGLISH_WORDS;
  const fonts = loadCardFonts();
  const imgs = await Promise.all(list.map((p) => (p.img ? loadPicture(p.img) : Promise.resolve(null))));
  const aspects = imgs.map((i) => (i ? i.naturalWidth / i.naturalHeight : 0));
  const natural = cardSize(design.format, aspects[0] || undefined, opts.edge ?? 0, design.template);
  const { w: W, h: H } = opts.aspect ? withAspect(natural, opts.aspect) : natural;
  const locations = opts.locations ?? (needsLocation(design) ? await Promise.all((isSetTemplate(design.template) ? list : list.slice(0, 1)).map((p) => photoLocation(p.lrId))) : []);
  await fonts;
  const scale = opts.longSide ? opts.longSide / Math.max(W, H) : (opts.scale ?? 1);
  canvas.width = Math.max(1, Math.round(W * scale));
  canvas.height = Math.max(1, Math.round(H * scale));
  const ctx = canvas.getContext('2d')!;
  const ops = buildDisplayList({ design, photos: list, words, W, H, locations, set: opts.set, matte: !!opts.matte, aspects, repeats: opts.repeats }, canvasMeasure(ctx, cssFont));
  // Pictures the list names besides the photos.
  const keyed = new Map<string, Picture | null>();
  const wants = new Set<string>();
  const mapOps = ops.filter((o): o is MapOp => o.kind === 'map' || o.kind === 'mapbg');
  for (const op of ops) {
    if (op.kind === 'badge') wants.add('badge:' + op.src);
    else if (op.kind === 'mark' || op.kind === 'logo') wants.add(op.kind);
    else if (op.kind === 'mascot') wants.add('mascot');
    else if (op.kind === 'flag') wants.add('flag:' + op.src);
    else if (op.kind === 'photo' && op.pic.kind === 'src') wants.add(op.pic.src);
  }
  const big = W * scale > 240;
  await Promise.all([
    ...[...wants].map(async (k) => {
      let pic: Picture | null = null;
      if (k.startsWith('badge:')) pic = await loadPicture(asset(`fam-badge-${k.slice(6)}-${big ? 240 : 120}`) ?? '');
      else if (k === 'mark') pic = await loadPicture(asset('wrenlo-icon') ?? '');
      else if (k === 'mascot') pic = await loadPicture(asset('wrenlo-mascot-eyeless') ?? '');
      else if (k === 'logo') pic = opts.logo ? await loadPicture(opts.logo) : null;
      else if (k.startsWith('flag:')) pic = await flagImage(flagUrl(k.slice(5))).catch(() => null);
      else pic = await loadPicture(k);
      keyed.set(k, pic);
    }),
  ]);
  const mapPics = new Map<MapOp, Picture>();
  await Promise.all(mapOps.map(async (op) => mapPics.set(op, await mapPicture(op, !opts.flatMaps))));
  const shown: (Picture | null)[] = imgs;
  const drawn: (Picture | null)[] = [...imgs];
  if (opts.sharp) {
    const sharp = await sharpSources(ops, list.map((p) => p.lrId), (i) => (shown[i] ? { w: shown[i]!.width, h: shown[i]!.height } : null));
    for (const s of sharp) drawn[s.index] = s.picture as Picture;
  }
  const pics: CardPictures = {
    photo: (i) => drawn[i] ?? null,
    src: (k) => keyed.get(k) ?? null,
    map: (op) => mapPics.get(op) ?? null,
    subject: opts.matte && drawn[0] ? subjectPicture(ops, drawn[0], opts.matte, W, H, scale) : null,
  };
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.clearRect(0, 0, W, H);
  paintDisplayList(ctx, ops, pics, W, H);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  const used = new Set(ops.flatMap((o) => (o.kind === 'photo' && o.pic.kind === 'photo' ? [o.pic.index] : [])));
  const edges = [...used].map((i) => drawn[i]).filter((p): p is Picture => !!p).map((p) => Math.max(p.width, p.height));
  const sizes = imgs.map((i) => (i ? { w: i.naturalWidth, h: i.naturalHeight } : null));
  return { ops, W, H, sourceEdge: edges.length ? Math.min(...edges) : 0, cardEdge: Math.max(W, H), pictures: sizes };
}

// Drawing a story's slide on a canvas with the card renderer's painter, and the pictures the
// slides name, loaded through the authenticated image helper before the first drawing.
import iconUrl from '../assets/wrenlo-icon.png';
import { loadCardFonts, cssFont } from '../render/fonts';
import { canvasMeasure, type DrawOp, type Measure } from '../render/ops';
import { paintDisplayList, type Picture } from '../render/paint';
import { loadPicture } from '../render/renderCard';
import { flagImage, flagUrl } from '../../tables/flags';

export interface StorySlide {
  /** The slide's kind ("intro", "stage" …), for names and tests. */
  key: string;
  duration: number;
  ops: (elapsedMs: number, m: Measure) => DrawOp[];
}

export interface Story {
  W: number;
  H: number;
  slides: StorySlide[];
  /** Every picture address the slides draw. */
  pictures: string[];
  /** The recap's 16:9 video shows each vertical slide over a blurred copy of itself. */
  wideFrame?: { W: number; H: number };
}

export type StoryPictures = Map<string, Picture | null>;

/** Fonts and pictures of the story, once; a picture that fails draws as an empty tile. */
export async function loadStoryPictures(story: Story): Promise<StoryPictures> {
  const out: StoryPictures = new Map();
  await Promise.all([
    loadCardFonts(),
    loadPicture(iconUrl).then((p) => out.set('mark', p)),
    ...[...new Set(story.pictures)].filter(Boolean).map((src) =>
      (src.startsWith('flag:') ? flagImage(flagUrl(src.slice(5))).catch(() => null) : loadPicture(src)).then((p) => out.set(src, p)),
    ),
  ]);
  return out;
}

/** Paints slide `index` at `elapsedMs` on a canvas of the story's size. */
export function paintSlide(ctx: CanvasRenderingContext2D, story: Story, index: number, elapsedMs: number, pics: StoryPictures): void {
  const slide = story.slides[index];
  if (!slide) return;
  const ops = slide.ops(elapsedMs, canvasMeasure(ctx, cssFont));
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, story.W, story.H);
  paintDisplayList(ctx, ops, { photo: () => null, src: (k) => pics.get(k) ?? null, map: () => null }, story.W, story.H);
}

/**
 * The wide frame of a vertical slide: the slide scaled to the frame's height and centred, over a
 * copy scaled to the frame's width at 45 % opacity darkened by black at 55 %, on black.
 */
export function paintWide(ctx: CanvasRenderingContext2D, slide: CanvasImageSource & { width: number; height: number }, W: number, H: number): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, W, H);
  const back = W / slide.width;
  ctx.globalAlpha = 0.45;
  ctx.drawImage(slide, 0, (H - slide.height * back) / 2, W, slide.height * back);
  ctx.globalAlpha = 1;
  ctx.fillStyle = 'rgba(0,0,0,0.55)';
  ctx.fillRect(0, 0, W, H);
  const front = H / slide.height;
  ctx.drawImage(slide, (W - slide.width * front) / 2, 0, slide.width * front, H);
}

/** A drawer for one canvas: vertical slides drawn straight, or through a work canvas into the wide frame. */
export function slideDrawer(canvas: HTMLCanvasElement, story: Story, pics: StoryPictures, wide = false): ((index: number, elapsedMs: number) => void) | null {
  const frame = wide && story.wideFrame ? story.wideFrame : { W: story.W, H: story.H };
  canvas.width = frame.W;
  canvas.height = frame.H;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  if (frame.W === story.W && frame.H === story.H) return (i, t) => paintSlide(ctx, story, i, t, pics);
  const work = document.createElement('canvas');
  work.width = story.W;
  work.height = story.H;
  const wctx = work.getContext('2d');
  if (!wctx) return null;
  return (i, t) => {
    paintSlide(wctx, story, i, t, pics);
    paintWide(ctx, work, frame.W, frame.H);
  };
}

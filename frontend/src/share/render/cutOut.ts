// The animal cut out of a card's photo: the photo drawn with the card's crop, kept only where
// its matte (drawn with the same crop) is opaque. Painted where the layout puts the `subject`
// operation, after the title, so the animal covers it.
import type { DrawOp, PhotoOp } from './ops';
import { paintDisplayList, type CardPictures, type Picture } from './paint';

/** The animal alone, card-sized at `scale`, from the card's first photo; null when the card draws no photo. */
export function subjectPicture(ops: DrawOp[], photo: Picture, matte: Picture, W: number, H: number, scale: number): HTMLCanvasElement | null {
  const op = ops.find((o): o is PhotoOp => o.kind === 'photo' && o.pic.kind === 'photo' && o.pic.index === 0);
  if (!op) return null;
  const out = document.createElement('canvas');
  out.width = Math.max(1, Math.round(W * scale));
  out.height = Math.max(1, Math.round(H * scale));
  const ctx = out.getContext('2d')!;
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  const only = (pic: Picture): CardPictures => ({ photo: () => pic, src: () => null, map: () => null, subject: null });
  paintDisplayList(ctx, [op], only(matte), W, H);
  ctx.globalCompositeOperation = 'source-in';
  paintDisplayList(ctx, [op], only(photo), W, H);
  return out;
}

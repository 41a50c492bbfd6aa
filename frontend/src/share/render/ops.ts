// The display list: every drawing of a card as one operation, tagged with the object it belongs to.
import type { CardFont } from './fonts';

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type PhotoShape = 'rect' | 'rounded' | 'circle' | 'arch' | 'faded';

/** Which picture a photo operation shows: the card's photo, a set slot, or an added picture's address. */
export type PictureRef = { kind: 'photo'; index: number } | { kind: 'src'; src: string };

interface Base {
  obj: string;
  alpha?: number;
}

export interface PhotoOp extends Base, Rect {
  kind: 'photo';
  pic: PictureRef;
  /** Focal point and zoom of the visible part (framing). */
  fx?: number;
  fy?: number;
  zoom?: number;
  shape?: PhotoShape;
  radius?: number;
  blur?: number;
  lift?: boolean;
  /** Border colour and width. */
  frame?: { color: string; width: number };
  /** Darken the tile and write a count over it (the poster's last tile). */
  more?: string;
}
export interface SubjectOp extends Base, Rect {
  kind: 'subject';
}
export interface MeshOp extends Base {
  kind: 'mesh';
  ground: string;
  glows: { x: number; y: number; r: number; color: string; alpha: number }[];
}
export interface ShadeOp extends Base, Rect {
  kind: 'veil' | 'scrim';
  /** Vertical gradient stops (offset 0..1, opacity), black. */
  stops: [number, number][];
  color?: string;
}
export interface ShapeOp extends Base, Rect {
  kind: 'rect' | 'pill' | 'frame' | 'sheen' | 'ring' | 'orb';
  fill?: string;
  stroke?: string;
  lineWidth?: number;
  radius?: number;
  /** A dashed outline. */
  dash?: number[];
}
export interface PolyOp extends Base {
  kind: 'poly';
  points: [number, number][];
  fill: string;
}
export interface TextOp extends Base {
  kind: 'text';
  text: string;
  x: number;
  y: number;
  font: CardFont;
  color: string;
  align: 'left' | 'center' | 'right';
  tracking?: number;
  shadow?: boolean;
}
export interface PictureOp extends Base, Rect {
  kind: 'badge' | 'logo' | 'mark' | 'pin' | 'glyph' | 'flag';
  src?: string;
  color?: string;
}
export interface MapOp extends Base {
  kind: 'map' | 'mapbg';
  cx: number;
  cy: number;
  r: number;
  /** Full-card maps fill this rectangle. */
  rect?: Rect;
  lat: number;
  lon: number;
  span: number;
  globe?: boolean;
  shape?: PhotoShape;
  clear?: boolean;
  /** Set maps: a dot per place. */
  dots?: { lat: number; lon: number }[];
}
export interface RouteOp extends Base, Rect {
  kind: 'route';
  points: { lat: number; lon: number }[];
  color: string;
  /** A number written on each point (the stages'), and the point shown lit (the current stage). */
  numbers?: number[];
  lit?: number;
}
export interface BoxOp extends Base, Rect {
  kind: 'box';
  color: string;
  label?: string;
  labelFont: CardFont;
  lineWidth: number;
  style: 'rect' | 'corners' | 'rounded' | 'dashed';
}
export interface ScribbleOp extends Base {
  kind: 'scribble';
  cx: number;
  cy: number;
  r1: number;
  r2: number;
  from: [number, number];
  color: string;
}
export interface OutlineOp extends Base, Rect {
  kind: 'outline';
  color: string;
  lineWidth: number;
  shape: PhotoShape;
}
export interface MascotOp extends Base {
  kind: 'mascot';
  cx: number;
  cy: number;
  r: number;
  /** Pupil offset in picture pixels (none: looking straight). */
  look: [number, number];
  src: string;
}
export interface BubbleOp extends Base, Rect {
  kind: 'bubble';
  tail: [number, number];
  radius: number;
}

export type DrawOp =
  | PhotoOp | SubjectOp | MeshOp | ShadeOp | ShapeOp | PolyOp | TextOp | PictureOp | MapOp | RouteOp | BoxOp | ScribbleOp | OutlineOp | MascotOp | BubbleOp;

/** Text measuring (a canvas context in the page, a fixed advance in tests). */
export interface Measure {
  width(text: string, font: CardFont, tracking?: number): number;
}

export const canvasMeasure = (ctx: CanvasRenderingContext2D, css: (f: CardFont) => string): Measure => ({
  width(text, font, tracking = 0) {
    ctx.font = css(font);
    return ctx.measureText(text).width + tracking * Math.max(0, [...text].length - 1);
  },
});

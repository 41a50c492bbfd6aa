// How the studio draws a card onto a canvas. The card renderer registers itself here; the studio
// only hands it the design, the photos and the canvas, and reads back the texts it drew (named on
// the page for assistive technology, and what a reader of the card can check).
import type { Shot } from '../collection/shots';
import type { CardDesign } from './design';
import type { SetText } from './layouts';
import type { Picture } from './render/paint';

export interface PaintRequest {
  design: CardDesign;
  /** The card's photos, the first one leading. */
  shots: Shot[];
  /** Longest side of the drawn card in pixels (a miniature is small, the stage large). */
  edge: number;
  /** The interface language, for dates and the card's words. */
  lang: string;
  /** Texts and figures of a set or trip card. */
  set?: SetText;
  /** The user's logo as a data address, for signatures that show it. */
  logo?: string;
  /** The first photo's subject matte, for designs that draw behind the animal. */
  subject?: Picture | null;
  signal?: AbortSignal;
}

export interface Painted {
  /** The visible texts of the card, in drawing order. */
  texts: string[];
}

export type Painter = (canvas: HTMLCanvasElement, req: PaintRequest) => Promise<Painted>;

let painter: Painter | null = null;

export function registerPainter(fn: Painter | null): void {
  painter = fn;
}

/** Null when this build has no card renderer: the studio then says so instead of drawing. */
export const cardPainter = (): Painter | null => painter;

// Paints a display list on a 2D canvas. Pictures are looked up in `CardPictures`, loaded before.
import { blurPixels } from './blur';
import { cssFont } from './fonts';
import { sourceRect } from './framing';
import { MASCOT_ART } from '../layouts/mascot';
import type { DrawOp, MapOp, PhotoOp, PhotoShape, Rect, TextOp } from './ops';
import { withAlpha } from './colour';
import { paintRouteStops } from './routeStops';

export type Picture = CanvasImageSource & { width: number; height: number };

export interface CardPictures {
  /** The display (or sharper) picture of the card's photo `index`. */
  photo(index: number): Picture | null;
  /** An added picture, a badge ("badge:bird"), the mark, the logo, the mascot, a flag ("flag:fr"). */
  src(key: string): Picture | null;
  /** A map drawn for this operation. */
  map(op: MapOp): Picture | null;
  subject?: Picture | null;
}

type Ctx = CanvasRenderingContext2D;

function shapePath(ctx: Ctx, r: Rect, shape: PhotoShape | undefined, radius = 0) {
  ctx.beginPath();
  if (shape === 'circle') ctx.ellipse(r.x + r.w / 2, r.y + r.h / 2, r.w / 2, r.h / 2, 0, 0, Math.PI * 2);
  else if (shape === 'arch') {
    const rad = r.w / 2;
    ctx.moveTo(r.x, r.y + r.h);
    ctx.lineTo(r.x, r.y + rad);
    ctx.arc(r.x + rad, r.y + rad, rad, Math.PI, 0);
    ctx.lineTo(r.x + r.w, r.y + r.h);
    ctx.closePath();
  } else if (shape === 'rounded' || radius > 0) ctx.roundRect(r.x, r.y, r.w, r.h, radius || 0.1 * Math.min(r.w, r.h));
  else ctx.rect(r.x, r.y, r.w, r.h);
}

const blurred = new WeakMap<object, Map<string, HTMLCanvasElement>>();

/** The framed photo drawn small, with margins, blurred three times and saturated. */
function blurredPhoto(pic: Picture, op: PhotoOp): HTMLCanvasElement {
  const key = `${op.w}x${op.h}:${op.fx}:${op.fy}:${op.zoom}`;
  const cache = blurred.get(pic) ?? new Map<string, HTMLCanvasElement>();
  blurred.set(pic, cache);
  const known = cache.get(key);
  if (known) return known;
  const long = Math.min(480, Math.max(op.w, op.h));
  const k = long / Math.max(op.w, op.h);
  const w = Math.max(8, Math.round(op.w * k));
  const h = Math.max(8, Math.round(op.h * k));
  const r = 0.03 * Math.max(w, h);
  const m = Math.ceil(2.5 * r);
  const c = document.createElement('canvas');
  c.width = w + 2 * m;
  c.height = h + 2 * m;
  const g = c.getContext('2d', { willReadFrequently: true })!;
  const s = sourceRect(pic.width, pic.height, c.width, c.height, { fx: op.fx, fy: op.fy, zoom: op.zoom });
  g.drawImage(pic, s.sx, s.sy, s.sw, s.sh, 0, 0, c.width, c.height);
  const data = g.getImageData(0, 0, c.width, c.height);
  blurPixels(data.data, c.width, c.height, r);
  g.putImageData(data, 0, 0);
  cache.set(key, c);
  return c;
}

let noise: HTMLCanvasElement | null = null;
function noiseTile(): HTMLCanvasElement {
  if (noise) return noise;
  noise = document.createElement('canvas');
  noise.width = noise.height = 128;
  const g = noise.getContext('2d')!;
  const d = g.createImageData(128, 128);
  let seed = 7;
  for (let i = 0; i < 128 * 128; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const v = 80 + (seed % 97);
    d.data.set([v, v, v, 255], i * 4);
  }
  g.putImageData(d, 0, 0);
  return noise;
}

function paintPhoto(ctx: Ctx, op: PhotoOp, pics: CardPictures, W: number, H: number) {
  const pic = op.pic.kind === 'photo' ? pics.photo(op.pic.index) : pics.src(op.pic.src);
  ctx.save();
  if (op.lift) {
    ctx.shadowColor = 'rgba(0,0,0,0.45)';
    ctx.shadowBlur = 0.03 * Math.min(op.w, op.h);
    ctx.shadowOffsetY = 0.012 * Math.min(op.w, op.h);
    shapePath(ctx, op, op.shape, op.radius);
    ctx.fillStyle = '#000';
    ctx.fill();
    ctx.shadowColor = 'transparent';
  }
  shapePath(ctx, op, op.shape, op.radius);
  ctx.clip();
  if (!pic) {
    ctx.fillStyle = '#22262B';
    ctx.fillRect(op.x, op.y, op.w, op.h);
  } else if (op.blur) {
    const b = blurredPhoto(pic, op);
    const m = (b.width - Math.round(Math.min(480, Math.max(op.w, op.h)) * (op.w / Math.max(op.w, op.h)))) / 2;
    const k = op.w / (b.width - 2 * m);
    ctx.drawImage(b, op.x - m * k, op.y - m * k, b.width * k, b.height * k);
    const shade = ctx.createLinearGradient(0, op.y, 0, op.y + op.h);
    shade.addColorStop(0, 'rgba(0,0,0,0.1)');
    shade.addColorStop(0.45, 'rgba(0,0,0,0.22)');
    shade.addColorStop(1, 'rgba(0,0,0,0.55)');
    ctx.fillStyle = shade;
    ctx.fillRect(op.x, op.y, op.w, op.h);
    const half = Math.hypot(W, H) / 2;
    const vig = ctx.createRadialGradient(W / 2, H / 2, 0.45 * half, W / 2, H / 2, half);
    vig.addColorStop(0, 'rgba(0,0,0,0)');
    vig.addColorStop(1, 'rgba(0,0,0,0.28)');
    ctx.fillStyle = vig;
    ctx.fillRect(op.x, op.y, op.w, op.h);
    ctx.globalAlpha = 0.07;
    ctx.globalCompositeOperation = 'overlay';
    ctx.fillStyle = ctx.createPattern(noiseTile(), 'repeat')!;
    ctx.fillRect(op.x, op.y, op.w, op.h);
  } else {
    const s = sourceRect(pic.width, pic.height, op.w, op.h, { fx: op.fx, fy: op.fy, zoom: op.zoom });
    ctx.drawImage(pic, s.sx, s.sy, s.sw, s.sh, op.x, op.y, op.w, op.h);
  }
  if (op.shape === 'faded') {
    ctx.globalCompositeOperation = 'destination-in';
    const g = ctx.createRadialGradient(op.x + op.w / 2, op.y + op.h / 2, 0.3 * Math.min(op.w, op.h), op.x + op.w / 2, op.y + op.h / 2, 0.5 * Math.max(op.w, op.h));
    g.addColorStop(0, '#000');
    g.addColorStop(1, 'rgba(0,0,0,0)');
    ctx.fillStyle = g;
    ctx.fillRect(op.x, op.y, op.w, op.h);
  }
  if (op.more) {
    ctx.globalCompositeOperation = 'source-over';
    ctx.fillStyle = 'rgba(0,0,0,0.55)';
    ctx.fillRect(op.x, op.y, op.w, op.h);
    ctx.fillStyle = '#FFFFFF';
    ctx.font = `800 ${Math.round(0.28 * Math.min(op.w, op.h))}px "Inter Tight", sans-serif`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(op.more, op.x + op.w / 2, op.y + op.h / 2);
  }
  ctx.restore();
  if (op.frame) {
    ctx.save();
    ctx.strokeStyle = op.frame.color;
    ctx.lineWidth = op.frame.width;
    shapePath(ctx, op, op.shape, op.radius);
    ctx.stroke();
    ctx.restore();
  }
}

function paintText(ctx: Ctx, op: TextOp) {
  ctx.save();
  ctx.font = cssFont(op.font);
  ctx.fillStyle = op.color;
  ctx.textAlign = op.align;
  ctx.textBaseline = 'alphabetic';
  if (op.shadow) {
    ctx.shadowColor = 'rgba(0,0,0,0.45)';
    ctx.shadowBlur = Math.max(2, op.font.size * 0.18);
    ctx.shadowOffsetY = Math.max(1, op.font.size * 0.04);
  }
  const t = op.tracking ?? 0;
  if (t && 'letterSpacing' in ctx) {
    (ctx as Ctx & { letterSpacing: string }).letterSpacing = `${t}px`;
    // letterSpacing adds after every character: the last one is taken back off the alignment.
    const shift = op.align === 'center' ? t / 2 : op.align === 'right' ? t : 0;
    ctx.fillText(op.text, op.x + shift, op.y);
  } else ctx.fillText(op.text, op.x, op.y);
  ctx.restore();
}

function paintPin(ctx: Ctx, r: Rect, color = '#FFFFFF') {
  ctx.save();
  ctx.fillStyle = color;
  ctx.shadowColor = 'rgba(0,0,0,0.4)';
  ctx.shadowBlur = 4;
  const cx = r.x + r.w / 2;
  const rad = r.w / 2;
  ctx.beginPath();
  ctx.arc(cx, r.y + rad, rad, Math.PI, 0);
  ctx.quadraticCurveTo(r.x + r.w, r.y + rad + rad * 0.9, cx, r.y + r.h);
  ctx.quadraticCurveTo(r.x, r.y + rad + rad * 0.9, r.x, r.y + rad);
  ctx.fill();
  ctx.globalCompositeOperation = 'destination-out';
  ctx.beginPath();
  ctx.arc(cx, r.y + rad, rad * 0.42, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
}

function paintMap(ctx: Ctx, op: MapOp, pics: CardPictures) {
  const pic = pics.map(op);
  if (!pic) return;
  ctx.save();
  if (op.kind === 'mapbg' && op.rect) {
    ctx.drawImage(pic, op.rect.x, op.rect.y, op.rect.w, op.rect.h);
    ctx.restore();
    return;
  }
  const r = { x: op.cx - op.r, y: op.cy - op.r, w: 2 * op.r, h: 2 * op.r };
  ctx.shadowColor = 'rgba(0,0,0,0.45)';
  ctx.shadowBlur = 0.12 * op.r;
  shapePath(ctx, r, op.shape ?? 'circle', op.shape === 'rounded' ? 0.1 * 2 * op.r : 0);
  ctx.fillStyle = '#1f2c35';
  ctx.fill();
  ctx.shadowColor = 'transparent';
  ctx.clip();
  ctx.drawImage(pic, r.x, r.y, r.w, r.h);
  if (!op.globe) {
    const fade = ctx.createLinearGradient(0, r.y, 0, r.y + 0.35 * r.h);
    fade.addColorStop(0, 'rgba(0,0,0,0.45)');
    fade.addColorStop(1, 'rgba(0,0,0,0)');
    ctx.fillStyle = fade;
    ctx.fillRect(r.x, r.y, r.w, r.h);
  }
  ctx.restore();
  if (!op.clear) {
    ctx.save();
    ctx.strokeStyle = 'rgba(255,255,255,0.85)';
    ctx.lineWidth = Math.max(2, 0.03 * op.r);
    shapePath(ctx, r, op.shape ?? 'circle', op.shape === 'rounded' ? 0.2 * op.r : 0);
    ctx.stroke();
    ctx.restore();
  }
  if (!op.dots) paintPin(ctx, { x: op.cx - 0.09 * op.r, y: op.cy - 0.3 * op.r, w: 0.18 * op.r, h: 0.3 * op.r }, '#FF5A3C');
}

function paintMascot(ctx: Ctx, op: Extract<DrawOp, { kind: 'mascot' }>, pics: CardPictures) {
  const pic = pics.src('mascot');
  const body = MASCOT_ART.body[1] - MASCOT_ART.body[0];
  const k = (2 * op.r) / body;
  const x0 = op.cx - (MASCOT_ART.size / 2) * k;
  const y0 = op.cy - (MASCOT_ART.size / 2) * k;
  ctx.save();
  ctx.shadowColor = 'rgba(0,0,0,0.35)';
  ctx.shadowBlur = 0.12 * op.r;
  ctx.shadowOffsetY = 0.03 * op.r;
  if (pic) ctx.drawImage(pic, x0, y0, MASCOT_ART.size * k, MASCOT_ART.size * k);
  ctx.restore();
  const e = MASCOT_ART.eye;
  const ex = x0 + e.x * k;
  const ey = y0 + e.y * k;
  ctx.save();
  ctx.beginPath();
  ctx.arc(ex, ey, e.r * k, 0, Math.PI * 2);
  ctx.fillStyle = '#FFFFFF';
  ctx.fill();
  ctx.clip();
  const px = ex + op.look[0] * k;
  const py = ey + op.look[1] * k;
  ctx.beginPath();
  ctx.arc(px, py, MASCOT_ART.pupil * k, 0, Math.PI * 2);
  ctx.fillStyle = '#000000';
  ctx.fill();
  ctx.beginPath();
  ctx.arc(px + MASCOT_ART.glint.dx * k, py + MASCOT_ART.glint.dy * k, MASCOT_ART.glint.r * k, 0, Math.PI * 2);
  ctx.fillStyle = '#FFFFFF';
  ctx.fill();
  ctx.restore();
}

/** Paints every operation in order. */
export function paintDisplayList(ctx: Ctx, ops: DrawOp[], pics: CardPictures, W: number, H: number): void {
  for (const op of ops) {
    ctx.save();
    if (op.alpha !== undefined) ctx.globalAlpha = op.alpha;
    switch (op.kind) {
      case 'photo':
        paintPhoto(ctx, op, pics, W, H);
        break;
      case 'subject':
        if (pics.subject) ctx.drawImage(pics.subject, op.x, op.y, op.w, op.h);
        break;
      case 'mesh': {
        ctx.fillStyle = op.ground;
        ctx.fillRect(0, 0, W, H);
        for (const g of op.glows) {
          const grad = ctx.createRadialGradient(g.x, g.y, 0, g.x, g.y, g.r);
          grad.addColorStop(0, withAlpha(g.color, g.alpha));
          grad.addColorStop(1, withAlpha(g.color, 0));
          ctx.fillStyle = grad;
          ctx.fillRect(0, 0, W, H);
        }
        break;
      }
      case 'veil':
      case 'scrim': {
        const grad = ctx.createLinearGradient(0, op.y, 0, op.y + op.h);
        for (const [at, a] of op.stops) grad.addColorStop(at, withAlpha(op.color ?? '#000000', a));
        ctx.fillStyle = grad;
        ctx.fillRect(op.x, op.y, op.w, op.h);
        break;
      }
      case 'rect':
      case 'pill':
      case 'orb':
      case 'frame':
      case 'ring':
      case 'sheen': {
        if (op.kind === 'orb' || op.kind === 'ring') shapePath(ctx, op, 'circle');
        else shapePath(ctx, op, op.radius ? 'rounded' : 'rect', op.radius);
        if (op.kind === 'sheen') {
          const g = ctx.createLinearGradient(op.x, op.y, op.x + op.w, op.y + op.h);
          g.addColorStop(0, 'rgba(255,255,255,0.16)');
          g.addColorStop(0.4, 'rgba(255,255,255,0)');
          ctx.fillStyle = g;
          ctx.fill();
          break;
        }
        if (op.fill) {
          ctx.fillStyle = op.fill;
          ctx.fill();
        }
        if (op.stroke) {
          ctx.strokeStyle = op.stroke;
          ctx.lineWidth = op.lineWidth ?? 1;
          if (op.dash) ctx.setLineDash(op.dash);
          ctx.stroke();
        }
        break;
      }
      case 'poly':
        ctx.beginPath();
        op.points.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
        ctx.closePath();
        ctx.fillStyle = op.fill;
        ctx.fill();
        break;
      case 'text':
        paintText(ctx, op);
        break;
      case 'pin':
        paintPin(ctx, op, op.color);
        break;
      case 'glyph':
        ctx.strokeStyle = op.color ?? '#FFFFFF';
        ctx.lineWidth = Math.max(1.5, op.h * 0.1);
        ctx.strokeRect(op.x, op.y + op.h * 0.2, op.w, op.h * 0.8);
        ctx.beginPath();
        ctx.arc(op.x + op.w / 2, op.y + op.h * 0.6, op.h * 0.25, 0, Math.PI * 2);
        ctx.stroke();
        break;
      case 'badge':
      case 'logo':
      case 'mark':
      case 'flag': {
        const key = op.kind === 'badge' ? 'badge:' + op.src : op.kind === 'flag' ? 'flag:' + op.src : op.kind;
        const pic = pics.src(key);
        if (pic) ctx.drawImage(pic, op.x, op.y, op.w, op.h);
        break;
      }
      case 'map':
      case 'mapbg':
        paintMap(ctx, op, pics);
        break;
      case 'route': {
        ctx.fillStyle = '#101418';
        ctx.beginPath();
        ctx.roundRect(op.x, op.y, op.w, op.h, 0.04 * Math.min(op.w, op.h));
        ctx.fill();
        const pts = op.points;
        if (pts.length) {
          const lats = pts.map((p) => p.lat);
          const lons = pts.map((p) => p.lon);
          const [a, b, c, d] = [Math.min(...lons), Math.max(...lons), Math.min(...lats), Math.max(...lats)];
          const k = Math.min((op.w * 0.8) / Math.max(1e-6, b - a), (op.h * 0.8) / Math.max(1e-6, d - c));
          const X = (lon: number) => op.x + op.w / 2 + (lon - (a + b) / 2) * k;
          const Y = (lat: number) => op.y + op.h / 2 - (lat - (c + d) / 2) * k;
          ctx.strokeStyle = op.color;
          ctx.lineWidth = Math.max(2, 0.006 * op.w);
          ctx.beginPath();
          pts.forEach((p, i) => (i ? ctx.lineTo(X(p.lon), Y(p.lat)) : ctx.moveTo(X(p.lon), Y(p.lat))));
          ctx.stroke();
          // One place: its dot.
          if (pts.length === 1) {
            ctx.fillStyle = op.color;
            ctx.beginPath();
            ctx.arc(X(pts[0]!.lon), Y(pts[0]!.lat), Math.max(4, 0.02 * Math.min(op.w, op.h)), 0, 2 * Math.PI);
            ctx.fill();
          }
          if (op.numbers || op.lit !== undefined) paintRouteStops(ctx, op, X, Y);
        }
        break;
      }
      case 'box': {
        ctx.strokeStyle = op.color;
        ctx.lineWidth = op.lineWidth;
        if (op.style === 'dashed') ctx.setLineDash([op.lineWidth * 4, op.lineWidth * 3]);
        if (op.style === 'corners') {
          const l = 0.2 * Math.min(op.w, op.h);
          ctx.beginPath();
          for (const [x, y, sx, sy] of [[op.x, op.y, 1, 1], [op.x + op.w, op.y, -1, 1], [op.x, op.y + op.h, 1, -1], [op.x + op.w, op.y + op.h, -1, -1]] as const) {
            ctx.moveTo(x + sx * l, y);
            ctx.lineTo(x, y);
            ctx.lineTo(x, y + sy * l);
          }
          ctx.stroke();
        } else {
          shapePath(ctx, op, op.style === 'rounded' ? 'rounded' : 'rect');
          ctx.stroke();
        }
        if (op.label) {
          ctx.setLineDash([]);
          ctx.font = cssFont(op.labelFont);
          const tw = ctx.measureText(op.label).width;
          const pad = 0.35 * op.labelFont.size;
          ctx.fillStyle = op.color;
          ctx.fillRect(op.x - op.lineWidth / 2, op.y - op.labelFont.size - 2 * pad, tw + 2 * pad, op.labelFont.size + 2 * pad);
          ctx.fillStyle = '#08130D';
          ctx.fillText(op.label, op.x + pad, op.y - pad - 0.15 * op.labelFont.size);
        }
        break;
      }
      case 'scribble': {
        ctx.strokeStyle = op.color;
        ctx.lineWidth = Math.max(2, 0.05 * op.r2);
        ctx.lineCap = 'round';
        ctx.beginPath();
        ctx.ellipse(op.cx, op.cy, op.r1, op.r2, -0.2, 0.1, Math.PI * 2 - 0.1);
        ctx.stroke();
        const [fx, fy] = op.from;
        const tx = op.cx + op.r1 * 0.7;
        const ty = op.cy - op.r2;
        ctx.beginPath();
        ctx.moveTo(fx, fy);
        ctx.quadraticCurveTo(fx + 0.3 * (tx - fx), ty - 0.3 * Math.abs(ty - fy), tx, ty);
        ctx.stroke();
        const ang = Math.atan2(ty - fy, tx - fx);
        const h = 0.35 * op.r2;
        ctx.beginPath();
        ctx.moveTo(tx - h * Math.cos(ang - 0.5), ty - h * Math.sin(ang - 0.5));
        ctx.lineTo(tx, ty);
        ctx.lineTo(tx - h * Math.cos(ang + 0.5), ty - h * Math.sin(ang + 0.5));
        ctx.stroke();
        break;
      }
      case 'outline':
        ctx.strokeStyle = op.color;
        ctx.lineWidth = op.lineWidth;
        shapePath(ctx, op, op.shape);
        ctx.stroke();
        break;
      case 'mascot':
        paintMascot(ctx, op, pics);
        break;
      case 'bubble': {
        ctx.fillStyle = '#FFFFFF';
        ctx.shadowColor = 'rgba(0,0,0,0.3)';
        ctx.shadowBlur = 0.3 * op.radius;
        ctx.beginPath();
        ctx.roundRect(op.x, op.y, op.w, op.h, op.radius);
        ctx.fill();
        const bx = Math.min(op.x + op.w - op.radius * 1.5, Math.max(op.x + op.radius * 1.5, op.tail[0]));
        const by = op.tail[1] > op.y + op.h / 2 ? op.y + op.h : op.y;
        ctx.beginPath();
        ctx.moveTo(bx - 0.5 * op.radius, by);
        ctx.lineTo(op.tail[0], op.tail[1]);
        ctx.lineTo(bx + 0.5 * op.radius, by);
        ctx.fill();
        break;
      }
    }
    ctx.restore();
  }
}

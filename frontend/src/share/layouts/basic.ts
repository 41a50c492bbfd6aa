// The classic block, the caption bar and the cover title.
import type { DrawOp } from '../render/ops';
import { TITLE_FACES } from '../render/fonts';
import { fitTracking } from '../render/text';
import { withAlpha } from '../render/colour';
import { sameText } from '../render/content';
import { badgeSrc, face, fitted, fullPhoto, inter, photoOp, sciFont, text, type LayoutInput } from './context';

/** The classic bottom block (fixed pixel sizes at every card size); `pin` false when the map shows the place. */
export function classicBlock(c: LayoutInput, pin = true): DrawOp[] {
  const { W, H, content: k } = c;
  const ops: DrawOp[] = [];
  if (!k.name && !k.shotOn && !k.place) return ops;
  const h = Math.round(Math.min(420, 0.42 * H));
  ops.push({ kind: 'scrim', obj: 'panel', x: 0, y: H - h, w: W, h, stops: [[0, 0], [0.5, 0.72 * 0.7], [1, 0.72]] });
  const x = k.badge ? 134 : 64;
  if (k.badge) ops.push({ kind: 'badge', obj: 'badge', x: 64, y: H - 130, w: 56, h: 56, src: badgeSrc(c) });
  ops.push(...text('name', k.name, x, H - 96, inter(500, 32), '#FFFFFF', 'left', { shadow: true }));
  ops.push(...text('shotOn', k.shotOn, x, k.name ? H - 64 : H - 96, inter(300, 20), withAlpha('#FFFFFF', 0.92), 'left', { shadow: true }));
  if (k.place) {
    ops.push(...text('place', k.place, W - 64, H - 64, inter(400, 20), '#FFFFFF', 'right', { shadow: true }));
    if (pin) {
      const tw = c.m.width(k.place, inter(400, 20));
      ops.push({ kind: 'pin', obj: 'place', x: Math.round(W - 64 - tw / 2 - 12.5), y: H - 64 - 60 - 16, w: 25, h: 32 });
    }
  }
  return ops;
}

export const classic = (c: LayoutInput): DrawOp[] => [fullPhoto(c), ...classicBlock(c)];

export function captionBar(c: LayoutInput): DrawOp[] {
  const { W, H, content: k, design } = c;
  if (!k.name && !k.scientific && !k.place && !k.date) return [fullPhoto(c)];
  const a = Math.max(96, Math.round(0.105 * H));
  const top = H - a;
  const paper = design.paper;
  const ink = paper ? '#1E1B16' : '#FFFFFF';
  const muted = paper ? '#6B645A' : withAlpha('#FFFFFF', 0.78);
  const m = Math.round(0.045 * W);
  const main = Math.round(0.3 * a);
  const sec = Math.round(0.21 * a);
  const ops: DrawOp[] = [
    photoOp(c, 'photo', { x: 0, y: 0, w: W, h: top }),
    { kind: 'rect', obj: 'panel', x: 0, y: top, w: W, h: a, fill: paper ? '#F3EEE4' : '#0F1113' },
    { kind: 'rect', obj: 'panel', x: 0, y: top, w: W, h: 3, fill: c.accent },
  ];
  const left = [k.name, k.altNames, k.scientific].filter(Boolean).length;
  const inner = W - 2 * m;
  const baselines = (n: number, size: number) => (n === 1 ? [top + a / 2 + 0.35 * size] : [top + 0.46 * a, top + 0.76 * a]);
  if (left === 3) {
    ops.push(...fitted(c, 'name', k.name, m, top + 0.4 * a, inter(500, main), 0.6 * main, 0.6 * inner, ink));
    ops.push(...text('altNames', k.altNames, m, top + 0.63 * a, inter(400, 0.85 * sec), muted));
    ops.push(...text('scientific', k.scientific, m, top + 0.86 * a, sciFont(sec), muted));
  } else {
    const rows: [string, string | undefined][] = [['name', k.name], ['altNames', k.altNames], ['scientific', k.scientific]].filter(([, v]) => v) as [string, string][];
    const ys = baselines(rows.length, rows.length === 1 && rows[0]![0] === 'name' ? main : sec);
    rows.forEach(([id, v], i) => {
      const y = ys[i]!;
      if (id === 'name') ops.push(...fitted(c, 'name', v, m, y, inter(500, main), 0.6 * main, 0.6 * inner, ink));
      else if (id === 'altNames') ops.push(...text(id, v, m, y, inter(400, sec), muted));
      else ops.push(...text(id, v, m, y, sciFont(1.15 * sec), muted));
    });
  }
  const right: [string, string | undefined][] = [['place', k.place], ['date', k.date]].filter(([, v]) => v) as [string, string][];
  const ys = baselines(right.length, sec);
  right.forEach(([id, v], i) => {
    ops.push(...text(id, v, W - m, ys[i]!, inter(id === 'place' ? 500 : 400, sec), id === 'place' ? ink : paper ? muted : withAlpha('#FFFFFF', 0.7), 'right'));
  });
  return ops;
}

/** The cover title over the photo (also the cover slide of carousels). */
export function coverTitle(c: LayoutInput): DrawOp[] {
  const { W, H, design } = c;
  const cv = design.cover;
  const k = c.content;
  const title = cv.title.trim() || k.title;
  const ops: DrawOp[] = [fullPhoto(c)];
  const maxW = W - 2 * 0.06 * W;
  const thin = cv.thin;
  const tf = TITLE_FACES[design.font];
  const base = thin ? inter(300, Math.round(cv.size * W) * 0.42) : face(tf.stack, tf.weight, Math.round(cv.size * W));
  const shown = thin ? title.toUpperCase() : title;
  const trackOf = (s: number) => (thin ? 0.22 * s : 0);
  let size = Math.round(base.size);
  while (size > 18 && c.m.width(shown, { ...base, size }, trackOf(size)) > maxW) size = Math.max(18, Math.floor(size * 0.96));
  const capRatio = thin ? 0.72 : tf.cap;
  const colour = cv.color === 'dark' ? '#14161A' : cv.color === 'accent' ? design.accent : cv.color === 'custom' ? cv.hex : '#FFFFFF';
  const x = cv.align === 'left' ? 0.06 * W : cv.align === 'right' ? 0.94 * W : W / 2;
  const baseline = Math.round(cv.y * H) + (capRatio * size) / 2;
  ops.push(...text('title', shown, x, baseline, { ...base, size }, withAlpha(colour, cv.opacity), cv.align, { tracking: trackOf(size) }));
  if (cv.behind && c.matte) ops.push({ kind: 'subject', obj: 'subject', x: 0, y: 0, w: W, h: H });
  if (cv.kicker.trim()) {
    const ks = Math.max(14, Math.round(cv.kickerSize * W));
    const kf = cv.kickerFont === 'serif' ? sciFont(ks) : cv.kickerFont === 'inter' ? inter(600, ks) : face(TITLE_FACES[cv.kickerFont].stack, TITLE_FACES[cv.kickerFont].weight, ks);
    const kicker = cv.kicker.trim();
    const tracking = fitTracking(c.m, kicker, kf, maxW, Math.round(0.42 * ks));
    ops.push(...text('kicker', kicker, x, baseline - capRatio * size - 0.9 * ks, { ...kf, italic: false }, withAlpha(cv.kickerHex || colour, Math.min(1, cv.opacity + 0.25)), cv.align, { tracking }));
  }
  // Fields equal to the title or the kicker are emptied first.
  const clash = (v?: string) => !!v && (sameText(v, title) || sameText(v, cv.kicker));
  const block = { ...c, content: { ...k, name: clash(k.name) ? undefined : k.name, shotOn: clash(k.shotOn) ? undefined : k.shotOn, place: clash(k.place) ? undefined : k.place } };
  ops.push(...classicBlock(block));
  return ops;
}

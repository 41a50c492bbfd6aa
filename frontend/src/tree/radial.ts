// The radial layout: the circle of branches around a focus node and its sizing rules.
import { SEP, type TreeNode } from './tree';

/** Descendants of `focus` (all when null) by depth below it. */
function below(nodes: TreeNode[], focus: TreeNode | null) {
  const base = focus ? focus.depth + 1 : 0;
  const inside = focus ? nodes.filter((n) => n.path.startsWith(focus.path + '\u0000')) : nodes;
  return { base, inside };
}

/** First level below the focus holding more than one descendant, at most the deepest one. */
export function ringLevel(nodes: TreeNode[], focus: TreeNode | null): number {
  const { base, inside } = below(nodes, focus);
  if (inside.length === 0) return 1;
  const deepest = Math.max(...inside.map((n) => n.depth)) - base + 1;
  for (let level = 1; level <= deepest; level++) if (inside.filter((n) => n.depth - base + 1 === level).length > 1) return level;
  return deepest;
}

/** The descendants at the ring level and the leaves above it, in path order. */
export function frontier(nodes: TreeNode[], focus: TreeNode | null, level: number): TreeNode[] {
  const { base, inside } = below(nodes, focus);
  return inside.filter((n) => {
    const l = n.depth - base + 1;
    return l === level || (l < level && n.childCount === 0);
  });
}

export interface RadialSize {
  medal: number;
  centre: number;
  r0: number;
  ring: number;
  font: number | null;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Sizes for `count` frontier nodes whose longest label has `chars` characters. */
export function radialSize(width: number, height: number, focused: boolean, count: number, chars: number): RadialSize {
  const F = Math.min(width, focused ? height - 56 : height);
  const centre = clamp(0.085 * F, 52, 84);
  const r0 = centre + 12;
  const letters = Math.min(chars, 24);
  const ringFor = (medal: number) => (count <= 1 ? r0 + 48 : Math.max(r0 + 48, (count * medal * 1.18) / (2 * Math.PI) - 8 - medal / 2));
  for (let medal = clamp(0.3 * F, 104, 240); medal >= 14; medal--) {
    const ring = ringFor(medal);
    const arc = (2 * Math.PI * ring) / Math.max(1, count);
    const raw = Math.min(18, Math.max(10, 0.3 * medal), arc / 1.35);
    const font = raw < 9 ? null : raw;
    const label = font === null ? 0 : Math.min(font, 11) * 0.56 * Math.min(letters, 14) + 14;
    if (ring + 8 + medal + label <= F / 2 - 6) return { medal, centre, r0, ring, font };
  }
  return { medal: 14, centre, r0, ring: Math.max(r0 + 48, F / 2 - 6 - 8 - 14), font: null };
}

/** Polar position, the angle clockwise from the top. */
export const polar = (r: number, angle: number): [number, number] => [r * Math.sin(angle), -r * Math.cos(angle)];

/** Angle of the i-th of `count` frontier nodes. */
export const frontierAngle = (i: number, count: number, rotation = 0): number => rotation + ((i + 0.5) * 2 * Math.PI) / count;

/** From parent to child: an arc at the parent's radius, then a radial line; straight when the angles agree. */
export function linkPath(r1: number, a1: number, r2: number, a2: number): string {
  const f = (v: number) => v.toFixed(2);
  const [x1, y1] = polar(r1, a1);
  const [x2, y2] = polar(r2, a2);
  if (a1 === a2) return `M${f(x1)},${f(y1)}L${f(x2)},${f(y2)}`;
  const [xa, ya] = polar(r1, a2);
  const sweep = a2 > a1 ? 1 : 0;
  const large = Math.abs(a2 - a1) > Math.PI ? 1 : 0;
  return `M${f(x1)},${f(y1)}A${f(r1)},${f(r1)} 0 ${large} ${sweep} ${f(xa)},${f(ya)}L${f(x2)},${f(y2)}`;
}

export interface Placed {
  node: TreeNode;
  angle: number;
  radius: number;
}

/** Every node from the focus out to the ring, placed. */
export function placeRadial(nodes: TreeNode[], focus: TreeNode | null, size: RadialSize, rotation = 0): Placed[] {
  const level = ringLevel(nodes, focus);
  const front = frontier(nodes, focus, level);
  const { base, inside } = below(nodes, focus);
  const angles = new Map<string, number>();
  front.forEach((n, i) => angles.set(n.path, frontierAngle(i, front.length, rotation)));
  const inner = inside.filter((n) => n.depth - base + 1 < level && !angles.has(n.path)).sort((a, b) => b.depth - a.depth);
  for (const n of inner) {
    const kids = inside.filter((c) => c.parentPath === n.path && angles.has(c.path)).map((c) => angles.get(c.path)!);
    if (kids.length) angles.set(n.path, (kids[0] + kids[kids.length - 1]) / 2);
  }
  return inside
    .filter((n) => angles.has(n.path))
    .map((n) => ({ node: n, angle: angles.get(n.path)!, radius: size.r0 + ((n.depth - base + 1) / level) * (size.ring - size.r0) }));
}

export interface Point {
  x: number;
  y: number;
}

/**
 * Where each branch starts when the tree changes layout: where it was drawn in the other layout,
 * else where its nearest drawn ancestor was (a folded branch comes out of its parent), else at
 * `fallback`.
 */
export function startPoints(paths: string[], drawn: ReadonlyMap<string, Point>, fallback: Point): Map<string, Point> {
  const out = new Map<string, Point>();
  for (const path of paths) {
    let p = path;
    let at = drawn.get(p);
    while (!at && p.includes(SEP)) {
      p = p.slice(0, p.lastIndexOf(SEP));
      at = drawn.get(p);
    }
    out.set(path, at ?? fallback);
  }
  return out;
}

// The family pictures, badges and mascot the page ships: their sizes, and that each is a drawing.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { decodePng, type Pixels } from './support/png';

const ASSETS = join(__dirname, '../src/share/assets');
const FAMILIES = ['birds', 'mammals', 'reptiles', 'insects', 'sea'];
const STYLES = ['bw', 'gradient', 'dark-bw', 'dark-gradient'];
const BADGES = ['bird', 'mammal', 'reptile', 'insect', 'aquatic'];

const family = STYLES.flatMap((s) => FAMILIES.map((f) => [`fam-${s}-${f}`, 474, 336] as const));
const badges = BADGES.flatMap((b) => [[`fam-badge-${b}-120`, 120, 120] as const, [`fam-badge-${b}-240`, 240, 240] as const]);
const all = [...family, ...badges, ['wrenlo-mascot-eyeless', 512, 512] as const];

const cache = new Map<string, Pixels>();
const read = (name: string) => {
  if (!cache.has(name)) cache.set(name, decodePng(readFileSync(join(ASSETS, name + '.png'))));
  return cache.get(name)!;
};

/** Distinct colours among the visible pixels, and the spread of their brightness. */
function tones(p: Pixels) {
  const seen = new Set<number>();
  let lo = 255, hi = 0;
  for (let i = 0; i < p.rgba.length; i += 4) {
    if (p.rgba[i + 3]! < 128) continue;
    const [r, g, b] = [p.rgba[i]!, p.rgba[i + 1]!, p.rgba[i + 2]!];
    seen.add((r << 16) | (g << 8) | b);
    const y = 0.299 * r + 0.587 * g + 0.114 * b;
    lo = Math.min(lo, y);
    hi = Math.max(hi, y);
  }
  return { colours: seen.size, spread: hi - lo };
}

describe('shipped pictures', () => {
  it('are the 31 pictures', () => expect(all).toHaveLength(31));

  it.each(all)('%s is %i × %i', (name, w, h) => {
    const p = read(name);
    expect([p.width, p.height]).toEqual([w, h]);
  });

  it.each(all)('%s is drawn in ink over its ground, not one flat colour', (name) => {
    const t = tones(read(name));
    expect(t.colours).toBeGreaterThan(200);
    expect(t.spread).toBeGreaterThan(120);
  });

  it('the 20 family pictures differ pairwise', () => {
    const names = family.map(([n]) => n);
    const same: string[] = [];
    for (let i = 0; i < names.length; i++)
      for (let j = i + 1; j < names.length; j++) {
        const a = read(names[i]!).rgba, b = read(names[j]!).rgba;
        let differ = 0;
        for (let k = 0; k < a.length; k += 4) if (Math.abs(a[k]! - b[k]!) + Math.abs(a[k + 1]! - b[k + 1]!) + Math.abs(a[k + 2]! - b[k + 2]!) > 24) differ++;
        if (differ < 0.05 * (a.length / 4)) same.push(`${names[i]} ~ ${names[j]}`);
      }
    expect(same).toEqual([]);
  });

  it('badges and the mascot leave a clear ground round their drawing', () => {
    for (const name of [...badges.map(([n]) => n), 'wrenlo-mascot-eyeless']) expect(read(name).rgba[3], name).toBe(0);
  });
});

describe("the program's icon", () => {
  it('is the 256 × 256 drawing the generator makes, and the page names the same drawing', async () => {
    const { pictures } = await import('../art/generate.mjs');
    const source = readFileSync(join(__dirname, '../art/svg/wrenlo-icon.svg'), 'utf8');
    expect(pictures()['wrenlo-icon']).toBe(source);
    const favicon = readFileSync(join(__dirname, '../public/favicon.svg'), 'utf8');
    expect(favicon.replace('width="32" height="32"', 'width="256" height="256"')).toBe(source);
    const p = read('wrenlo-icon');
    expect([p.width, p.height]).toEqual([256, 256]);
    const t = tones(p);
    expect(t.colours).toBeGreaterThan(200);
    expect(t.spread).toBeGreaterThan(120);
    // A rounded tile: its corners are clear, its middle is not.
    expect(p.rgba[3]).toBe(0);
    expect(p.rgba[(128 * 256 + 128) * 4 + 3]).toBe(255);
  });
});

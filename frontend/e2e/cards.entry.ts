// Page-side half of the card layout check and the card benchmark: a fixed photo drawn in the
// page, the built-in designs rendered on it, and pixel comparison with stored pictures.
import { findDesign } from '../src/share/catalogue';
import type { CardDesign } from '../src/share/design';
import { renderCard, type CardPhoto } from '../src/share/render';
import type { SetText } from '../src/share/layouts';

/** A fixed synthetic photo: sky, ground, a sun and an "animal" shape, with no randomness. */
function fixedPhoto(w = 1600, h = 1067, hue = 28): string {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const g = c.getContext('2d')!;
  const sky = g.createLinearGradient(0, 0, 0, h);
  sky.addColorStop(0, `hsl(${hue + 180}, 45%, 62%)`);
  sky.addColorStop(0.6, `hsl(${hue + 160}, 35%, 78%)`);
  sky.addColorStop(1, `hsl(${hue + 80}, 30%, 38%)`);
  g.fillStyle = sky;
  g.fillRect(0, 0, w, h);
  g.fillStyle = `hsl(${hue + 70}, 35%, 30%)`;
  g.fillRect(0, 0.72 * h, w, 0.28 * h);
  g.fillStyle = 'hsl(45, 90%, 70%)';
  g.beginPath();
  g.arc(0.8 * w, 0.22 * h, 0.07 * h, 0, Math.PI * 2);
  g.fill();
  g.fillStyle = `hsl(${hue}, 70%, 45%)`;
  g.beginPath();
  g.ellipse(0.45 * w, 0.55 * h, 0.16 * w, 0.13 * h, -0.2, 0, Math.PI * 2);
  g.fill();
  g.beginPath();
  g.arc(0.6 * w, 0.4 * h, 0.07 * w, 0, Math.PI * 2);
  g.fill();
  return c.toDataURL('image/png');
}

function photo(i = 0): CardPhoto {
  const names = [['Red fox', 'Vulpes vulpes'], ['European robin', 'Erithacus rubecula'], ['Grey heron', 'Ardea cinerea'], ['Eurasian magpie', 'Pica pica'], ['Bush dog', 'Speothos venaticus']];
  const [name, sci] = names[i % names.length]!;
  return {
    lrId: 'P' + i,
    img: fixedPhoto(1600, 1067, 20 + i * 47),
    name,
    sci,
    altNames: ['Fox'],
    ranks: { class: i % 2 ? 'Aves' : 'Mammalia', order: i % 2 ? 'Passeriformes' : 'Carnivora', family: i % 2 ? 'Muscicapidae' : 'Canidae' },
    group: i % 2 ? 'bird' : 'mammal',
    place: 'Lac de Grand-Lieu',
    country: 'FR',
    date: '2024-05-14',
    gear: { cameraMake: 'Nikon', cameraModel: 'Z 9', lens: 'NIKKOR Z 600mm f/4', focalLength: 600, aperture: 'f/4', shutterSpeed: '1/2000', iso: 800 },
    boxes: [{ x: 0.3, y: 0.4, w: 0.32, h: 0.3 }],
    num: 7,
    iucnCode: 'LC',
    facts: { points: 120, factors: { iucn: 0.3, library: 0.7 } },
    stats: { quality: 0.8, rating: 0.6 },
  };
}

const SET: SetText = {
  title: 'Spring at the lake',
  subtitle: 'Five species in May',
  kicker: 'Field journal',
  brand: 'WRENLO · FIELD JOURNAL',
  figures: '5 species  ·  5 captures  ·  1 country',
  stats: [{ value: 5, label: 'species' }, { value: 5, label: 'captures' }, { value: 1, label: 'country' }],
  top: [{ name: 'Red fox', count: 2 }],
};

export const CASES: Record<string, () => { design: CardDesign; photos: CardPhoto[]; set?: SetText }> = {
  legend: () => ({ design: findDesign('builtin:legend')!.spec!, photos: [photo(0)] }),
  'caption-bar': () => ({ design: findDesign('builtin:banner')!.spec!, photos: [photo(0)] }),
  'collectible-full-art': () => ({ design: findDesign('builtin:game-card')!.spec!, photos: [photo(0)] }),
  'set-mosaic': () => ({ design: findDesign('collection:mosaic-map')!.spec!, photos: [0, 1, 2, 3, 4].map(photo), set: SET }),
};

/** Renders one case at `scale` and returns its PNG address. */
export async function render(name: string, scale: number): Promise<string> {
  const c = CASES[name]!();
  const canvas = document.createElement('canvas');
  const locations = c.photos.map((_, i) => ({ lat: 47.1 + i * 0.3, lon: -1.7 + i * 0.4 }));
  await renderCard(canvas, c.design, c.photos, { scale, set: c.set, locations, flatMaps: true });
  return canvas.toDataURL('image/png');
}

async function pixels(url: string, w?: number, h?: number): Promise<ImageData> {
  const img = new Image();
  img.src = url;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = w ?? img.naturalWidth;
  c.height = h ?? img.naturalHeight;
  const g = c.getContext('2d')!;
  g.drawImage(img, 0, 0);
  return g.getImageData(0, 0, c.width, c.height);
}

/** Share of pixels whose largest channel difference exceeds `tolerance`; sizes must match. */
export async function compare(actual: string, reference: string, tolerance: number): Promise<{ sameSize: boolean; off: number }> {
  const a = await pixels(actual);
  const b = await pixels(reference);
  if (a.width !== b.width || a.height !== b.height) return { sameSize: false, off: 1 };
  let off = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    const d = Math.max(Math.abs(a.data[i]! - b.data[i]!), Math.abs(a.data[i + 1]! - b.data[i + 1]!), Math.abs(a.data[i + 2]! - b.data[i + 2]!), Math.abs(a.data[i + 3]! - b.data[i + 3]!));
    if (d > tolerance) off++;
  }
  return { sameSize: true, off: off / (a.width * a.height) };
}

/** The benchmark: lay out and paint a 1080 × 1350 "legend" card vs drawImage of the same photo, medians in ms. */
export async function bench(rounds: number): Promise<{ card: number; draw: number }> {
  const c = CASES.legend!();
  const canvas = document.createElement('canvas');
  await renderCard(canvas, c.design, c.photos, { flatMaps: true });
  const img = new Image();
  img.src = c.photos[0]!.img;
  await img.decode();
  const median = (xs: number[]) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
  const ctx = canvas.getContext('2d')!;
  const card: number[] = [];
  const draw: number[] = [];
  for (let i = 0; i < rounds; i++) {
    let t = performance.now();
    await renderCard(canvas, c.design, c.photos, { flatMaps: true });
    ctx.getImageData(0, 0, 1, 1); // wait for the paint to finish
    card.push(performance.now() - t);
    t = performance.now();
    ctx.drawImage(img, 0, 0, 1080, 1350);
    ctx.getImageData(0, 0, 1, 1);
    draw.push(performance.now() - t);
  }
  return { card: median(card), draw: median(draw) };
}

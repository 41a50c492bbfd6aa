import { describe, expect, it } from 'vitest';
import { findDesign } from '../src/share/catalogue';
import { defaultDesign, normaliseDesign, type CardDesign } from '../src/share/design';
import { mosaicTiles } from '../src/share/layouts/mosaic';
import { placeMascot, pupilOffset, tidySpeech } from '../src/share/layouts/mascot';
import { tripStages } from '../src/share/layouts/sets';
import { boxWidths } from '../src/share/render/blur';
import { ENGLISH_WORDS, type CardPhoto } from '../src/share/render/cardPhoto';
import { cardContent, ladderRows } from '../src/share/render/content';
import { duplicateObject, hideObject, hitAreas, hitAt, moveObject, reframeObject, restack, snapMove } from '../src/share/render/edit';
import { cardFontFiles, CARD_FACES } from '../src/share/render/fonts';
import { dragFrame, sourceRect } from '../src/share/render/framing';
import type { DrawOp, Measure, TextOp } from '../src/share/render/ops';
import { buildDisplayList } from '../src/share/render/pipeline';
import { MAX_EDGE, requestEdge, sharpSources } from '../src/share/render/sharp';
import { cardPhotoOf } from '../src/share/render/shotPainter';

// A fixed advance: every character is 0.55 of the size wide.
const m: Measure = { width: (t, f, tr = 0) => [...t].length * f.size * 0.55 + tr * Math.max(0, [...t].length - 1) };

const fox: CardPhoto = {
  lrId: 'P1',
  img: 'data:,',
  name: 'Red fox',
  sci: 'Vulpes vulpes',
  altNames: ['Fox', 'red fox'],
  ranks: { class: 'Mammalia', order: 'Carnivora', family: 'Canidae' },
  group: 'mammal',
  place: 'Grand-Lieu',
  date: '2024-05-14',
  gear: { cameraMake: 'Nikon', cameraModel: 'Nikon Z 9', lens: 'NIKKOR 600mm', focalLength: 600, aperture: 'f/4', shutterSpeed: '1/2000', iso: 800 },
};

const spec = (id: string) => findDesign(id)!.spec!;
const list = (design: CardDesign, extra: Partial<Parameters<typeof buildDisplayList>[0]> = {}) =>
  buildDisplayList({ design, photos: [fox], words: ENGLISH_WORDS, W: 1080, H: 1350, locations: [{ lat: 47, lon: -1.7 }], ...extra }, m);
const texts = (ops: DrawOp[], obj?: string) => ops.filter((o): o is TextOp => o.kind === 'text' && (!obj || o.obj === obj));

describe('card content', () => {
  it('computes the shown values from the fields of the template', () => {
    const base = defaultDesign('field-note');
    const design = { ...base, fields: base.fields.map((f) => (f.id === 'altNames' ? { ...f, on: true } : f)) };
    const c = cardContent(fox, design, ENGLISH_WORDS);
    expect(c.name).toBe('Red fox');
    expect(c.altNames).toBe('Fox'); // the shown name is left out, ignoring case
    expect(c.camera).toBe('Nikon Z 9'); // the model already begins with the make
    expect(c.shotOn).toBe('Shot on NIKKOR 600mm');
    expect(c.exposure).toBe('600mm · f/4 · 1/2000 · ISO 800');
    expect(c.taxonomy).toBe('Mammalia · Carnivora · Canidae');
    expect(c.date).toBe('May 14, 2024');
    expect(c.details).toEqual([c.camera, c.shotOn, c.exposure, c.place, c.date]);
  });

  it('keeps a switched-on field that the template does not carry off the card', () => {
    const design = normaliseDesign({ template: 'classic', fields: [{ id: 'camera', on: true }] });
    expect(design.fields.find((f) => f.id === 'camera')?.on).toBe(true);
    expect(cardContent(fox, design, ENGLISH_WORDS).camera).toBeUndefined();
    expect(texts(list(design)).some((t) => t.text.includes('Z 9') && t.obj === 'camera')).toBe(false);
  });

  it('builds the ladder from kingdom to species, with Latin rank names on request', () => {
    const rows = ladderRows(fox, ENGLISH_WORDS, 'sci');
    expect(rows.map((r) => r.label)).toEqual(['Regnum', 'Phylum', 'Classis', 'Ordo', 'Familia', 'Genus', 'Species']);
    expect(rows.map((r) => r.value)).toEqual(['Animalia', 'Chordata', 'Mammalia', 'Carnivora', 'Canidae', 'Vulpes', 'Vulpes vulpes']);
  });
});

describe('display list', () => {
  it('draws no place map for a photo without location, and the classic pin stays by the place', () => {
    const ops = list(spec('builtin:legend-map'), { locations: [null] });
    expect(ops.some((o) => o.kind === 'map')).toBe(false);
    expect(ops.some((o) => o.kind === 'pin' && o.obj === 'place')).toBe(true);
    const withPoint = list(spec('builtin:legend-map'));
    const map = withPoint.find((o) => o.kind === 'map');
    expect(map?.obj).toBe('place'); // the place object carries the map on the classic card
  });

  it('puts a pin above the place shown as text, and none when the map shows it', () => {
    const bar = list(spec('builtin:banner'));
    const place = texts(bar, 'place')[0]!;
    const pin = bar.find((o) => o.kind === 'pin' && o.obj === 'place');
    expect(pin).toMatchObject({ w: 25 * (place.font.size / 20) });
    expect(list(spec('builtin:banner-map')).some((o) => o.kind === 'pin')).toBe(false);
  });

  it.each(['carousel:clean', 'carousel:classic', 'carousel:field-note'])('titles the cover of %s with the name, not the focal length, while the title is empty', (id) => {
    const design = spec(id);
    expect(design.cover.title).toBe('');
    const eightyFive = { ...fox, gear: { ...fox.gear, lens: undefined, focalLength: 85 } };
    expect(cardContent(eightyFive, design, ENGLISH_WORDS).title).toBe('Red fox');
    const drawn = texts(list(design, { photos: [eightyFive] }), 'title').map((t) => t.text.toLowerCase());
    expect(drawn).toEqual(['red fox']);
  });

  it('draws a name equal to the cover title once', () => {
    const base = spec('builtin:cover');
    const design = normaliseDesign({ ...base, fields: [{ id: 'common', on: true }], cover: { ...base.cover, title: 'red  FOX' } });
    const foxes = texts(list(design)).filter((t) => t.text.toLowerCase().replace(/\s+/g, ' ') === 'red fox');
    expect(foxes).toHaveLength(1);
    expect(foxes[0]!.obj).toBe('title');
  });

  it('leaves one line with the new text when an override replaces a wrapped text', () => {
    const base = spec('builtin:quote');
    const long = normaliseDesign({ ...base, cover: { ...base.cover, title: 'A long quiet morning by the lake with the fox' } });
    expect(texts(list(long), 'title').length).toBeGreaterThan(1);
    const replaced = normaliseDesign({ ...long, objects: { overrides: { title: { text: 'Hello' } }, added: [] } });
    expect(texts(list(replaced), 'title').map((t) => t.text)).toEqual(['Hello']);
  });

  it('applies hiding, shifts, sizes and stacking of overrides', () => {
    const base = spec('builtin:legend');
    const plain = list(base);
    const name = texts(plain, 'name')[0]!;
    const design = normaliseDesign({ ...base, objects: { overrides: { badge: { hidden: true }, name: { dx: 0.1, size: 2, z: 5 } }, added: [] } });
    const ops = list(design);
    expect(ops.some((o) => o.obj === 'badge')).toBe(false);
    const moved = texts(ops, 'name')[0]!;
    expect(moved.font.size).toBe(name.font.size * 2);
    // Scaled about the box's centre, then shifted by a tenth of the width.
    const w = m.width(name.text, name.font);
    expect(moved.x).toBeCloseTo(name.x + w / 2 - w + 108);
    expect(ops[ops.length - 1]!.obj).toBe('name'); // z 5 draws last
  });

  it('sets scientific names in italics, splitting a text that contains one', () => {
    const design = normaliseDesign({ ...spec('builtin:legend'), objects: { overrides: { shotOn: { text: 'Our Vulpes vulpes today' } }, added: [] } });
    const pieces = texts(list(design), 'shotOn');
    expect(pieces.map((p) => p.text)).toEqual(['Our ', 'Vulpes vulpes', ' today']);
    expect(pieces.map((p) => !!p.font.italic)).toEqual([false, true, false]);
    const anton = normaliseDesign({ ...spec('builtin:legend'), objects: { overrides: { name: { text: 'Vulpes vulpes', font: 'anton' } }, added: [] } });
    const sci = texts(list(anton), 'name')[0]!;
    expect(sci.font).toMatchObject({ stack: 'serif', italic: true, weight: 400 });
  });

  it('lays out every template without failing', () => {
    for (const d of ['legend', 'banner-cream', 'field-note', 'gear', 'detect', 'taxonomy', 'mat', 'blur', 'quote', 'map-note', 'game-card', 'collectible', 'field-card', 'showcase', 'notebook-dark', 'notebook-cream', 'swiss', 'cover-thin', 'mascot-hide', 'mascot-top'])
      expect(list(spec('builtin:' + d)).length, d).toBeGreaterThan(0);
    for (const t of ['set-cover', 'set-bands', 'set-cards', 'set-mosaic', 'set-poster', 'set-trip'] as const)
      expect(list(defaultDesign(t), { photos: [fox, fox, fox] }).some((o) => o.kind === 'photo'), t).toBe(true);
  });
});

describe('added objects', () => {
  const added = (objects: unknown[], map = false) => normaliseDesign({ ...spec('builtin:legend'), map: { ...spec('builtin:legend').map, on: map }, objects: { overrides: {}, added: objects } });

  it('keeps a label inside the card and puts a pin above a place field', () => {
    const ops = list(added([{ id: 'place-1', kind: 'field', field: 'place', x: 1, y: 0.5, size: 0.03 }]));
    const label = texts(ops, 'place-1')[0]!;
    const size = Math.round(0.03 * 1080);
    const boxW = m.width('Grand-Lieu', label.font) + 2 * size;
    expect(label.x).toBeCloseTo(1080 - boxW / 2);
    const pin = ops.find((o) => o.obj === 'place-1' && o.kind === 'pin')!;
    expect(pin.kind === 'pin' && pin.y + pin.h).toBeLessThan(label.y);
  });

  it('draws at most three maps on a card', () => {
    const maps = Array.from({ length: 4 }, (_, i) => ({ id: 'map-' + i, kind: 'map', x: 0.2 + i * 0.2, y: 0.3, w: 0.2 }));
    const ops = list(added(maps, true));
    expect(new Set(ops.filter((o) => o.kind === 'map').map((o) => o.obj)).size).toBe(3);
  });
});

describe('object editing', () => {
  const withLabel = () => normaliseDesign({ ...spec('builtin:legend'), objects: { overrides: {}, added: [{ id: 'text-1', kind: 'text', text: 'Hi', x: 0.95, y: 0.5 }] } });

  it('keeps an added label moved beyond the edge centred on the edge', () => {
    const d = moveObject(moveObject(withLabel(), 'text-1', 0.3, 0), 'text-1', 0, -0.9);
    const a = d.objects.added[0]!;
    expect([a.x, a.y]).toEqual([1, 0]);
  });

  it('stores template moves clamped to -1..1 and drops a move back to 0', () => {
    const d = moveObject(spec('builtin:legend'), 'name', 1.5, 0.2);
    expect(d.objects.overrides.name).toEqual({ dx: 1, dy: 0.2 });
    expect(moveObject(moveObject(spec('builtin:legend'), 'name', 0.1, 0), 'name', -0.1, 0).objects.overrides.name).toBeUndefined();
  });

  it('selects the topmost object and cycles to the ones beneath on the same point', () => {
    const ops = list(spec('builtin:legend'));
    const areas = hitAreas(ops, m, spec('builtin:legend'));
    const name = areas.find((a) => a.obj === 'name')!.box;
    const x = name.x + 5;
    const y = name.y + name.h / 2;
    const first = hitAt(areas, x, y);
    expect(first).toBe('name');
    const second = hitAt(areas, x, y, first);
    expect(second).not.toBe('name');
    expect(areas.some((a) => a.obj === 'map')).toBe(false);
  });

  it('snaps to the nearest line within reach and ignores full-width objects', () => {
    const s = snapMove({ x: 52, y: 300, w: 100, h: 40 }, [{ x: 0, y: 303, w: 1080, h: 10 }, { x: 400, y: 0, w: 50, h: 50 }], 1080, 1350, 6);
    expect(s.dx).toBe(54 - 52); // the 5 % margin
    expect(s.dy).toBe(0); // the full-width object does not attract
  });

  it.each([
    ['front', { a: 0, b: 0, c: 1 }],
    ['back', { a: -1, b: 0, c: 0 }],
  ] as const)('restacks %s', (move, z) => {
    const base = normaliseDesign({ ...spec('builtin:legend'), objects: { overrides: { c: { z: 0 } }, added: [] } });
    const target = move === 'front' ? 'c' : 'a';
    const d = restack(base, ['a', 'b', 'c'], target, move);
    const zOf = (o: string) => d.objects.overrides[o]?.z ?? 0;
    expect({ a: zOf('a'), b: zOf('b'), c: zOf('c') }).toEqual(z);
  });

  it('swaps an object up with its neighbour', () => {
    const d = restack(spec('builtin:legend'), ['a', 'b', 'c'], 'a', 'up');
    expect([d.objects.overrides.b?.z, d.objects.overrides.a?.z]).toEqual([0, 1]);
  });

  it('duplicates an added object on top with a new id, and empties the place instead of hiding it when the map shows it', () => {
    const d = duplicateObject(withLabel(), 'text-1', ['photo', 'text-1'])!;
    expect(d.objects.added.map((a) => a.id)).toEqual(['text-1', 'text-1~1']);
    expect(d.objects.added[1]).toMatchObject({ x: 0.98, y: 0.53, z: 1 });
    expect(hideObject(spec('builtin:legend-map'), 'place').objects.overrides.place).toEqual({ text: '' });
    expect(hideObject(spec('builtin:legend'), 'place').objects.overrides.place).toEqual({ hidden: true });
  });
});

describe('studio pictures', () => {
  it('draws library photos from API addresses, small for miniatures', () => {
    const shot = { lrId: 'A/1', thumbVersion: 3, displayVersion: 5, species: 'Red fox', sci: 'Vulpes vulpes', group: 'mammal', iucn: 0.5, location: 'Nantes', speciesAll: [{ sci: 'Vulpes vulpes', ranks: ['Mammalia', 'Carnivora', 'Canidae'] }] };
    expect(cardPhotoOf(shot, true).img).toBe('/thumbnail/A%2F1?s=1&v=3');
    expect(cardPhotoOf(shot, false)).toMatchObject({ img: '/thumbnail/A%2F1?v=5', group: 'mammal', iucnCode: 'VU', place: 'Nantes', ranks: { class: 'Mammalia', order: 'Carnivora', family: 'Canidae' } });
  });
});

describe('card fonts', () => {
  it('ships every face in its Latin and Latin Extended files, and nothing more', () => {
    const files = cardFontFiles();
    expect(files).toHaveLength(CARD_FACES.length * 2);
    expect(new Set(files.map((f) => f.url)).size).toBe(files.length);
    expect(files.filter((f) => f.family === 'Anton').map((f) => f.subset)).toEqual(['latin', 'latin-ext']);
  });
});

describe('framing', () => {
  it('centres the visible part on the focal point, kept inside the picture', () => {
    expect(sourceRect(2000, 1000, 500, 500, { fx: 0.9, fy: 0.5 })).toEqual({ sx: 1000, sy: 0, sw: 1000, sh: 1000 });
    expect(sourceRect(2000, 1000, 500, 500, { fx: 0.5, fy: 0.5, zoom: 2 })).toEqual({ sx: 750, sy: 250, sw: 500, sh: 500 });
  });

  it('stores a drag inside the frame as the photo override', () => {
    const d = reframeObject(spec('builtin:legend'), 'photo', { w: 2000, h: 1000 }, { x: 0, y: 0, w: 500, h: 500 }, { fx: 0.5, fy: 0.5, zoom: 1 }, -0.2, 0);
    expect(d.objects.overrides.photo?.frame).toEqual({ fx: 0.6, fy: 0.5, zoom: 1 });
  });

  it('zooms in by 1.25 when the drag runs along an axis the picture fills', () => {
    const f = dragFrame(1000, 1000, 500, 500, { fx: 0.5, fy: 0.5, zoom: 1 }, 0.1, 0);
    expect(f.zoom).toBe(1.25);
    expect(f.fx).toBeCloseTo(0.5 - 0.1 * 0.8);
    expect(dragFrame(1000, 1000, 500, 500, { fx: 0.5, fy: 0.5, zoom: 1 }, 0.01, 0).zoom).toBe(1);
  });
});

describe('sharp sources', () => {
  const poster = () => {
    const ops = buildDisplayList({ design: defaultDesign('set-poster'), photos: Array.from({ length: 12 }, (_, i) => ({ ...fox, lrId: 'P' + i })), words: ENGLISH_WORDS, W: 4096, H: 5120 }, m);
    return ops;
  };

  it('asks at most 4096-pixel sources and never more than 4 at once for a 4,096-pixel export', async () => {
    let running = 0;
    let most = 0;
    const edges: number[] = [];
    const fetchBinary = async (path: string) => {
      running++;
      most = Math.max(most, running);
      edges.push(Number(new URL(path, 'http://x').searchParams.get('edge')));
      // The stub answers a moment later, so that the renderer's requests overlap if it lets them.
      await new Promise((r) => setTimeout(r, 5));
      running--;
      return new Blob(['x']);
    };
    const big = buildDisplayList({ design: spec('builtin:legend'), photos: [fox], words: ENGLISH_WORDS, W: 4096, H: 5120 }, m);
    const ops = [...poster(), ...big];
    const ids = Array.from({ length: 12 }, (_, i) => 'P' + i);
    const out = await sharpSources(ops, ids, () => ({ w: 1500, h: 1000 }), fetchBinary, async () => ({ width: 3000, height: 2000 }) as unknown as ImageBitmap);
    expect(edges.length).toBe(12);
    expect(Math.max(...edges)).toBeLessThanOrEqual(MAX_EDGE);
    expect(most).toBeLessThanOrEqual(4);
    expect(out).toHaveLength(12);
  });

  it('ignores a 501 answer and one whose proportion is off by more than 1 %', async () => {
    const ops = buildDisplayList({ design: defaultDesign('set-cards'), photos: [fox, { ...fox, lrId: 'P2' }, { ...fox, lrId: 'P3' }], words: ENGLISH_WORDS, W: 2048, H: 2560 }, m);
    const sizes: Record<string, { width: number; height: number }> = { P1: { width: 3000, height: 2000 }, P2: { width: 3000, height: 1900 }, P3: { width: 2985, height: 2000 } };
    const fetchBinary = async (path: string) => {
      if (path.includes('P1')) throw new Error('status 501');
      return new Blob([path.split('/')[2]!.split('?')[0]!]);
    };
    const decode = async (b: Blob) => sizes[await b.text()] as unknown as ImageBitmap;
    const out = await sharpSources(ops, ['P1', 'P2', 'P3'], () => ({ w: 1500, h: 1000 }), fetchBinary, decode);
    expect(out.map((s) => s.index)).toEqual([2]); // P3 is 0.5 % off, P2 5 %
  });

  it.each([
    [100, 1600],
    [2000, 2300],
    [5000, 4096],
  ])('asks %i × 1.15 within 1,600–4,096: %i', (needed, edge) => expect(requestEdge(needed)).toBe(edge));
});

describe('layout geometry', () => {
  it.each([
    [1, [[0, 0, 100, 100]]],
    [3, [[0, 0, 100, 53], [0, 59, 47, 41], [53, 59, 47, 41]]],
    [5, [[0, 0, 100, 29.33], [0, 35.33, 47, 29.33], [53, 35.33, 47, 29.33], [0, 70.67, 47, 29.33], [53, 70.67, 47, 29.33]]],
  ])('tiles %i photos', (n, tiles) => {
    const got = mosaicTiles(n, { x: 0, y: 0, w: 100, h: 100 }, 6).map((r) => [r.x, r.y, r.w, r.h].map((v) => Math.round(v * 100) / 100));
    expect(got).toEqual(tiles);
  });

  it('shows the trip stages with the most photos, in stage order', () => {
    const stages = [1, 2, 3, 4, 5].map((index, i) => ({ index, place: 'S' + index, photo: i, photos: [2, 9, 2, 7, 1][i]! }));
    const set = { title: '', kicker: '', brand: '', figures: '', stats: [], top: [], stages };
    expect(tripStages(set, 5, 3).map((s) => s.index)).toEqual([1, 2, 4]);
    expect(tripStages({ ...set, stages: undefined }, 2, 4).map((s) => s.photo)).toEqual([0, 1]);
  });

  it('turns the mascot eye towards the animal and keeps it still when they meet', () => {
    const [x, y] = pupilOffset({ cx: 0, cy: 0 }, { x: 30, y: 40 });
    expect(x).toBeCloseTo(0.6 * (72.3 - 38.1 - 4));
    expect(y).toBeCloseTo(0.8 * (72.3 - 38.1 - 4));
    expect(pupilOffset({ cx: 10, cy: 10 }, { x: 10.5, y: 10.5 })).toEqual([0, 0]);
  });

  it('places the mascot on the side away from the animal, and at the side when no cut-out exists for "behind"', () => {
    const box = { x: 100, y: 500, w: 300, h: 300 };
    const side = placeMascot(1080, 1350, box, 'side', 1, 0, false);
    expect(side.side).toBe('right');
    expect(side.cx).toBeCloseTo(1080 - 0.55 * 162);
    expect(placeMascot(1080, 1350, box, 'behind', 1, 0, false).pos).toBe('side');
    expect(tidySpeech('Wow ! « Hi » ?')).toBe('Wow! «Hi»?');
  });

  it.each([
    [0.3, []],
    [3, [5, 5, 7]],
    [14.4, [29, 29, 29]],
  ])('blurs radius %f with boxes %j', (r, boxes) => expect(boxWidths(r)).toEqual(boxes));
});

describe('set pictures keep their repeated texts', () => {
  it('draws every figure of a trip card, two of the same value included', () => {
    const set = { title: 'Camargue', kicker: '', brand: 'WRENLO', figures: '', top: [], stats: [{ value: 213, label: 'days' }, { value: 1183, label: 'km' }, { value: 3, label: 'species' }, { value: 3, label: 'photos' }] };
    const ops = buildDisplayList({ design: defaultDesign('set-trip'), photos: [fox], words: ENGLISH_WORDS, W: 1080, H: 1350, set }, m);
    expect(texts(ops, 'stats').map((t) => t.text)).toEqual(['213', 'DAYS', '1183', 'KM', '3', 'SPECIES', '3', 'PHOTOS']);
  });
});

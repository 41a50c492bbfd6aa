import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { catalogue, disabledReason, findDesign, galleryCategories, designsOf } from '../src/share/catalogue';
import { cardSize, fieldShown, normaliseDesign, templateFields } from '../src/share/design';
import { MAX_PRESETS, PRESETS_KEY, emptyPresets, readPresets, withPreset, writePresets } from '../src/share/presets';
import { stubApi } from './support/stubApi';

afterEach(() => vi.unstubAllGlobals());

describe('card design record', () => {
  it('opens an unknown template as "classic" with the classic fields', () => {
    const d = normaliseDesign({ v: 3, template: 'poster', format: 'ig-square' });
    expect(d.template).toBe('classic');
    expect(d.format).toBe('ig-square');
    expect(d.fields.slice(0, 4)).toEqual([
      { id: 'familyBadge', on: true },
      { id: 'common', on: true },
      { id: 'shotOn', on: true },
      { id: 'place', on: true },
    ]);
    expect(d.fields).toHaveLength(10);
  });

  it.each([
    ['quality 2', { output: { quality: 2 } }, (d: ReturnType<typeof normaliseDesign>) => d.output.quality, 1],
    ['edge 3000', { output: { edge: 3000 } }, (d: ReturnType<typeof normaliseDesign>) => d.output.edge, 0],
    ['accent "red" on detect', { template: 'detect', accent: 'red' }, (d: ReturnType<typeof normaliseDesign>) => d.accent, '#43D18E'],
    ['cover size 0.9', { cover: { size: 0.9 } }, (d: ReturnType<typeof normaliseDesign>) => d.cover.size, 0.5],
    ['map span 1', { map: { span: 1 } }, (d: ReturnType<typeof normaliseDesign>) => d.map.span, 3],
    ['bad name language', { nameLang: 'not a tag!' }, (d: ReturnType<typeof normaliseDesign>) => d.nameLang, ''],
  ])('reads %s within range', (_name, raw, read, want) => expect(read(normaliseDesign({ v: 3, ...raw }))).toBe(want));

  it('keeps "camera" switched on for "classic" but does not show it', () => {
    const d = normaliseDesign({ v: 3, template: 'classic', fields: [{ id: 'camera', on: true }, { id: 'common', on: true }] });
    expect(d.fields.find((f) => f.id === 'camera')).toEqual({ id: 'camera', on: true });
    expect(fieldShown(d, 'camera')).toBe(false);
    expect(fieldShown(d, 'common')).toBe(true);
    // A stored list switches off the template's fields it did not name.
    expect(fieldShown(d, 'place')).toBe(false);
    expect(templateFields('classic')).not.toContain('camera');
  });

  it('migrates an older record: the map and cover colour become overrides, labels added objects', () => {
    const d = normaliseDesign({ v: 2, template: 'cover-title', map: { on: false, span: 20 }, cover: { color: 'dark' }, labels: [{ text: 'Hello', x: 0.2 }] });
    expect(d.objects.overrides.map).toMatchObject({ hidden: true, map: { span: 20 } });
    expect(d.objects.overrides.title).toEqual({ color: '#14161A' });
    expect(d.objects.added).toMatchObject([{ kind: 'text', text: 'Hello', x: 0.2 }]);
  });

  it('drops added objects it cannot draw, and a fourth picture held as data', () => {
    const pic = { kind: 'image', src: { dataUrl: 'data:image/png;base64,AA' } };
    const d = normaliseDesign({
      v: 3,
      objects: { added: [{ kind: 'blob' }, { kind: 'field', field: 'mood' }, { kind: 'image' }, pic, pic, pic, pic, { id: 'x', kind: 'text' }, { id: 'x', kind: 'text' }] },
    });
    expect(d.objects.added.map((a) => a.id)).toEqual(['image1', 'image2', 'image3', 'x', 'x_']);
  });

  it.each([
    ['ig-portrait', undefined, 0, { w: 1080, h: 1350 }],
    ['original', 3, 0, { w: 1440, h: 960 }],
    ['original', undefined, 0, { w: 1080, h: 1440 }],
    ['story', undefined, 2560, { w: 1440, h: 2560 }],
  ] as const)('sizes %s (aspect %s, edge %i) as %o', (format, aspect, edge, want) => expect(cardSize(format, aspect, edge)).toEqual(want));
});

describe('design catalogue', () => {
  it('holds the 38 built-in cards with their name keys', () => {
    const builtins = catalogue().filter((d) => d.id.startsWith('builtin:'));
    expect(builtins).toHaveLength(38);
    expect(findDesign('builtin:legend-map')).toMatchObject({ nameKey: 'share.editor.builtin_legendMap', spec: { template: 'classic', map: { on: true, span: 12 } } });
    expect(findDesign('builtin:mascot-fan')?.spec?.mascot).toMatchObject({ scene: 'fan', mood: 'star', pos: 'corner', size: 1.4 });
    expect(findDesign('builtin:cover-bold')?.spec?.cover).toMatchObject({ color: 'accent', opacity: 0.95, size: 0.42, y: 0.2 });
  });

  it('offers carousels, collections and stories for one photo only when its species has another photo', () => {
    const alone = galleryCategories('photo', 1);
    expect(alone).not.toContain('carousel');
    expect(alone).not.toContain('collection');
    expect(alone).not.toContain('story');
    expect(galleryCategories('photo', 2)).toEqual(['photo', 'notebook', 'cover', 'collection', 'mascot', 'collectible', 'carousel', 'story']);
  });

  it('disables a carousel below two photos and the trip designs outside a trip', () => {
    const state = { targetKind: 'ids' as const, photos: 1, loading: false, withYear: false, tripFailed: false, hasStats: true };
    expect(disabledReason(findDesign('carousel:clean')!, state)).toBe('fewPhotos');
    expect(disabledReason(findDesign('carousel:clean')!, { ...state, photos: 2 })).toBeNull();
    expect(designsOf('story', state).map((d) => d.id)).toEqual(['play:recap']);
  });
});

describe('presets', () => {
  beforeEach(() => localStorage.clear());
  const spec = normaliseDesign({ v: 3, template: 'quote' });

  it('replaces a preset of the same name whatever its case and keeps its id', () => {
    const one = withPreset(emptyPresets(), 'legend', normaliseDesign({ v: 3 }));
    const two = withPreset(one, ' Legend ', spec);
    expect(two.presets).toHaveLength(1);
    expect(two.presets[0]).toMatchObject({ id: one.presets[0].id, name: 'Legend', spec: { template: 'quote' } });
  });

  it('drops the oldest preset when a 41st is saved', () => {
    let doc = emptyPresets();
    for (let i = 0; i <= MAX_PRESETS; i++) doc = withPreset(doc, 'p' + i, spec);
    expect(doc.presets).toHaveLength(MAX_PRESETS);
    expect(doc.presets[0].name).toBe('p1');
    expect(doc.presets[MAX_PRESETS - 1].name).toBe('p40');
  });

  it('takes the back-end copy when it answers and the local copy while it answers 501', async () => {
    stubApi({ 'GET /share/presets': { presets: { v: 1, presets: [{ id: 'p1', name: 'Shared', spec: { template: 'poster' } }] } } });
    const doc = await readPresets();
    expect(doc.presets[0]).toMatchObject({ name: 'Shared', spec: { template: 'classic' } });
    expect(JSON.parse(localStorage.getItem(PRESETS_KEY) ?? '{}').presets).toHaveLength(1);

    stubApi({});
    expect(await writePresets(withPreset(doc, 'Local', spec))).toBe(false);
    expect((await readPresets()).presets.map((p) => p.name)).toEqual(['Shared', 'Local']);
  });
});

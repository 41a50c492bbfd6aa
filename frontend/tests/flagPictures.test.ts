import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { pageFlags } from '../src/share/export/webAssets';
import { pageHtml } from '../src/share/export/webPage';
import { loadStoryPictures } from '../src/share/stories/draw';
import { createI18n } from '../src/i18n';

const svgOf = (code: string) => readFileSync(`node_modules/flag-icons/flags/4x3/${code}.svg`, 'utf8');

// The flag addresses as the page's build writes them: a small picture inlined as a `data:` address
// (percent-encoded, or in base64 when its text would not survive that), a larger one a page file.
const built = vi.hoisted(() => new Map<string, string>());
vi.mock('../src/tables/flags', async (real) => ({ ...(await real<typeof import('../src/tables/flags')>()), flagUrl: (code: string) => built.get(code) ?? '' }));
const ES_FILE = '/app/assets/es-Bd81c0a2.svg';
const percentEncoded = (svg: string) =>
  'data:image/svg+xml,' + svg.trim().replaceAll(/>\s+</g, '><').replaceAll('"', "'").replaceAll('%', '%25').replaceAll('#', '%23').replaceAll('<', '%3c').replaceAll('>', '%3e').replaceAll(/\s+/g, '%20');
built.set('fr', percentEncoded(svgOf('fr')));
built.set('gb', 'data:image/svg+xml;base64,' + Buffer.from(svgOf('gb')).toString('base64'));
built.set('es', ES_FILE);
built.set('zz', 'data:image/svg+xml;base64,@@not base64@@');

// The page's policy (connect-src 'self' https:) refuses to fetch a `data:` address; its own files load.
const underPagePolicy = vi.fn(async (url: string) => {
  if (/^data:/i.test(url)) throw new TypeError('Failed to fetch');
  return url === ES_FILE ? new Response(svgOf('es'), { headers: { 'Content-Type': 'image/svg+xml' } }) : new Response('', { status: 404 });
});

afterEach(() => {
  vi.unstubAllGlobals();
  underPagePolicy.mockClear();
});

const svgIn = (dataUrl: string) => decodeURIComponent(dataUrl.slice(dataUrl.indexOf(',') + 1));

describe('flag pictures under the page policy', () => {
  it.each([
    ['fr', 'inlined, percent-encoded'],
    ['gb', 'inlined in base64'],
    ['es', 'a page file'],
  ])('%s (%s): the saved page and the slide drawer carry the same picture sized for drawing', async (code) => {
    vi.stubGlobal('fetch', underPagePolicy);
    const flags = await pageFlags([code]);
    const picture = flags.get(code) ?? '';
    expect(picture).toMatch(/^data:image\/svg\+xml;charset=utf-8,/);
    const svg = svgIn(picture);
    expect(svg).toMatch(/^<svg width="640" height="480" xmlns=["']http:\/\/www\.w3\.org\/2000\/svg["'] id=["']flag-icons-/);
    expect(svg).toContain('flag-icons-' + code);
    // Still the vector picture: its paths, no raster.
    expect(svg).toMatch(/<path /);
    const drawn = await loadStoryPictures({ W: 1080, H: 1920, slides: [], pictures: ['flag:' + code] });
    expect((drawn.get('flag:' + code) as HTMLImageElement | null)?.src).toBe(picture);
    expect(underPagePolicy.mock.calls.map(([url]) => url).filter((url) => url.startsWith('data:'))).toEqual([]);
  });

  it('writes a flag that cannot be read as its code, beside one that can', async () => {
    vi.stubGlobal('fetch', underPagePolicy);
    const flags = await pageFlags(['zz', 'fr']);
    expect([...flags.keys()]).toEqual(['fr']);
    const en = createI18n('en');
    const words = { t: (k: string, o?: Record<string, unknown>) => en.t(k, o ?? {}) as string, lang: 'en' };
    const group = (key: string, flag: string) => ({ key, heading: key, flag, cards: [] });
    const html = pageHtml(
      { eyebrow: '', title: 'Flags', subtitle: '', mosaic: [], stats: { species: 0, captures: 0, countries: 2, categories: 0 }, groups: [group('Nowhere', 'zz'), group('Arles', 'fr')] },
      { accent: '#fff', ground: '#000', words, pictures: new Map(), fontCss: '', generated: new Date('2026-06-01T10:00:00Z'), flags },
    );
    expect(html).toContain('<span class="flag" data-block="group:Nowhere.flag">ZZ</span>');
    expect(html).toContain('<img class="flag" data-block="group:Arles.flag" src="data:image/svg+xml;charset=utf-8,');
    const drawn = await loadStoryPictures({ W: 1080, H: 1920, slides: [], pictures: ['flag:zz'] });
    expect(drawn.get('flag:zz')).toBeNull();
  });
});

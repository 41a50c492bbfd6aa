// Country flags: the "fi fi-xx" style classes and picture addresses (small pictures are inlined by
// the build, larger ones stay separate files).
import 'flag-icons/css/flag-icons.min.css';
import { countryCode } from './countries';

const FILES = import.meta.glob('/node_modules/flag-icons/flags/4x3/*.svg', { query: '?url', import: 'default', eager: true }) as Record<string, string>;
const BY_CODE = new Map(Object.entries(FILES).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 1, -4), url]));

/** The picture address of a two-letter code (any case, blanks ignored); empty otherwise. */
export function flagUrl(code: string | null | undefined): string {
  const c = (code ?? '').trim().toLowerCase();
  return /^[a-z]{2}$/.test(c) ? (BY_CODE.get(c) ?? '') : '';
}

/** The lower-case flag code of a country: from its name first, else the given code. */
export function flagCode(code: string | null | undefined, countryName?: string | null): string {
  const fromName = countryCode(countryName);
  if (fromName) return fromName.toLowerCase();
  const c = (code ?? '').trim().toLowerCase();
  return /^[a-z]{2}$/.test(c) ? c : '';
}

/** Classes of a flag element ("fi fi-fr ..."), or empty when there is no flag. */
export function flagClass(code: string | null | undefined, countryName?: string | null, extra = ''): string {
  const c = flagCode(code, countryName);
  return c ? ('fi fi-' + c + (extra ? ' ' + extra : '')).trim() : '';
}

const dataUrls = new Map<string, Promise<string>>();

/** The text a `data:` address holds, base64 or percent-encoded; null when it does not decode. */
export function dataUrlText(url: string): string | null {
  const comma = url.indexOf(',');
  if (!/^data:/i.test(url) || comma < 0) return null;
  const body = url.slice(comma + 1);
  try {
    if (!/;base64$/i.test(url.slice(0, comma))) return decodeURIComponent(body);
    const bytes = Uint8Array.from(atob(decodeURIComponent(body)), (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

/** A flag's SVG text: an inlined flag read from its own address (the page may not fetch `data:`), a file fetched. */
async function flagSvg(url: string): Promise<string> {
  if (/^data:/i.test(url)) {
    const svg = dataUrlText(url);
    if (svg === null || !/<svg\b/.test(svg)) throw new Error('unreadable flag');
    return svg;
  }
  const r = await fetch(url);
  if (!r.ok) throw new Error(String(r.status));
  return r.text();
}

/** The flag as an SVG data address sized 640 × 480 (for drawing); empty on failure. */
export function flagDataUrl(url: string): Promise<string> {
  if (!url) return Promise.resolve('');
  let p = dataUrls.get(url);
  if (!p) {
    p = flagSvg(url)
      .then((svg) => 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(sizeSvg(svg)))
      .catch(() => '');
    dataUrls.set(url, p);
  }
  return p;
}

export function sizeSvg(svg: string): string {
  return svg.replace(/<svg\b([^>]*)>/, (_m, attrs: string) => {
    // The build writes an inlined picture's attributes in single quotes.
    const rest = attrs.replace(/\s(width|height)=("[^"]*"|'[^']*')/g, '');
    return '<svg width="640" height="480"' + rest + '>';
  });
}

const pictures = new Map<string, Promise<HTMLImageElement | null>>();

/** The flag as a loaded picture for canvases; null on failure (cached either way). */
export function flagImage(url: string): Promise<HTMLImageElement | null> {
  let p = pictures.get(url);
  if (!p) {
    p = flagDataUrl(url).then(
      (data) =>
        new Promise<HTMLImageElement | null>((resolve) => {
          if (!data) return resolve(null);
          const img = new Image();
          img.onload = () => resolve(img);
          img.onerror = () => resolve(null);
          img.src = data;
        }),
    );
    pictures.set(url, p);
  }
  return p;
}

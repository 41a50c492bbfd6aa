// What makes a saved web page stand alone: the Inter Tight faces and the photos as data
// addresses, so that the file opens offline and tells no one when it is opened.
import { holdApiImage } from '../../api/images';
import iconUrl from '../assets/wrenlo-icon.png';
import { blobToDataUrl } from '../faces';
import { flagDataUrl, flagUrl } from '../../tables/flags';
import { cardFontFiles, SUBSETS } from '../render/fonts';

export const PAGE_PICTURE_EDGE = 900;
export const PAGE_JPEG_QUALITY = 0.82;
const PAGE_WEIGHTS = [400, 500, 600, 700, 800];

/** @font-face rules for the page's faces, each file embedded; a file that cannot be read is left out. */
export async function embeddedFontCss(files?: Record<string, string>): Promise<string> {
  const faces = cardFontFiles(files).filter((f) => f.family === 'Inter Tight' && f.style === 'normal' && PAGE_WEIGHTS.includes(f.weight));
  const rules = await Promise.all(
    faces.map(async (f) => {
      try {
        const res = await fetch(f.url);
        if (!res.ok) return '';
        const data = await blobToDataUrl(new Blob([await res.arrayBuffer()], { type: 'font/woff2' }));
        // Each file holds one subset: without its range the last file declared would serve every character.
        return `@font-face{font-family:"Inter Tight";font-weight:${f.weight};font-style:normal;font-display:swap;unicode-range:${SUBSETS[f.subset]};src:url(${data}) format("woff2")}`;
      } catch {
        return '';
      }
    }),
  );
  return rules.filter(Boolean).join('\n');
}

/** A photo as a JPEG data address, its long side at most 900 pixels; null when it cannot be read. */
export async function pagePicture(path: string): Promise<string | null> {
  try {
    const held = await holdApiImage(path);
    const img = new Image();
    img.src = held.url;
    await img.decode();
    const k = Math.min(1, PAGE_PICTURE_EDGE / Math.max(img.naturalWidth, img.naturalHeight));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(img.naturalWidth * k));
    canvas.height = Math.max(1, Math.round(img.naturalHeight * k));
    canvas.getContext('2d')!.drawImage(img, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/jpeg', PAGE_JPEG_QUALITY);
  } catch {
    return null;
  }
}

/** The application icon as a data address; none when it cannot be read. */
export async function embeddedIcon(url: string = iconUrl): Promise<string | undefined> {
  try {
    const res = await fetch(url);
    return res.ok ? await blobToDataUrl(await res.blob()) : undefined;
  } catch {
    return undefined;
  }
}

export interface PageAssets {
  pictures: Map<string, string>;
  fontCss: string;
  icon?: string;
  flags?: Map<string, string>;
}

/** The preview's flags: the shipped pictures by country code. */
export const previewFlags = (codes: string[]) => new Map(codes.map((c) => [c, flagUrl(c)] as const).filter(([, url]) => !!url));

/** A saved page's flags as data addresses; one that cannot be read is written as its code. */
export async function pageFlags(codes: string[]): Promise<Map<string, string>> {
  const list = await Promise.all(codes.map(async (c) => [c, await flagDataUrl(flagUrl(c))] as const));
  return new Map(list.filter(([, url]) => !!url));
}

/**
 * What a page needs to stand alone: each picture address as a JPEG data address (one that cannot
 * be read stays as it was), the faces, the icon and the flags embedded.
 */
export async function pageAssets(addresses: string[], flagCodes: string[] = [], picture: (path: string) => Promise<string | null> = pagePicture): Promise<PageAssets> {
  const pictures = new Map<string, string>();
  for (const a of addresses) pictures.set(a, a.startsWith('data:') ? a : ((await picture(a)) ?? a));
  const [fontCss, icon, flags] = await Promise.all([embeddedFontCss(), embeddedIcon(), pageFlags(flagCodes)]);
  return { pictures, fontCss, flags, ...(icon ? { icon } : {}) };
}

/** The preview's pictures: object addresses from the authenticated helper; one that fails is left out. */
export async function previewPictures(addresses: string[]): Promise<Map<string, string>> {
  const list = await Promise.all(addresses.map(async (a) => [a, (await holdApiImage(a).catch(() => null))?.url] as const));
  return new Map(list.filter((x): x is readonly [string, string] => !!x[1]));
}

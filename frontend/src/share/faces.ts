// Face pictures of share projects: a small JPEG of the card as last drawn, kept by the back-end
// under the project's id. Every failure is ignored: the screen falls back to a thumbnail mosaic.
import { apiFetch } from '../api/http';
import { fetchApiBinary } from '../api/images';

export const FACE_EDGE = 480;
export const FACE_QUALITY = 0.72;

export const facePath = (id: string, version?: string) =>
  '/share/thumbs/' + encodeURIComponent(id) + (version ? '?v=' + encodeURIComponent(version) : '');

/** The canvas reduced to a longest side of 480 pixels, as a JPEG data URL. */
export function faceDataUrl(source: HTMLCanvasElement): string | null {
  const { width, height } = source;
  if (!width || !height) return null;
  const k = Math.min(1, FACE_EDGE / Math.max(width, height));
  const out = document.createElement('canvas');
  out.width = Math.max(1, Math.round(width * k));
  out.height = Math.max(1, Math.round(height * k));
  const ctx = out.getContext('2d');
  if (!ctx) return null;
  ctx.drawImage(source, 0, 0, out.width, out.height);
  try {
    return out.toDataURL('image/jpeg', FACE_QUALITY);
  } catch {
    return null; // a tainted canvas cannot be read back
  }
}

export async function putFace(id: string, url: string): Promise<void> {
  await apiFetch(facePath(id), { method: 'PUT', body: { url } }).catch(() => undefined);
}

export async function deleteFace(id: string): Promise<void> {
  await apiFetch(facePath(id), { method: 'DELETE' }).catch(() => undefined);
}

export function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

/** Copies a project's face picture to another project; nothing happens when it has none. */
export async function copyFace(from: string, to: string): Promise<void> {
  try {
    const blob = await fetchApiBinary(facePath(from));
    await putFace(to, await blobToDataUrl(blob));
  } catch {
    /* no face picture to copy */
  }
}

/** A 1200 × 900 stand-in for a photo that cannot be shown: grey, a picture sign and a caption. */
export function placeholderPicture(caption: string): string {
  const text = caption.replace(/[<>&"]/g, '');
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="900" viewBox="0 0 1200 900">' +
    '<rect width="1200" height="900" fill="#3A3D42"/>' +
    '<g fill="none" stroke="#8A8F96" stroke-width="14" stroke-linejoin="round">' +
    '<rect x="480" y="300" width="240" height="180" rx="16"/><path d="M500 460l70-80 50 55 40-35 50 60"/></g>' +
    '<circle cx="660" cy="350" r="18" fill="#8A8F96"/>' +
    `<text x="600" y="560" fill="#B8BCC2" font-family="sans-serif" font-size="40" text-anchor="middle">${text}</text>` +
    '</svg>';
  return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
}

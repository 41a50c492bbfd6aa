// The testimonial's photo: used as chosen when small enough, else redrawn as a lighter JPEG.
export const PHOTO_MAX_BYTES = 1_400_000;
export const PHOTO_MAX_SIDE = 2048;
const ACCEPTED = /\.(jpe?g|png|hei[cf]|webp|gif)$/i;
const STEPS: [number, number][] = [
  [2048, 0.85],
  [1600, 0.75],
];

export interface Decoded {
  width: number;
  height: number;
  /** JPEG bytes of the picture redrawn on white with its longest side at `side`. */
  encode: (side: number, quality: number) => Promise<Blob>;
}
export type Decoder = (file: Blob) => Promise<Decoded | null>;

export type PhotoResult = { ok: true; name: string; data: string; size: number } | { ok: false; key: 'review.photoType' } | { ok: false; key: 'review.photoTooBig'; name: string; size: number };

async function base64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export const jpegName = (name: string) => name.replace(/\.[^.]*$/, '') + '.jpg';

export async function preparePhoto(file: File, decode: Decoder = canvasDecoder): Promise<PhotoResult> {
  if (!ACCEPTED.test(file.name)) return { ok: false, key: 'review.photoType' };
  const picture = await decode(file);
  const small = file.size <= PHOTO_MAX_BYTES;
  if (!picture || (small && Math.max(picture.width, picture.height) <= PHOTO_MAX_SIDE)) {
    if (small) return { ok: true, name: file.name, data: await base64(file), size: file.size };
    if (!picture) return { ok: false, key: 'review.photoTooBig', name: file.name, size: file.size };
  }
  for (const [side, quality] of STEPS) {
    const blob = await picture!.encode(Math.min(side, Math.max(picture!.width, picture!.height)), quality);
    if (blob.size <= PHOTO_MAX_BYTES) return { ok: true, name: jpegName(file.name), data: await base64(blob), size: blob.size };
  }
  return { ok: false, key: 'review.photoTooBig', name: file.name, size: file.size };
}

/** Decodes with the browser and redraws on a canvas; null when the browser cannot read it. */
export const canvasDecoder: Decoder = async (file) => {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return null;
  }
  return {
    width: bitmap.width,
    height: bitmap.height,
    encode: (side, quality) => {
      const scale = side / Math.max(bitmap.width, bitmap.height);
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, Math.round(bitmap.width * scale));
      canvas.height = Math.max(1, Math.round(bitmap.height * scale));
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      return new Promise<Blob>((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('encoding failed'))), 'image/jpeg', quality));
    },
  };
};

// The caption offered with a post: title, species, places, gear, the signature handle and the
// hashtags made from the same words.
import { withoutMarks } from '../../tables/normalise';

export const FIXED_TAGS = ['wildlifephotography', 'naturephotography', 'wildlife'] as const;
export const MAX_GENERATED_TAGS = 30;
/** A set's caption speaks of its first photos only. */
export const SET_CAPTION_PHOTOS = 10;
const MAX_GEAR = 4;

export interface CaptionPhoto {
  name?: string;
  sci?: string;
  place?: string;
  cameraMake?: string;
  cameraModel?: string;
  lens?: string;
}

export interface CaptionInput {
  title: string;
  photos: CaptionPhoto[];
  /** The signature's handle when the signature is shown. */
  handle?: string;
}

const clean = (s: string | undefined) => (s ?? '').trim();
const distinct = (list: string[]) => [...new Set(list.filter(Boolean))];

/** A hashtag word: accents removed, lower case, letters and digits only; null under two characters. */
export function tagWord(text: string): string | null {
  const w = withoutMarks(text)
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, '');
  return w.length >= 2 ? w : null;
}

export function cameraName(p: CaptionPhoto): string {
  const make = clean(p.cameraMake);
  const model = clean(p.cameraModel);
  if (!model) return make;
  return make && !model.toLowerCase().startsWith(make.toLowerCase()) ? `${make} ${model}` : model;
}

/** Up to 30 words from the names, places and camera makes, then always the three fixed ones. */
export function hashtags(photos: CaptionPhoto[]): string[] {
  const sources = [...photos.map((p) => clean(p.name)), ...photos.map((p) => clean(p.sci)), ...photos.map((p) => clean(p.place)), ...photos.map((p) => clean(p.cameraMake))];
  const fixed = new Set<string>(FIXED_TAGS);
  const out: string[] = [];
  for (const s of sources) {
    const w = s ? tagWord(s) : null;
    if (!w || fixed.has(w) || out.includes(w)) continue;
    out.push(w);
    if (out.length === MAX_GENERATED_TAGS) break;
  }
  return [...out, ...FIXED_TAGS];
}

export function generatedCaption(input: CaptionInput, isSet = false): string {
  const photos = isSet ? input.photos.slice(0, SET_CAPTION_PHOTOS) : input.photos;
  const lines: string[] = [];
  const title = clean(input.title);
  if (title) lines.push(title, '');
  const seen = new Set<string>();
  const species: string[] = [];
  for (const p of photos) {
    const name = clean(p.name) || clean(p.sci);
    if (!name) continue;
    const sci = clean(p.sci);
    const line = sci && sci !== name ? `${name} (${sci})` : name;
    if (seen.has(line)) continue;
    seen.add(line);
    species.push(line);
  }
  if (species.length === 1) lines.push(species[0]!);
  else species.forEach((s, i) => lines.push(`${i + 1}. ${s}`));
  const places = distinct(photos.map((p) => clean(p.place)));
  if (places.length) lines.push(places.join(' · '));
  const gear = distinct(photos.flatMap((p) => [cameraName(p), clean(p.lens)])).slice(0, MAX_GEAR);
  if (gear.length) lines.push(gear.join(' · '));
  if (clean(input.handle)) lines.push(clean(input.handle));
  lines.push('', hashtags(photos).map((w) => '#' + w).join(' '));
  return lines.join('\n');
}

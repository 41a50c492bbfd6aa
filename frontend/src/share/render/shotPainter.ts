// The studio's painter: a list entry of the library becomes a card photo (with its card facts and
// its names in the card's name language), the card words come from the dictionaries (English
// when a key is missing), and the card is drawn by `renderCard`.
import { ranksOf } from '../../collection/ranks';
import type { Shot } from '../../collection/shots';
import { i18n } from '../../i18n';
import { commonNamesIn } from '../../names/nameLanguages';
import type { CardDesign } from '../design';
import { factsPhotoOf, readCardFacts, type CardFacts } from '../export/cardFacts';
import { GROUP_BADGES, photoGroup } from '../../tables/groups';
import { registerPainter, type PaintRequest } from '../painter';
import { ENGLISH_WORDS, type CardPhoto, type CardWords, type FamilyGroup } from './cardPhoto';
import { renderCard, type RenderResult } from './renderCard';

/** The list's IUCN rarity score (LC 0.1, NT 0.3, VU 0.5, EN 0.7, CR 0.9; 1 for extinct) as a card code. */
export function iucnCodeOf(score: number | null | undefined): string | undefined {
  if (typeof score !== 'number' || score < 0.05 || score > 0.95) return undefined;
  return score >= 0.85 ? 'CR' : score >= 0.65 ? 'EN' : score >= 0.45 ? 'VU' : score >= 0.25 ? 'NT' : 'LC';
}

/** What the studio learnt of a photo besides its list entry. */
export interface PhotoExtras {
  /** Its card facts; none means no points and no rarity. */
  facts?: CardFacts;
  /** Its common name in the card's name language. */
  named?: { lang: string; name: string };
}

/** A list entry as the data one photo brings to a card; `small` picks the grid-sized picture. */
export function cardPhotoOf(s: Shot, small: boolean, index = 0, count = 1, extras: PhotoExtras = {}): CardPhoto {
  const main = s.speciesAll?.find((x) => x.sci === s.sci) ?? s.speciesAll?.[0];
  const ranks = ranksOf(main?.ranks);
  const display = s.displayVersion ?? 0;
  const img = '/thumbnail/' + encodeURIComponent(s.lrId) + (small || display <= 0 ? '?s=1&v=' + (s.thumbVersion ?? 0) : '?v=' + display);
  const shown = photoGroup(s.group, ranks?.class, ranks?.family);
  const group = shown ? GROUP_BADGES[shown] : null;
  const iso = s.iso ? Number(s.iso) : undefined;
  return {
    lrId: s.lrId,
    img,
    name: extras.named?.name ?? s.species ?? main?.name ?? undefined,
    sci: s.sci ?? main?.sci ?? undefined,
    ranks,
    taxonNames: extras.named ? { [extras.named.lang]: extras.named.name } : undefined,
    group: (group as FamilyGroup | null) ?? null,
    place: s.location ?? undefined,
    country: s.countryCode ?? s.country ?? undefined,
    date: s.capturedAt ?? undefined,
    gear: { cameraMake: s.cameraMake ?? undefined, cameraModel: s.cameraModel ?? undefined, lens: s.lens ?? undefined, focalLength: s.focalLength ?? undefined, aperture: s.aperture ?? undefined, shutterSpeed: s.shutterSpeed ?? undefined, iso: Number.isFinite(iso) ? iso : undefined },
    origName: s.filename ?? undefined,
    boxes: (s.speciesAll ?? []).filter((x) => x.bbox).map((x) => ({ ...x.bbox!, name: x.name ?? x.sci ?? undefined })),
    seq: count > 1 ? { i: index + 1, n: count } : undefined,
    iucnCode: iucnCodeOf(s.iucn),
    facts: extras.facts ? { points: extras.facts.points, factors: extras.facts.factors } : undefined,
    stats: { rating: s.rating ? s.rating / 5 : undefined, quality: s.aesthetics ?? undefined },
  };
}

/** The common names of the photos' species in `lang` (as the name service falls back); none without a language. */
async function namesIn(lang: string, photos: CardPhoto[]): Promise<Map<string, string | null>> {
  const scis = photos.map((p) => p.sci).filter((n): n is string => !!n);
  if (!lang || !scis.length) return new Map();
  try {
    return (await commonNamesIn([[lang]], scis)).get(lang) ?? new Map();
  } catch {
    return new Map();
  }
}

/** The card photos of list entries, with their card facts and their names in the design's name language. */
export async function cardPhotosOf(shots: Shot[], small: boolean, design: CardDesign): Promise<CardPhoto[]> {
  const bare = shots.map((s, i) => cardPhotoOf(s, small, i, shots.length));
  const lang = design.nameLang;
  const [facts, names] = await Promise.all([readCardFacts(shots.map(factsPhotoOf)), namesIn(lang, bare)]);
  return shots.map((s, i) => {
    const name = bare[i]!.sci ? names.get(bare[i]!.sci!) : null;
    return cardPhotoOf(s, small, i, shots.length, { facts: facts.get(s.lrId), named: name ? { lang, name } : undefined });
  });
}

/** The card words in the interface language. */
export function cardWords(lang: string): CardWords {
  const t = (key: string, fallback: string) => i18n.t(key, { defaultValue: fallback, lng: lang }) as string;
  const w = ENGLISH_WORDS;
  const map = (prefix: string, src: Record<string, string>) => Object.fromEntries(Object.entries(src).map(([k, v]) => [k, t(prefix + k, v)]));
  return {
    ...w,
    shotOn: t('share.poster.shotOn', w.shotOn),
    pts: t('share.poster.pts', w.pts),
    longReach: t('share.poster.longReach', w.longReach),
    decisive: t('share.poster.decisive', w.decisive),
    rarity: t('share.poster.rarity', w.rarity),
    quality: t('share.poster.quality', w.quality),
    rating: t('share.poster.rating', w.rating),
    ranks: map('share.poster.rank_', w.ranks),
    mascotLines: map('share.poster.mascot_', w.mascotLines),
    journal: t('share.poster.journal', w.journal),
    serial: t('share.poster.serial', w.serial),
    photography: t('share.poster.photography', w.photography),
    iucnNames: map('share.poster.iucn_', w.iucnNames),
    listedAs: t('share.poster.listedAs', w.listedAs),
    byIucn: t('share.poster.byIucn', w.byIucn),
    seenAt: t('share.poster.seenAt', w.seenAt),
    on: t('share.poster.on', w.on),
    seenOn: t('share.poster.seenOn', w.seenOn),
    classWords: map('share.poster.class_', w.classWords),
    made: t('share.poster.made', w.made),
    unknown: t('share.poster.unknown', w.unknown),
    fieldJournal: t('share.recap.fieldJournal', w.fieldJournal),
    lang,
  };
}

const lastRenders = new WeakMap<HTMLCanvasElement, RenderResult>();

/** The display list last drawn on a canvas (the editor's hit areas). */
export const lastRender = (canvas: HTMLCanvasElement) => lastRenders.get(canvas) ?? null;

export async function paintShots(canvas: HTMLCanvasElement, req: PaintRequest): Promise<{ texts: string[] }> {
  const small = req.edge <= 600;
  const photos = await cardPhotosOf(req.shots, small, req.design);
  if (req.signal?.aborted) return { texts: [] };
  // Drawn off-screen, then copied: an aborted drawing never leaves half a card on the page.
  const work = document.createElement('canvas');
  const result = await renderCard(work, req.design, photos, { words: cardWords(req.lang), longSide: req.edge, set: req.set, logo: req.logo, matte: req.subject ?? null });
  if (req.signal?.aborted) return { texts: [] };
  canvas.width = work.width;
  canvas.height = work.height;
  canvas.getContext('2d')!.drawImage(work, 0, 0);
  lastRenders.set(canvas, result);
  return { texts: result.ops.flatMap((o) => (o.kind === 'text' ? [o.text] : [])) };
}

/** Registers the renderer with the studio. */
export function registerCardRenderer(): void {
  registerPainter(paintShots);
}

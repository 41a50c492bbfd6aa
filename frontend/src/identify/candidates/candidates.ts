// The candidates panel's rules: the shown confidence, rank-level species, the chosen species,
// where keywords go, and the candidates of a selection.
import { photoKind } from '../../sources/model';
import { isConfirmed, type Candidate, type DetectionRow } from '../queue';

/** The confidence as shown: whole percent, never above 95. A value already in percent is capped the same way. */
export function shownConfidence(c: number): number {
  const pct = c > 1 ? c : c * 100;
  return Math.min(95, Math.round(pct));
}

/** A genus or family chosen instead of a species: "Corvus sp.". */
export function rankLevelSpecies(name: string): string {
  const n = name.trim();
  return n.charAt(0).toUpperCase() + n.slice(1).toLowerCase() + ' sp.';
}

export function isRankLevel(text: string): boolean {
  return /^[A-Z][^\s]* sp\.$/.test(text.replace(/\s*\([^)]*\)\s*$/, '').trim());
}

/** The species the panel has chosen: the user's pick, else the confirmed one, else the first candidate. */
export function chosenSpecies(pick: string | null, d: DetectionRow | undefined, candidates: { label: string }[]): string | null {
  if (pick) return pick;
  if (d && isConfirmed(d.state) && d.validatedSpecies) return d.validatedSpecies;
  return candidates[0]?.label ?? null;
}

/** Photos whose keywords cannot be written back. */
export function readOnlySource(lrId: string): boolean {
  const k = photoKind(lrId);
  return k === 'apple' || k === 'google' || k === 'lrcloud';
}

export interface FileSync {
  target?: string;
  available?: boolean;
  pending?: boolean;
  /** "psd" or "jpeg" when the user must first allow writing into such files. */
  consent?: string | boolean | null;
}

/**
 * The badge of "Send Metadata": null while the state is unknown, 'none' when the button goes. A file
 * that needs the user's consent has no target yet, but the send is offered: it says why it waits.
 */
export function metadataBadge(sync: FileSync | undefined): 'IMG' | 'XMP' | 'LR' | 'none' | null {
  if (!sync || !sync.target) return null;
  if (sync.consent) return 'IMG';
  if (sync.target === 'none') return 'none';
  if (sync.target === 'image') return 'IMG';
  if (sync.target === 'lightroom') return 'LR';
  return 'XMP';
}

const HINTS = { IMG: 'identify.sendMetadataHintImage', LR: 'identify.sendMetadataHintLr', XMP: 'identify.sendMetadataHintXmp' } as const;

/** The title of "Send Metadata": why nothing is written yet when consent is needed, else where it goes. */
export function metadataHint(sync: FileSync | undefined): string | null {
  const badge = metadataBadge(sync);
  if (badge === null || badge === 'none') return null;
  return sync?.consent ? 'identify.sendMetadataHintConsent' : HINTS[badge];
}

/** The footer note when keywords are written on confirmation, or null. */
export function autoWriteNote(sync: FileSync | undefined, alreadyConfirmedWithIt: boolean): { key: string; title: string | null } | null {
  if (!sync || !sync.target) return null;
  if (sync.consent) return { key: sync.consent === 'psd' ? 'identify.noWritePsd' : 'identify.noWriteJpeg', title: null };
  if (sync.target === 'none' || alreadyConfirmedWithIt) return null;
  const base = sync.target === 'sidecar' ? 'identify.willUpdateXmp' : sync.target === 'image' ? 'identify.willUpdateImage' : 'identify.willUpdateLr';
  const title = sync.target === 'sidecar' ? 'identify.autoKeywordHintSidecar' : sync.target === 'image' ? 'identify.autoKeywordHintImage' : 'identify.autoKeywordHint';
  return { key: base + (sync.available === false ? 'Later' : ''), title };
}

/** The detections of the photo that "apply to other animals" confirms: the others not yet confirmed. */
export const otherUnconfirmed = (det: DetectionRow, photoDets: DetectionRow[]): number[] =>
  isConfirmed(det.state) ? photoDets.filter((d) => d.id !== det.id && !isConfirmed(d.state)).map((d) => d.id) : [];

export const writesAutomatically = (autoWrite: boolean, sync: FileSync | undefined): boolean => autoWrite || sync?.target === 'lightroom';

const RANKS = ['kingdom', 'phylum', 'class', 'order', 'family', 'genus'];

/** The keywords sent for a candidate: its ranks down to genus, the binomial, then the common name. */
export function keywordsFor(c: Pick<Candidate, 'label' | 'commonName' | 'taxonomy'>, trinomial?: string | null): string[] {
  const tax = (c.taxonomy ?? {}) as Record<string, unknown>;
  const out: string[] = [];
  for (const r of RANKS) {
    const v = tax[r];
    if (typeof v === 'string' && v.trim()) out.push(v.trim());
  }
  const genus = typeof tax.genus === 'string' ? tax.genus : '';
  const species = typeof tax.species === 'string' ? tax.species : '';
  if (trinomial) out.push(trinomial);
  else if (genus && species) {
    const epithet = species.includes(' ') ? species.split(/\s+/).slice(1).join(' ') : species;
    out.push(genus.charAt(0).toUpperCase() + genus.slice(1).toLowerCase() + ' ' + epithet.toLowerCase());
  }
  const common = c.commonName?.trim();
  if (common && !out.some((k) => k.toLowerCase() === common.toLowerCase())) out.push(common);
  return out;
}

/** With several photos selected: the first candidates of each photo's first detection, by how many photos share them. */
export function selectionCandidates(photos: { detections: DetectionRow[] }[]): Candidate[] {
  const counts = new Map<string, { c: Candidate; n: number }>();
  for (const p of photos) {
    const c = p.detections[0]?.candidates?.[0];
    if (!c) continue;
    const e = counts.get(c.label);
    if (e) e.n++;
    else counts.set(c.label, { c, n: 1 });
  }
  const total = photos.length || 1;
  return [...counts.values()].sort((a, b) => b.n - a.n).map(({ c, n }) => ({ ...c, confidence: n / total }));
}

/** The card a key 1–9 picks, or -1. */
export const keyIndex = (key: string, count: number): number => (/^[1-9]$/.test(key) && Number(key) <= Math.min(9, count) ? Number(key) - 1 : -1);

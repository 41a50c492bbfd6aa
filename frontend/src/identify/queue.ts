// The identification queue: rows from the compact answer, photos and their status, the queue
// filters and sorts, and the order the keyboard walks.
import { breedSearchAliases, isCanisLupus } from '../tables/breeds';
import { detectionTaxonomy, groupOfDetection } from '../tables/groups';
import { containsMatch, normaliseSearch, wordMatch } from '../tables/normalise';

export interface Candidate {
  label: string;
  commonName?: string | null;
  confidence: number;
  taxonomy?: Record<string, string | null | undefined> | null;
  catalogId?: number | null;
}

export interface DetectionRow {
  id: number;
  imageId: number;
  lrId: string;
  filename?: string | null;
  thumbVersion?: number;
  displayVersion?: number;
  animalClass?: string | null;
  state: string;
  validatedSpecies?: string | null;
  validatedTaxonomy?: string | null;
  candidates: Candidate[];
  bboxX?: number;
  bboxY?: number;
  bboxW?: number;
  bboxH?: number;
  speciesNum?: number | null;
  manual?: boolean;
  rtdetrConfidence?: number | null;
  insectGated?: boolean;
  blurGated?: boolean;
  breed?: string | null;
  shotType?: string | null;
  country?: string | null;
  countryCode?: string | null;
  location?: string | null;
  locationManual?: boolean;
  capturedAt?: string | null;
  catalog?: string | null;
  rating?: number | null;
  colorLabel?: string | null;
  focusScore?: number | null;
  focusLabel?: string | null;
  iucnRarityScore?: number | null;
  [k: string]: unknown;
}

type Columns = Record<string, unknown[]>;
interface CompactAnswer {
  format: 'queue1';
  images: Columns;
  dets: Columns;
  species: [string, string | null, Record<string, string> | null, number | null][];
}

const IMAGE_FIELDS = ['imageId', 'lrId', 'filename', 'thumbVersion', 'displayVersion', 'shotType', 'country', 'location', 'countryCode', 'locationManual', 'capturedAt', 'catalog', 'rating', 'colorLabel'];
const DET_FIELDS = ['id', 'animalClass', 'state', 'validatedSpecies', 'bboxX', 'bboxY', 'bboxW', 'bboxH', 'speciesNum', 'manual', 'rtdetrConfidence', 'insectGated', 'breed', 'blurGated', 'validatedTaxonomy'];

/** The rows of a queue answer: the column form rebuilt, any other form read as {detections}. */
export function decodeQueue(answer: unknown): DetectionRow[] {
  const a = answer as Partial<CompactAnswer> & { detections?: DetectionRow[] };
  if (!a || typeof a !== 'object') return [];
  if (a.format !== 'queue1') return Array.isArray(a.detections) ? a.detections : [];
  const images = a.images ?? {};
  const dets = a.dets ?? {};
  const species = a.species ?? [];
  const col = (c: Columns, f: string) => (c[f] ?? []) as unknown[];
  const [iId, iLr, iFile, iThumb, iDisp, iShot, iCountry, iLoc, iCode, iManual, iAt, iCat, iRating, iColour] = IMAGE_FIELDS.map((f) => col(images, f));
  const [dId, dClass, dState, dSpecies, dX, dY, dW, dH, dNum, dManual, dConf, dInsect, dBreed, dBlur, dTax] = DET_FIELDS.map((f) => col(dets, f));
  const img = col(dets, 'img') as number[];
  const top = col(dets, 'top') as (number | null)[];
  const topConf = col(dets, 'topConf') as (number | null)[];
  const n = dId.length;
  // Rows are built with one literal shape: a queue holds tens of thousands of them.
  const rows: DetectionRow[] = new Array(n);
  const v = <T,>(c: unknown[], i: number) => (c[i] ?? null) as T;
  for (let i = 0; i < n; i++) {
    const k = img[i];
    const s = top[i];
    const sp = s === null || s === undefined ? undefined : species[s];
    rows[i] = {
      id: dId[i] as number,
      imageId: iId[k] as number,
      lrId: iLr[k] as string,
      filename: v(iFile, k),
      thumbVersion: v(iThumb, k),
      displayVersion: v(iDisp, k),
      shotType: v(iShot, k),
      country: v(iCountry, k),
      location: v(iLoc, k),
      countryCode: v(iCode, k),
      locationManual: v(iManual, k),
      capturedAt: v(iAt, k),
      catalog: v(iCat, k),
      rating: v(iRating, k),
      colorLabel: v(iColour, k),
      animalClass: v(dClass, i),
      state: dState[i] as string,
      validatedSpecies: v(dSpecies, i),
      bboxX: v(dX, i),
      bboxY: v(dY, i),
      bboxW: v(dW, i),
      bboxH: v(dH, i),
      speciesNum: v(dNum, i),
      manual: v(dManual, i),
      rtdetrConfidence: v(dConf, i),
      insectGated: v(dInsect, i),
      breed: v(dBreed, i),
      blurGated: v(dBlur, i),
      validatedTaxonomy: v(dTax, i),
      candidates: sp
        ? [{ label: sp[0], commonName: sp[1], confidence: topConf[i] ?? 0, taxonomy: sp[2] ?? null, catalogId: typeof sp[3] === 'number' ? sp[3] : null }]
        : [],
      focusScore: null,
      focusLabel: null,
      iucnRarityScore: null,
    };
  }
  return rows;
}

export interface QueuePhoto {
  imageId: number;
  lrId: string;
  thumbVersion: number;
  displayVersion: number;
  country: string | null;
  shotType: string | null;
  location: string | null;
  countryCode: string | null;
  locationManual: boolean | null;
  capturedAt: string | null;
  catalog: string | null;
  rating: number | null;
  colorLabel: string | null;
  detections: DetectionRow[];
}

/** A photo's fields when nothing is known of it but its key. */
export const EMPTY_PHOTO: Omit<QueuePhoto, 'lrId' | 'imageId'> = {
  thumbVersion: 0,
  displayVersion: 0,
  country: null,
  shotType: null,
  location: null,
  countryCode: null,
  locationManual: null,
  capturedAt: null,
  catalog: null,
  rating: null,
  colorLabel: null,
  detections: [],
};

/** Rows grouped by photo, photos in the order of their first row. */
export function groupPhotos(rows: DetectionRow[]): QueuePhoto[] {
  const byId = new Map<number, QueuePhoto>();
  for (const r of rows) {
    let p = byId.get(r.imageId);
    if (!p) {
      p = {
        imageId: r.imageId,
        lrId: r.lrId,
        thumbVersion: r.thumbVersion ?? 0,
        displayVersion: r.displayVersion ?? 0,
        country: r.country ?? null,
        shotType: r.shotType ?? null,
        location: r.location ?? null,
        countryCode: r.countryCode ?? null,
        locationManual: r.locationManual ?? null,
        capturedAt: r.capturedAt ?? null,
        catalog: r.catalog ?? null,
        rating: r.rating ?? null,
        colorLabel: r.colorLabel ?? null,
        detections: [],
      };
      byId.set(r.imageId, p);
    }
    p.detections.push(r);
  }
  return [...byId.values()];
}

export const isConfirmed = (state: string | undefined | null) => state === 'validated' || state === 'overridden';

export type PhotoStatus = 'to_review' | 'validated' | 'closed';

/** A box home's figures count: confirmed, or with a name to confirm (a candidate or a species). */
export const countedBox = (d: Pick<DetectionRow, 'state' | 'candidates' | 'validatedSpecies'>): boolean =>
  d.state !== 'rejected' && (isConfirmed(d.state) || (d.candidates?.length ?? 0) > 0 || !!d.validatedSpecies);

/**
 * A photo's state under home's definition: confirmed once every counted box is; a box with
 * nothing to confirm yet (gated, waiting for the species model) holds back only a photo that
 * has no counted box at all, and such a photo is to confirm.
 */
export function photoStatus(p: Pick<QueuePhoto, 'detections'>): PhotoStatus {
  if (p.detections.length === 0) return 'to_review';
  const live = p.detections.filter((d) => d.state !== 'rejected');
  if (live.length === 0) return 'closed';
  const counted = live.filter(countedBox);
  // Boxes waiting for the species model are still to confirm, whatever state their rows carry.
  if (!counted.length) return 'to_review';
  if (counted.some((d) => d.state === 'to_review')) return 'to_review';
  if (counted.every((d) => isConfirmed(d.state))) return 'validated';
  return 'closed';
}

export function topConfidence(p: Pick<QueuePhoto, 'detections'>): number {
  return Math.max(0, ...p.detections.map((d) => d.candidates[0]?.confidence ?? 0)) * 100;
}

// --- groups and names ----------------------------------------------------------------------

export const QUEUE_GROUPS = [
  { id: 'birds', key: 'identify.catBirds', classes: ['bird'] },
  { id: 'mammals', key: 'identify.catMammals', classes: ['mammal'] },
  { id: 'reptiles', key: 'identify.catReptiles', classes: ['reptiles', 'amphibian'] },
  { id: 'aquatic', key: 'identify.catAquatic', classes: ['marine animals'] },
  { id: 'insects', key: 'identify.catInsects', classes: ['insect'] },
] as const;

export function detectionGroup(d: DetectionRow): string | null {
  return groupOfDetection(d);
}

export interface NameSource {
  /** Common, former and index names known for a scientific name. */
  namesOf?: (sci: string) => string[];
  lang?: string;
}

/** Every name a detection can be found by; with `allRanks` also its class, order and family. */
export function detectionNames(d: DetectionRow, src: NameSource = {}, allRanks = false): string[] {
  const out: string[] = [];
  const validated = (d.validatedSpecies ?? '').trim();
  if (validated) out.push(validated);
  const first = d.candidates[0];
  const validatedSci = validated.replace(/\s*\(.*$/, '').trim();
  if (first && (!validated || first.label === validatedSci)) {
    out.push(first.label);
    if (first.commonName) out.push(first.commonName);
  }
  const sci = validatedSci || first?.label || '';
  if (sci && src.namesOf) out.push(...src.namesOf(sci));
  if (d.breed) out.push(...breedSearchAliases(d.breed, src.lang));
  if (isCanisLupus(sci)) out.push('domestic dog');
  const tax = detectionTaxonomy(d);
  if (allRanks && tax) for (const rank of ['class', 'order', 'family'] as const) if (tax[rank]) out.push(String(tax[rank]));
  return out.filter(Boolean);
}

// --- filters and sort ----------------------------------------------------------------------

export type StateFilter = 'all' | 'to_review' | 'validated';

export interface QueueFilters {
  state: StateFilter;
  search: string;
  taxon: string;
  dateFrom: string;
  dateTo: string;
  minConf: number;
  maxConf: number;
  classes: string[];
}

export const DEFAULT_QUEUE_FILTERS: QueueFilters = { state: 'to_review', search: '', taxon: '', dateFrom: '', dateTo: '', minConf: 0, maxConf: 100, classes: [] };

function stripKey(lrId: string): string {
  return /^(fs|ap|gp):/.test(lrId) ? lrId.slice(3) : lrId;
}

export function photoMatchesText(p: QueuePhoto, query: string, src: NameSource, allRanks: boolean): boolean {
  const q = normaliseSearch(query);
  if (!q) return true;
  if (normaliseSearch(stripKey(p.lrId)).includes(q)) return true;
  return p.detections.some((d) => containsMatch(d.filename, q) || detectionNames(d, src, allRanks).some((n) => wordMatch(n, q)));
}

/** The queue panel's own filters, in their order; the state card last so its counts see the rest. */
export function filterQueue(photos: QueuePhoto[], f: QueueFilters, src: NameSource = {}): QueuePhoto[] {
  return photos.filter((p) => {
    if (f.search && !photoMatchesText(p, f.search, src, false)) return false;
    if (f.taxon && !photoMatchesText(p, f.taxon, src, true)) return false;
    const day = (p.capturedAt ?? '').slice(0, 10);
    if (f.dateFrom && (!day || day < f.dateFrom)) return false;
    if (f.dateTo && (!day || day > f.dateTo)) return false;
    const conf = topConfidence(p);
    if (conf < f.minConf || conf > f.maxConf) return false;
    return true;
  });
}

export function stateCounts(photos: QueuePhoto[]): { all: number; to_review: number; validated: number } {
  let toReview = 0;
  let done = 0;
  for (const p of photos) {
    const s = photoStatus(p);
    if (s === 'to_review') toReview++;
    else if (s === 'validated') done++;
  }
  return { all: photos.length, to_review: toReview, validated: done };
}

export function byState(photos: QueuePhoto[], state: StateFilter): QueuePhoto[] {
  return state === 'all' ? photos : photos.filter((p) => photoStatus(p) === state);
}

/** Sets the confidence range; the minimum never passes the maximum nor the maximum the minimum. */
export function setConfidence(f: QueueFilters, which: 'min' | 'max', value: number): QueueFilters {
  const v = Math.round(Math.max(0, Math.min(100, value)) / 5) * 5;
  return which === 'min' ? { ...f, minConf: Math.min(v, f.maxConf) } : { ...f, maxConf: Math.max(v, f.minConf) };
}

/** Photos with a detection in the chosen classes (all when none is chosen). */
export function inGroups(photos: QueuePhoto[], classes: string[], keep?: string | null): QueuePhoto[] {
  if (!classes.length) return photos;
  return photos.filter((p) => p.lrId === keep || p.detections.some((d) => classes.includes(detectionGroup(d) ?? '')));
}

export type SortKey = 'captureDate' | 'confidence' | 'animalCount' | 'burstSize';
export interface QueueSort {
  key: SortKey;
  dir: 'asc' | 'desc';
}
export const DEFAULT_SORT: QueueSort = { key: 'captureDate', dir: 'desc' };
export const SORT_KEY = 'wrenlo-idn-sort';

export function readSort(text: string | null): QueueSort {
  try {
    const v = JSON.parse(text ?? 'null') as Partial<QueueSort> | null;
    if (v && ['captureDate', 'confidence', 'animalCount', 'burstSize'].includes(v.key as string) && (v.dir === 'asc' || v.dir === 'desc'))
      return { key: v.key as SortKey, dir: v.dir };
  } catch {
    /* the default */
  }
  return DEFAULT_SORT;
}

const dateText = (p: QueuePhoto) => (p.capturedAt ? p.capturedAt.replace('T', ' ') : null);

function byDate(a: QueuePhoto, b: QueuePhoto, dir: 1 | -1): number {
  const x = dateText(a);
  const y = dateText(b);
  if (x === y) return 0;
  if (x === null) return 1;
  if (y === null) return -1;
  return (x < y ? -1 : 1) * dir;
}

/** Sorted copy; bursts are folded elsewhere, so "burstSize" sorts by date here. */
export function sortQueue(photos: QueuePhoto[], sort: QueueSort): QueuePhoto[] {
  const dir = sort.dir === 'asc' ? 1 : -1;
  const list = [...photos];
  if (sort.key === 'captureDate') list.sort((a, b) => byDate(a, b, dir));
  else if (sort.key === 'confidence') list.sort((a, b) => (topConfidence(a) - topConfidence(b)) * dir);
  else if (sort.key === 'animalCount') {
    const count = (p: QueuePhoto) => p.detections.filter((d) => d.state !== 'rejected').length;
    list.sort((a, b) => (count(a) - count(b)) * dir);
  } else list.sort((a, b) => byDate(a, b, -1));
  return list;
}

// --- committed order -----------------------------------------------------------------------

/** Photos of the answer not yet in the committed order. */
export function newPhotos(committed: string[], photos: QueuePhoto[]): QueuePhoto[] {
  const have = new Set(committed);
  return photos.filter((p) => !have.has(p.lrId));
}

export function commitNew(committed: string[] | null, photos: QueuePhoto[]): string[] {
  if (committed === null) return photos.map((p) => p.lrId);
  const fresh = newPhotos(committed, photos);
  return fresh.length ? [...committed, ...fresh.map((p) => p.lrId)] : committed;
}

export const newCountLabel = (n: number): string => (n > 99 ? '99+' : String(n));

// --- grid ------------------------------------------------------------------------------------

export const GRID_GAP = 6;

export function gridGeometry(width: number, minTile = 110 - GRID_GAP, gap = GRID_GAP) {
  const columns = Math.max(1, Math.floor((width + gap) / (minTile + gap)));
  const tile = (width - (columns - 1) * gap) / columns;
  return { columns, tile, rowHeight: (tile * 3) / 4 + gap };
}

/** The rows drawn: those in view plus four above and below. */
export function visibleRows(scrollTop: number, viewport: number, rowHeight: number, rows: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - 4);
  const last = Math.min(rows - 1, Math.ceil((scrollTop + viewport) / rowHeight) + 4);
  return [first, last];
}

// --- selection -------------------------------------------------------------------------------

export interface Selection {
  keys: Set<string>;
  anchor: string | null;
}

/** A Shift- or Ctrl-click: a range from the anchor when both are listed, else a toggle. */
export function clickSelect(sel: Selection, clicked: string, list: string[], shift: boolean): Selection {
  const a = sel.anchor;
  if (shift && a && a !== clicked && list.includes(a) && list.includes(clicked)) {
    const [i, j] = [list.indexOf(a), list.indexOf(clicked)].sort((x, y) => x - y);
    return { keys: new Set([...sel.keys, ...list.slice(i, j + 1)]), anchor: a };
  }
  const keys = new Set(sel.keys);
  if (keys.has(clicked)) keys.delete(clicked);
  else keys.add(clicked);
  return { keys, anchor: clicked };
}

// --- navigation ------------------------------------------------------------------------------

/** The detection a newly opened photo starts on. */
export function firstDetectionIndex(dets: DetectionRow[], confirmedThisVisit: Set<number> = new Set()): number {
  const i = dets.findIndex((d) => d.state === 'to_review' && (d.candidates.length > 0 || d.manual) && !confirmedThisVisit.has(d.id));
  return i >= 0 ? i : 0;
}

/** One step of the photo walk in the visible order. */
export function stepPhoto(order: string[], current: string | null, delta: 1 | -1): string | null {
  if (!order.length) return null;
  const i = current ? order.indexOf(current) : -1;
  if (i < 0) return order[0];
  const j = i + delta;
  return j < 0 || j >= order.length ? current : order[j];
}

export interface WalkStep {
  lrId: string;
  index: number;
}

/** One step of the detection walk across photos. */
export function stepDetection(order: { lrId: string; count: number }[], at: WalkStep, delta: 1 | -1): WalkStep {
  const flat: WalkStep[] = order.flatMap((p) => Array.from({ length: p.count }, (_, index) => ({ lrId: p.lrId, index })));
  const i = flat.findIndex((s) => s.lrId === at.lrId && s.index === at.index);
  const j = i + delta;
  return i < 0 || j < 0 || j >= flat.length ? at : flat[j];
}

/** After a photo is done: the next photo to review forward, then backward, else simply the next one. */
export function nextToReview(order: QueuePhoto[], current: string): string | null {
  const i = order.findIndex((p) => p.lrId === current);
  const open = (p: QueuePhoto) => p.lrId !== current && photoStatus(p) === 'to_review';
  for (let j = i + 1; j < order.length; j++) if (open(order[j])) return order[j].lrId;
  for (let j = i - 1; j >= 0; j--) if (open(order[j])) return order[j].lrId;
  return i >= 0 && i + 1 < order.length ? order[i + 1].lrId : null;
}

/** The next detection of the same photo still to confirm in this visit, or -1. */
export function nextDetectionIndex(dets: DetectionRow[], from: number, done: Set<number>): number {
  for (let j = 0; j < dets.length; j++) {
    const k = (from + 1 + j) % dets.length;
    const d = dets[k];
    if (d.state === 'to_review' && (d.candidates.length > 0 || d.manual) && !done.has(d.id)) return k;
  }
  return -1;
}

// The work list's detections, from the compact "triage1" answer or from plain rows.

export interface WorkCandidate {
  label: string;
  commonName: string | null;
  confidence: number;
  taxonomy: { class: string | null; family: string | null; genus: string | null; species: string | null };
}

export interface WorkDetection {
  id: number;
  lrId: string;
  filename: string | null;
  animalClass: string | null;
  state: string;
  validatedSpecies: string | null;
  candidates: WorkCandidate[];
  country: string | null;
  location: string | null;
  /** Point the thumbnail is centred on, 0..1. */
  focusX: number;
  focusY: number;
  thumbVersion: number;
  rating: number | null;
  colorLabel: string | null;
  catalog: string | null;
  breed: string | null;
  relDir: string | null;
  sessionId: number | null;
  lens: string | null;
  cameraModel: string | null;
  focalLength: number | null;
  iucnRarityScore: number | null;
  capturedAt: string | null;
  focusLabelAdvanced: string | null;
}

type Sparse = { k?: number[]; v?: unknown[] };
type Cols = Record<string, unknown>;
type SpeciesTuple = [number | null, number | null, number | null, number | null, number | null, number | null];

interface TriageAnswer {
  format: 'triage1';
  vals?: string[];
  nums?: number[];
  names?: string[];
  images?: Cols;
  dets?: Cols;
  species?: SpeciesTuple[];
  candLists?: number[][];
}

const list = (c: Cols | undefined, f: string): unknown[] => (Array.isArray(c?.[f]) ? (c![f] as unknown[]) : []);

/** A sparse column spread over `size` positions; the unlisted ones are null. */
function spread(column: unknown, size: number): unknown[] {
  const out: unknown[] = new Array(size).fill(null);
  const s = (column ?? {}) as Sparse;
  const k = s.k ?? [];
  const v = s.v ?? [];
  for (let j = 0; j < k.length; j++) if (k[j] >= 0 && k[j] < size) out[k[j]] = v[j] ?? null;
  return out;
}

/** Running sums of a delta-coded column. */
function undelta(column: unknown[]): number[] {
  const out = new Array<number>(column.length);
  let sum = 0;
  for (let i = 0; i < column.length; i++) out[i] = sum += Number(column[i] ?? 0);
  return out;
}

const NO_SPECIES: WorkCandidate = { label: '', commonName: null, taxonomy: { class: null, family: null, genus: null, species: null }, confidence: 0 };

function decodeCompact(a: TriageAnswer): WorkDetection[] {
  const vals = a.vals ?? [];
  const nums = a.nums ?? [];
  const names = a.names ?? [];
  const im = a.images ?? {};
  const de = a.dets ?? {};
  const at = <T,>(table: T[], idx: unknown): T | null => (typeof idx === 'number' ? (table[idx] ?? null) : null);
  const photos = list(im, 'lrId').length;
  const ids = undelta(list(de, 'id'));
  const imgs = undelta(list(de, 'img'));
  const n = ids.length;
  const [lrId, filename, country, location, thumb, focal, catalog, session, lens, camera, day] = [
    'lrId', 'filename', 'country', 'location', 'thumbVersion', 'focalLength', 'catalog', 'sessionId', 'lens', 'cameraModel', 'capturedDay',
  ].map((f) => list(im, f));
  const rating = spread(im.rating, photos);
  const colour = spread(im.colorLabel, photos);
  const relDir = spread(im.relDir, photos);
  const [cls, state, topConf, fx, fy, iucn, cands] = ['animalClass', 'state', 'topConf', 'focusX', 'focusY', 'iucnRarityScore', 'cands'].map((f) => list(de, f));
  const validated = spread(de.validatedSpecies, n);
  const breed = spread(de.breed, n);
  const focusLabel = spread(de.focusLabelAdvanced, n);

  // Species entries are shared by many detections: each is turned into a candidate once.
  const species = (a.species ?? []).map((t) => {
    const name = (i: number | null) => at(names, i);
    const genus = name(t[4]);
    const sp = name(t[5]);
    const common = name(t[1]);
    const code = t[0];
    const label =
      code === 0 ? `${genus} ${sp} (${common})` : code === 1 ? `${genus} ${sp}` : typeof code === 'number' ? (names[code - 2] ?? '') : '';
    return { label, commonName: common, taxonomy: { class: name(t[2]), family: name(t[3]), genus, species: sp }, confidence: 0 };
  });
  const candLists = a.candLists ?? [];

  const out: WorkDetection[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const p = imgs[i];
    const entries = typeof cands[i] === 'number' ? (candLists[cands[i] as number] ?? []) : [];
    const candidates: WorkCandidate[] = new Array(entries.length);
    for (let j = 0; j < entries.length; j++) {
      const s = species[entries[j]] ?? NO_SPECIES;
      // Only the first candidate carries a confidence: the others are shared, read-only.
      candidates[j] = j === 0 ? { label: s.label, commonName: s.commonName, taxonomy: s.taxonomy, confidence: Number(topConf[i] ?? 0) } : s;
    }
    const text = (v: unknown) => at(vals, v);
    out[i] = {
      id: ids[i],
      lrId: String(lrId[p] ?? ''),
      filename: (filename[p] as string | null) ?? null,
      animalClass: text(cls[i]),
      state: text(state[i]) ?? 'to_review',
      validatedSpecies: (validated[i] as string | null) ?? null,
      candidates,
      country: text(country[p]),
      location: text(location[p]),
      focusX: Number(fx[i] ?? 500) / 1000,
      focusY: Number(fy[i] ?? 500) / 1000,
      thumbVersion: Number(at(nums, thumb[p]) ?? 0),
      rating: (rating[p] as number | null) ?? null,
      colorLabel: text(colour[p]),
      catalog: text(catalog[p]),
      breed: text(breed[i]),
      relDir: text(relDir[p]),
      sessionId: (session[p] as number | null) ?? null,
      lens: text(lens[p]),
      cameraModel: text(camera[p]),
      focalLength: at(nums, focal[p]),
      iucnRarityScore: at(nums, iucn[i]),
      capturedAt: (day[p] as string | null) ?? null,
      focusLabelAdvanced: text(focusLabel[i]),
    };
  }
  return out;
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0.5);

type Row = Record<string, unknown> & { candidates?: { label?: string; commonName?: string | null; confidence?: number; taxonomy?: Record<string, unknown> | null }[] };

function fromRow(r: Row): WorkDetection {
  const num = (k: string) => (typeof r[k] === 'number' ? (r[k] as number) : null);
  const str = (k: string) => (typeof r[k] === 'string' ? (r[k] as string) : null);
  const tax = (t: Record<string, unknown> | null | undefined, k: string) => (typeof t?.[k] === 'string' ? (t[k] as string) : null);
  return {
    id: Number(r.id),
    lrId: String(r.lrId ?? ''),
    filename: str('filename'),
    animalClass: str('animalClass'),
    state: str('state') ?? 'to_review',
    validatedSpecies: str('validatedSpecies'),
    candidates: (r.candidates ?? []).map((c, j) => ({
      label: c.label ?? '',
      commonName: c.commonName ?? null,
      confidence: j === 0 ? Number(c.confidence ?? 0) : 0,
      taxonomy: { class: tax(c.taxonomy, 'class'), family: tax(c.taxonomy, 'family'), genus: tax(c.taxonomy, 'genus'), species: tax(c.taxonomy, 'species') },
    })),
    country: str('country'),
    location: str('location'),
    focusX: clamp01((num('bboxX') ?? 0) + 0.5 * (num('bboxW') ?? 1)),
    focusY: clamp01((num('bboxY') ?? 0) + 0.5 * (num('bboxH') ?? 1)),
    thumbVersion: num('thumbVersion') ?? 0,
    rating: num('rating'),
    colorLabel: str('colorLabel'),
    catalog: str('catalog'),
    breed: str('breed'),
    relDir: str('relDir'),
    sessionId: num('sessionId'),
    lens: str('lens'),
    cameraModel: str('cameraModel'),
    focalLength: num('focalLength') ?? num('focalMm'),
    iucnRarityScore: num('iucnRarityScore'),
    capturedAt: str('capturedAt')?.slice(0, 10) ?? null,
    focusLabelAdvanced: str('focusLabelAdvanced'),
  };
}

/** The detections of a work-list answer: the compact form rebuilt, any other read as {detections}. */
export function decodeWorkList(answer: unknown): WorkDetection[] {
  const a = answer as (TriageAnswer | { format?: undefined; detections?: Row[] }) | null;
  if (!a || typeof a !== 'object') return [];
  if (a.format === 'triage1') return decodeCompact(a);
  const rows = (a as { detections?: Row[] }).detections;
  return Array.isArray(rows) ? rows.map(fromRow) : [];
}

// The catalogue's search and filters applied to work-list detections.
import { matchesFilters, photoFacets, type Filters } from '../explorer/filters';
import { containsMatch, normaliseSearch } from '../tables/normalise';
import { groupOfClass } from '../tables/groups';
import type { WorkDetection } from './triage';
import { detectionNames, type DetectionRow } from '../identify/queue';

const bareKey = (lrId: string) => lrId.replace(/^(fs|ap|gp):/, '');

/** Whether the search text is found in one of the detection's names (every candidate's), its photo key or its file name. */
export function matchesSearch(d: WorkDetection, query: string): boolean {
  const q = normaliseSearch(query);
  if (!q) return true;
  const texts = [...detectionNames(d as unknown as DetectionRow), d.filename, bareKey(d.lrId)];
  for (const c of d.candidates) texts.push(c.label, c.commonName);
  return texts.some((t) => !!t && containsMatch(t, q));
}

/** The photo's number of animals and of species among the given detections. */
function photoCounts(all: WorkDetection[]): Map<string, { individuals: number; species: number }> {
  const out = new Map<string, { individuals: number; names: Set<string> }>();
  for (const d of all) {
    const cur = out.get(d.lrId) ?? { individuals: 0, names: new Set<string>() };
    cur.individuals++;
    cur.names.add(d.validatedSpecies ?? d.candidates[0]?.label ?? '');
    out.set(d.lrId, cur);
  }
  return new Map([...out].map(([k, v]) => [k, { individuals: v.individuals, species: v.names.size }]));
}

export function filterDetections(all: WorkDetection[], query: string, filters: Filters): WorkDetection[] {
  const counts = photoCounts(all);
  return all.filter((d) => {
    if (!matchesSearch(d, query)) return false;
    const cls = d.candidates[0]?.taxonomy.class ?? d.animalClass;
    const facets = photoFacets({
      groups: cls ? [groupOfClass(cls, d.candidates[0]?.taxonomy.family)] : [],
      rating: d.rating,
      colorLabel: d.colorLabel,
      country: d.country,
      place: d.location,
      catalog: d.catalog,
      folder: d.relDir,
      sessionId: d.sessionId,
      lens: d.lens,
      camera: d.cameraModel,
      path: d.filename,
      focal: d.focalLength,
      capturedAt: d.capturedAt,
      rarity: d.iucnRarityScore,
      focusLabel: d.focusLabelAdvanced,
    });
    return matchesFilters(filters, facets, counts.get(d.lrId));
  });
}

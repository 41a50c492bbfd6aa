// Threat levels of the Red List (CR, EN, VU): their table, the code of a rarity score, and the
// summary the threat cards are drawn from.

export type ThreatKey = 'cr' | 'en' | 'vu';

export const THREAT_LEVELS: { key: ThreatKey; code: 'CR' | 'EN' | 'VU'; label: string; min: number; band: string }[] = [
  { key: 'cr', code: 'CR', label: 'home.threat.cr', min: 0.85, band: 'iucn_min=0.85' },
  { key: 'en', code: 'EN', label: 'home.threat.en', min: 0.65, band: 'iucn_min=0.65&iucn_max=0.75' },
  { key: 'vu', code: 'VU', label: 'home.threat.vu', min: 0.45, band: 'iucn_min=0.45&iucn_max=0.55' },
];

const FULL_CODES: [number, string][] = [
  [0.85, 'CR'],
  [0.65, 'EN'],
  [0.45, 'VU'],
  [0.25, 'NT'],
  [0.05, 'LC'],
];

/** The full Red List code of a rarity score; null below LC or without a score. */
export function threatCode(score: number | null | undefined): string | null {
  if (typeof score !== 'number' || !Number.isFinite(score)) return null;
  return FULL_CODES.find(([min]) => score >= min)?.[1] ?? null;
}

export interface SummaryLevel {
  code: string;
  species: number;
  photos: number;
}

export interface ThreatCard {
  key: ThreatKey;
  code: string;
  label: string;
  species: number;
  photos: number;
}

/** One card per level; none at all when no level has a species. */
export function threatCards(levels: SummaryLevel[] | undefined): ThreatCard[] {
  const cards = THREAT_LEVELS.map((l) => {
    const found = (levels ?? []).find((x) => x.code === l.code);
    return { key: l.key, code: l.code, label: l.label, species: found?.species ?? 0, photos: found?.photos ?? 0 };
  });
  return cards.some((c) => c.species > 0) ? cards : [];
}

/** The count-up duration from one number to the next. */
export const countUpMs = (from: number, to: number): number => Math.min(900, 280 + 5 * Math.abs(to - from));

/** The scope parameters of the summary: every `iucn` parameter dropped, the grouping added. */
export function summaryQuery(scope: string, groupsParam: string): string {
  const p = new URLSearchParams(scope);
  for (const k of [...p.keys()]) if (k.startsWith('iucn')) p.delete(k);
  p.set('groups', groupsParam);
  return p.toString();
}

// The ranks of a list entry's species, in either form the back-end sends them.

export interface SpeciesRanks {
  class?: string;
  order?: string;
  family?: string;
}

/** Ranks of a list entry: [class, order, family] as the list sends them, or named members. */
export function ranksOf(raw: unknown): SpeciesRanks {
  if (Array.isArray(raw)) {
    const [cls, order, family] = raw.map((v) => (typeof v === 'string' && v.trim() ? v.trim() : undefined));
    return { class: cls, order, family };
  }
  const o = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const pick = (...keys: string[]) => keys.map((k) => o[k]).find((v): v is string => typeof v === 'string' && v.trim() !== '');
  return { class: pick('class', 'cls'), order: pick('order'), family: pick('family') };
}

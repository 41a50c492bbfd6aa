// What the name copy menu puts on the clipboard: the common name, with its synonyms, the tidy
// scientific name and the classification in four text forms.

export const COPY_RANKS = ['kingdom', 'phylum', 'class', 'order', 'family', 'genus', 'species'] as const;
export type CopyRank = (typeof COPY_RANKS)[number];

export interface CopySource {
  taxonomy?: Partial<Record<CopyRank, unknown>> | Record<string, unknown> | null;
  scientific: string;
  common?: string | null;
}

export const copyCommon = (s: CopySource): string => (s.common ?? '').trim() || s.scientific.trim();

export function copyCommonWithSynonyms(s: CopySource, synonyms: string[]): string {
  const name = copyCommon(s);
  const seen = new Set([name.toLowerCase()]);
  const extra: string[] = [];
  for (const raw of synonyms) {
    const v = raw.trim();
    if (!v || seen.has(v.toLowerCase())) continue;
    seen.add(v.toLowerCase());
    extra.push(v);
  }
  return extra.length ? name + ' (' + extra.join(', ') + ')' : name;
}

/** The scientific name without its author, the genus capitalised and the rest in lower case. */
export function copyScientific(s: CopySource): string {
  const words = s.scientific.replace(/\s*\([^)]*\)\s*$/, '').trim().split(/\s+/).filter(Boolean);
  return words.map((w, i) => (i === 0 ? w.charAt(0).toUpperCase() + w.slice(1).toLowerCase() : w.toLowerCase())).join(' ');
}

function rows(s: CopySource): [CopyRank, string][] {
  const tax = (s.taxonomy ?? {}) as Record<string, unknown>;
  const out: [CopyRank, string][] = [];
  for (const r of COPY_RANKS) {
    const v = typeof tax[r] === 'string' ? (tax[r] as string).trim() : '';
    if (!v) continue;
    out.push([r, r === 'species' && s.scientific.trim() ? s.scientific.trim() : v]);
  }
  return out;
}

export const copyTaxComma = (s: CopySource): string => rows(s).map(([, v]) => v).join(', ');
export const copyTaxArrow = (s: CopySource): string => rows(s).map(([, v]) => v).join(' → ');
export const copyTaxMarkdown = (s: CopySource): string => rows(s).map(([r, v]) => (r === 'genus' || r === 'species' ? '*' + v + '*' : v)).join(' → ');
export const copyTaxLabels = (s: CopySource, label: (rank: CopyRank) => string): string => rows(s).map(([r, v]) => label(r) + ': ' + v).join('\n');

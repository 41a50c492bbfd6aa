// The dashboard's layout modes and the family column's size.

export const isCompact = (width: number, height: number) => width < 1040 || height < 780;

export type FamilySize = 'full' | 'compact' | 'mini' | 'micro';
const SIZES: { size: FamilySize; card: number; gap: number }[] = [
  { size: 'full', card: 96, gap: 8 },
  { size: 'compact', card: 74, gap: 8 },
  { size: 'mini', card: 54, gap: 6 },
  { size: 'micro', card: 36, gap: 4 },
];

/** The first size whose five cards (each its height plus 10) and four gaps fit the column. */
export function familySize(columnHeight: number): FamilySize {
  return SIZES.find((s) => 5 * (s.card + 10) + 4 * s.gap <= columnHeight)?.size ?? 'micro';
}

/** Narrow below 890 + 248 × scale pixels (measured less 40 once narrow), else extended. */
export function familyNarrow(width: number, scale: number, wasNarrow: boolean): boolean {
  return (wasNarrow ? width - 40 : width) < 890 + 248 * scale;
}

export const familyWidth = (narrow: boolean, scale: number) => (narrow ? 146 : 248) * scale;

/** The band's own narrow mode: its area ends too close to the left. */
export const bandNarrow = (bandEnd: number) => bandEnd - 100 < 720;

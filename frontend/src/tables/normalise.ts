// Name normalisation shared by the country tables (also used when they are generated) and search.

const MARKS = /\p{M}+/gu;

/** The text with its accents removed (decomposed, marks dropped). */
export const withoutMarks = (text: string) => text.normalize('NFD').replace(MARKS, '');

/** Decomposed, marks removed, lower case, ".", "-" and "_" as blanks, blanks collapsed. */
export function normaliseCountryName(name: string): string {
  return name.normalize('NFD').replace(MARKS, '').toLowerCase().replace(/[._-]/g, ' ').replace(/\s+/g, ' ').trim();
}

/** Search form: lower case, marks removed, punctuation of names as blanks, blanks collapsed. */
export function normaliseSearch(text: string | null | undefined): string {
  return (text ?? '')
    .toLowerCase()
    .normalize('NFD')
    .replace(MARKS, '')
    .replace(/[-_'’./()[\],;:]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

/** Whether the normalised `text` contains the normalised query. */
export function containsMatch(text: string | null | undefined, query: string): boolean {
  const q = normaliseSearch(query);
  return !q || normaliseSearch(text).includes(q);
}

/** Whether the normalised query starts the text or one of its words. */
export function wordMatch(text: string | null | undefined, query: string): boolean {
  const q = normaliseSearch(query);
  if (!q) return true;
  const n = normaliseSearch(text);
  return n.startsWith(q) || n.includes(' ' + q);
}

// The species-name language list as the settings screen edits it: "auto" or codes in order.
export const MAX_NAME_LANGUAGES = 5;

export function codesOf(choice: string): string[] {
  return choice === 'auto' ? [] : choice.split(',').map((c) => c.trim()).filter(Boolean);
}

/** Back to one comma-separated value; an empty list follows the interface again. */
export const choiceOf = (codes: string[]): string => (codes.length ? codes.join(',') : 'auto');

export function moved(codes: string[], index: number, step: -1 | 1): string[] {
  const other = index + step;
  if (other < 0 || other >= codes.length) return codes;
  const next = [...codes];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}

/** The locales that can still be added: not already listed, compared case-insensitively. */
export function addable<T extends { code: string }>(locales: T[], codes: string[]): T[] {
  const taken = new Set(codes.map((c) => c.toLowerCase()));
  return locales.filter((l) => !taken.has(l.code.toLowerCase()));
}

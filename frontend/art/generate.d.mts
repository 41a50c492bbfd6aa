// The pictures generate.mjs writes, for the tests that read them.
export function pictures(): Record<string, string>;
export const FAMILIES: Record<string, { token: string; badge: string }>;

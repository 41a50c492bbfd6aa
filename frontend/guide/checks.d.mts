// The checks figures.mjs runs on each figure, for the tests that read them.
export function fixtureNameIn(texts: string[]): string | null;
export function machinePathIn(texts: string[]): string | null;
export const EMPTY_STATES: string[];
export function emptyStateIn(selectors: string[], root?: ParentNode): string | null;
export function titleBarWarningIn(root?: ParentNode): string | null;

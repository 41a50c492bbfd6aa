// The colour of a home family by its key; anything else is drawn neutral.
const COLOURS: Record<string, string> = {
  bird: 'var(--c-birds)',
  mammal: 'var(--c-mammals)',
  reptile: 'var(--c-reptiles)',
  aquatic: 'var(--c-aquatic)',
  insect: 'var(--c-insects)',
};
export const homeFamilyColour = (key: string | null | undefined) => (key && COLOURS[key]) || 'var(--ink-4)';

// The last card design edited ("wrenlo-card-spec"): a new card of a catalogue design takes its
// signature and file settings from it, so that they follow the user from card to card.
import { readLocal, writeLocal } from '../lib/storage';
import type { CatalogueDesign } from './catalogue';
import { normaliseDesign, type CardDesign } from './design';

export const LAST_DESIGN_KEY = 'wrenlo-card-spec';

export function lastDesign(): CardDesign | null {
  const text = readLocal(LAST_DESIGN_KEY);
  if (!text) return null;
  try {
    return normaliseDesign(JSON.parse(text));
  } catch {
    return null;
  }
}

export function rememberDesign(d: CardDesign): void {
  writeLocal(LAST_DESIGN_KEY, JSON.stringify(d));
}

/** The record a new card of the design starts from; null for designs without one (pages, stories). */
export function startingDesign(design: CatalogueDesign): CardDesign | null {
  if (!design.spec) return null;
  const last = design.category === 'mine' ? null : lastDesign();
  return last ? { ...design.spec, signature: last.signature, output: last.output } : design.spec;
}

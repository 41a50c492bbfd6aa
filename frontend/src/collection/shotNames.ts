// A shot's species in the chosen name language: the common name where the taxonomy knows one,
// else the caption every list gives it. The same words on every tile, strip and slide.
import { useMemo } from 'react';
import { bareLabel, useCommonNames, type ShownName } from '../names/nameLanguages';
import { shotName, type Shot } from './shots';

/** The names a list of shots asks the common names of: each shot's and each of its species'. */
export function shotSpeciesKeys(shots: (Shot | null | undefined)[]): string[] {
  return shots.flatMap((s) => (s ? [speciesKey(s), ...(s.speciesAll ?? []).map((x) => x.sci ?? (x.name ? bareLabel(x.name) : null))] : [])).filter((n): n is string => !!n);
}

const speciesKey = (s: Shot): string | null => s.sci || (s.species ? bareLabel(s.species) : null);

/** The name of a species (its scientific name and its label) under the common names known. */
export function commonOr(names: Map<string, ShownName>, sci: string | null | undefined, label: string | null | undefined): string {
  const key = sci || (label ? bareLabel(label) : '');
  return names.get(key)?.common || label || sci || '';
}

/** A shot's caption: its species' common name when known, else `shotName`. */
export function shownShotName(s: Shot, names: Map<string, ShownName>, t: (key: string) => string, waiting = false): string {
  return names.get(speciesKey(s) ?? '')?.common || shotName(s, t, waiting);
}

/** The common names of the shots' species, asked once per list. */
export function useShotNames(shots: (Shot | null | undefined)[]): Map<string, ShownName> {
  return useCommonNames(useMemo(() => shotSpeciesKeys(shots), [shots]));
}

/** The shots with their species named as shown (for stories and slides that draw `species`). */
export function namedShots(shots: Shot[], names: Map<string, ShownName>): Shot[] {
  if (!names.size) return shots;
  return shots.map((s) => {
    const common = names.get(speciesKey(s) ?? '')?.common;
    const all = s.speciesAll?.map((x) => ({ ...x, name: commonOr(names, x.sci, x.name) }));
    return common || all ? { ...s, ...(common ? { species: common } : {}), ...(all ? { speciesAll: all } : {}) } : s;
  });
}

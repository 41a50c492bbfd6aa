// How many common names a species has in the user's languages and which one the user chose:
// one shared cache keyed by the language order, asked in one request per change.
import { useEffect, useState } from 'react';
import { create } from 'zustand';
import { apiCommand } from '../api/http';
import { BREED_LANGS, breedDisplayName, breedNamesAllLanguages } from '../tables/breeds';
import { invalidateNames, resolvedCascade, useNames } from './nameLanguages';

const counts = new Map<string, number>();
const chosen = new Map<string, string | null>();
export const useNameChoiceVersion = create<{ version: number }>(() => ({ version: 0 }));
const key = (order: string, name: string) => order + ' ' + name;

async function fetchCounts(order: string, names: string[]): Promise<void> {
  const missing = names.filter((n) => !counts.has(key(order, n)));
  if (!missing.length) return;
  const a = await apiCommand<{ counts?: Record<string, number>; chosen?: Record<string, string> }>('/taxonomy/name-counts', { langs: order.split(','), names: missing });
  for (const n of missing) {
    counts.set(key(order, n), a.ok ? (a.counts?.[n] ?? 0) : 0);
    chosen.set(key(order, n), a.ok ? (a.chosen?.[n] ?? null) : null);
  }
}

/** The names with more than one common name, with their counts, and the chosen names. */
export function useNameCounts(names: string[]): { counts: Map<string, number>; chosen: Map<string, string> } {
  const version = useNameChoiceVersion((s) => s.version);
  const names$ = useNames((s) => s.choice);
  const order = resolvedCascade().join(',');
  const [, redraw] = useState(0);
  const list = names.join('\n');
  useEffect(() => {
    let live = true;
    void fetchCounts(order, names).then(() => live && redraw((n) => n + 1));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [list, order, version, names$]);
  const c = new Map<string, number>();
  const ch = new Map<string, string>();
  for (const n of names) {
    const v = counts.get(key(order, n)) ?? 0;
    if (v >= 2) c.set(n, v);
    const pick = chosen.get(key(order, n));
    if (pick) ch.set(n, pick);
  }
  return { counts: c, chosen: ch };
}

/** After a saved choice: the name is asked again everywhere. */
export function forgetNameChoice(name: string): void {
  for (const k of [...counts.keys()]) if (k.endsWith(' ' + name)) counts.delete(k);
  for (const k of [...chosen.keys()]) if (k.endsWith(' ' + name)) chosen.delete(k);
  invalidateNames([name]);
  useNameChoiceVersion.setState((s) => ({ version: s.version + 1 }));
}

export interface NameOptions {
  nodeId?: number;
  form?: string;
  chosen: string | null;
  chosenLanguage?: string | null;
  resolved?: string | null;
  groups: { code: string; display_name?: string; tier: number; items: { name: string; source?: string; is_resolved?: boolean }[] }[];
  scientific?: string[];
}

/** A staged pick: untouched, a name with its language, or back to the default. */
export type Staged = { kind: 'untouched' } | { kind: 'name'; name: string; language: string } | { kind: 'default' };

/** Clicking a name: the staged one (or, untouched, the chosen one) turns into "default". */
export function stageName(staged: Staged, options: NameOptions, name: string, language: string): Staged {
  const current = staged.kind === 'name' ? staged.name : staged.kind === 'untouched' ? options.chosen : null;
  return current === name ? { kind: 'default' } : { kind: 'name', name, language };
}

/** Whether Confirm has something to save. */
export function stagedChanges(staged: Staged, options: NameOptions): boolean {
  if (staged.kind === 'untouched') return false;
  if (staged.kind === 'default') return options.chosen !== null;
  return staged.name !== options.chosen;
}

/** The body of POST "/taxonomy/name-choice" for a staged pick. */
export function choiceBody(staged: Staged, options: NameOptions): Record<string, unknown> {
  const language = staged.kind === 'name' ? staged.language : (options.chosenLanguage ?? 'en');
  const target = options.form ? { form: options.form } : { nodeId: options.nodeId };
  return { ...target, language, name: staged.kind === 'name' ? staged.name : null };
}

/** What the name pop-over is about beyond a plain species: a dog breed, or a subspecies or regional form. */
export type NameScope = { kind: 'breed'; breed: string; species: string } | { kind: 'form'; form: string; species: string };
export type ScopeTab = 'breed' | 'subspecies' | 'species';

/** The tabs of the pop-over, the first one open first; none for a plain species. */
export function scopeTabs(scope: NameScope | null | undefined): ScopeTab[] {
  if (!scope) return [];
  return scope.kind === 'breed' ? ['breed', 'species'] : ['subspecies', 'species'];
}

const langName = (code: string, ui: string): string => {
  try {
    return new Intl.DisplayNames([ui], { type: 'language' }).of(code) ?? code;
  } catch {
    return code;
  }
};

/** A breed's names from the page's breed table: the interface language first, then the table's order. */
export function breedOptions(breed: string, uiLang: string): NameOptions {
  const all = breedNamesAllLanguages(breed);
  const ui = (BREED_LANGS as readonly string[]).includes(uiLang) ? uiLang : 'en';
  const ordered = [...all.filter((g) => g.lang === ui), ...all.filter((g) => g.lang !== ui)];
  const resolved = breedDisplayName(breed, ui);
  return {
    chosen: null,
    resolved,
    groups: ordered.map((g, i) => ({ code: g.lang, display_name: langName(g.lang, ui), tier: i + 1, items: g.names.map((name) => ({ name, source: 'wikidata', is_resolved: i === 0 && name === resolved })) })),
  };
}

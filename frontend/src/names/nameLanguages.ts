// The languages common names are shown in: the list the taxonomy offers, the user's cascade, and
// the common-name cache filled in batches from the back-end.
import { useEffect, useState } from 'react';
import { create } from 'zustand';
import { apiCommand, apiFetch, apiQuery, apiSend, notInBuild } from '../api/http';
import { currentLanguage, i18n, t } from '../i18n';
import { readLocal, writeLocal } from '../lib/storage';

export interface NameLanguage {
  code: string;
  name: string;
  fallback: string | null;
  count: number;
  core: boolean;
}
export type LoadStatus = 'pending' | 'loaded' | 'failed';

export const NAME_LANG_KEY = 'wrenlo-name-lang';
export const NAME_STRICT_KEY = 'wrenlo-name-strict';
const LOCALE_ATTEMPTS = 30;
const NAME_RETRIES = 12;

const ENGLISH_ONLY: NameLanguage[] = [{ code: 'en', name: 'English', fallback: null, count: 0, core: true }];

interface NameState {
  languages: NameLanguage[];
  status: LoadStatus;
  choice: string;
  strict: boolean;
  generation: number;
}

function storedChoice(): string | null {
  const v = readLocal(NAME_LANG_KEY);
  return v && v.trim() ? v.trim() : null;
}

export const useNames = create<NameState>(() => ({
  languages: ENGLISH_ONLY,
  status: 'pending',
  choice: storedChoice() ?? 'auto',
  strict: readLocal(NAME_STRICT_KEY) !== '0',
  generation: 0,
}));

/** Waits between attempts: 250 ms doubling, at most 4 s. */
export const backoffMs = (attempt: number): number => Math.min(250 * 2 ** attempt, 4000);
const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The cascade of codes: an explicit choice, or "auto" resolved from the page language. */
export function resolvedCascade(state: NameState = useNames.getState(), pageLang: string = currentLanguage()): string[] {
  if (state.choice !== 'auto') return state.choice.split(',').map((c) => c.trim()).filter(Boolean);
  const code = pageLang.slice(0, 2).toLowerCase();
  return [state.status === 'loaded' && state.languages.some((l) => l.code === code) ? code : 'en'];
}

function pushChoice(): void {
  const cascade = resolvedCascade();
  apiSend('/settings', { name_language: cascade[0], name_languages: cascade.join(',') });
}

export function setNameChoice(choice: string): void {
  const value = choice.trim() || 'auto';
  writeLocal(NAME_LANG_KEY, value);
  useNames.setState({ choice: value });
  pushChoice();
}

export function setStrictNames(strict: boolean): void {
  writeLocal(NAME_STRICT_KEY, strict ? '1' : '0');
  useNames.setState({ strict });
  apiSend('/settings', { name_strict: strict });
}

interface LocaleRow {
  code: string;
  display_name?: string;
  fallback_code?: string | null;
  name_count?: number;
  is_core?: boolean;
}

let followingPageLanguage = false;

/** One page load: the language list (with its retries), the choice pushes and the stored settings. */
export async function startNameLanguages(): Promise<void> {
  apiSend('/settings', { name_strict: useNames.getState().strict });
  const explicit = storedChoice();
  if (explicit) pushChoice();
  else void adoptBackendChoice();
  if (!followingPageLanguage) {
    followingPageLanguage = true;
    i18n.on('languageChanged', () => {
      if (useNames.getState().choice === 'auto' && useNames.getState().status === 'loaded') pushChoice();
    });
  }
  for (let n = 0; n < LOCALE_ATTEMPTS; n++) {
    try {
      const answer = await apiQuery<{ locales?: LocaleRow[] }>('taxonomy locales', '/taxonomy/locales');
      if (Array.isArray(answer?.locales) && answer.locales.length > 0) {
        const languages = answer.locales.map((l) => ({
          code: l.code,
          name: l.display_name ?? l.code,
          fallback: l.fallback_code ?? null,
          count: l.name_count ?? 0,
          core: l.is_core === true,
        }));
        useNames.setState((s) => ({ languages, status: 'loaded', generation: s.generation + 1 }));
        if (useNames.getState().choice === 'auto') pushChoice();
        return;
      }
    } catch (err) {
      if (notInBuild(err)) break; // final for this run
    }
    if (n < LOCALE_ATTEMPTS - 1) await wait(backoffMs(n));
  }
  useNames.setState({ status: 'failed' });
  console.warn('[wrenlo] /taxonomy/locales never answered with the list of name languages: names shown in English');
}

async function adoptBackendChoice(): Promise<void> {
  try {
    const s = await apiQuery<{ name_languages?: string }>('settings', '/settings');
    const value = (s?.name_languages ?? '').trim();
    if (!value || storedChoice()) return;
    if (value === 'en' && !currentLanguage().startsWith('en')) return;
    writeLocal(NAME_LANG_KEY, value);
    useNames.setState({ choice: value });
  } catch {
    /* the automatic choice stays */
  }
}

// --- common names ---------------------------------------------------------------------------

export interface NameEntry {
  common: string | null;
  sci: string | null;
  index: string | null;
  nameless: boolean;
  former: string[];
}

const cache = new Map<string, Map<string, NameEntry>>();
const pending = new Map<string, { names: Set<string>; done: Promise<void> }>();

export function languageKey(state: NameState = useNames.getState()): string {
  return resolvedCascade(state).join(',') + (state.strict ? '!' : '');
}

interface CommonNamesAnswer {
  names?: Record<string, string | null>;
  scientific?: Record<string, string>;
  index?: Record<string, string>;
  nameless?: string[];
  former?: Record<string, string[]>;
}

async function requestNames(langs: string[], strict: boolean, names: string[]): Promise<CommonNamesAnswer | null> {
  for (let attempt = 0; attempt <= NAME_RETRIES; attempt++) {
    const res = await apiFetch('/taxonomy/common-names', { body: { langs, names, ...(strict ? { strict: true } : {}) } }).catch(() => null);
    if (res?.ok) {
      const json = (await res.json().catch(() => null)) as CommonNamesAnswer | null;
      if (json && typeof json === 'object') return json;
    }
    if (res?.status === 501) return null; // final for this run
    if (attempt < NAME_RETRIES) await wait(backoffMs(attempt));
  }
  return null;
}

function store(key: string, names: string[], answer: CommonNamesAnswer): void {
  let map = cache.get(key);
  if (!map) cache.set(key, (map = new Map()));
  const nameless = new Set(answer.nameless ?? []);
  for (const n of names)
    map.set(n, {
      common: answer.names?.[n] ?? null,
      sci: answer.scientific?.[n] ?? null,
      index: answer.index?.[n] ?? null,
      nameless: nameless.has(n),
      former: answer.former?.[n] ?? [],
    });
}

/** Asks for the names not cached under the cascade; one request per batch of callers. */
function fetchMissing(cascade: string[], strict: boolean, names: string[]): Promise<void> {
  const key = cascade.join(',') + (strict ? '!' : '');
  const have = cache.get(key);
  const missing = names.filter((n) => !have?.has(n));
  if (missing.length === 0) return Promise.resolve();
  let batch = pending.get(key);
  if (!batch) {
    const set = new Set<string>();
    const done = Promise.resolve().then(async () => {
      pending.delete(key);
      const asked = [...set];
      const answer = await requestNames(cascade, strict, asked);
      if (answer) store(key, asked, answer);
    });
    batch = { names: set, done };
    pending.set(key, batch);
  }
  missing.forEach((n) => batch!.names.add(n));
  return batch.done;
}

const cleanNames = (names: (string | null | undefined)[]) => [...new Set(names.map((n) => (n ?? '').trim()).filter(Boolean))];

const GENUS_PLACEHOLDER = /^\p{Lu}\S*\s+sp\.$/u;

export function isGenusPlaceholder(name: string): boolean {
  return GENUS_PLACEHOLDER.test(name.replace(/\s*\([^)]*\)\s*$/, '').trim());
}

export function genusPlaceholder(name: string): string {
  return isGenusPlaceholder(name) ? name : name + ' sp.';
}

function capitalise(text: string): string {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}

function genusOf(placeholder: string): string {
  return placeholder.replace(/\s*\([^)]*\)\s*$/, '').replace(/\s+sp\.$/, '').trim();
}

export type ShownName = NameEntry;

/** What a screen gets for each asked name that anything is known of. */
function resultFor(key: string, names: string[]): Map<string, ShownName> {
  const map = cache.get(key);
  const out = new Map<string, ShownName>();
  for (const n of names) {
    if (isGenusPlaceholder(n)) {
      const genus = genusOf(n);
      const g = map?.get(genus);
      out.set(n, {
        common: t('rankLevel.named', { name: g?.common ? capitalise(g.common) : genus }),
        sci: null,
        index: null,
        nameless: false,
        former: [],
      });
      continue;
    }
    const e = map?.get(n);
    if (e) out.set(n, { ...e, common: e.common ? capitalise(e.common) : null });
  }
  return out;
}

/** The display names of a list of names under the current cascade (cached, batched, retried). */
export async function commonNames(names: (string | null | undefined)[]): Promise<Map<string, ShownName>> {
  const list = cleanNames(names);
  const state = useNames.getState();
  const cascade = resolvedCascade(state);
  const asked = list.flatMap((n) => (isGenusPlaceholder(n) ? [genusOf(n)] : [n]));
  await fetchMissing(cascade, state.strict, [...new Set(asked)]);
  return resultFor(languageKey(state), list);
}

/** Several cascades at once: per cascade, name → display common name. */
export async function commonNamesIn(cascades: string[][], names: string[]): Promise<Map<string, Map<string, string | null>>> {
  const strict = useNames.getState().strict;
  const list = cleanNames(names);
  const out = new Map<string, Map<string, string | null>>();
  await Promise.all(
    cascades.map(async (cascade) => {
      await fetchMissing(cascade, strict, list);
      const res = resultFor(cascade.join(',') + (strict ? '!' : ''), list);
      out.set(cascade.join(','), new Map(list.map((n) => [n, res.get(n)?.common ?? null])));
    }),
  );
  return out;
}

/** The cached entry of one name under the current cascade, if any. */
export function cachedName(name: string): NameEntry | undefined {
  return cache.get(languageKey())?.get(name);
}

/** Forgets names in every cascade so that screens ask again. */
export function invalidateNames(names: string[]): void {
  for (const map of cache.values()) names.forEach((n) => map.delete(n));
  useNames.setState((s) => ({ generation: s.generation + 1 }));
}

/** Display names of the names, re-asked when the list, the cascade or the generation changes. */
export function useCommonNames(names: (string | null | undefined)[]): Map<string, ShownName> {
  const key = useNames((s) => languageKey(s) + '#' + s.generation);
  const listKey = cleanNames(names).join('\n');
  const [result, setResult] = useState<Map<string, ShownName>>(() => resultFor(languageKey(), cleanNames(names)));
  useEffect(() => {
    let live = true;
    const list = listKey ? listKey.split('\n') : [];
    setResult(resultFor(languageKey(), list));
    void commonNames(list).then((r) => live && setResult(r));
    return () => {
      live = false;
    };
  }, [key, listKey]);
  return result;
}

/** Asks for the common names of labels a screen shows through `labelFallback`, so that it
 *  draws again with them rather than waiting for another screen to fill the cache. */
export function useLabelNames(labels: (string | null | undefined)[]): void {
  useCommonNames(labels.map((l) => (l ? bareLabel(l) : l)));
}

export interface SpeciesName {
  sci: string;
  common: string | null;
  shown: string;
  former: string | null;
}

/** How a species is named: its current scientific name, its common name, the text shown. */
export function speciesDisplayName(key: string, names: Map<string, ShownName>, answerCommon?: string | null): SpeciesName {
  const e = names.get(key);
  const sci = e?.sci ?? key;
  const common = e?.common ?? (e?.nameless ? null : (answerCommon ?? null));
  return { sci, common, shown: common || sci, former: e?.sci && e.sci !== key ? key : null };
}

/** A label without its parenthesised common name: the name the taxonomy knows. */
export const bareLabel = (label: string): string => label.replace(/\s*\(([^)]*)\)\s*$/, '').trim();

/** A label's name: the given common name, the cached one, the parenthesised text, or the label. */
export function labelFallback(label: string, common?: string | null): string {
  if (common && common.trim()) return common;
  const bare = bareLabel(label);
  const cached = cachedName(bare)?.common;
  if (cached) return capitalise(cached);
  const inner = /\(([^)]*)\)\s*$/.exec(label)?.[1]?.trim();
  return inner || label;
}

/** A species as its labels name it: the common name, then the scientific name when it differs. */
export interface SpeciesLabel {
  common: string;
  sci: string | null;
}

/**
 * The label of a species from its label ("Genus species" with an optional "(Common)"): the
 * common name the naming knows (`known`, else the cache), else the answer's, else the label's own;
 * the scientific name beside it when it differs.
 */
export function speciesLabel(label: string, answerCommon?: string | null, known?: Map<string, ShownName>): SpeciesLabel {
  const sci = bareLabel(label);
  const named = known ? known.get(sci)?.common : cachedName(sci)?.common;
  const inner = /\(([^)]*)\)\s*$/.exec(label)?.[1]?.trim();
  const common = (named ? capitalise(named) : '') || answerCommon?.trim() || inner || sci;
  return { common, sci: sci && sci !== common ? sci : null };
}

/** A label read aloud or shown on one line: "Common · Scientific". */
export const speciesLabelText = (l: SpeciesLabel): string => (l.sci ? l.common + ' · ' + l.sci : l.common);

// --- marine species -------------------------------------------------------------------------

const marine = new Map<string, boolean>();

/** Which of the names are marine species; names asked once, a failed answer is asked again later. */
export async function marineTest(names: string[]): Promise<Map<string, boolean>> {
  const list = cleanNames(names);
  const unknown = list.filter((n) => !marine.has(n));
  if (unknown.length) {
    const answer = await apiCommand<{ marine?: Record<string, boolean> }>('/taxonomy/marine', { names: unknown });
    if (answer.ok) for (const n of unknown) marine.set(n, answer.marine?.[n] === true);
  }
  return new Map(list.map((n) => [n, marine.get(n) === true]));
}

export function useMarine(names: string[]): Map<string, boolean> {
  const listKey = cleanNames(names).join('\n');
  const [result, setResult] = useState<Map<string, boolean>>(new Map());
  useEffect(() => {
    let live = true;
    void marineTest(listKey ? listKey.split('\n') : []).then((r) => live && setResult(r));
    return () => {
      live = false;
    };
  }, [listKey]);
  return result;
}

/** For tests: forget every cache and go back to the defaults. */
export function resetNamesForTests(): void {
  cache.clear();
  pending.clear();
  marine.clear();
  useNames.setState({ languages: ENGLISH_ONLY, status: 'pending', choice: storedChoice() ?? 'auto', strict: readLocal(NAME_STRICT_KEY) !== '0', generation: 0 });
}



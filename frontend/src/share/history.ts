// The share history: the projects the studio saves as the user works and the shares already
// made. One document, kept in local storage and in the back-end. Every change goes through one
// chain of read-modify-write steps so that two changes never interleave, and the local copy is
// written first so that the page keeps working without the back-end.
//
// A change that reached local storage but not the back-end is marked pending; the next read
// pushes the local copy before it trusts the back-end's, so that the change is not lost.
import { clientTrace } from '../api/clientErrors';
import { apiFetch } from '../api/http';
import { readLocal, writeLocal } from '../lib/storage';
import { newId } from './ids';

export const HISTORY_KEY = 'wrenlo-share-history';
export const HISTORY_PENDING_KEY = 'wrenlo-share-history-pending';
export const MAX_ENTRIES = 300;
export const MAX_PROJECTS = 250;
export const CLEANUP_ABOVE = 200;
/** A share of the same design and target this soon after the last one updates it. */
export const SAME_SHARE_MS = 10 * 60 * 1000;

export type ShareTarget =
  | { trip: number }
  | { lrId: string }
  | { lrIds: string[] }
  | { shotsUrl?: string; shotsUrls?: string[]; titleSci: string | null };

export const SHARE_HOWS = ['image', 'images', 'video', 'web', 'print', 'sheet'] as const;
export type ShareHow = (typeof SHARE_HOWS)[number];

export interface ShareEntry {
  id: string;
  at: string;
  target: ShareTarget;
  template: string;
  templateName: string;
  title: string;
  thumbs: string[];
  how: ShareHow;
  files: number;
}

export interface SharedMark {
  at: string;
  how: ShareHow;
  files: number;
}

/** The studio's saved card state; the studio reads its members back (see the card editor). */
export type CardState = Record<string, unknown> & { spec: unknown };
export type PageState = Record<string, unknown>;

export interface ShareProject {
  id: string;
  name: string;
  named: boolean;
  template: string;
  templateName: string;
  title: string;
  target: ShareTarget;
  createdAt: string;
  updatedAt: string;
  thumbs: string[];
  card?: CardState;
  page?: PageState;
  shared?: SharedMark;
}

export interface HistoryDocument {
  v: 1;
  entries: ShareEntry[];
  projects: ShareProject[];
}

export const emptyHistory = (): HistoryDocument => ({ v: 1, entries: [], projects: [] });

// ---------------------------------------------------------------------------------------------
// Reading a document

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const cut = (v: unknown, max: number): string => (typeof v === 'string' ? [...v].slice(0, max).join('') : '');

function strings(v: unknown, count: number, max = 200): string[] {
  if (!Array.isArray(v)) return [];
  return v.filter((s): s is string => typeof s === 'string' && s.length < max).slice(0, count);
}

function isoDate(v: unknown): string | null {
  if (typeof v !== 'string') return null;
  const t = Date.parse(v);
  return Number.isFinite(t) ? new Date(t).toISOString() : null;
}

export function normaliseTarget(v: unknown): ShareTarget | null {
  if (!isObj(v)) return null;
  if (typeof v.trip === 'number' && Number.isFinite(v.trip)) return { trip: v.trip };
  if (typeof v.lrId === 'string' && v.lrId) return { lrId: v.lrId };
  if (Array.isArray(v.lrIds)) {
    const lrIds = strings(v.lrIds, 500);
    return lrIds.length ? { lrIds } : null;
  }
  const shotsUrl = typeof v.shotsUrl === 'string' && v.shotsUrl && v.shotsUrl.length <= 2000 ? v.shotsUrl : undefined;
  const shotsUrls = Array.isArray(v.shotsUrls) ? strings(v.shotsUrls, 50, 2001) : undefined;
  if (!shotsUrl && !shotsUrls?.length) return null;
  const out: ShareTarget = { titleSci: typeof v.titleSci === 'string' ? v.titleSci : null };
  if (shotsUrl) out.shotsUrl = shotsUrl;
  if (shotsUrls?.length) out.shotsUrls = shotsUrls;
  return out;
}

const howOf = (v: unknown): ShareHow => ((SHARE_HOWS as readonly unknown[]).includes(v) ? (v as ShareHow) : 'image');
const filesOf = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.min(999, Math.max(1, Math.round(v))) : 1);

function normaliseEntry(v: unknown): ShareEntry | null {
  if (!isObj(v) || typeof v.id !== 'string' || !v.id || v.id.length > 40) return null;
  const at = isoDate(v.at);
  const target = normaliseTarget(v.target);
  if (!at || !target) return null;
  return {
    id: v.id,
    at,
    target,
    template: cut(v.template, 80),
    templateName: cut(v.templateName, 120),
    title: cut(v.title, 120),
    thumbs: strings(v.thumbs, 4),
    how: howOf(v.how),
    files: filesOf(v.files),
  };
}

/** Lists inside a saved state: strings under 400 characters, at most `count`. */
const payloadList = (v: unknown, count = 200) => strings(v, count, 400);
const objOrEmpty = (v: unknown): Obj => (isObj(v) ? v : {});

function normaliseCard(v: unknown): CardState | undefined {
  if (!isObj(v)) return undefined;
  const sel = typeof v.sel === 'number' && Number.isInteger(v.sel) && v.sel >= 0 ? v.sel : 0;
  const card: CardState = {
    spec: v.spec,
    photoEdits: objOrEmpty(v.photoEdits),
    overrides: objOrEmpty(v.overrides),
    framing: objOrEmpty(v.framing),
    swapped: Array.isArray(v.swapped) ? payloadList(v.swapped) : null,
    order: payloadList(v.order),
    shown: payloadList(v.shown),
    captionEdit: typeof v.captionEdit === 'string' ? v.captionEdit : null,
    carousel: v.carousel === true,
    sel,
  };
  if (isObj(v.set)) {
    card.set = {
      chosen: payloadList(v.set.chosen),
      extra: payloadList(v.set.extra),
      heroes: objOrEmpty(v.set.heroes),
      rarest: typeof v.set.rarest === 'string' ? v.set.rarest : null,
      tripOut: payloadList(v.set.tripOut, 2000),
    };
  }
  return card;
}

function normalisePage(v: unknown): PageState | undefined {
  if (!isObj(v)) return undefined;
  const edits = objOrEmpty(v.pageEdits);
  return {
    title: cut(v.title, 400),
    subtitle: cut(v.subtitle, 400),
    tripSub: cut(v.tripSub, 400),
    tripShow: objOrEmpty(v.tripShow),
    groupBy: typeof v.groupBy === 'string' && v.groupBy && v.groupBy.length <= 20 ? v.groupBy : 'category',
    tripMap: v.tripMap === 'globe' ? 'globe' : 'route',
    mapView: objOrEmpty(v.mapView),
    look: objOrEmpty(v.look),
    pageEdits: { text: objOrEmpty(edits.text), img: objOrEmpty(edits.img), hide: objOrEmpty(edits.hide) },
    heroes: objOrEmpty(v.heroes),
    frames: objOrEmpty(v.frames),
    captionEdit: typeof v.captionEdit === 'string' ? v.captionEdit : null,
    picked: payloadList(v.picked),
    tripOut: payloadList(v.tripOut, 2000),
  };
}

/** A project's name when the user gave none: its title and design name. */
export function derivedName(title: string, templateName: string): string {
  return [title.trim(), templateName.trim()].filter(Boolean).join(' · ').slice(0, 120);
}

function normaliseProject(v: unknown): ShareProject | null {
  if (!isObj(v) || typeof v.id !== 'string' || !v.id || v.id.length > 40) return null;
  const updatedAt = isoDate(v.updatedAt);
  const target = normaliseTarget(v.target);
  if (!updatedAt || !target) return null;
  const card = normaliseCard(v.card);
  const page = normalisePage(v.page);
  if (!card && !page) return null;
  const title = cut(v.title, 120);
  const templateName = cut(v.templateName, 120);
  const p: ShareProject = {
    id: v.id,
    name: cut(v.name, 120) || derivedName(title, templateName),
    named: v.named === true,
    template: cut(v.template, 80),
    templateName,
    title,
    target,
    createdAt: isoDate(v.createdAt) ?? updatedAt,
    updatedAt,
    thumbs: strings(v.thumbs, 4),
  };
  if (card) p.card = card;
  if (page) p.page = page;
  if (isObj(v.shared)) {
    const at = isoDate(v.shared.at);
    if (at) p.shared = { at, how: howOf(v.shared.how), files: filesOf(v.shared.files) };
  }
  return p;
}

function unique<T extends { id: string }>(list: (T | null)[], max: number): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const item of list) {
    if (!item || seen.has(item.id)) continue;
    seen.add(item.id);
    out.push(item);
    if (out.length >= max) break;
  }
  return out;
}

/** Reads a stored or received document; anything unreadable in it drops out. */
export function normaliseHistory(raw: unknown): HistoryDocument {
  if (!isObj(raw)) return emptyHistory();
  return {
    v: 1,
    entries: unique(Array.isArray(raw.entries) ? raw.entries.map(normaliseEntry) : [], MAX_ENTRIES),
    projects: unique(Array.isArray(raw.projects) ? raw.projects.map(normaliseProject) : [], MAX_PROJECTS),
  };
}

// ---------------------------------------------------------------------------------------------
// Storage

/** The last document written while local storage refused it (full): the page keeps it here. */
let inMemory: HistoryDocument | null = null;

function readLocalHistory(): HistoryDocument {
  if (inMemory) return inMemory;
  const text = readLocal(HISTORY_KEY);
  if (!text) return emptyHistory();
  try {
    return normaliseHistory(JSON.parse(text));
  } catch {
    return emptyHistory();
  }
}

function storeLocal(doc: HistoryDocument): void {
  try {
    window.localStorage.setItem(HISTORY_KEY, JSON.stringify(doc));
    inMemory = null;
  } catch {
    inMemory = doc;
    clientTrace('[share] local storage full');
  }
}

const isPending = () => readLocal(HISTORY_PENDING_KEY) === '1';
const setPending = (on: boolean) => writeLocal(HISTORY_PENDING_KEY, on ? '1' : null);

/** PUTs the whole document; true when the back-end took it. A 501 (no history in this build) is not pending. */
async function push(doc: HistoryDocument): Promise<boolean> {
  try {
    const res = await apiFetch('/share/history', { method: 'PUT', body: doc });
    if (res.ok || res.status === 501) {
      setPending(false);
      return true;
    }
  } catch {
    /* marked pending below */
  }
  setPending(true);
  return false;
}

/**
 * The history: the back-end's copy when it answers with one (also written locally), else the
 * local copy. A change the back-end has not taken yet is pushed first; while it still cannot be
 * pushed the local copy is the one to trust.
 */
export async function readHistory(): Promise<HistoryDocument> {
  if (isPending() && !(await push(readLocalHistory()))) return readLocalHistory();
  try {
    const res = await apiFetch('/share/history');
    if (res.ok) {
      const body = (await res.json()) as { history?: unknown };
      if (isObj(body?.history)) {
        const doc = normaliseHistory(body.history);
        storeLocal(doc);
        return doc;
      }
    }
  } catch {
    /* the local copy carries on */
  }
  return readLocalHistory();
}

/** The local copy alone, without asking the back-end (the sidebar's first look). */
export const localHistory = (): HistoryDocument => readLocalHistory();

let chain: Promise<unknown> = Promise.resolve();
const listeners = new Set<(doc: HistoryDocument) => void>();

/** Called with the new document after every change. */
export function onHistoryChange(fn: (doc: HistoryDocument) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/**
 * Applies a change after every earlier one settled: read, change, store locally, push. A change
 * that throws leaves the history as it was and does not break the chain.
 */
export function changeHistory(change: (doc: HistoryDocument) => HistoryDocument): Promise<HistoryDocument> {
  const step = chain.then(async () => {
    const next = change(await readHistory());
    storeLocal(next);
    await push(next);
    for (const fn of listeners) fn(next);
    return next;
  });
  chain = step.catch(() => undefined);
  return step;
}

/** Waits for every queued change (tests and the screen's reload). */
export const historySettled = (): Promise<unknown> => chain;

export function resetHistoryForTests(): void {
  inMemory = null;
  chain = Promise.resolve();
  listeners.clear();
}

// ---------------------------------------------------------------------------------------------
// Changes

const sameTarget = (a: ShareTarget, b: ShareTarget) => JSON.stringify(a) === JSON.stringify(b);

export interface ShareContext {
  template: string;
  templateName: string;
  title: string;
  target: ShareTarget;
  thumbs: string[];
}

export interface SaveInput {
  ctx: ShareContext;
  card?: CardState;
  page?: PageState;
  /** The project to save into; a new one when absent. */
  id?: string;
  /** The name to keep when the user named the project in this session. */
  name?: string;
}

export function withSavedProject(doc: HistoryDocument, input: SaveInput, now: Date): { doc: HistoryDocument; project: ShareProject } {
  const id = input.id ?? newId('j', now.getTime());
  const stored = doc.projects.find((p) => p.id === id);
  const title = cut(input.ctx.title, 120);
  const templateName = cut(input.ctx.templateName, 120);
  const named = stored?.named === true || !!input.name;
  const name = stored?.named ? stored.name : input.name ? cut(input.name, 120) : derivedName(title, templateName);
  const at = now.toISOString();
  const project: ShareProject = {
    id,
    name,
    named,
    template: cut(input.ctx.template, 80),
    templateName,
    title,
    target: input.ctx.target,
    createdAt: stored?.createdAt ?? at,
    updatedAt: at,
    thumbs: input.ctx.thumbs.slice(0, 4),
  };
  if (input.card) project.card = input.card;
  if (input.page) project.page = input.page;
  if (stored?.shared) project.shared = stored.shared;
  const projects = [project, ...doc.projects.filter((p) => p.id !== id)].slice(0, MAX_PROJECTS);
  return { doc: { ...doc, projects }, project };
}

export function withRenamed(doc: HistoryDocument, id: string, name: string): HistoryDocument {
  const clean = cut(name.trim(), 120);
  if (!clean) return doc;
  return { ...doc, projects: doc.projects.map((p) => (p.id === id ? { ...p, name: clean, named: true } : p)) };
}

export function withProjectShared(doc: HistoryDocument, id: string, how: ShareHow, files: number, now: Date): HistoryDocument {
  const at = now.toISOString();
  return {
    ...doc,
    projects: doc.projects.map((p) => (p.id === id ? { ...p, shared: { at, how, files: filesOf(files) }, updatedAt: at } : p)),
  };
}

/** Records a share made without a project: a repeat of the last one within ten minutes updates it. */
export function withEntry(doc: HistoryDocument, ctx: ShareContext, how: ShareHow, files: number, now: Date): HistoryDocument {
  const fresh: ShareEntry = {
    id: newId('s', now.getTime()),
    at: now.toISOString(),
    target: ctx.target,
    template: cut(ctx.template, 80),
    templateName: cut(ctx.templateName, 120),
    title: cut(ctx.title, 120),
    thumbs: ctx.thumbs.slice(0, 4),
    how,
    files: filesOf(files),
  };
  const same = doc.entries.find((e) => e.template === fresh.template && sameTarget(e.target, fresh.target));
  if (same && now.getTime() - Date.parse(same.at) < SAME_SHARE_MS) {
    const merged = { ...fresh, id: same.id };
    return { ...doc, entries: [merged, ...doc.entries.filter((e) => e.id !== same.id)] };
  }
  return { ...doc, entries: [fresh, ...doc.entries].slice(0, MAX_ENTRIES) };
}

export function withDuplicate(doc: HistoryDocument, id: string, now: Date): { doc: HistoryDocument; copy: ShareProject | null } {
  const source = doc.projects.find((p) => p.id === id);
  if (!source) return { doc, copy: null };
  const at = now.toISOString();
  const copy: ShareProject = { ...source, id: newId('j', now.getTime()), name: `${source.name} (copy)`.slice(0, 120), named: true, createdAt: at, updatedAt: at };
  delete copy.shared;
  return { doc: { ...doc, projects: [copy, ...doc.projects].slice(0, MAX_PROJECTS) }, copy };
}

export const withoutProjects = (doc: HistoryDocument, ids: Set<string>): HistoryDocument => ({
  ...doc,
  projects: doc.projects.filter((p) => !ids.has(p.id)),
});

export const withoutEntry = (doc: HistoryDocument, id: string): HistoryDocument => ({ ...doc, entries: doc.entries.filter((e) => e.id !== id) });

/** Above 200 projects: the oldest never-shared ones, as many as there are too many. */
export function cleanupCandidates(doc: HistoryDocument): ShareProject[] {
  const extra = doc.projects.length - CLEANUP_ABOVE;
  if (extra <= 0) return [];
  return doc.projects
    .filter((p) => !p.shared)
    .sort((a, b) => Date.parse(a.updatedAt) - Date.parse(b.updatedAt))
    .slice(0, extra);
}

/** The most recently updated project of the same design and target, other than `exceptId`. */
export function findSameProject(doc: HistoryDocument, template: string, target: ShareTarget, exceptId?: string): ShareProject | null {
  let best: ShareProject | null = null;
  for (const p of doc.projects) {
    if (p.id === exceptId || p.template !== template || !sameTarget(p.target, target)) continue;
    if (!best || Date.parse(p.updatedAt) > Date.parse(best.updatedAt)) best = p;
  }
  return best;
}

export const hasHistory = (doc: HistoryDocument): boolean => doc.projects.length > 0 || doc.entries.length > 0;

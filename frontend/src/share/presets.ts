// The user's saved card designs and share profile (logo, where the editor's panel docks), kept in
// local storage and in the back-end. The back-end copy wins when it answers; without it (an
// older build answering 501, or no connection) the local copy carries on silently.
import { apiFetch } from '../api/http';
import { readLocal, writeLocal } from '../lib/storage';
import { normaliseDesign, type CardDesign } from './design';
import { newId } from './ids';

export const PRESETS_KEY = 'wrenlo-share-presets';
export const MAX_PRESETS = 40;

export interface Preset {
  id: string;
  name: string;
  spec: CardDesign;
}

export interface ShareProfile {
  logo: string;
  dock: 'left' | 'right' | '';
}

export interface PresetsDocument {
  v: 1;
  presets: Preset[];
  profile: ShareProfile;
}

export const emptyPresets = (): PresetsDocument => ({ v: 1, presets: [], profile: { logo: '', dock: '' } });

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function normalisePresets(raw: unknown): PresetsDocument {
  const doc = emptyPresets();
  if (!isObj(raw)) return doc;
  const seen = new Set<string>();
  if (Array.isArray(raw.presets)) {
    for (const p of raw.presets) {
      if (!isObj(p) || typeof p.id !== 'string' || !p.id || seen.has(p.id)) continue;
      const name = typeof p.name === 'string' ? [...p.name.trim()].slice(0, 60).join('') : '';
      if (!name) continue;
      seen.add(p.id);
      doc.presets.push({ id: p.id, name, spec: normaliseDesign(p.spec) });
    }
    doc.presets = doc.presets.slice(-MAX_PRESETS);
  }
  if (isObj(raw.profile)) {
    const logo = raw.profile.logo;
    doc.profile.logo = typeof logo === 'string' && logo.startsWith('data:image/') ? logo : '';
    doc.profile.dock = raw.profile.dock === 'left' || raw.profile.dock === 'right' ? raw.profile.dock : '';
  }
  return doc;
}

function readLocalPresets(): PresetsDocument {
  const text = readLocal(PRESETS_KEY);
  if (!text) return emptyPresets();
  try {
    return normalisePresets(JSON.parse(text));
  } catch {
    return emptyPresets();
  }
}

/** The presets: the back-end's when it answers with a document, else the local copy. */
export async function readPresets(): Promise<PresetsDocument> {
  try {
    const res = await apiFetch('/share/presets');
    if (res.ok) {
      const body = (await res.json()) as { presets?: unknown };
      if (isObj(body?.presets)) {
        const doc = normalisePresets(body.presets);
        writeLocal(PRESETS_KEY, JSON.stringify(doc));
        return doc;
      }
    }
  } catch {
    /* the local copy carries on */
  }
  return readLocalPresets();
}

/** Writes locally first, then to the back-end once; true when the back-end took it. */
export async function writePresets(doc: PresetsDocument): Promise<boolean> {
  writeLocal(PRESETS_KEY, JSON.stringify(doc));
  try {
    const res = await apiFetch('/share/presets', { method: 'PUT', body: doc });
    return res.ok;
  } catch {
    return false;
  }
}

/**
 * Saves a design under a name: a preset of the same name (whatever its case) takes the new
 * design and keeps its id; a new one goes last and only the last 40 are kept.
 */
export function withPreset(doc: PresetsDocument, name: string, spec: CardDesign, now = Date.now()): PresetsDocument {
  const clean = [...name.trim()].slice(0, 60).join('');
  if (!clean) return doc;
  const key = clean.toLocaleLowerCase();
  const i = doc.presets.findIndex((p) => p.name.toLocaleLowerCase() === key);
  const presets = [...doc.presets];
  if (i >= 0) presets[i] = { id: presets[i].id, name: clean, spec };
  else presets.push({ id: newId('p', now), name: clean, spec });
  return { ...doc, presets: presets.slice(-MAX_PRESETS) };
}

export function withoutPreset(doc: PresetsDocument, id: string): PresetsDocument {
  return { ...doc, presets: doc.presets.filter((p) => p.id !== id) };
}

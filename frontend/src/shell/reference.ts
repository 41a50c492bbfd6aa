// The side reference window: a species' page on the chosen reference service (eBird, Wikipedia,
// iNaturalist, GBIF, Animal Diversity Web), following the species on screen while it is open.
import { apiQuery, apiSend } from '../api/http';
import { readLocal, writeLocal } from '../lib/storage';
import { invoke } from './window';

export const REF_SPECIES_KEY = 'wrenlo-ref-species';
export const REF_SOURCE_KEY = 'wrenlo-ref-tab';
const HIDE_KEY = 'wrenlo-ref-hide-deactivate';

export interface RefService {
  id: 'ebird' | 'wikipedia' | 'inaturalist' | 'gbif' | 'adw';
  label: string;
  colour: string;
  /** Shown inside the reference window's own page. */
  inside: boolean;
}

export const REF_SERVICES: RefService[] = [
  { id: 'ebird', label: 'eBird', colour: '#16a34a', inside: false },
  { id: 'wikipedia', label: 'Wikipedia', colour: '#6b7280', inside: true },
  { id: 'inaturalist', label: 'iNaturalist', colour: '#0891b2', inside: false },
  { id: 'gbif', label: 'GBIF', colour: '#2563eb', inside: false },
  { id: 'adw', label: 'ADW', colour: '#7c3aed', inside: true },
];

const isService = (id: string | null): id is RefService['id'] => REF_SERVICES.some((s) => s.id === id);

/** The chosen service, or null when none was chosen. */
export function chosenReferenceService(): RefService['id'] | null {
  const id = readLocal(REF_SOURCE_KEY);
  return isService(id) ? id : null;
}

/** The chosen service, Wikipedia when none. */
export const referenceSource = (): string => chosenReferenceService() ?? 'wikipedia';

const bareName = (name: string) => name.replace(/\s*\([^()]*\)\s*$/, '').trim();

/** Remembers a species name without its trailing parenthesised part. */
export function rememberReferenceSpecies(name: string): void {
  writeLocal(REF_SPECIES_KEY, bareName(name));
}

/** At start the shell learns the stored service. */
export function sendStoredReferenceSource(): void {
  const id = chosenReferenceService();
  if (id) invoke('set_ref_source', { source: id }).catch(() => undefined);
}

export function chooseReferenceSource(source: string | null): void {
  writeLocal(REF_SOURCE_KEY, isService(source) ? source : null);
  if (isService(source)) invoke('set_ref_source', { source }).catch(() => undefined);
}

interface Links {
  ebird?: string | null;
  inat?: string | null;
  wikidata?: string | null;
  gbif?: string | null;
  isBird?: boolean;
}

/** The service's own search for a name; eBird has none. */
export function searchAddress(service: string, name: string): string | null {
  const q = encodeURIComponent(name);
  switch (service) {
    case 'wikipedia':
      return 'https://en.wikipedia.org/wiki/' + q;
    case 'inaturalist':
      return 'https://www.inaturalist.org/taxa/search?q=' + q;
    case 'gbif':
      return 'https://www.gbif.org/species/search?q=' + q;
    case 'adw':
      return 'https://animaldiversity.org/search/?q=' + q;
    default:
      return null;
  }
}

const link = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v : null);

/** The address of a species on a service and the note to show with it (eBird's fallbacks). */
export async function referenceAddress(service: string, name: string): Promise<{ url: string | null; note: string | null }> {
  let links: Links = {};
  try {
    links = (await apiQuery<Links>('links', '/taxonomy/links?name=' + encodeURIComponent(name))) ?? {};
  } catch {
    /* the search addresses below */
  }
  if (service === 'ebird') {
    const own = link(links.ebird);
    if (own) return { url: own, note: null };
    const inat = link(links.inat) ?? searchAddress('inaturalist', name);
    if (!inat) return { url: null, note: 'identify.noEbirdEntry' };
    return { url: inat, note: links.isBird ? 'identify.ebirdUnlistedBird' : 'identify.ebirdFallbackInat' };
  }
  const field = service === 'inaturalist' ? links.inat : service === 'wikipedia' ? links.wikidata : service === 'gbif' ? links.gbif : null;
  return { url: link(field) ?? searchAddress(service, name), note: null };
}

/**
 * Opens (or, with `onlyIfOpen`, only retargets) the reference window on a species. Without the
 * side window the system browser opens the address, except for a retarget.
 */
export async function openReference(service: string, name: string, onlyIfOpen = false): Promise<string | null> {
  const bare = bareName(name);
  if (!bare) return null;
  rememberReferenceSpecies(bare);
  const { url, note } = await referenceAddress(service, bare);
  if (!url) return note;
  const args = { url, title: bare, onlyIfOpen, hideOnDeactivate: readLocal(HIDE_KEY) !== 'false' };
  invoke('open_ref_window', args).catch(() => {
    if (!onlyIfOpen) apiSend('/open-external', { url });
  });
  return note;
}

let followed: string | null = null;

/** The species on screen changed: remembered, and an open reference window follows it. */
export function followReferenceSpecies(name: string | null | undefined): void {
  const bare = bareName(name ?? '');
  if (!bare || bare === followed) return;
  followed = bare;
  rememberReferenceSpecies(bare);
  const service = chosenReferenceService();
  if (service) void openReference(service, bare, true);
}

/** The menu's "open reference": the last species, else the most photographed one. */
export async function openReferenceWindow(): Promise<void> {
  let name = readLocal(REF_SPECIES_KEY);
  if (!name) {
    try {
      const stats = await apiQuery<{ topSpecies?: { species?: string }[] }>('stats', '/stats');
      name = stats.topSpecies?.[0]?.species ?? null;
    } catch {
      name = null;
    }
  }
  if (!name) return;
  await openReference(referenceSource(), name);
}

export function resetReferenceForTests(): void {
  followed = null;
}

/** Opens an address in the reference window under a title; without the window, in the browser. */
export function openReferenceAddress(url: string, title: string): void {
  invoke('open_ref_window', { url, title, onlyIfOpen: false, hideOnDeactivate: readLocal(HIDE_KEY) !== 'false' }).catch(() => {
    // No side window: the back-end opens the address in the browser.
    apiSend('/open-external', { url });
  });
}

// The side reference window: the species last looked at (or the most photographed one) shown on
// the chosen reference source.
import { apiQuery } from '../api/http';
import { readLocal, writeLocal } from '../lib/storage';
import { invoke } from './window';

export const REF_SPECIES_KEY = 'wrenlo-ref-species';
export const REF_SOURCE_KEY = 'wrenlo-ref-source';
const HIDE_KEY = 'wrenlo-ref-hide-deactivate';

export const referenceSource = (): string => readLocal(REF_SOURCE_KEY) || 'wikipedia';

/** Remembers a species name without its trailing parenthesised part. */
export function rememberReferenceSpecies(name: string): void {
  writeLocal(REF_SPECIES_KEY, name.replace(/\s*\([^()]*\)\s*$/, '').trim());
}

export function sendStoredReferenceSource(): void {
  invoke('set_ref_source', { source: referenceSource() }).catch(() => undefined);
}

export function chooseReferenceSource(source: string): void {
  writeLocal(REF_SOURCE_KEY, source);
  invoke('set_ref_source', { source }).catch(() => undefined);
}

/**
 * Opens the reference window on the species' link for the chosen source. Search addresses for
 * species without a link belong to the identification workspace; without one nothing opens.
 */
export async function openReferenceWindow(searchAddress?: (source: string, name: string) => string | null): Promise<void> {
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
  const source = referenceSource();
  let url: string | null = null;
  try {
    const links = await apiQuery<Record<string, unknown>>('links', '/taxonomy/links?name=' + encodeURIComponent(name));
    const link = links?.[source];
    if (typeof link === 'string' && link) url = link;
  } catch {
    /* no links known */
  }
  url ??= searchAddress?.(source, name) ?? null;
  if (!url) return;
  openReferenceAddress(url, name);
}

/** Opens an address in the reference window under a title; without the window, in the browser. */
export function openReferenceAddress(url: string, title: string): void {
  invoke('open_ref_window', { url, title, onlyIfOpen: false, hideOnDeactivate: readLocal(HIDE_KEY) !== 'false' }).catch(() => {
    // No side window: the back-end opens the address in the browser.
    void import('../api/http').then(({ apiSend }) => apiSend('/open-external', { url }));
  });
}

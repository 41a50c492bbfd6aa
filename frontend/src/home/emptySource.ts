// The notice over a source that holds no photos yet, with the action that fills it.
import { kindOf, type Source } from '../sources/model';
import { ignoredSources } from './prefs';

export type EmptyAction = 'catalog' | 'folder' | 'library' | null;

/** Shown for an existing context source without photos, while no batch runs, unless dismissed. */
export function emptyNotice(source: Source | null | undefined, batchRunning: boolean, ignored: string[] = ignoredSources()): { name: string; action: EmptyAction } | null {
  if (!source || batchRunning || (source.images ?? 0) > 0 || ignored.includes(source.name)) return null;
  const kind = kindOf(source);
  const action: EmptyAction = kind === 'lightroom' ? 'catalog' : kind === 'folder' ? 'folder' : kind === 'apple' ? 'library' : null;
  return { name: source.name, action };
}

// What a previewable tile stands for, and the key that names it inside its list.
import type { Shot } from '../collection/shots';

export interface QuickLookTrip {
  id: string | number;
  start?: string | null;
  end?: string | null;
  name?: string | null;
}

export interface QuickLookCollection {
  id: string | number;
  name: string;
  setPath?: string | null;
  photos?: number | null;
  species?: number | null;
  countryCode?: string | null;
  covers?: string[];
}

/** A browse query as query-string pairs ("species", "place", "session" ...). */
export type BrowseQuery = Record<string, string>;

export type QuickLookItem =
  | { kind: 'photo'; lrId: string; shot?: Shot; onOpen?: () => void; onReject?: () => Promise<boolean | void> | boolean | void }
  | { kind: 'species'; sci: string; name?: string; query?: BrowseQuery; photos?: number; onOpen?: () => void }
  | { kind: 'trip'; trip: QuickLookTrip; onOpen?: () => void }
  | { kind: 'place'; label: string; place?: string; countryCode?: string; query?: BrowseQuery; photos?: number; species?: number; onOpen?: () => void }
  | { kind: 'family'; label: string; sub?: string; query?: BrowseQuery; lrIds?: string[]; covers?: string[]; photos?: number; species?: number; onOpen?: () => void }
  | { kind: 'session'; id: string | number; label: string; sub?: string; photos?: number; species?: number; onOpen?: () => void }
  | { kind: 'collection'; collection: QuickLookCollection; onOpen?: () => void }
  | { kind: 'scope'; title: string; sub?: string; query?: BrowseQuery; lrIds?: string[]; photos?: number; species?: number; onOpen?: () => void };

export type QuickLookKind = QuickLookItem['kind'];

/** A query's text as it goes into a key: pairs in their given order, standard form encoding. */
export function queryText(query: BrowseQuery | undefined): string {
  return query ? new URLSearchParams(query).toString() : '';
}

export function itemKey(item: QuickLookItem): string {
  const s = (v: unknown) => (v === undefined || v === null ? '' : String(v));
  switch (item.kind) {
    case 'photo':
      return 'photo:' + item.lrId;
    case 'species':
      return 'species:' + item.sci;
    case 'trip':
      return 'trip:' + s(item.trip.id);
    case 'place':
      return 'place:' + s(item.countryCode) + ':' + s(item.place) + ':' + item.label;
    case 'family':
      return 'family:' + item.label + ':' + queryText(item.query);
    case 'session':
      return 'session:' + s(item.id);
    case 'collection':
      return 'collection:' + s(item.collection.id);
    case 'scope':
      return 'scope:' + item.title + ':' + queryText(item.query) + ':' + (item.lrIds?.length ?? 0);
  }
}

// "What Wrenlo writes": for each kind of metadata and each destination, when it is written; and,
// for a folder photo, where its keywords go by file kind (the onboarding's folder card).
export type Cell = 'none' | 'manual' | 'auto' | 'place';
export const DESTINATIONS = ['lightroom', 'xmp', 'jpeg', 'psd'] as const;
export type Destination = (typeof DESTINATIONS)[number];

/** A file kind whose own packet is written only with the user's consent. */
export type SwitchedKind = 'jpeg' | 'psd';

/** Where a folder photo's metadata goes by default: a sidecar beside it, or into the file itself only when its switch is on. */
export type FileKind = { id: 'raw' | 'tiffPng'; into: 'sidecar' } | { id: SwitchedKind; into: 'switch'; setting: string; label: string };

/** The one table of file kinds: Sync ▸ General's switches and summary, the onboarding and the skipped-write notice read it. */
export const FILE_KINDS: readonly FileKind[] = [
  { id: 'raw', into: 'sidecar' },
  { id: 'jpeg', into: 'switch', setting: 'auto_write_keywords_jpeg', label: 'settings.writeJpeg' },
  { id: 'psd', into: 'switch', setting: 'auto_write_keywords_psd', label: 'settings.writePsd' },
  { id: 'tiffPng', into: 'sidecar' },
];

/** The switched kinds, each with its setting key and the title of its switch. */
export const SWITCHED_KINDS = FILE_KINDS.filter((k): k is Extract<FileKind, { into: 'switch' }> => k.into === 'switch');

export function switchedKind(id: string): Extract<FileKind, { into: 'switch' }> | null {
  return SWITCHED_KINDS.find((k) => k.id === id) ?? null;
}

export interface WriteChoices {
  autoWrite: boolean;
  hierarchical: boolean;
  location: boolean;
  jpeg: boolean;
  psd: boolean;
}

export function writeSummary(c: WriteChoices): Record<'iptc' | 'hierarchical' | 'gps', Record<Destination, Cell>> {
  const mode: Cell = c.autoWrite ? 'auto' : 'manual';
  const file = (on: boolean): Cell => (on ? mode : 'none');
  const when = (on: boolean, cell: Cell): Cell => (on ? cell : 'none');
  return {
    iptc: { lightroom: 'auto', xmp: mode, jpeg: file(c.jpeg), psd: file(c.psd) },
    hierarchical: { lightroom: when(c.hierarchical, 'auto'), xmp: when(c.hierarchical, mode), jpeg: when(c.hierarchical, file(c.jpeg)), psd: when(c.hierarchical, file(c.psd)) },
    gps: { lightroom: when(c.location, 'place'), xmp: when(c.location, 'place'), jpeg: when(c.location && c.jpeg, 'place'), psd: when(c.location && c.psd, 'place') },
  };
}

type T = (key: string, values?: Record<string, unknown>) => string;

/** The folder card's line: what each file kind gets under the default switches, from `FILE_KINDS`. */
export function folderWrites(t: T): string {
  return FILE_KINDS.map((k) => (k.into === 'sidecar' ? t('onb.write.sidecar', { kind: t(`onb.write.kind.${k.id}`) }) : t('onb.write.switch', { kind: t(`onb.write.kind.${k.id}`), switch: t(k.label) }))).join(' · ');
}

// "What Wrenlo writes": for each kind of metadata and each destination, when it is written.
export type Cell = 'none' | 'manual' | 'auto' | 'place';
export const DESTINATIONS = ['lightroom', 'xmp', 'jpeg', 'psd'] as const;
export type Destination = (typeof DESTINATIONS)[number];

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

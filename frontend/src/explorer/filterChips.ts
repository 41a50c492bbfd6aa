// The active filters as chips before the search input; a narrow input folds the multi-value
// place, group and colour chips into one chip each.
import { activeFilters, DEFAULT_FILTERS, type Filters } from './filters';

export interface FilterChip {
  key: string;
  /** Text key and values, or a plain text. */
  label: { key: string; values?: Record<string, unknown> } | { text: string };
  clear: Partial<Filters>;
  /** Values a folded chip stands for. */
  count?: number;
}

const FOLDED_TEXT = { place: 'explorer.chipPlaces', group: 'explorer.chipGroups', color: 'explorer.chipColors' } as const;

const MULTI: Record<'place' | 'group' | 'color', keyof Filters> = { place: 'placeSel', group: 'groupSel', color: 'colorSel' };

/** The chips of the active filters; with `fold`, multi-value lists give one chip each (longest first). */
export function filterChips(f: Filters, fold: boolean): FilterChip[] {
  const out: FilterChip[] = [];
  const folded: FilterChip[] = [];
  for (const name of activeFilters(f)) {
    if (name === 'place' || name === 'group' || name === 'color') {
      const field = MULTI[name];
      const values = f[field] as string[];
      if (fold && values.length >= 2) {
        folded.push({ key: name, label: { key: FOLDED_TEXT[name], values: { count: values.length } }, clear: { [field]: [] }, count: values.length });
        continue;
      }
      for (const v of values) out.push({ key: name + ':' + v, label: { text: v }, clear: { [field]: values.filter((x) => x !== v) } });
      continue;
    }
    const clear: Partial<Filters> = {};
    switch (name) {
      case 'rating':
        out.push({ key: name, label: { text: f.ratingOp + ' ' + '★'.repeat(f.ratingVal) }, clear: { ratingVal: 0 } });
        continue;
      case 'source':
        out.push({ key: name, label: { text: f.sourceFilter!.label }, clear: { sourceFilter: null } });
        continue;
      case 'lens':
      case 'camera':
      case 'format':
      case 'iucn':
      case 'focus': {
        const field = ({ lens: 'lensSel', camera: 'cameraSel', format: 'formatSel', iucn: 'iucnLevel', focus: 'focusLevel' } as const)[name];
        clear[field] = DEFAULT_FILTERS[field] as never;
        out.push({ key: name, label: { text: String(f[field]).split('|').join(', ') }, clear });
        continue;
      }
      case 'focal':
        out.push({ key: name, label: { text: f.focalOp === 'between' ? f.focalMin + '–' + f.focalMax + ' mm' : f.focalOp + ' ' + f.focalMin + ' mm' }, clear: { focalMin: '', focalMax: '' } });
        continue;
      case 'date':
        out.push({ key: name, label: { text: (f.dateFrom || '…') + ' → ' + (f.dateTo || '…') }, clear: { dateFrom: '', dateTo: '' } });
        continue;
      case 'individuals':
        out.push({ key: name, label: { key: 'explorer.chipIndividuals', values: { op: f.individualsOp, n: f.individualsVal } }, clear: { individualsVal: '' } });
        continue;
      case 'speciesCount':
        out.push({ key: name, label: { key: 'explorer.chipSpeciesCount', values: { op: f.speciesCountOp, n: f.speciesCountVal } }, clear: { speciesCountVal: '' } });
        continue;
    }
  }
  folded.sort((a, b) => (b.count ?? 0) - (a.count ?? 0));
  return [...folded, ...out];
}

/** Folding is decided again only per 20 px of width change. */
export function foldDecision(width: number): { fold: boolean; bucket: number } {
  return { fold: width < 150, bucket: Math.floor(width / 20) };
}

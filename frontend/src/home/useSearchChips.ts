// The home's search field and its chips: what each chip says and what removing it undoes, the
// suggestions under the field, and the globe framing the places the text leaves.
import { useEffect, useMemo, type Dispatch, type SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';
import { setFilters, setQuery, toggleSpeciesChip, useExplorer } from '../explorer/store';
import { DEFAULT_FILTERS, type Filters } from '../explorer/filters';
import { shortName } from './bandPlaces';
import { dashboardChips, type Chip } from './chips';
import { homeFamily, isFamilyKey } from './families';
import { EMPTY_SELECTION, pickCountry, toggle, type Selection } from './selection';
import { suggestions as suggest, type PlaceRow, type SpeciesCard, type Suggestion } from './textSearch';

type Frozen = { names: string[]; ctrys: string[]; place: string | null };

export interface SearchChipsInput {
  sel: Selection;
  setSelState: Dispatch<SetStateAction<Selection>>;
  filters: Filters;
  species: string[];
  query: string;
  chosen: string[];
  setChosen: Dispatch<SetStateAction<string[]>>;
  frame: string[] | null;
  setFrame: Dispatch<SetStateAction<string[] | null>>;
  frozen: Frozen | null;
  setFrozen: Dispatch<SetStateAction<Frozen | null>>;
  tripName: string | null;
  catalog: string | null;
  cards: SpeciesCard[];
  allPlaces: PlaceRow[];
  band: PlaceRow[];
  setCountryFrame: (points: { lon: number; lat: number }[] | null) => void;
}

export function useSearchChips({ sel, setSelState, filters, species, query, chosen, setChosen, frame, setFrame, frozen, setFrozen, tripName, catalog, cards, allPlaces, band, setCountryFrame }: SearchChipsInput) {
  const { t } = useTranslation();
  // --- search, chips -----------------------------------------------------------------------------
  const frameLive: 'chosen' | 'frame' | null = chosen.length ? 'chosen' : frame ? 'frame' : null;
  const chips = dashboardChips({ sel, filters, species, map: { live: frameLive, count: chosen.length || (frame?.length ?? 0), frozen: frozen?.names ?? null }, tripName, context: catalog });
  const suggestionList = useMemo(() => (species.length || !cards.length ? [] : suggest(query, cards, allPlaces)), [query, species.length, cards, allPlaces]);
  const cardName = (sci: string) => cards.find((c) => c.sci === sci)?.name || sci;
  const chipLabel = (c: Chip): string => {
    switch (c.kind) {
      case 'fam':
        return isFamilyKey(c.value) ? t(homeFamily(c.value).label) : c.value;
      case 'gear':
        return c.value.slice(c.value.indexOf(':') + 1);
      case 'ctry':
      case 'place':
        return shortName(c.value);
      case 'species':
        return c.value.includes('#') ? c.value.slice(c.value.indexOf('#') + 1) : cardName(c.value);
      case 'rack':
        return rackLabel(c.field, filters, c.value);
      default:
        return '';
    }
  };
  const removeChip = (c: Chip) => {
    switch (c.kind) {
      case 'fam':
        return setSelState((s) => toggle(s, 'fams', c.value));
      case 'gear':
        return setSelState((s) => toggle(s, 'gears', c.value));
      case 'ctry':
        return setSelState((s) => ({ ...s, ctrys: s.ctrys.filter((x) => x !== c.value) }));
      case 'place':
        return setSelState((s) => ({ ...s, place: null }));
      case 'period':
        return setFilters({ dateFrom: '', dateTo: '' });
      case 'species':
        return toggleSpeciesChip(c.value);
      case 'map':
        if (c.frozen && frozen) {
          setSelState((s) => ({ ...s, ctrys: frozen.ctrys, place: frozen.place }));
          setFrozen(null);
        } else {
          setChosen([]);
          setFrame(null);
        }
        return;
      case 'rack':
        return setFilters(rackReset(c.field, filters, c.value));
    }
  };
  const expandMap = () => {
    const names = chosen.length ? chosen : frame ?? [];
    if (!names.length) return;
    setFrozen({ names, ctrys: sel.ctrys, place: sel.place });
    setSelState((s) => ({ ...s, ctrys: names, place: null }));
    setChosen([]);
  };
  const removeAll = () => {
    setSelState(EMPTY_SELECTION);
    setChosen([]);
    setFrozen(null);
    useExplorer.setState((s) => ({ filters: { ...DEFAULT_FILTERS, sourceFilter: s.filters.sourceFilter }, species: [], query: '' }));
  };
  const onSuggestion = (s: Suggestion) => {
    if (s.kind === 'place') {
      setSelState((x) => ({ ...x, ctrys: [], place: s.name }));
      setQuery('');
    } else if (s.kind === 'country') {
      setSelState((x) => pickCountry(x, s.name, s.places));
      setQuery('');
    } else toggleSpeciesChip(s.key);
  };
  // 450 ms after the text changes the globe frames the band's places.
  useEffect(() => {
    if (!query.trim()) return;
    const timer = setTimeout(() => {
      if (band.length) setCountryFrame(band.map((p) => ({ lon: p.lon, lat: p.lat })));
    }, 450);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query]);
  return { chips, suggestionList, chipLabel, removeChip, expandMap, removeAll, onSuggestion };
}

/** A rack chip's text. */
function rackLabel(field: keyof Filters, f: Filters, value?: string): string {
  switch (field) {
    case 'ratingVal':
      return '★ ' + f.ratingOp + ' ' + f.ratingVal;
    case 'colorSel':
      return value ?? '';
    case 'formatSel':
      return f.formatSel;
    case 'focalMin':
      return f.focalOp === 'between' ? f.focalMin + '–' + f.focalMax + ' mm' : f.focalOp + ' ' + f.focalMin + ' mm';
    case 'iucnLevel':
      return f.iucnLevel;
    case 'focusLevel':
      return f.focusLevel;
    case 'individualsVal':
      return '👤 ' + f.individualsOp + ' ' + f.individualsVal;
    case 'speciesCountVal':
      return '# ' + f.speciesCountOp + ' ' + f.speciesCountVal;
    case 'sourceFilter':
      return f.sourceFilter?.label ?? '';
    default:
      return String(f[field] ?? '');
  }
}

/** The filters with one rack value removed. */
function rackReset(field: keyof Filters, f: Filters, value?: string): Partial<Filters> {
  switch (field) {
    case 'ratingVal':
      return { ratingVal: 0, ratingOp: DEFAULT_FILTERS.ratingOp };
    case 'colorSel':
      return { colorSel: f.colorSel.filter((c) => c !== value) };
    case 'focalMin':
      return { focalMin: '', focalMax: '', focalOp: DEFAULT_FILTERS.focalOp };
    case 'individualsVal':
      return { individualsVal: '', individualsOp: DEFAULT_FILTERS.individualsOp };
    case 'speciesCountVal':
      return { speciesCountVal: '', speciesCountOp: DEFAULT_FILTERS.speciesCountOp };
    default:
      return { [field]: DEFAULT_FILTERS[field] } as Partial<Filters>;
  }
}

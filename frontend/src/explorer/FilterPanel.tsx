// The catalogue's search bar: the active-filter chips, the search input, the combinator and clear
// buttons, and the filter panel under it with its alias chips, suggestions and ordered segments.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { useEscape } from '../nav/escape';
import { GROUP_COLOURS, NO_GROUP_COLOUR, type DisplayGroup } from '../tables/groups';
import { activeFilters, COLOR_LABELS, COLOR_SWATCHES, type CountOp, type Filters } from './filters';
import { filterOptions, speciesSuggestions, useAliasChips, type OptionSource, type SearchSpecies } from './search';
import { SourcePicker } from './SourcePicker';
import { filterChips, foldDecision } from './filterChips';
import './explorer.css';
import { clearFiltersAndSearch, moveSegment, readSegmentOrder, setFilters, setQuery, toggleSpeciesChip, useExplorer, type Segment } from './store';
import { localisedPlace } from '../tables/countries';

export interface ModeSpecies extends SearchSpecies {
  group?: DisplayGroup | null;
}

const GROUP_KEYS = ['bird', 'mammal', 'reptile', 'aquatic', 'insect'] as const;
const GROUP_OF_KEY: Record<string, DisplayGroup> = { bird: 'bird', mammal: 'mammal', reptile: 'reptiles', aquatic: 'marine animals', insect: 'insect' };
const GROUP_TEXT: Record<string, string> = {
  bird: 'tree.catBirds',
  mammal: 'tree.catMammals',
  reptile: 'tree.grpReptiles',
  aquatic: 'tree.catUnderTheSea',
  insect: 'tree.catInsectsArachnids',
};

const COLOR_TEXT: Record<string, string> = {
  red: 'explorer.color.red',
  orange: 'explorer.color.orange',
  yellow: 'explorer.color.yellow',
  green: 'explorer.color.green',
  blue: 'explorer.color.blue',
  pink: 'explorer.color.pink',
  purple: 'explorer.color.purple',
};
const IUCN_TEXT = { CR: 'home.threat.cr', EN: 'home.threat.en', VU: 'home.threat.vu' } as const;
const FOCUS_TEXT = { sharp: 'explorer.focus.sharp', soft: 'explorer.focus.soft', blurry: 'explorer.focus.blurry' } as const;
const SEGMENT_TEXT: Record<Segment, string> = {
  rating: 'explorer.segment.rating',
  color: 'explorer.segment.color',
  catalog: 'explorer.segment.catalog',
  place: 'explorer.segment.place',
  trip: 'explorer.segment.trip',
  lens: 'explorer.segment.lens',
  camera: 'explorer.segment.camera',
  format: 'explorer.segment.format',
  focal: 'explorer.segment.focal',
  iucn: 'explorer.segment.iucn',
  focus: 'explorer.segment.focus',
  individuals: 'explorer.segment.individuals',
  speciesCount: 'explorer.segment.speciesCount',
  date: 'explorer.segment.date',
  group: 'explorer.segment.group',
};

interface Trip {
  id: number;
  name?: string;
  start?: string;
  end?: string;
}

function toggledList(list: string[], v: string): string[] {
  return list.includes(v) ? list.filter((x) => x !== v) : [...list, v];
}

function Toggle({ on, onClick, children, title }: { on: boolean; onClick: () => void; children: ReactNode; title?: string }) {
  return (
    <button type="button" className={'chip' + (on ? ' on' : '')} aria-pressed={on} title={title} onClick={onClick}>
      {children}
    </button>
  );
}

function CountField({ label, op, value, onOp, onValue }: { label: string; op: CountOp; value: string; onOp: (o: CountOp) => void; onValue: (v: string) => void }) {
  return (
    <span className="count-field">
      <select aria-label={label} value={op} onChange={(e) => onOp(e.target.value as CountOp)}>
        {['=', '>=', '<='].map((o) => (
          <option key={o}>{o}</option>
        ))}
      </select>
      <input aria-label={label} inputMode="numeric" maxLength={4} value={value} onChange={(e) => onValue(e.target.value)} />
    </span>
  );
}

function Segments({ options, filters }: { options: ReturnType<typeof filterOptions>; filters: Filters }) {
  const { t, i18n } = useTranslation();
  const [order, setOrder] = useState<Segment[]>(readSegmentOrder);
  const dragged = useRef<Segment | null>(null);
  const trips = useQuery({ queryKey: ['trips'], queryFn: ({ signal }) => apiQuery<{ trips?: Trip[] }>('trips', '/trips', signal), retry: false });
  const tripList = trips.data?.trips ?? [];
  const body: Record<Segment, ReactNode> = {
    rating: (
      <>
        <select aria-label={t('explorer.rating')} value={filters.ratingOp} onChange={(e) => setFilters({ ratingOp: e.target.value as Filters['ratingOp'] })}>
          {['>=', '>', '=', '<=', '<'].map((o) => (
            <option key={o}>{o}</option>
          ))}
        </select>
        {[0, 1, 2, 3, 4, 5].map((n) => (
          <Toggle key={n} on={filters.ratingVal === n} onClick={() => setFilters({ ratingVal: n })}>
            {n === 0 ? '–' : '★'.repeat(n)}
          </Toggle>
        ))}
      </>
    ),
    color: COLOR_LABELS.map((c) => (
      <Toggle key={c} on={filters.colorSel.includes(c)} title={t(COLOR_TEXT[c])} onClick={() => setFilters({ colorSel: toggledList(filters.colorSel, c) })}>
        <span className="swatch" style={{ background: COLOR_SWATCHES[c] }} aria-label={t(COLOR_TEXT[c])} />
      </Toggle>
    )),
    catalog: <SourcePicker value={filters.sourceFilter} onChange={(sourceFilter) => setFilters({ sourceFilter })} />,
    place: [...options.countries, ...options.places].map((p) => (
      <Toggle key={p} on={filters.placeSel.includes(p)} onClick={() => setFilters({ placeSel: toggledList(filters.placeSel, p) })}>
        {localisedPlace(p, i18n.language)}
      </Toggle>
    )),
    trip: (
      <select
        aria-label={t('explorer.tripPickLabel')}
        value={tripList.find((x) => x.start === filters.dateFrom && x.end === filters.dateTo)?.id ?? ''}
        onChange={(e) => {
          const trip = tripList.find((x) => String(x.id) === e.target.value);
          setFilters({ dateFrom: trip?.start?.slice(0, 10) ?? '', dateTo: trip?.end?.slice(0, 10) ?? '' });
        }}
      >
        <option value="">{t('explorer.allTrips')}</option>
        {tripList.map((x) => (
          <option key={x.id} value={x.id}>
            {(x.name ?? '#' + x.id) + ' · ' + (x.start ?? '').slice(0, 10) + ' – ' + (x.end ?? '').slice(0, 10)}
          </option>
        ))}
      </select>
    ),
    lens: options.lenses.map((l) => (
      <Toggle key={l} on={filters.lensSel.split('|').includes(l)} onClick={() => setFilters({ lensSel: toggledList(filters.lensSel ? filters.lensSel.split('|') : [], l).join('|') })}>
        {l}
      </Toggle>
    )),
    camera: options.cameras.map((c) => (
      <Toggle key={c} on={filters.cameraSel.split('|').includes(c)} onClick={() => setFilters({ cameraSel: toggledList(filters.cameraSel ? filters.cameraSel.split('|') : [], c).join('|') })}>
        {c}
      </Toggle>
    )),
    format: options.formats.map((fm) => (
      <Toggle key={fm} on={filters.formatSel === fm} onClick={() => setFilters({ formatSel: filters.formatSel === fm ? '' : fm })}>
        {fm}
      </Toggle>
    )),
    focal: options.hasFocal && (
      <>
        <select aria-label={t('explorer.focal')} value={filters.focalOp} onChange={(e) => setFilters({ focalOp: e.target.value as Filters['focalOp'] })}>
          <option value="=">=</option>
          <option value=">">&gt;</option>
          <option value="<">&lt;</option>
          <option value="between">{t('explorer.between')}</option>
        </select>
        <input aria-label={t('explorer.focal')} inputMode="decimal" value={filters.focalMin} onChange={(e) => setFilters({ focalMin: e.target.value })} />
        {filters.focalOp === 'between' && <input aria-label={t('explorer.focalMax')} inputMode="decimal" value={filters.focalMax} onChange={(e) => setFilters({ focalMax: e.target.value })} />}
        mm
      </>
    ),
    iucn: (['CR', 'EN', 'VU'] as const).map((l) => (
      <Toggle key={l} on={filters.iucnLevel === l} onClick={() => setFilters({ iucnLevel: filters.iucnLevel === l ? '' : l })}>
        {t(IUCN_TEXT[l])}
      </Toggle>
    )),
    focus: (['sharp', 'soft', 'blurry'] as const).map((l) => (
      <Toggle key={l} on={filters.focusLevel === l} onClick={() => setFilters({ focusLevel: filters.focusLevel === l ? '' : l })}>
        {t(FOCUS_TEXT[l])}
      </Toggle>
    )),
    individuals: (
      <CountField
        label={t('explorer.individuals')}
        op={filters.individualsOp}
        value={filters.individualsVal}
        onOp={(individualsOp) => setFilters({ individualsOp })}
        onValue={(individualsVal) => setFilters({ individualsVal })}
      />
    ),
    speciesCount: (
      <CountField
        label={t('explorer.speciesCount')}
        op={filters.speciesCountOp}
        value={filters.speciesCountVal}
        onOp={(speciesCountOp) => setFilters({ speciesCountOp })}
        onValue={(speciesCountVal) => setFilters({ speciesCountVal })}
      />
    ),
    date: (
      <>
        <input type="date" aria-label={t('explorer.dateFrom')} value={filters.dateFrom} onChange={(e) => setFilters({ dateFrom: e.target.value })} />
        <input type="date" aria-label={t('explorer.dateTo')} value={filters.dateTo} onChange={(e) => setFilters({ dateTo: e.target.value })} />
      </>
    ),
    group: GROUP_KEYS.map((g) => (
      <Toggle key={g} on={filters.groupSel.includes(g)} onClick={() => setFilters({ groupSel: toggledList(filters.groupSel, g) })}>
        <span className="dot" style={{ background: GROUP_COLOURS[GROUP_OF_KEY[g]] }} /> {t(GROUP_TEXT[g])}
      </Toggle>
    )),
  };
  return (
    <>
      {order.map((seg) => (
        <div
          key={seg}
          className="filter-segment"
          data-segment={seg}
          onDragOver={(e) => e.preventDefault()}
          onDrop={() => dragged.current && setOrder((o) => moveSegment(o, dragged.current!, seg))}
        >
          <span className="drag-handle" draggable title={t('explorer.reorderHint')} aria-hidden="true" onDragStart={() => (dragged.current = seg)}>
            ⠿
          </span>
          <span className="segment-title">{t(SEGMENT_TEXT[seg])}</span>
          <div className="segment-body">{body[seg]}</div>
        </div>
      ))}
    </>
  );
}

/** The filter segments alone, for a host with its own search field (the home dashboard's popover). */
export function FilterSegments({ options }: { options: OptionSource }) {
  const filters = useExplorer((s) => s.filters);
  return <Segments options={filterOptions(options)} filters={filters} />;
}

/** The search bar of the catalogue modes with its filter panel. */
export function ExplorerSearchBar({ species, options, onOpenChange, placeholder }: { species: ModeSpecies[]; options: OptionSource; onOpenChange?: (open: boolean) => void; placeholder?: string }) {
  const { t } = useTranslation();
  const { query, filters, species: chips } = useExplorer();
  const [open, setOpen] = useState(false);
  const barRef = useRef<HTMLDivElement>(null);
  const shown = new Map(species.map((s) => [s.sci, s.displayName]));
  const aliases = useAliasChips(query, shown);
  const suggestions = speciesSuggestions(species, query);
  const active = activeFilters(filters);
  const applied = active.length > 0;
  useEscape(open ? () => setOpen(false) : null);
  useEffect(() => onOpenChange?.(open), [open, onOpenChange]);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const el = e.target as Element | null;
      if (barRef.current?.contains(el) || el?.closest?.('[data-source-picker]')) return;
      setOpen(false);
    };
    window.addEventListener('pointerdown', onDown);
    return () => window.removeEventListener('pointerdown', onDown);
  }, [open]);
  const opts = filterOptions(options);
  const inputRef = useRef<HTMLInputElement>(null);
  const [fold, setFold] = useState(false);
  useEffect(() => {
    const el = inputRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let bucket = -1;
    const watch = new ResizeObserver(() => {
      const d = foldDecision(el.clientWidth);
      if (d.bucket === bucket) return;
      bucket = d.bucket;
      setFold(d.fold);
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  return (
    <div className="explorer-search" ref={barRef}>
      <div className="search-row" onClick={() => setOpen(true)}>
        {chips.map((c) => (
          <button key={c} type="button" className="chip on" aria-label={t('explorer.removeChip', { name: c.replace('#', ' · ') })} onClick={() => toggleSpeciesChip(c)}>
            {c.replace('#', ' · ')} ×
          </button>
        ))}
        {filterChips(filters, fold).map((c) => (
          <button
            key={c.key}
            type="button"
            className="chip on"
            aria-label={t('explorer.removeChip', { name: 'text' in c.label ? c.label.text : t(c.label.key, c.label.values ?? {}) })}
            onClick={(e) => (e.stopPropagation(), setFilters(c.clear))}
          >
            {'text' in c.label ? c.label.text : t(c.label.key, c.label.values ?? {})} ×
          </button>
        ))}
        {/* As wide as its placeholder (the row wraps first), so that no language's is cut. */}
        <input
          ref={inputRef}
          type="search"
          aria-label={placeholder ?? t('explorer.searchPlaceholder')}
          placeholder={placeholder ?? t('explorer.searchPlaceholder')}
          style={{ minWidth: 'min(100%, ' + ((placeholder ?? t('explorer.searchPlaceholder')).length + 3) + 'ch)' }}
          value={query}
          onFocus={() => setOpen(true)}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button
          type="button"
          className="conj"
          title={filters.combinator === 'all' ? t('explorer.conjAllTitle') : t('explorer.conjAnyTitle')}
          onClick={(e) => (e.stopPropagation(), setFilters({ combinator: filters.combinator === 'all' ? 'any' : 'all' }))}
        >
          {filters.combinator === 'all' ? t('explorer.conjAll') : t('explorer.conjAny')}
        </button>
        {(applied || query) && (
          <button type="button" title={t('explorer.clearAllFilters')} onClick={(e) => (e.stopPropagation(), clearFiltersAndSearch())}>
            {t('explorer.clear')}
          </button>
        )}
        <button type="button" aria-expanded={open} onClick={(e) => (e.stopPropagation(), setOpen((o) => !o))}>
          {t('explorer.filters')}
          {applied && <span className="badge">{active.length}</span>}
        </button>
      </div>
      {open && (
        <div className="filter-panel" role="group" aria-label={t('explorer.filters')}>
          {aliases.length > 0 && (
            <div className="alias-chips">
              {aliases.map((a) => (
                <button key={a.sci} type="button" className="chip" title={t('tree.filterTo', { name: a.current })} onClick={() => setQuery(a.current)}>
                  {a.current} <span className="dim">{t('tree.aka', { name: a.alias })}</span>
                </button>
              ))}
            </div>
          )}
          {suggestions.length > 0 && (
            <div className="suggestions">
              {suggestions.map((s) => (
                <button key={s.sci} type="button" className="chip" onClick={() => toggleSpeciesChip(s.sci)}>
                  <span className="dot" style={{ background: s.group ? GROUP_COLOURS[s.group] : NO_GROUP_COLOUR }} /> {s.displayName}
                </button>
              ))}
            </div>
          )}
          <Segments options={opts} filters={filters} />
        </div>
      )}
    </div>
  );
}


// The catalogue: one frame for its four modes (species, tree of life, photos, work list) with the
// shared header, its statistics and the mode bar at the bottom.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { ApiError, apiQuery } from '../api/http';
import { ExplorerSearchBar } from '../explorer/FilterPanel';
import type { OptionSource } from '../explorer/search';
import { focalLength, scopeQuery } from '../explorer/filters';
import { setAnimals, setFilters, useDelayedScope, useExplorer, type AnimalsMode } from '../explorer/store';
import { currentEntry, push, useNav } from '../nav/history';
import type { CatalogueMode } from '../nav/entry';
import { ReadFailure } from '../app/ReadFailure';
import { MODE_ORDER, MODE_VIEWS, slideDirection } from './modeViews';
import { PhotoGrid, type GridStats } from './PhotoGrid';
import { HelpButton } from '../guide/HelpButton';
import './catalogue.css';

interface CardsAnswer {
  photosDistinct?: number;
  count?: number;
  rankLevelCount?: number;
  familiesDistinct?: number;
  placesDistinct?: number;
}

interface FilterOptionsAnswer {
  countries?: string[];
  places?: string[];
  lenses?: string[];
  cameras?: string[];
  formats?: string[];
  /** Focal lengths as texts ("400 mm"). */
  focals?: (string | number)[];
  catalogs?: string[];
}

/** The guide's section of each mode. */
const MODE_HELP: Record<CatalogueMode, string> = { species: 's6-1', tol: 's8', photos: 's6-2', bulk: 's6-4' };

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : []);

/** The filter panel's option lists from "/filter/options"; empty lists until it answered. */
export function optionSource(a: FilterOptionsAnswer | undefined): OptionSource {
  return {
    speciesCountries: texts(a?.countries),
    places: texts(a?.places),
    lenses: texts(a?.lenses),
    cameras: texts(a?.cameras),
    formats: texts(a?.formats),
    focals: (Array.isArray(a?.focals) ? a!.focals : []).map((f) => focalLength(f)).filter((f): f is number => f !== null),
    catalogs: texts(a?.catalogs).length,
  };
}

export interface Stat {
  label: string;
  value: string;
  pending: boolean;
}

/** The header figures from "/species-cards" while the back-end can express the filters. */
export function cardStats(a: CardsAnswer | undefined, pending: boolean, t: (k: string, v?: Record<string, unknown>) => string, nf: Intl.NumberFormat): Stat[] {
  const v = (n: number | undefined) => (pending || typeof n !== 'number' ? '—' : nf.format(n));
  const out: Stat[] = [
    { label: t('catalogue.stats.photos'), value: v(a?.photosDistinct), pending },
    { label: t('catalogue.stats.species'), value: v(a?.count), pending },
  ];
  if ((a?.rankLevelCount ?? 0) > 0) out.push({ label: t('rankLevel.stat', { count: a!.rankLevelCount }), value: v(a!.rankLevelCount), pending });
  out.push({ label: t('catalogue.stats.families'), value: v(a?.familiesDistinct), pending }, { label: t('catalogue.stats.places'), value: v(a?.placesDistinct), pending });
  return out;
}

const CLASS_TO_FAMILY: Record<string, string> = {
  birds: 'bird', bird: 'bird', mammals: 'mammal', mammal: 'mammal', reptiles: 'reptile', amphibian: 'reptile',
  aquatic: 'aquatic', 'marine animals': 'aquatic', insects: 'insect', insect: 'insect',
};

/** The class filter of an address as the explorer's family groups. */
export function familiesOfClasses(classes: string[]): string[] {
  return [...new Set(classes.map((c) => CLASS_TO_FAMILY[c.toLowerCase()]).filter((g): g is string => !!g))];
}

export function CatalogueScreen({ mode, classFilter }: { mode: CatalogueMode; classFilter?: string[] }) {
  const { t, i18n } = useTranslation();
  const { animals, filters, species, query } = useExplorer();
  const scope = useDelayedScope();
  useNav((s) => s.keys[s.index]);
  const layerOpen = currentEntry().identify;
  const prev = useRef<CatalogueMode | null>(null);
  const dir = slideDirection(prev.current, mode);
  prev.current = mode;
  const [gridStats, setGridStats] = useState<GridStats | null>(null);
  const onStats = useCallback((s: GridStats) => setGridStats(s), []);
  const useCards = mode !== 'bulk' && scopeQuery(filters, species) !== null && !query.trim() && animals === 'with';
  const cards = useQuery({
    queryKey: ['exp-cards', scope],
    queryFn: ({ signal }) => apiQuery<CardsAnswer>('species cards', '/species-cards?' + (scope ?? ''), signal),
    enabled: useCards && scope !== null,
    staleTime: 30_000,
    placeholderData: (previous) => previous,
  });
  const [panelOpen, setPanelOpen] = useState(false);
  const options = useQuery({
    queryKey: ['filter-options', scope],
    queryFn: ({ signal }) => apiQuery<FilterOptionsAnswer>('filter options', '/filter/options?' + (scope ?? ''), signal),
    enabled: panelOpen,
    staleTime: 60_000,
    retry: false,
  });
  const nf = new Intl.NumberFormat(i18n.language);
  let stats: Stat[] = [];
  if (useCards) stats = cardStats(cards.isError ? undefined : cards.data, cards.isPending, (k, v) => t(k, v ?? {}), nf);
  else if (mode === 'photos' && gridStats)
    stats = [
      { label: t('catalogue.stats.photos'), value: nf.format(gridStats.photos), pending: false },
      { label: t('catalogue.stats.species'), value: nf.format(gridStats.species), pending: false },
      { label: t('catalogue.stats.places'), value: nf.format(gridStats.places), pending: false },
    ];
  const loadingLine = mode === 'photos' && gridStats?.loading ? t(gridStats.loading === 'loading' ? 'catalogue.stats.loadingMore' : 'catalogue.stats.loadingMoreIdle') : null;
  const classKey = (classFilter ?? []).join(',');
  useEffect(() => {
    if (classKey) setFilters({ groupSel: familiesOfClasses(classKey.split(',')) });
  }, [classKey]);
  // The header's height is published to the screen, which places its content under it.
  const headerRef = useRef<HTMLElement>(null);
  useEffect(() => {
    const el = headerRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => document.documentElement.style.setProperty('--kingdom-h', el.offsetHeight + 'px'));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  const host = typeof document !== 'undefined' ? document.getElementById('cat-header-host') : null;

  const header = (
    <header className="cat-header" ref={headerRef}>
      <ExplorerSearchBar species={[]} options={optionSource(options.data)} onOpenChange={setPanelOpen} />
      {mode === 'photos' && (
        <label className="cat-show">
          {t('catalogue.show.label')}{' '}
          <select value={animals} onChange={(e) => setAnimals(e.target.value as AnimalsMode)}>
            <option value="with">{t('catalogue.show.with')}</option>
            <option value="without">{t('catalogue.show.without')}</option>
            <option value="waiting">{t('catalogue.show.waiting')}</option>
            <option value="all">{t('catalogue.show.all')}</option>
          </select>
        </label>
      )}
      {animals === 'with' || mode !== 'photos' ? (
        <dl className="cat-stats" aria-live="polite">
          {stats.map((s) => (
            <div key={s.label} className={s.pending ? 'pending' : ''}>
              <dt>{s.label}</dt>
              <dd>{s.value}</dd>
            </div>
          ))}
        </dl>
      ) : null}
      {loadingLine && <small className="cat-loading">{loadingLine}</small>}
      <HelpButton anchor={MODE_HELP[mode]} className="cat-help" />
    </header>
  );
  const View = MODE_VIEWS[mode];
  return (
    <section className="catalogue" data-mode={mode} data-dir={dir}>
      {host ? createPortal(header, host) : header}
      <div className="cat-body">{mode === 'photos' ? <PhotoGrid onStats={onStats} /> : View ? View() : <ReadFailure error={new ApiError('catalogue ' + mode, 501)} />}</div>
      {!layerOpen && (
        <nav className="cat-pillbar" role="tablist" aria-label={t('app.catalogue')}>
          {MODE_ORDER.map((m) => (
            <button key={m} type="button" role="tab" aria-selected={m === mode} onClick={() => m !== mode && push({ screen: 'catalogue', catalogueMode: m })}>
              {t(`catalogue.mode.${m}`)}
            </button>
          ))}
        </nav>
      )}
    </section>
  );
}

// The library photo picker of the studio: one pool of the most recent photos, filtered in the
// page by the search text; a click selects, a double click or the action button picks.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { shownPlace } from '../tables/countries';
import { ApiImage } from '../api/ApiImage';
import { apiQuery, queryString } from '../api/http';
import { readShots, type Shot } from '../collection/shots';
import { commonOr, useShotNames } from '../collection/shotNames';
import { ExplorerSearchBar } from '../explorer/FilterPanel';
import { scopeQuery } from '../explorer/filters';
import { photoMatchesSearch, type OptionSource } from '../explorer/search';
import { useExplorer } from '../explorer/store';
import { HelpButton } from '../guide/HelpButton';
import { pushEscape } from '../nav/escape';
import { thumbPath } from './targets';

export const PICKER_POOL = 5000;
export const PICKER_SHOWN = 600;

/** The pool's address: the most recent photos under the catalogue's active facet filters. */
export function pickerPoolPath(scope: string | null): string {
  const base = queryString({ lean: 1, stats: 0, animals: 'all', order: 'recent', limit: PICKER_POOL });
  return '/browse-shots' + base + (scope ? '&' + scope : '');
}

/** Option lists drawn from the pool itself, until the filter is opened and asks the back-end. */
export function poolOptions(pool: Shot[]): OptionSource {
  const list = (pick: (s: Shot) => string | null | undefined) => [...new Set(pool.map(pick).filter((v): v is string => !!v))];
  return {
    speciesCountries: list((s) => s.country),
    places: list((s) => s.location),
    lenses: list((s) => s.lens),
    cameras: list((s) => s.cameraModel),
    formats: [],
    focals: [...new Set(pool.map((s) => s.focalLength).filter((v): v is number => typeof v === 'number'))],
    catalogs: 0,
  };
}

interface FilterOptionsAnswer {
  lenses?: string[];
  cameras?: string[];
  countries?: string[];
  formats?: string[];
  focals?: number[];
}

const SWALLOW_MS = 600;

/** The pool filtered by the search and the caller's exclusions, cut to what the grid shows. */
export function pickerChoices(pool: Shot[], query: string, exclude: Set<string>, chips: string[] = []): { shown: Shot[]; more: boolean } {
  const species = chips.map((c) => c.split('#')[0]);
  const left = pool.filter(
    (s) =>
      !exclude.has(s.lrId) &&
      (!species.length || species.some((sci) => s.sci === sci || (s.speciesAll ?? []).some((x) => x.sci === sci))) &&
      photoMatchesSearch(
        { names: [s.species, s.sci, ...(s.speciesAll ?? []).flatMap((x) => [x.name, x.sci])].filter((n): n is string => !!n), filename: s.filename, folder: s.dir, place: s.location, country: s.country },
        query,
      ),
  );
  return { shown: left.slice(0, PICKER_SHOWN), more: left.length > PICKER_SHOWN };
}

interface Props {
  title?: string;
  action?: string;
  exclude?: Set<string>;
  onPick: (s: Shot) => void;
  onClose: () => void;
}

const NO_SHOTS: Shot[] = [];

export function PhotoPicker({ title, action, exclude, onPick, onClose }: Props) {
  const { t, i18n } = useTranslation();
  const { query, filters, species: chips } = useExplorer();
  const scope = scopeQuery(filters, []);
  const pool = useQuery({ queryKey: ['share-picker-pool', scope], queryFn: () => apiQuery<unknown>('picker', pickerPoolPath(scope)).then((a) => readShots(a).shots), staleTime: 60_000 });
  const [filterOpened, setFilterOpened] = useState(false);
  const asked = useQuery({ queryKey: ['share-picker-options'], queryFn: () => apiQuery<FilterOptionsAnswer>('filter options', '/filter/options'), enabled: filterOpened, staleTime: 300_000 });
  const options = useMemo((): OptionSource => {
    const own = poolOptions(pool.data ?? []);
    const a = asked.data;
    if (!a) return own;
    return { ...own, speciesCountries: a.countries ?? own.speciesCountries, lenses: a.lenses ?? own.lenses, cameras: a.cameras ?? own.cameras, formats: a.formats ?? [], focals: a.focals ?? own.focals };
  }, [pool.data, asked.data]);
  const names = useShotNames(pool.data ?? NO_SHOTS);
  const poolSpecies = useMemo(() => {
    const seen = new Map<string, string>();
    for (const s of pool.data ?? []) if (s.sci && !seen.has(s.sci)) seen.set(s.sci, commonOr(names, s.sci, s.species));
    return [...seen].map(([sci, displayName]) => ({ sci, displayName }));
  }, [pool.data, names]);
  // A press outside the filter closes it; the click that follows must not pick a photo.
  const swallowUntil = useRef(0);
  const filterOpen = useRef(false);
  const onFilterOpen = useCallback((open: boolean) => {
    if (open) setFilterOpened(true);
    else if (filterOpen.current) swallowUntil.current = Date.now() + SWALLOW_MS;
    filterOpen.current = open;
  }, []);
  const [selected, setSelected] = useState<Shot | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => pushEscape(onClose), [onClose]);
  useEffect(() => box.current?.querySelector('input')?.focus(), []);
  const { shown, more } = useMemo(() => pickerChoices(pool.data ?? [], query, exclude ?? new Set(), chips), [pool.data, query, exclude, chips]);
  const nf = new Intl.NumberFormat(i18n.language);
  const pick = (s: Shot | null) => {
    if (!s) return;
    onPick(s);
    onClose();
  };

  return (
    <div className="share-picker-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="share-picker"
        role="dialog"
        aria-modal="true"
        aria-label={title ?? t('share.picker.title')}
        ref={box}
        // The search field takes the focus and opens its filter list: Escape there closes the
        // picker unless the field has a query to clear.
        onKeyDown={(e) => {
          const field = e.target as HTMLInputElement;
          if (e.key !== 'Escape' || e.defaultPrevented || (field.tagName === 'INPUT' && field.value !== '')) return;
          e.preventDefault();
          onClose();
        }}
        onClickCapture={(e) => {
          if (Date.now() < swallowUntil.current) {
            swallowUntil.current = 0;
            e.stopPropagation();
            e.preventDefault();
          }
        }}
      >
        <div className="share-picker-head">
          <h3>{title ?? t('share.picker.title')}</h3>
          <span>{t('share.picker.photos', { count: shown.length, n: nf.format(shown.length) + (more ? '+' : '') })}</span>
        </div>
        <div className="share-picker-search">
          <ExplorerSearchBar species={poolSpecies} options={options} placeholder={t('share.picker.search')} onOpenChange={onFilterOpen} />
          <HelpButton anchor="s13-6" />
        </div>
        {/* A list box only while it has photos to choose: the wait and the empty pool are sentences. */}
        <div className="share-picker-grid" role={pool.isPending || shown.length === 0 ? undefined : 'listbox'} aria-label={pool.isPending || shown.length === 0 ? undefined : (title ?? t('share.picker.title'))}>
          {pool.isPending ? (
            <span className="spinner" role="status" aria-label={t('share.studio.loading')} />
          ) : shown.length === 0 ? (
            <p>{t('share.picker.none')}</p>
          ) : (
            shown.map((s) => (
              <button
                key={s.lrId}
                type="button"
                role="option"
                aria-selected={selected?.lrId === s.lrId}
                onClick={() => setSelected(s)}
                onDoubleClick={() => pick(s)}
              >
                <ApiImage path={thumbPath(s)} alt={commonOr(names, s.sci, s.species) || shownPlace(s.location, null, i18n.language)} loading="lazy" />
              </button>
            ))
          )}
        </div>
        <footer>
          <span>{selected ? commonOr(names, selected.sci, selected.species) || selected.speciesAll?.[0]?.name || shownPlace(selected.location, null, i18n.language) : t('share.picker.hint')}</span>
          <button type="button" onClick={onClose}>
            {t('shares.cancel')}
          </button>
          <button type="button" className="primary" disabled={!selected} onClick={() => pick(selected)}>
            {action ?? t('share.picker.add')}
          </button>
        </footer>
      </div>
    </div>
  );
}
